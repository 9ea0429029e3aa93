// The free-place scan takes the first marked place in table order, whoever made the mark and
// whatever the file times say: frozen times (as a coarse file system clock gives every write
// within one tick), with and without mappings, against a model of the insertion written out
// slot by slot from the format.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/sys_seam.h"
#include "recfile/record_file_internal.h"
#include "tests/support/record_fixture.h"

namespace {

using record_test::empty_index;
using record_test::Handle;
using record_test::hash_of;
using record_test::home_of;
using record_test::long_record;
using record_test::SetFolder;
using record_test::step_of;
using record_test::word_at;

// --- the ground a test runs on: file times frozen or as the file system gives them, and
// mappings or transfers only.

constexpr int64_t kFrozenNs = int64_t{1700000000} * 1000000000;  // one tick for every write

int frozen_facts(int fd, SysFileFacts* facts) {
  if (sys_calls_real().facts(fd, facts) != 0) return -1;
  facts->modified_ns = facts->changed_ns = kFrozenNs;
  return 0;
}

int frozen_path_facts(const char* path, bool follow, SysFileFacts* facts) {
  if (sys_calls_real().path_facts(path, follow, facts) != 0) return -1;
  facts->modified_ns = facts->changed_ns = kFrozenNs;
  return 0;
}

unsigned char* real_map(int fd, int64_t length, bool writable) {
  return sys_calls_real().map_shared(fd, length, writable);
}

int no_queue() {
  sys_set_last_error(EMFILE);  // as when the user's inotify instances are all taken
  return -1;
}

int no_ring(uint32_t, SysRing*) {
  sys_set_last_error(ENOSYS);  // as where io_uring is disabled
  return -1;
}

// Watched: asked through the kernel's completion ring, or (by_calls) by a call each time.
enum class Watch { not_yet, on, by_calls, refused };

struct Ground {
  const char* name;
  bool frozen;  // every file time one and the same
  bool mapped;  // the handles map their files as they would on their own
  Watch watch;  // each handle has made enough operations to start its change watch, or not
};

const Ground kGrounds[] = {
    {"times frozen, mapped", true, true, Watch::not_yet},
    {"times frozen, transfers only", true, false, Watch::not_yet},
    {"times frozen, mapped, watched", true, true, Watch::on},
    {"times frozen, transfers only, watched", true, false, Watch::on},
    {"times frozen, mapped, watched, no completion ring", true, true, Watch::by_calls},
    {"times frozen, mapped, no watch to be had", true, true, Watch::refused},
    {"real times, mapped", false, true, Watch::not_yet},
    {"real times, mapped, watched", false, true, Watch::on},
};

class GroundSeam {
 public:
  explicit GroundSeam(const Ground& ground) : ground_(ground) {
    if (ground.frozen) {
      calls_.facts = frozen_facts;
      calls_.path_facts = frozen_path_facts;
    }
    if (ground.mapped) calls_.map_shared = real_map;
    if (ground.watch == Watch::refused) calls_.changes_open = no_queue;
    if (ground.watch == Watch::by_calls) calls_.ring_open = no_ring;
    previous_ = sys_calls_install(&calls_);
  }
  ~GroundSeam() { sys_calls_install(previous_); }
  GroundSeam(const GroundSeam&) = delete;
  GroundSeam& operator=(const GroundSeam&) = delete;

  // An open handle made ready for the ground: past the operations that start its watch
  // where the ground has one (finds of a key nobody has, which change nothing).
  void ready(Handle& h) const {
    if (ground_.watch == Watch::not_yet) return;
    while (h->state->operations < recfile::kWatchFrom) ASSERT_EQ(h.find("NOBODY AT ALL"), -1);
    ASSERT_EQ(h.find("NOBODY AT ALL"), -1);
    ASSERT_EQ(h->state->changes.queue >= 0, ground_.watch != Watch::refused);
    ASSERT_EQ(h->state->changes.ring.fd >= 0, ground_.watch == Watch::on);
  }

