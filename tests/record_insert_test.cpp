// Creating sets and inserting records: the bytes written, duplicates, the reuse of marked
// places, the free-place scan, and insertions that must write nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

#include "platform/sys_seam.h"
#include "recfile/record_file_internal.h"
#include "tests/support/record_fixture.h"

namespace {

using record_test::Call;
using record_test::empty_index;
using record_test::FaultSeam;
using record_test::Handle;
using record_test::hash_of;
using record_test::home_of;
using record_test::long_record;
using record_test::put_slot;
using record_test::SetFolder;
using record_test::slot_at;
using record_test::slot_bytes;
using record_test::step_of;
using record_test::word_at;

std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

TEST(RecordInsert, WorkedExampleAbcByteForByte) {
  SetFolder set;
  Handle h(set.tree.dir(), 0);
  ASSERT_EQ(h.call(RF_CREATE), 0);
  EXPECT_EQ(set.idx(), std::string(3024, '\0'));
  EXPECT_EQ(set.ctl(), std::string(176, '\0'));
  EXPECT_EQ(h.find("ABC"), -1);

  EXPECT_EQ(h.insert("ABC"), 0);
  std::string data = set.ctl();
  std::string index = set.idx();
  ASSERT_EQ(data.size(), 352u);
  std::string expected_record(176, '\0');
  expected_record.replace(1, 3, "ABC");
  expected_record[154] = '\x94';
  expected_record[155] = '\x39';
  EXPECT_EQ(data.substr(176), expected_record);
  EXPECT_EQ(index.size(), 3024u);
  EXPECT_EQ(index.substr(924, 6), bytes({0, 0, 0x94, 0x39, 1, 0}));
  EXPECT_EQ(index.substr(0, 6), bytes({0, 0, 1, 0, 0, 0}));
  std::string rest = index;
  rest.replace(924, 6, 6, '\0');
  rest.replace(0, 6, 6, '\0');
  EXPECT_EQ(rest, std::string(3024, '\0')) << "no other byte written";
  EXPECT_EQ(h->record_pos, 176u);
  EXPECT_EQ(h->slot_pos, 924u);
  EXPECT_EQ(memcmp(h->slot, "\0\0\1\0\0\0", 6), 0) << "slot holds the header as written";
  EXPECT_EQ(h.find("abc"), 0);
}

TEST(RecordInsert, WritesComeInOrderRecordSlotHeader) {
  SetFolder set;
  Handle h(set.tree.dir(), 0);
  ASSERT_EQ(h.call(RF_CREATE), 0);
  FaultSeam seam;
  ASSERT_EQ(h.insert("ABC"), 0);
  std::vector<std::pair<int, int64_t>> writes;
  for (const auto& r : seam.log) {
    if (r.call == Call::write) writes.push_back({r.fd, r.place});
  }
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0], std::make_pair(h->data_file, int64_t{176}));
  EXPECT_EQ(writes[1], std::make_pair(h->index_file, int64_t{924}));
  EXPECT_EQ(writes[2], std::make_pair(h->index_file, int64_t{0}));
}

TEST(RecordCreate, NeverOverwritesAndTriesBothFiles) {
  {
    SetFolder set;
    set.tree.write("USER.CTL", "old data");
    Handle h(set.tree.dir(), 0);
    EXPECT_EQ(h.call(RF_CREATE), 2);
    EXPECT_EQ(h->is_open, 0);
    EXPECT_EQ(set.ctl(), "old data");
    EXPECT_TRUE(set.tree.exists("USER.IDX"));
    EXPECT_EQ(set.idx(), "") << "the other file is made, and left empty";
  }
  {
    SetFolder set;
    set.tree.write("user.idx", "old index");  // another letter case is the same name
    Handle h(set.tree.dir(), 0);
    EXPECT_EQ(h.call(RF_CREATE), 2);
    EXPECT_EQ(set.tree.read("user.idx"), "old index");
  }
  {
    SetFolder set;
    Handle h(set.tree.dir(), 0);
    ASSERT_EQ(h.call(RF_CREATE), 0);
    ASSERT_EQ(h.insert("ABC"), 0);
    std::string data = set.ctl(), index = set.idx();
    EXPECT_EQ(h.call(RF_CREATE), 2) << "open handle";
    EXPECT_EQ(set.ctl(), data);
    EXPECT_EQ(set.idx(), index);
  }
}

TEST(RecordCreate, KindOneSet) {
  SetFolder set;
  Handle h(set.tree.dir(), 1);
  ASSERT_EQ(h.call(RF_CREATE), 0);
  EXPECT_EQ(set.ctl(), std::string(16, '\0'));
  memset(h->short_record, 0, 16);
  h->short_record[5] = 42;
  h->number = 42;
  snprintf(h->key, sizeof(h->key), "answer");
  EXPECT_EQ(h.call(RF_INSERT), 0);
  std::string data = set.ctl();
  ASSERT_EQ(data.size(), 32u);
  EXPECT_EQ(word_at(data, 16 + 9), hash_of("ANSWER"));
  h->number = 42;
  EXPECT_EQ(h.find("ANSWER"), 0);
  snprintf(h->key, sizeof(h->key), "ANSWER");
  EXPECT_EQ(h.call(RF_INSERT), -1) << "same key and number";
  h->number = 43;
  h->short_record[5] = 43;
  EXPECT_EQ(h.call(RF_INSERT), 0) << "same key, another number";
}

TEST(RecordInsert, LiveDuplicatesAreRefusedAndWriteNothing) {
  const char* kAgain[] = {"ABC", "abc", "aBc"};
  for (const char* again : kAgain) {
    SetFolder set;
    Handle h(set.tree.dir(), 0);
    ASSERT_EQ(h.call(RF_CREATE), 0);
    ASSERT_EQ(h.insert("ABC"), 0);
    std::string data = set.ctl(), index = set.idx();
    EXPECT_EQ(h.insert(again), -1) << again;
    EXPECT_EQ(h.insert(again, 0, RF_APPEND), -1) << again;
    EXPECT_EQ(set.ctl(), data);
    EXPECT_EQ(set.idx(), index);
  }
}

// The reuse of marked places, for the three positions a marked slot can have.
TEST(RecordInsert, MarkedPlacesAreReused) {
  enum class Where { same_key, on_sequence, off_sequence };
  const struct {
    const char* what;
    Where where;
    uint16_t operation;
    bool takes_slot;   // the new entry replaces the marked slot
    bool takes_place;  // the new record goes to the marked record's place
    int count_change;
    int old_slot_reused;
  } kCases[] = {
      {"same key, insert", Where::same_key, RF_INSERT, true, true, 0, 0},
      {"same key, append", Where::same_key, RF_APPEND, true, true, 0, 0},
      {"on the sequence, insert", Where::on_sequence, RF_INSERT, true, true, 0, 0},
      {"on the sequence, append", Where::on_sequence, RF_APPEND, true, true, 0, 0},
      {"off the sequence, insert", Where::off_sequence, RF_INSERT, false, true, 0, 1},
      {"off the sequence, append", Where::off_sequence, RF_APPEND, false, false, 1, 0},
  };
  const std::string key = "NEWCOMER";
  const uint16_t key_hash = hash_of(key);
  for (const auto& c : kCases) {
    std::string old_name = key;
    if (c.where == Where::on_sequence) {
      old_name = record_test::find_name("ON", [&](const std::string&, uint16_t hash) {
        return hash != key_hash && home_of(hash, 503) == home_of(key_hash, 503);
      });
    } else if (c.where == Where::off_sequence) {
      old_name = "FARAWAY";
    }
    SetFolder set;
    Handle h(set.tree.dir(), 0);
    ASSERT_EQ(h.call(RF_CREATE), 0);
    ASSERT_EQ(h.insert("FIRST"), 0);
    ASSERT_EQ(h.insert(old_name), 0);
    uint32_t old_record = h.record_number();
    ASSERT_EQ(h.mark(old_name), 0);
    uint32_t old_slot = (h->slot_pos / 6) - 1;
    ASSERT_EQ(h.insert("LAST", 0, RF_APPEND), 0);  // an insert would take the place
    std::string before = set.idx();
    uint16_t count = word_at(before, 2);

    std::string name = c.where == Where::same_key ? "newcomer" : key;
    ASSERT_EQ(h.insert(name, 0, c.operation), 0) << c.what;
    uint32_t new_slot = (h->slot_pos / 6) - 1;
    std::string index = set.idx();
    EXPECT_EQ(new_slot == old_slot, c.takes_slot) << c.what;
    EXPECT_EQ(h->record_pos == old_record * 176, c.takes_place) << c.what;
    EXPECT_EQ(word_at(index, 2), count + c.count_change) << c.what;
    std::string old = slot_at(index, old_slot);
    if (!c.takes_slot) {
      EXPECT_EQ(old[1], c.old_slot_reused) << c.what;
      EXPECT_EQ(old[0], 1) << c.what << ": the old slot keeps its mark";
      EXPECT_EQ(word_at(old, 4), old_record) << c.what << ": and its record number";
    }
    EXPECT_EQ(h.find(name), 0) << c.what;
    EXPECT_EQ(h.find("FIRST"), 0) << c.what;
    EXPECT_EQ(h.find("LAST"), 0) << c.what;
    if (c.takes_place && c.where != Where::same_key) {
      EXPECT_EQ(h.find(old_name), -1) << c.what << ": the marked record is gone";
    }
    if (!c.takes_place) {
      EXPECT_EQ(h.find(old_name), 1) << c.what << ": still there, marked";
    }
  }
}

TEST(RecordInsert, MarkedSlotOfTheSameHashButAnotherKeyIsNoCandidate) {
  std::string first = "TWIN0";
  std::string second = record_test::find_name("TWIN", [&](const std::string& name, uint16_t hash) {
    return name != first && hash == hash_of(first);
  });
  SetFolder set;
  Handle h(set.tree.dir(), 0);
  ASSERT_EQ(h.call(RF_CREATE), 0);
  ASSERT_EQ(h.insert(first), 0);
  ASSERT_EQ(h.mark(first), 0);
  uint32_t first_slot = h->slot_pos / 6 - 1;
  ASSERT_EQ(h.insert(second, 0, RF_APPEND), 0);
  EXPECT_NE(h->slot_pos / 6 - 1, first_slot);
  EXPECT_EQ(h.find(first), 1);
  EXPECT_EQ(h.find(second), 0);
}