 private:
  const Ground& ground_;
  SysCalls calls_ = {};
  const SysCalls* previous_;
};

std::string caller(int n) {
  return "CALLER " + std::to_string(n);
}

// The sequence a sysop types: three insertions, a mark, an insertion. The fourth record
// takes the first one's place, not the end of the file.
TEST(FreePlaceScan, TheHandlesOwnMarkIsTakenByItsNextInsertion) {
  for (const Ground& ground : kGrounds) {
    SCOPED_TRACE(ground.name);
    GroundSeam seam(ground);
    SetFolder set;
    Handle h(set.tree.dir(), 0);
    ASSERT_EQ(h.call(RF_CREATE), 0);
    seam.ready(h);
    ASSERT_EQ(h.insert("K1"), 0);
    ASSERT_EQ(h.insert("K2"), 0);
    ASSERT_EQ(h.insert("K3"), 0);
    ASSERT_EQ(h.mark("K1"), 0);
    ASSERT_EQ(h.insert("K4"), 0);
    EXPECT_EQ(h.record_number(), 1u) << "K1's place";
    EXPECT_EQ(set.ctl().size(), 176u * 4) << "nothing appended";
    EXPECT_EQ(word_at(set.idx(), 2), 3) << "count unchanged by a reuse";
    EXPECT_EQ(h.find("K1"), -1);
  }
}

// Another program marks a record (here another handle, which shares nothing with the first
// but the files) in the same tick as the first handle's last write: the first handle's next
// insertion takes that place. The same for a record another program inserts marked.
TEST(FreePlaceScan, AnotherProgramsFreePlaceInTheSameTickIsTaken) {
  enum class Freed { by_mark, inserted_marked };
  for (const Ground& ground : kGrounds) {
    for (Freed freed : {Freed::by_mark, Freed::inserted_marked}) {
      SCOPED_TRACE(std::string(ground.name) +
                   (freed == Freed::by_mark ? ", a mark" : ", a record inserted marked"));
      GroundSeam seam(ground);
      SetFolder set;
      Handle h(set.tree.dir(), 0);
      ASSERT_EQ(h.call(RF_CREATE), 0);
      seam.ready(h);
      for (int n = 1; n <= 30; ++n) ASSERT_EQ(h.insert(caller(n)), 0);
      Handle other(set.tree.dir(), 0);
      ASSERT_EQ(other.call(RF_OPEN), 0);
      seam.ready(other);
      uint32_t place = 0;
      if (freed == Freed::by_mark) {
        ASSERT_EQ(other.mark(caller(17)), 0);
        ASSERT_EQ(other.find(caller(17)), 1);
        place = other.record_number();
      } else {
        ASSERT_EQ(other.insert("BORN MARKED", 1), 0);
        place = other.record_number();
      }
      ASSERT_EQ(h.insert("TAKES IT"), 0);
      EXPECT_EQ(h.record_number(), place);
      EXPECT_EQ(other.find("TAKES IT"), 0);
      ASSERT_EQ(h.insert("APPENDED"), 0);
      EXPECT_EQ(h.record_number(), freed == Freed::by_mark ? 31u : 32u) << "nothing else free";
    }
  }
}

// --- a model of insertion and marking, slot by slot over the files' bytes

struct Model {
  std::string idx = empty_index(503);
  std::string ctl = std::string(176, '\0');

  uint16_t size() const { return static_cast<uint16_t>(idx.size() / 6 - 1); }
  std::string slot(uint32_t n) const { return idx.substr(6 * (n + 1), 6); }
  void set_slot(uint32_t n, const std::string& s) { idx.replace(6 * (n + 1), 6, s); }
  static uint8_t mark_of(const std::string& s) { return static_cast<uint8_t>(s[0]); }
  static uint8_t reused_of(const std::string& s) { return static_cast<uint8_t>(s[1]); }
  static uint16_t hash_at(const std::string& s) { return word_at(s, 2); }
  static uint16_t record_of(const std::string& s) { return word_at(s, 4); }
  bool name_is(uint16_t record_no, const std::string& key) const {
    std::string name = ctl.substr(176u * record_no + 1, 79);
    return name.substr(0, name.find('\0')) == key;  // keys here are in upper case
  }

  // The slot on key's sequence whose record carries the key, else -1. A slot whose place
  // was given to another record never matches.
  int slot_of(const std::string& key) const {
    uint16_t hash = hash_of(key);
    uint16_t home = home_of(hash, size()), step = step_of(hash, size());
    uint32_t at = home;
    do {
      std::string s = slot(at);
      if (record_of(s) == 0) return -1;
      if (hash_at(s) == hash && reused_of(s) == 0 && name_is(record_of(s), key)) {
        return static_cast<int>(at);
      }
      at = (at + step) % size();
    } while (at != home);
    return -1;
  }

  int find(const std::string& key) const {
    int at = slot_of(key);
    return at < 0 ? -1 : static_cast<uint8_t>(ctl[176u * record_of(slot(at))]);
  }

  int change_mark(const std::string& key, uint8_t mark) {
    int at = slot_of(key);
    if (at < 0) return -1;
    std::string s = slot(at);
    ctl[176u * record_of(s)] = static_cast<char>(mark);
    s[0] = static_cast<char>(mark);
    set_slot(at, s);
    return 0;
  }