TEST(RecordInsert, CandidateDoesNotHideALiveDuplicateFurtherOn) {
  // OTHER is marked at the key's home slot; the live KEY lies one step further.
  std::string key = "DUPKEY";
  uint16_t kh = hash_of(key);
  std::string index = empty_index(503);
  std::string other = record_test::find_name(
      "OTHER", [&](const std::string&, uint16_t hash) { return hash != kh; });
  std::string data = std::string(176, '\0') + long_record(other, 1) + long_record(key);
  put_slot(&index, home_of(kh, 503), slot_bytes(1, 0, hash_of(other), 1));
  put_slot(&index, (home_of(kh, 503) + step_of(kh, 503)) % 503, slot_bytes(0, 0, kh, 2));
  index.replace(0, 6, record_test::header_bytes(2));
  SetFolder set;
  set.write_set(index, data);
  Handle h(set.tree.dir(), 0);
  ASSERT_EQ(h.call(RF_OPEN), 0);
  EXPECT_EQ(h.insert(key), -1);
  EXPECT_EQ(set.idx(), index);
  EXPECT_EQ(set.ctl(), data);
}

// ACQ and PAA share one hash. Once PAA has taken ACQ's record place, ACQ's slot is reused:
// it names PAA's record but must never be read as PAA's slot.
TEST(RecordInsert, AReusedSlotNeverMatches) {
  ASSERT_EQ(hash_of("ACQ"), hash_of("PAA"));
  SetFolder set;
  Handle h(set.tree.dir(), 0);
  ASSERT_EQ(h.call(RF_CREATE), 0);
  ASSERT_EQ(h.insert("ACQ"), 0);
  ASSERT_EQ(h.mark("ACQ"), 0);
  ASSERT_EQ(h.insert("PAA"), 0);
  uint16_t home = home_of(hash_of("ACQ"), 503);
  uint16_t next = static_cast<uint16_t>((home + step_of(hash_of("ACQ"), 503)) % 503);
  std::string index = set.idx();
  EXPECT_EQ(slot_at(index, home), slot_bytes(1, 1, hash_of("ACQ"), 1)) << "ACQ's slot, reused";
  EXPECT_EQ(slot_at(index, next), slot_bytes(0, 0, hash_of("PAA"), 1)) << "PAA's own slot";
  std::string data = set.ctl();

  EXPECT_EQ(h.insert("PAA"), -1) << "PAA is live: the reused slot does not hide that";
  EXPECT_EQ(set.idx(), index);
  EXPECT_EQ(set.ctl(), data);

  EXPECT_EQ(h.find("PAA"), 0);
  EXPECT_EQ(h->slot_pos, 6u * (next + 1u)) << "found through its own slot";
  EXPECT_EQ(h.find("ACQ"), -1) << "ACQ is gone";
  EXPECT_EQ(h.mark("PAA"), 0);
  index = set.idx();
  EXPECT_EQ(slot_at(index, home), slot_bytes(1, 1, hash_of("ACQ"), 1)) << "untouched";
  EXPECT_EQ(slot_at(index, next), slot_bytes(1, 0, hash_of("PAA"), 1)) << "PAA's slot marked";
  EXPECT_EQ(h.mark("PAA", RF_UNMARK), 0);
  EXPECT_EQ(slot_at(set.idx(), next), slot_bytes(0, 0, hash_of("PAA"), 1));
  EXPECT_EQ(slot_at(set.idx(), home), slot_bytes(1, 1, hash_of("ACQ"), 1));
}

TEST(RecordInsert, FreePlaceScanTakesTheFirstQualifyingSlotInFileOrder) {
  const struct {
    const char* what;
    std::vector<uint32_t> marked;  // table slots holding marked records 1, 2, ...
    std::vector<uint32_t> reused;  // of those, already reused
    int taken;                     // index into marked, -1 for none (append)
  } kCases[] = {
      {"first and last", {502, 0}, {}, 1}, {"last only", {502}, {}, 0},
      {"first only", {0}, {}, 0},          {"reused is skipped", {0, 502}, {0}, 1},
      {"nothing free", {}, {}, -1},
  };
  const std::string key = "SCANNED";
  uint16_t kh = hash_of(key);
  for (const auto& c : kCases) {
    std::string index = empty_index(503, static_cast<uint16_t>(c.marked.size()));
    std::string data(176, '\0');
    for (size_t i = 0; i < c.marked.size(); ++i) {
      uint32_t slot = c.marked[i];
      ASSERT_NE(slot, home_of(kh, 503));
      std::string name = std::string("M") + static_cast<char>('A' + i);
      data += long_record(name, 1);
      bool reused = std::find(c.reused.begin(), c.reused.end(), slot) != c.reused.end();
      put_slot(&index, slot, slot_bytes(1, reused ? 1 : 0, hash_of(name), i + 1));
    }
    SetFolder set;
    set.write_set(index, data);
    Handle h(set.tree.dir(), 0);
    ASSERT_EQ(h.call(RF_OPEN), 0);
    ASSERT_EQ(h.insert(key), 0) << c.what;
    std::string after = set.idx();
    EXPECT_EQ(h->slot_pos, 6u * (home_of(kh, 503) + 1)) << c.what;
    if (c.taken >= 0) {
      EXPECT_EQ(h->record_pos, 176u * (c.taken + 1)) << c.what;
      EXPECT_EQ(slot_at(after, c.marked[c.taken])[1], 1) << c.what;
      EXPECT_EQ(set.ctl().size(), data.size()) << c.what;
      EXPECT_EQ(word_at(after, 2), c.marked.size()) << c.what << ": count unchanged";
    } else {
      EXPECT_EQ(h->record_pos, data.size()) << c.what;
      EXPECT_EQ(word_at(after, 2), c.marked.size() + 1) << c.what;
    }
  }
}

// The free-place scan starts where this handle's last one ended while the handle's change
// watch hears of no write to the index: with nothing marked, an insertion whose slot and
// header are stores (which nobody hears of) examines no slot at all. Any write to the index
// starts the scan over: a mark made through another handle (as by another program), whose
// place the next insertion takes as a scan of the whole table would; and this handle's own
// writes by transfer, since a watch cannot tell whose a write was.
TEST(RecordInsert, TheScanIsRememberedWhileNoProgramWritesTheIndex) {
  SetFolder set;
  Handle h(set.tree.dir(), 0);
  ASSERT_EQ(h.call(RF_CREATE), 0);
  for (int n = 1; n <= 300; ++n) ASSERT_EQ(h.insert("CALLER " + std::to_string(n)), 0);
  while (h->state->operations < recfile::kWatchFrom) ASSERT_EQ(h.find("CALLER 1"), 0);
  ASSERT_EQ(h.insert("CALLER 301"), 0);  // the watch starts, and the scan sees every slot
  ASSERT_GE(h->state->changes.queue, 0) << "a local file system gives a watch";
  auto scanned = [&h] { return h->state->scanned; };
  uint64_t before = scanned();
  for (int n = 302; n <= 320; ++n) ASSERT_EQ(h.insert("CALLER " + std::to_string(n)), 0);
  EXPECT_EQ(scanned(), before) << "nothing marked, nothing written: no slot examined";

  Handle other(set.tree.dir(), 0);
  ASSERT_EQ(other.call(RF_OPEN), 0);
  ASSERT_EQ(other.mark("CALLER 42"), 0);
  ASSERT_EQ(other.find("CALLER 42"), 1);
  const uint32_t freed = other.record_number();
  const uint32_t freed_slot = other->slot_pos / 6 - 1;
  before = scanned();
  ASSERT_EQ(h.insert("TAKES THE PLACE"), 0);
  EXPECT_EQ(h.record_number(), freed);
  EXPECT_EQ(scanned() - before, freed_slot + 1) << "from the first slot to the one freed";
  EXPECT_EQ(h.find("CALLER 42"), -1);
  EXPECT_EQ(h.find("TAKES THE PLACE"), 0);
  before = scanned();
  ASSERT_EQ(h.insert("APPENDED"), 0);
  EXPECT_EQ(h.record_number(), 321u);
  EXPECT_EQ(scanned() - before, 503 - freed_slot - 1) << "from the place taken on";

  auto largest_read = [](const FaultSeam& seam) {
    uint32_t largest = 0;
    for (const auto& r : seam.log) {
      if (r.call == Call::read && r.count > largest) largest = r.count;
    }
    return largest;
  };
  {
    FaultSeam seam;  // maps nothing: slot and header go by transfers, which the watch hears of
    ASSERT_EQ(h.insert("BY TRANSFERS"), 0);
    EXPECT_LE(largest_read(seam), 176u) << "nothing written since the last scan: none";
    seam.reset_counts();
    ASSERT_EQ(h.insert("AND AGAIN"), 0);
    EXPECT_EQ(largest_read(seam), 503u * 6) << "its own writes: the whole table again";
  }
}

TEST(RecordInsert, FullSequenceFailsAndWritesNothing) {
  std::string index = empty_index(503, 1);
  std::string data = std::string(176, '\0') + long_record("SOMEONE");
  for (uint32_t i = 0; i < 503; ++i) put_slot(&index, i, slot_bytes(0, 0, 0x1111, 1));
  SetFolder set;
  set.write_set(index, data);
  Handle h(set.tree.dir(), 0);
  ASSERT_EQ(h.call(RF_OPEN), 0);
  EXPECT_EQ(h.insert("ABC"), -1);
  EXPECT_EQ(h.insert("ABC", 0, RF_APPEND), -1);
  EXPECT_EQ(set.idx(), index);
  EXPECT_EQ(set.ctl(), data);
}

TEST(RecordInsert, ReadFailureInTheProbeWritesNothing) {
  SetFolder set;
  Handle h(set.tree.dir(), 0);
  ASSERT_EQ(h.call(RF_CREATE), 0);
  std::string data = set.ctl(), index = set.idx();
  FaultSeam seam;
  seam.fail(Call::read, 2, 100, EIO);  // the header reads, the first slot never does
  EXPECT_EQ(h.insert("ABC"), -1);
  EXPECT_EQ(seam.calls(Call::write), 0);
  EXPECT_EQ(set.ctl(), data);
  EXPECT_EQ(set.idx(), index);
}

TEST(RecordInsert, TornTailOfTheDataFileIsWrittenOver) {
  SetFolder set;
  Handle h(set.tree.dir(), 0);
  ASSERT_EQ(h.call(RF_CREATE), 0);
  ASSERT_EQ(h.insert("ABC"), 0);
  set.tree.write("USER.CTL", set.ctl() + std::string(50, 'T'));  // a crash mid-append
  ASSERT_EQ(h.insert("DEF"), 0);
  EXPECT_EQ(h.record_number(), 2u);
  EXPECT_EQ(set.ctl().size(), 3u * 176);
  EXPECT_EQ(h.find("DEF"), 0);
  EXPECT_EQ(h.find("ABC"), 0);
}