  int insert(const std::string& key, uint8_t mark, bool append) {
    const uint16_t hash = hash_of(key);
    const uint16_t home = home_of(hash, size()), step = step_of(hash, size());
    int candidate = -1;
    int end = -1;
    uint32_t at = home;
    do {
      std::string s = slot(at);
      if (record_of(s) == 0) {
        end = static_cast<int>(at);
        break;
      }
      if (hash_at(s) == hash && reused_of(s) == 0) {
        if (name_is(record_of(s), key)) {
          if (mark_of(s) == 0) return -1;  // a live record has the key
          candidate = static_cast<int>(at);
          break;
        }
      } else if (candidate < 0 && mark_of(s) != 0 && reused_of(s) == 0) {
        candidate = static_cast<int>(at);
      }
      at = (at + step) % size();
    } while (at != home);
    if (candidate < 0 && end < 0) return -1;
    uint16_t count = word_at(idx, 2);
    uint32_t place = 0;
    uint32_t target = 0;
    if (candidate >= 0) {
      target = static_cast<uint32_t>(candidate);
      place = 176u * record_of(slot(target));
    } else {
      target = static_cast<uint32_t>(end);
      for (uint32_t n = 0; !append && n < size(); ++n) {  // the first free place in table order
        std::string s = slot(n);
        if (mark_of(s) != 0 && reused_of(s) == 0 && record_of(s) != 0) {
          s[1] = 1;
          set_slot(n, s);
          place = 176u * record_of(s);
          break;
        }
      }
      if (place == 0) {
        place = static_cast<uint32_t>(ctl.size());
        ++count;
      }
    }
    if (ctl.size() < place + 176) ctl.resize(place + 176, '\0');
    ctl.replace(place, 176, long_record(key, mark));
    set_slot(target, record_test::slot_bytes(mark, 0, hash, static_cast<uint16_t>(place / 176)));
    idx.replace(0, 6, record_test::header_bytes(count));
    return 0;
  }
};

// Three handles take turns at random insertions, appends, marks, unmarks and finds on one set,
// as three programs would; the first difference from the model ends the run.
void take_turns(const Ground& ground, unsigned seed) {
  GroundSeam seam(ground);
  SetFolder set;
  std::vector<std::unique_ptr<Handle>> handles;
  for (int n = 0; n < 3; ++n) {
    handles.push_back(std::make_unique<Handle>(set.tree.dir(), 0));
    ASSERT_EQ(handles.back()->call(n == 0 ? RF_CREATE : RF_OPEN), 0);
    seam.ready(*handles.back());
  }
  Model model;
  std::mt19937 random(seed);
  int reused_places = 0;
  for (int step = 0; step < 300; ++step) {
    Handle& h = *handles[random() % handles.size()];
    const std::string key = caller(static_cast<int>(random() % 40));
    const unsigned what = random() % 20;
    int expected = 0;
    int got = 0;
    const char* name = "";
    if (what < 8) {
      name = "insert";
      const size_t length = model.ctl.size();
      expected = model.insert(key, 0, false);
      got = h.insert(key);
      if (expected == 0 && model.ctl.size() == length) ++reused_places;
    } else if (what < 9) {
      name = "insert marked";
      expected = model.insert(key, 1, false);
      got = h.insert(key, 1);
    } else if (what < 11) {
      name = "append";
      expected = model.insert(key, 0, true);
      got = h.insert(key, 0, RF_APPEND);
    } else if (what < 16) {
      name = "mark";
      expected = model.change_mark(key, 1);
      got = h.mark(key);
    } else if (what < 18) {
      name = "unmark";
      expected = model.change_mark(key, 0);
      got = h.mark(key, RF_UNMARK);
    } else {
      name = "find";
      expected = model.find(key);
      got = h.find(key);
    }
    ASSERT_EQ(got, expected) << "step " << step << ": " << name << " " << key;
    ASSERT_TRUE(set.idx() == model.idx) << "step " << step << ": " << name << " " << key;
    ASSERT_TRUE(set.ctl() == model.ctl) << "step " << step << ": " << name << " " << key;
  }
  EXPECT_GT(reused_places, 10) << "the sequences reuse places often enough to tell";
}

// After every operation its result and both files are what the model gives.
TEST(FreePlaceScan, RandomTurnsOfThreeHandlesKeepToTheModel) {
  for (const Ground& ground : kGrounds) {
    for (unsigned seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE(std::string(ground.name) + ", seed " + std::to_string(seed));
      take_turns(ground, seed);
    }
  }
}

}  // namespace