// The data file ends at record 0 (an emptied one even before it): the next record is
// record 1, never record 0, whose slot would read as empty.
TEST(RecordInsert, AnEmptiedDataFileStillAppendsAtRecordOne) {
  for (size_t length : {size_t{0}, size_t{100}}) {
    SetFolder set;
    Handle h(set.tree.dir(), 0);
    ASSERT_EQ(h.call(RF_CREATE), 0);
    set.tree.write("USER.CTL", std::string(length, '\0'));
    ASSERT_EQ(h.insert("ABC"), 0) << length;
    EXPECT_EQ(h.record_number(), 1u) << length;
    EXPECT_EQ(set.ctl().size(), 2u * 176) << length;
    EXPECT_EQ(h.find("ABC"), 0) << length;
  }
}

// A set cut short: a marked slot names a record past the end of the data file. Appends
// reach that record number sooner or later, and then the slot names a live record; so the
// slot is taken like any marked one, its record written at its place, or the insertion
// after would take it and write over the live record.
TEST(RecordInsert, MarkedSlotPastTheEndIsTakenAtItsPlace) {
  const struct {
    const char* what;
    bool on_the_sequence;  // the marked slot is the new key's home: the candidate test
  } kCases[] = {{"found by the free-place scan", false}, {"candidate on the sequence", true}};
  for (const auto& c : kCases) {
    SetFolder set;
    if (c.on_the_sequence) {
      std::string index = empty_index(503, 1);
      ASSERT_NE(hash_of("ZZZ"), hash_of("ABC"));
      put_slot(&index, home_of(hash_of("ABC"), 503), slot_bytes(1, 0, hash_of("ZZZ"), 1));
      set.write_set(index, std::string(176, '\0'));
    } else {
      Handle made(set.tree.dir(), 0);
      ASSERT_EQ(made.call(RF_CREATE), 0);
      ASSERT_EQ(made.insert("ZZZ"), 0);
      ASSERT_EQ(made.mark("ZZZ"), 0);
      ASSERT_EQ(made.call(RF_CLOSE), 0);
      set.tree.write("USER.CTL", set.ctl().substr(0, 176));
    }
    Handle h(set.tree.dir(), 0);
    ASSERT_EQ(h.call(RF_OPEN), 0);
    ASSERT_EQ(h.insert("ABC"), 0) << c.what;
    EXPECT_EQ(h.record_number(), 1u) << c.what << ": the marked place";
    ASSERT_EQ(h.insert("DEF"), 0) << c.what;
    ASSERT_EQ(h.insert("GHI"), 0) << c.what;
    std::set<uint32_t> records;
    for (const char* key : {"ABC", "DEF", "GHI"}) {
      EXPECT_EQ(h.find(key), 0) << c.what << ": " << key;
      EXPECT_STREQ(reinterpret_cast<const char*>(h->record) + 1, key) << c.what;
      records.insert(h.record_number());
    }
    EXPECT_EQ(records, (std::set<uint32_t>{1, 2, 3})) << c.what;
    EXPECT_EQ(h.find("ZZZ"), -1) << c.what;
  }
}

TEST(RecordInsert, ClosedHandleTakesNoLockAndWritesNothing) {
  SetFolder set;
  Handle h(set.tree.dir(), 0);
  h->locking = 1;
  FaultSeam seam;
  EXPECT_EQ(h.insert("ABC"), -1);
  EXPECT_EQ(h->data_locked, 0);
  EXPECT_EQ(seam.calls(Call::write), 0);
}

// --- insertions by a handle whose index is mapped for stores

// The program's own calls, each write counted; the index is mapped as the program maps it.
int store_writes = 0;
int data_fd_to_cut = -1;        // a record write to this descriptor first cuts the index
std::string index_path_to_cut;  // to nothing, as another program might
int64_t counting_write(int fd, const void* buffer, uint32_t count, int64_t place) {
  ++store_writes;
  if (fd == data_fd_to_cut) std::filesystem::resize_file(index_path_to_cut, 0);
  return sys_calls_real().write_at(fd, buffer, count, place);
}
unsigned char* mapping(int fd, int64_t length, bool writable) {
  return sys_calls_real().map_shared(fd, length, writable);
}
struct StoreSeam {
  SysCalls calls = {};
  const SysCalls* previous;
  StoreSeam() {
    calls.write_at = counting_write;
    calls.map_shared = mapping;
    store_writes = 0;
    previous = sys_calls_install(&calls);
  }
  ~StoreSeam() {
    sys_calls_install(previous);
    data_fd_to_cut = -1;
  }
};

// From its second look on, an insertion writes an appended record and nothing else: slot and
// header are stores, which another handle sees at once, and so is a record that goes into a
// free place, which the data file holds already; the files come out byte for byte as
// transfers make them. A record inserted marked goes by transfers whole (see below).
TEST(RecordInsertStored, OnlyTheRecordIsWrittenAndTheFilesAreAsTransfersMakeThem) {
  auto fill = [](Handle& h, Handle* other) {
    for (int n = 1; n <= 120; ++n) {
      int before = store_writes;
      const bool marked = n % 9 == 0;
      const bool reuses = n % 9 == 1 && n > 1;  // the place of the record inserted marked before
      ASSERT_EQ(h.insert("CALLER " + std::to_string(n), marked ? 1 : 0), 0);
      if (other == nullptr) continue;
      if (n == 1) {
        EXPECT_EQ(store_writes - before, 3) << "the first look writes record, slot, header";
      } else {
        EXPECT_EQ(store_writes - before, marked ? 3 : reuses ? 0 : 1) << "insertion " << n;
      }
      EXPECT_EQ(other->find("CALLER " + std::to_string(n)), marked ? 1 : 0) << n;
    }
    for (int n = 10; n <= 60; n += 10) ASSERT_EQ(h.mark("CALLER " + std::to_string(n)), 0);
    for (int n = 121; n <= 140; ++n) ASSERT_EQ(h.insert("OVER " + std::to_string(n)), 0);
  };
  SetFolder stored;
  {
    Handle h(stored.tree.dir(), 0);
    ASSERT_EQ(h.call(RF_CREATE), 0);
    Handle other(stored.tree.dir(), 0);
    ASSERT_EQ(other.call(RF_OPEN), 0);
    StoreSeam seam;
    fill(h, &other);
  }
  SetFolder transferred;
  {
    Handle h(transferred.tree.dir(), 0);
    ASSERT_EQ(h.call(RF_CREATE), 0);
    FaultSeam seam;  // maps nothing: every write a transfer
    fill(h, nullptr);
  }
  EXPECT_EQ(stored.idx(), transferred.idx());
  EXPECT_EQ(stored.ctl(), transferred.ctl());
}

// A record inserted marked is a free place that another handle's scan must find, even where
// it takes a place (the count and the data file stay as they were) and its slot lies before
// the place where the other's scan would start. Stores do not always move the index's times
// on, so that insertion is made by transfers, which do: the other handle looks afresh.
TEST(RecordInsertStored, ARecordInsertedMarkedIsSeenAsAFreePlaceByOthers) {
  SetFolder set;
  Handle h(set.tree.dir(), 0);
  ASSERT_EQ(h.call(RF_CREATE), 0);
  for (int n = 1; n <= 40; ++n) ASSERT_EQ(h.insert("CALLER " + std::to_string(n)), 0);
  Handle other(set.tree.dir(), 0);
  ASSERT_EQ(other.call(RF_OPEN), 0);
  std::vector<std::pair<uint32_t, std::string>> by_slot;  // table slot, name
  for (int n = 1; n <= 40; ++n) {
    std::string name = "CALLER " + std::to_string(n);
    ASSERT_EQ(other.find(name), 0);
    by_slot.emplace_back(other->slot_pos / 6 - 1, name);
  }
  std::sort(by_slot.begin(), by_slot.end());
  ASSERT_EQ(other.insert("OTHER FIRST"), 0);  // a store: the table's page writable for it
  const auto& taken = by_slot[30];
  const auto& later = by_slot[39];
  ASSERT_EQ(other.mark(taken.second), 0);
  ASSERT_EQ(other.mark(later.second), 0);
  ASSERT_EQ(h.insert("H TAKES"), 0);  // looks afresh, takes the first free place
  ASSERT_EQ(h.find(taken.second), -1);
  // Born marked, into an empty home slot before the place h took: h's scan starts past it.
  const std::string index = set.idx();
  const std::string born = record_test::find_name("BORN ", [&](const std::string&, uint16_t hash) {
    uint16_t home = home_of(hash, 503);
    return home < taken.first && word_at(slot_at(index, home), 4) == 0;
  });
  ASSERT_EQ(other.insert(born, 1), 0);
  const uint32_t freed = other.record_number();
  ASSERT_EQ(other.find(later.second), -1) << "the insertion took the later place";
  ASSERT_EQ(h.insert("NEXT"), 0);
  EXPECT_EQ(h.record_number(), freed) << "the place of the record inserted marked";
  EXPECT_EQ(h.find(born), -1);
  EXPECT_EQ(other.find("NEXT"), 0);
}

// A store moves the file's times on only at a page's first store; the handle touches the
// index when it lets go of its mapping, so that backups and make see the last change.
TEST(RecordInsertStored, TheIndexTimesSayWhenStoresLastChangedIt) {
  SetFolder set;
  const std::string index = set.tree.path("USER.IDX");
  Handle h(set.tree.dir(), 0);
  ASSERT_EQ(h.call(RF_CREATE), 0);
  for (int n = 1; n <= 5; ++n) ASSERT_EQ(h.insert("CALLER " + std::to_string(n)), 0);
  const auto long_ago =
      std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  std::filesystem::last_write_time(index, long_ago);
  const auto before = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(1);
  ASSERT_EQ(h.insert("CALLER 6"), 0);  // a store into a page already written
  ASSERT_EQ(h.call(RF_CLOSE), 0);
  EXPECT_GE(std::filesystem::last_write_time(index), before);
}

// Another program cuts the index to nothing between the walk and the stores: the stores go
// nowhere, the insertion says so, and the program goes on.
TEST(RecordInsertStored, AnIndexCutUnderTheStoresFailsTheInsertionAndNothingElse) {
  SetFolder set;
  Handle h(set.tree.dir(), 0);
  ASSERT_EQ(h.call(RF_CREATE), 0);
  for (int n = 1; n <= 5; ++n) ASSERT_EQ(h.insert("CALLER " + std::to_string(n)), 0);
  {
    StoreSeam seam;
    data_fd_to_cut = h->data_file;
    index_path_to_cut = set.tree.path("USER.IDX");
    EXPECT_EQ(h.insert("CALLER 6"), -1);
  }
  EXPECT_EQ(std::filesystem::file_size(set.tree.path("USER.IDX")), 0u) << "nothing stored there";
  EXPECT_EQ(h.find("CALLER 1"), -1);  // the index is gone: nothing is found, nothing faults
  EXPECT_EQ(h.call(RF_CLOSE), 0);
}

// Another program cuts the index to its first page at any one call an insertion makes:
// before the insertion looks, between its walk and its scan, between any two of its writes.
// The insertion neither crashes nor half-writes: it completes on the files as they are
// after the cut, or gives -1 and leaves the data file as it was and the index as the cut
// left it; and the handle goes on.
int calls_until_cut = 0;
bool index_was_cut = false;
bool cut_when_done = false;  // at the release of a lock: the insertion had made its writes
std::string index_to_cut;
void count_towards_the_cut() {
  if (--calls_until_cut != 0) return;
  std::filesystem::resize_file(index_to_cut, 4096);
  index_was_cut = true;
}
bool look_before_cut = false;  // a look that makes the cut tells what it saw just before
int cut_facts(int fd, SysFileFacts* facts) {
  if (!look_before_cut) count_towards_the_cut();
  int result = sys_calls_real().facts(fd, facts);
  if (look_before_cut) count_towards_the_cut();
  return result;
}
int cut_path_facts(const char* path, bool follow, SysFileFacts* facts) {
  if (!look_before_cut) count_towards_the_cut();
  int result = sys_calls_real().path_facts(path, follow, facts);
  if (look_before_cut) count_towards_the_cut();
  return result;
}
int64_t cut_read(int fd, void* buffer, uint32_t count, int64_t place) {
  count_towards_the_cut();
  return sys_calls_real().read_at(fd, buffer, count, place);
}
int64_t cut_write(int fd, const void* buffer, uint32_t count, int64_t place) {
  count_towards_the_cut();
  return sys_calls_real().write_at(fd, buffer, count, place);
}
int cut_lock(int fd, SysLock kind, bool wait, uint32_t start, uint32_t length) {
  count_towards_the_cut();
  if (index_was_cut && calls_until_cut == 0 && kind == SysLock::unlock) cut_when_done = true;
  return sys_calls_real().lock(fd, kind, wait, start, length);
}
int64_t cut_pending(int queue) {
  count_towards_the_cut();
  return sys_calls_real().changes_pending(queue);
}
int cut_open(const char* path) {
  count_towards_the_cut();
  return sys_calls_real().open_rw(path);
}

TEST(RecordInsertStored, AnIndexCutAtAnyCallOfAnInsertionNeverCrashesNorHalfWrites) {
  // Its walk ends in the first page: only a scan of the table meets the cut.
  const std::string key = record_test::find_name(
      "AFTER THE CUT ",
      [](const std::string&, uint16_t hash) { return record_test::home_of(hash, 2017) < 600; });
  for (bool watched : {false, true}) {
    for (uint16_t locking : {0, 1}) {
      for (bool stale : {false, true}) {
        look_before_cut = stale;
        bool past_the_last_call = false;
        for (int cut_at = 1; cut_at < 60 && !past_the_last_call; ++cut_at) {
          SCOPED_TRACE(std::string(watched ? "watched" : "not watched yet") + ", locking " +
                       std::to_string(locking) + (stale ? ", a look just before the cut" : "") +
                       ", cut at call " + std::to_string(cut_at));
          SetFolder set;
          Handle h(set.tree.dir(), 0);
          h->locking = locking;
          ASSERT_EQ(h.call(RF_CREATE), 0);
          for (int n = 1; n <= 400; ++n) ASSERT_EQ(h.insert("CALLER " + std::to_string(n)), 0);
          ASSERT_EQ(set.idx().size(), 12108u) << "three pages of index";
          Handle other(set.tree.dir(), 0);
          ASSERT_EQ(other.call(RF_OPEN), 0);
          // A free place whose slot lies in the first page, which the cut keeps.
          std::string freed;
          for (int n = 1; n <= 400 && freed.empty(); ++n) {
            std::string name = "CALLER " + std::to_string(n);
            ASSERT_EQ(other.find(name), 0);
            if (other->slot_pos + 6 <= 4096) freed = name;
          }
          ASSERT_EQ(other.mark(freed), 0);
          if (watched) {
            while (h->state->operations < recfile::kWatchFrom) h.find("CALLER 1");
          }
          ASSERT_EQ(h.find("CALLER 2"), 0);  // the index mapped for stores by now
          ASSERT_NE(h->state->store_map, nullptr);
          const std::string index_before = set.idx();
          ASSERT_EQ(record_test::word_at(
                        record_test::slot_at(index_before,
                                             record_test::home_of(record_test::hash_of(key), 2017)),
                        4),
                    0)
              << "the walk ends at its first slot";
          const std::string data_before = set.ctl();

          SysCalls calls = {};
          calls.facts = cut_facts;
          calls.path_facts = cut_path_facts;
          calls.read_at = cut_read;
          calls.write_at = cut_write;
          calls.lock = cut_lock;
          calls.changes_pending = cut_pending;
          calls.open_rw = cut_open;
          calls.map_shared = mapping;
          calls_until_cut = cut_at;
          index_was_cut = false;
          cut_when_done = false;
          index_to_cut = set.tree.path("USER.IDX");
          const SysCalls* previous = sys_calls_install(&calls);
          const int16_t result = h.insert(key);
          sys_calls_install(previous);

          if (!index_was_cut || cut_when_done) {
            EXPECT_EQ(result, 0) << "no cut, or one after the writes: an insertion like any other";
            EXPECT_EQ(set.ctl().substr(h->record_pos + 1, key.size()), key);
            past_the_last_call = !index_was_cut;
          } else if (result == 0) {
            Handle fresh(set.tree.dir(), 0);
            ASSERT_EQ(fresh.call(RF_OPEN), 0);
            EXPECT_EQ(fresh.find(key), 0) << "completed on the index as the cut left it";
          } else {
            EXPECT_TRUE(set.ctl() == data_before) << "no record left behind";
            EXPECT_TRUE(set.idx() == index_before.substr(0, 4096))
                << "nothing written after the cut";
          }
          // The handle goes on, on the files as they are now.
          h.find("CALLER 3");
          h.insert("NEXT IN THE BATCH");
          EXPECT_EQ(h.call(RF_CLOSE), 0);
        }
        EXPECT_TRUE(past_the_last_call) << "every call of the insertion was tried";
      }
    }
  }
}

int data_maps = 0;  // mappings made of the data file named by data_fd_mapped
int data_fd_mapped = -1;
unsigned char* counting_mapping(int fd, int64_t length, bool writable) {
  if (fd == data_fd_mapped) ++data_maps;
  return sys_calls_real().map_shared(fd, length, writable);
}

int data_reads = 0;  // preads of the data file named by data_fd_mapped
int64_t counting_data_read(int fd, void* buffer, uint32_t count, int64_t place) {
  if (fd == data_fd_mapped) ++data_reads;
  return sys_calls_real().read_at(fd, buffer, count, place);
}

// Records another program appends after a handle mapped the data file are read by pread at
// first; once kDataRemapAfter of them were, the handle looks at the file's length again and
// reads the rest from the mapping it has, which reaches them: no new mapping is made.
TEST(RecordInsertStored, OthersAppendsComeFromTheDataMappingOnceItsLengthIsKnown) {
  SetFolder set;
  Handle writer(set.tree.dir(), 0);
  ASSERT_EQ(writer.call(RF_CREATE), 0);
  for (int n = 1; n <= 20; ++n) ASSERT_EQ(writer.insert("CALLER " + std::to_string(n)), 0);
  Handle reader(set.tree.dir(), 0);
  ASSERT_EQ(reader.call(RF_OPEN), 0);
  ASSERT_EQ(reader.find("CALLER 1"), 0);
  ASSERT_EQ(reader.find("CALLER 2"), 0);  // both files mapped
  constexpr int kAppended = 3 * static_cast<int>(recfile::kDataRemapAfter);
  for (int n = 21; n <= 20 + kAppended; ++n) {
    ASSERT_EQ(writer.insert("CALLER " + std::to_string(n)), 0);
  }
  SysCalls calls = {};
  calls.map_shared = counting_mapping;
  calls.read_at = counting_data_read;
  data_maps = 0;
  data_reads = 0;
  data_fd_mapped = reader->data_file;
  const SysCalls* previous = sys_calls_install(&calls);
  for (int n = 21; n <= 20 + kAppended; ++n) {
    const std::string key = "CALLER " + std::to_string(n);
    ASSERT_EQ(reader.find(key), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reader->record) + 1, key.size()), key);
  }
  sys_calls_install(previous);
  data_fd_mapped = -1;
  EXPECT_EQ(data_maps, 0);
  EXPECT_EQ(data_reads, static_cast<int>(recfile::kDataRemapAfter) - 1)
      << "preads until the length is looked at again, then the mapping";
}

// A handle that appends and then reads what it appended (as a walk does where hashes meet)
// reads it from the one mapping it made of the data file, not from a new one each time; and
// that mapping, reaching past the file's end, still shows another program's cut: the records
// past it are absent, those before it found, and what is inserted afterwards is in the file.
TEST(RecordInsertStored, OwnAppendsAreReadFromOneDataMappingThatStillSeesACut) {
  for (const uintmax_t cut : {uintmax_t{0}, uintmax_t{4096}, uintmax_t{176 * 250}}) {
    SCOPED_TRACE("data file cut to " + std::to_string(cut));
    SetFolder set;
    Handle h(set.tree.dir(), 0);
    ASSERT_EQ(h.call(RF_CREATE), 0);
    for (int n = 1; n <= 200; ++n) ASSERT_EQ(h.insert("CALLER " + std::to_string(n)), 0);
    ASSERT_EQ(h.find("CALLER 1"), 0);  // both files mapped
    SysCalls calls = {};
    calls.map_shared = counting_mapping;
    data_maps = 0;
    data_fd_mapped = h->data_file;
    const SysCalls* previous = sys_calls_install(&calls);
    for (int n = 201; n <= 300; ++n) {
      const std::string key = "CALLER " + std::to_string(n);
      ASSERT_EQ(h.insert(key), 0);
      ASSERT_EQ(h.find(key), 0);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(h->record) + 1, key.size()), key);
    }
    sys_calls_install(previous);
    data_fd_mapped = -1;
    EXPECT_EQ(data_maps, 0) << "the records appended show in the mapping made before";

    std::filesystem::resize_file(set.tree.path("USER.CTL"), cut);
    EXPECT_EQ(h.find("CALLER 300"), -1) << "its record lay past the cut";
    EXPECT_EQ(h.find("CALLER 2"), cut >= 3 * 176 ? 0 : -1);
    EXPECT_EQ(h.insert("AFTER THE CUT"), 0);
    EXPECT_EQ(h.find("AFTER THE CUT"), 0);
    const std::string data = set.ctl();
    ASSERT_GE(data.size(), h->record_pos + 14);
    EXPECT_EQ(data.substr(h->record_pos + 1, 13), "AFTER THE CUT") << "in the file";
    EXPECT_EQ(h.call(RF_CLOSE), 0);
  }
}

}  // namespace
