// The lookup road on sets written byte by byte: open, find by name and by number, close.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>

#include "platform/fd_file.h"
#include "platform/file_lock.h"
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
using record_test::make_kept_and_marked;
using record_test::put_slot;
using record_test::SetFolder;
using record_test::short_record;
using record_test::slot_bytes;
using record_test::step_of;

// A kind-0 set written by hand: each record at the next number, its slot at the home of
// its hash (or the next free slot along its sequence).
struct HandSet {
  std::string index = empty_index(503);
  std::string data = std::string(recfile::kLongRecordSize, '\0');
  uint16_t add(const std::string& record, uint8_t slot_mark = 0xFF) {
    uint16_t number = static_cast<uint16_t>(data.size() / recfile::kLongRecordSize);
    data += record;
    uint16_t hash = record_test::word_at(record, recfile::kHashOffset);
    place(hash, slot_bytes(slot_mark == 0xFF ? record[0] : slot_mark, 0, hash, number));
    return number;
  }
  void place(uint16_t hash, const std::string& slot) {
    uint16_t size = 503, at = home_of(hash, size), step = record_test::step_of(hash, size);
    while (record_test::word_at(index, 6 * (at + 1) + 4) != 0) at = (at + step) % size;
    put_slot(&index, at, slot);
  }
};

TEST(RecordOpen, OnlyTheDataFileGivesOneAndKeepsNoDescriptor) {
  SetFolder set;
  set.tree.write("USER.CTL", std::string(176, '\0'));
  Handle h(set.tree.dir(), 0);
  FaultSeam seam;
  EXPECT_EQ(h.call(RF_OPEN), 1);
  EXPECT_EQ(h->is_open, 0);
  set.tree.remove("USER.CTL");
  set.tree.write("USER.IDX", empty_index(503));
  EXPECT_EQ(h.call(RF_OPEN), 1);
  EXPECT_EQ(seam.calls(Call::close), 1) << "the index that did open is closed again";
}

// A set whose files may be read but not written (modes that stop all but root, a read-only
// mount) opens for reading: finds work, with locks too, and every operation that would
// write gives -1, says why, and writes nothing. Only a refusal counts: a set whose files
// will not open for another reason still gives 1.
TEST(RecordOpen, ASetThatMayNotBeWrittenOpensForReading) {
  for (int error : {EACCES, EROFS, EPERM}) {
    SCOPED_TRACE(strerror(error));
    SetFolder set;
    ASSERT_TRUE(make_kept_and_marked(set));
    const std::string index = set.idx(), data = set.ctl();
    Handle h(set.tree.dir(), 0);
    h->locking = 1;
    FaultSeam seam;
    seam.fail(Call::open, 1, 1000, error);
    ASSERT_EQ(h.call(RF_OPEN), 0);
    EXPECT_TRUE(record_file_read_only(h.get()));
    EXPECT_EQ(seam.calls(Call::open_read), 2) << "both files, for reading";
    EXPECT_EQ(h.find("kept"), 0);
    EXPECT_EQ(h.find("MARKED"), 1);
    h->number = 0;
    h->number_hash = hash_of("KEPT");
    EXPECT_EQ(h.call(RF_FIND_NUMBER), 0);
    const struct {
      const char* what;
      uint16_t code;
      const char* key;
    } kWrites[] = {
        {"insert", RF_INSERT, "NEW"},    {"append", RF_APPEND, "NEW"}, {"mark", RF_MARK, "KEPT"},
        {"unmark", RF_UNMARK, "MARKED"}, {"rebuild", RF_REBUILD, ""},
    };
    for (const auto& w : kWrites) {
      memset(h->record, 0, 176);
      snprintf(reinterpret_cast<char*>(h->record) + 1, 80, "%s", w.key);
      snprintf(h->key, sizeof(h->key), "%s", w.key);
      EXPECT_EQ(h.call(w.code), -1) << w.what;
      EXPECT_EQ(h->failure, RF_FAILED_READ_ONLY) << w.what;
    }
    EXPECT_EQ(seam.calls(Call::write), 0);
    EXPECT_EQ(seam.calls(Call::create), 0);
    EXPECT_TRUE(set.idx() == index && set.ctl() == data);
    EXPECT_FALSE(set.tree.exists("USER.NDX") || set.tree.exists("USER.BAK"));
    EXPECT_EQ(h.find("NEW"), -1);
    EXPECT_EQ(h.call(RF_CLOSE), 0);
  }
  for (int error : {ENOENT, EMFILE, EIO}) {
    SCOPED_TRACE(strerror(error));
    SetFolder set;
    {
      Handle make(set.tree.dir(), 0);
      ASSERT_EQ(make.call(RF_CREATE), 0);
    }
    Handle h(set.tree.dir(), 0);
    FaultSeam seam;
    seam.fail(Call::open, 1, 1000, error);
    EXPECT_EQ(h.call(RF_OPEN), 1);
    EXPECT_EQ(seam.calls(Call::open_read), 0);
  }
}

TEST(RecordOpen, NamesAreFoundCaseBlind) {
  SetFolder set;
  set.write_set(empty_index(503), std::string(176, '\0'), "user");
  Handle h(set.tree.dir(), 0, "User");
  EXPECT_EQ(h.call(RF_OPEN), 0);
}

TEST(RecordFind, ByNameOnAHandWrittenSet) {
  SetFolder set;
  HandSet hand;
  uint16_t abc = hand.add(long_record("abc"));
  uint16_t doe = hand.add(long_record("John Doe"));
  uint16_t marked = hand.add(long_record("MARKED ONE", 1));
  uint16_t two = hand.add(long_record("TWO WORDS "));  // ends in a blank
  uint16_t longer = hand.add(long_record("SMITHSON"));
  set.write_set(hand.index, hand.data);
  Handle h(set.tree.dir(), 0);
  ASSERT_EQ(h.call(RF_OPEN), 0);

  const struct {
    const char* key;
    int16_t result;
    uint16_t record;
  } kCases[] = {
      {"ABC", 0, abc},         {"abc", 0, abc},           {"JOHN DOE", 0, doe},
      {"john DOE", 0, doe},    {"marked one", 1, marked}, {"TWO WORDS ", 0, two},
      {"TWO WORDS", -1, 0},    {"JOHN DOE ", -1, 0},      {"SMITH", -1, 0},
      {"SMITHSON", 0, longer}, {"NOBODY", -1, 0},         {"", -1, 0},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(h.find(c.key), c.result) << c.key;
    if (c.result >= 0) {
      EXPECT_EQ(h.record_number(), c.record) << c.key;
      EXPECT_EQ(memcmp(h->record, hand.data.data() + c.record * 176, 176), 0) << c.key;
      EXPECT_EQ(h->slot_pos % 6, 0u);
    }
    std::string upper = c.key;
    for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(std::string(h->key), upper) << "the key is left in upper case";
    EXPECT_EQ(h->data_locked, 0);
    EXPECT_EQ(h->index_locked, 0);
  }
}

TEST(RecordFind, EqualHashesAreBothReachable) {
  // Two names with one hash: the second lies one step further along the sequence.
  std::string first = "PAIR0";
  std::string second = record_test::find_name("PAIR", [&](const std::string& name, uint16_t hash) {
    return name != first && hash == hash_of(first);
  });
  SetFolder set;
  HandSet hand;
  uint16_t a = hand.add(long_record(first));
  uint16_t b = hand.add(long_record(second));
  set.write_set(hand.index, hand.data);
  Handle h(set.tree.dir(), 0);
  ASSERT_EQ(h.call(RF_OPEN), 0);
  EXPECT_EQ(h.find(second), 0);
  EXPECT_EQ(h.record_number(), b);
  EXPECT_EQ(h.find(first), 0);
  EXPECT_EQ(h.record_number(), a);
  // A miss of the same hash leaves the last record examined in the buffer.
  std::string third = record_test::find_name("PAIR", [&](const std::string& name, uint16_t hash) {
    return name != first && name != second && hash == hash_of(first);
  });
  EXPECT_EQ(h.find(third), -1);
  EXPECT_EQ(memcmp(h->record, hand.data.data() + b * 176, 176), 0);
}

TEST(RecordFind, ByNumberSearchesOnlyTheSequenceOfTheGivenHash) {
  SetFolder set;
  HandSet hand;
  std::string record = long_record("NUMBERED");
  record[150] = 0x39;  // number 0x3039, little-endian
  record[151] = 0x30;
  uint16_t n = hand.add(record);
  set.write_set(hand.index, hand.data);
  Handle h(set.tree.dir(), 0);
  ASSERT_EQ(h.call(RF_OPEN), 0);
  snprintf(h->key, sizeof(h->key), "untouched");
  h->number = 0x3039;
  h->number_hash = hash_of("NUMBERED");
  EXPECT_EQ(h.call(RF_FIND_NUMBER), 0);
  EXPECT_EQ(h.record_number(), n);
  EXPECT_STREQ(h->key, "untouched");
  h->number_hash = static_cast<uint16_t>(hash_of("NUMBERED") + 1);
  EXPECT_EQ(h.call(RF_FIND_NUMBER), -1);
  h->number_hash = hash_of("NUMBERED");
  h->number = 0x3038;
  EXPECT_EQ(h.call(RF_FIND_NUMBER), -1);
}

TEST(RecordFind, KindOneHashesTheKeyAndComparesTheNumber) {
  SetFolder set;
  std::string index = empty_index(503);
  std::string data(16, '\0');
  uint16_t hash = hash_of("SEVEN");
  data += short_record(0, 7, hash);
  data += short_record(2, 8, hash);  // same hash, marked 2
  put_slot(&index, home_of(hash, 503), slot_bytes(0, 0, hash, 1));
  put_slot(&index, (home_of(hash, 503) + record_test::step_of(hash, 503)) % 503,
           slot_bytes(2, 0, hash, 2));
  set.write_set(index, data);
  Handle h(set.tree.dir(), 1);
  ASSERT_EQ(h.call(RF_OPEN), 0);
  const struct {
    const char* key;
    uint32_t number;
    int16_t result;
    uint32_t record;
  } kCases[] = {{"seven", 7, 0, 1}, {"SEVEN", 8, 2, 2}, {"SEVEN", 9, -1, 0}, {"EIGHT", 7, -1, 0}};
  for (const auto& c : kCases) {
    h->number = c.number;
    EXPECT_EQ(h.find(c.key), c.result) << c.key << " " << c.number;
    if (c.result >= 0) {
      EXPECT_EQ(h.record_number(), c.record);
      EXPECT_EQ(memcmp(h->short_record, data.data() + 16 * c.record, 16), 0);
    }
  }
}

TEST(RecordFind, NewSetReadsOneSlot) {
  SetFolder set;
  Handle h(set.tree.dir(), 0);
  ASSERT_EQ(h.call(RF_CREATE), 0);
  FaultSeam seam;
  EXPECT_EQ(h.find("ABC"), -1);
  ASSERT_EQ(seam.log.size(), 1u);
  EXPECT_EQ(seam.log[0].place, 924);
  EXPECT_EQ(seam.log[0].count, 6u);
}

TEST(RecordFind, FullTableWithoutMatchExaminesEachSlotOnce) {
  SetFolder set;
  std::string index = empty_index(503);
  std::string data(176, '\0');
  data += long_record("SOMEONE");
  for (uint32_t i = 0; i < 503; ++i) put_slot(&index, i, slot_bytes(0, 0, 0x1111, 1));
  set.write_set(index, data);
  Handle h(set.tree.dir(), 0);
  ASSERT_EQ(h.call(RF_OPEN), 0);
  FaultSeam seam;
  EXPECT_EQ(h.find("ABC"), -1);
  // Sixteen slots one by one, then the rest of the walk in one copy of the whole table.
  EXPECT_EQ(seam.calls(Call::read), 17);
  ASSERT_EQ(seam.log.size(), 17u);
  EXPECT_EQ(seam.log.back().place, 6);
  EXPECT_EQ(seam.log.back().count, 503u * 6);
}

// The reads a handle makes while the program's own calls are in force, mapping included.
int mapped_reads = 0;
int64_t counting_read(int fd, void* buffer, uint32_t count, int64_t place) {
  ++mapped_reads;
  return sys_calls_real().read_at(fd, buffer, count, place);
}
unsigned char* real_map(int fd, int64_t length, bool writable) {
  return sys_calls_real().map_shared(fd, length, writable);
}

// A handle's first find reads its slots as it always did (so a status run costs what it
// did); from the second on the index and the data file are mapped: a find makes no read for
// what they held then, reads by pread a record appended since, and sees at once what another
// handle, or program, has written since.
TEST(RecordFind, AHandleThatFindsAgainReadsOnlyRecordsAndSeesOthersWrites) {
  SetFolder set;
  Handle writer(set.tree.dir(), 0);
  ASSERT_EQ(writer.call(RF_CREATE), 0);
  for (int n = 1; n <= 200; ++n) ASSERT_EQ(writer.insert("CALLER " + std::to_string(n)), 0);
  Handle reader(set.tree.dir(), 0);
  ASSERT_EQ(reader.call(RF_OPEN), 0);

  SysCalls counting = {};
  counting.read_at = counting_read;
  counting.map_shared = real_map;
  const SysCalls* previous = sys_calls_install(&counting);
  mapped_reads = 0;
  EXPECT_EQ(reader.find("CALLER 7"), 0);
  EXPECT_GE(mapped_reads, 2) << "the first find reads a slot and the record";
  mapped_reads = 0;
  EXPECT_EQ(reader.find("caller 8"), 0);
  EXPECT_EQ(reader.find("NOBODY AT ALL"), -1);
  EXPECT_EQ(reader.find("CALLER 9 "), -1);
  EXPECT_EQ(mapped_reads, 0) << "slots and records from the mappings";

  sys_calls_install(previous);
  ASSERT_EQ(writer.insert("COMES LATER"), 0);
  ASSERT_EQ(writer.mark("CALLER 8"), 0);
  sys_calls_install(&counting);
  mapped_reads = 0;
  EXPECT_EQ(reader.find("COMES LATER"), 0) << "a slot written since is seen";
  EXPECT_EQ(mapped_reads, 1) << "a record appended since: its pread";
  EXPECT_EQ(reader.find("CALLER 8"), 1) << "a mark made since is seen";
  EXPECT_EQ(reader->record[0], 1);
  EXPECT_EQ(mapped_reads, 1);
  sys_calls_install(previous);

  // The writer's growth puts a new index under the name; a reader that locks follows it.
  for (int n = 201; n <= 400; ++n) ASSERT_EQ(writer.insert("CALLER " + std::to_string(n)), 0);
  ASSERT_EQ(set.idx().size(), 12108u);
  reader->locking = 1;
  EXPECT_EQ(reader.find("CALLER 399"), 0);
  EXPECT_EQ(reader.find("CALLER 400"), 0);
  EXPECT_EQ(reader.find("COMES LATER"), 0);
}

// Another program cuts the index or the data file shorter while a handle has them mapped:
// the handle's next find and insertion neither crash nor take zeros for the files. They
// answer from the files as they are now, and a find that cannot see a record says absent.
TEST(RecordFind, FilesCutUnderAHandlesMappingsAreReadAsTheyAreNow) {
  struct Case {
    const char* name;
    const char* file;  // the one cut
    uintmax_t length;
    const char* kept;  // still found after the cut
    const char* lost;  // absent after it
  };
  const Case cases[] = {
      // Record n lies at 176 * n: sixty records end past two pages.
      {"data cut to one page", "USER.CTL", 4096, "CALLER 2", "CALLER 390"},
      {"data cut to record 0", "USER.CTL", 176, nullptr, "CALLER 2"},
      {"data cut to nothing", "USER.CTL", 0, nullptr, "CALLER 390"},
      {"index cut to one page", "USER.IDX", 4096, nullptr, "CALLER 390"},
      {"index cut to its header", "USER.IDX", 6, nullptr, "CALLER 2"},
      {"index cut to nothing", "USER.IDX", 0, nullptr, "CALLER 390"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetFolder set;
    Handle writer(set.tree.dir(), 0);
    ASSERT_EQ(writer.call(RF_CREATE), 0);
    for (int n = 1; n <= 400; ++n) ASSERT_EQ(writer.insert("CALLER " + std::to_string(n)), 0);
    ASSERT_EQ(set.idx().size(), 12108u) << "three pages of index, 70 KiB of records";
    Handle reader(set.tree.dir(), 0);
    ASSERT_EQ(reader.call(RF_OPEN), 0);
    ASSERT_EQ(reader.find("CALLER 1"), 0);
    ASSERT_EQ(reader.find("CALLER 390"), 0) << "the second find maps both files";

    std::filesystem::resize_file(set.tree.path(c.file), c.length);
    EXPECT_EQ(reader.find(c.lost), -1);
    if (c.kept != nullptr) {
      EXPECT_EQ(reader.find(c.kept), 0);
    }
    for (int n = 1; n <= 400; n += 7) reader.find("CALLER " + std::to_string(n));  // no crash
    EXPECT_EQ(reader.find("NOBODY AT ALL"), -1);
    // An insertion reads the same mappings before it writes: it writes from what the files
    // hold now, or nothing.
    int inserted = reader.insert("COMES AFTER THE CUT");
    if (inserted == 0) {
      EXPECT_EQ(reader.find("COMES AFTER THE CUT"), 0);
    }
    EXPECT_EQ(reader.call(RF_CLOSE), 0);
  }
}

// The changes by name on a handle whose mapped files another program cut: each gives what a
// handle opened on the files as they are now gives, and leaves the same bytes, whether the
// record it looks for lay in what the cut kept or past it. A write made from the zeros a
// mapping shows past a cut would leave other bytes.
TEST(RecordFind, ChangesAfterACutAreThoseOfAFreshHandle) {
  using Change = std::function<int16_t(Handle&, const std::string& key)>;
  const struct {
    const char* name;
    Change change;
  } kChanges[] = {
      {"find", [](Handle& h, const std::string& key) { return h.find(key); }},
      {"mark", [](Handle& h, const std::string& key) { return h.mark(key); }},
      {"update",
       [](Handle& h, const std::string& key) {
         snprintf(h->key, sizeof(h->key), "%s", key.c_str());
         memset(h->record, 0, recfile::kLongRecordSize);
         memcpy(h->record + recfile::kUserCity.offset, "Cut Bank", 8);
         unsigned char changed[recfile::kLongRecordSize] = {};
         memset(changed + recfile::kUserCity.offset, 1, recfile::kUserCity.size);
         return record_file_update(h.get(), changed);
       }},
      {"rename",
       [](Handle& h, const std::string& key) {
         snprintf(h->key, sizeof(h->key), "%s", key.c_str());
         return record_file_rename(h.get(), ("RENAMED " + key).c_str());
       }},
      {"insert", [](Handle& h, const std::string& key) { return h.insert("NEW " + key); }},
  };
  const struct {
    const char* file;
    uintmax_t length;
  } kCuts[] = {{"USER.CTL", 4096}, {"USER.IDX", 4096}};
  for (const auto& cut : kCuts) {
    for (const auto& change : kChanges) {
      for (const char* key : {"CALLER 2", "CALLER 390"}) {  // record 2 is in the first page
        SCOPED_TRACE(std::string(change.name) + " of " + key + ", " + cut.file + " cut");
        SetFolder set;
        {
          Handle writer(set.tree.dir(), 0);
          ASSERT_EQ(writer.call(RF_CREATE), 0);
          for (int n = 1; n <= 400; ++n) {
            ASSERT_EQ(writer.insert("CALLER " + std::to_string(n)), 0);
          }
        }
        Handle reader(set.tree.dir(), 0);
        ASSERT_EQ(reader.call(RF_OPEN), 0);
        ASSERT_EQ(reader.find("CALLER 1"), 0);
        ASSERT_EQ(reader.find("CALLER 399"), 0) << "the second find maps both files";
        std::filesystem::resize_file(set.tree.path(cut.file), cut.length);
        SetFolder fresh_set;
        fresh_set.write_set(set.idx(), set.ctl());
        Handle fresh(fresh_set.tree.dir(), 0);
        ASSERT_EQ(fresh.call(RF_OPEN), 0);

        EXPECT_EQ(change.change(reader, key), change.change(fresh, key));
        EXPECT_EQ(reader->failure, fresh->failure);
        EXPECT_TRUE(set.ctl() == fresh_set.ctl()) << "the data files differ";
        EXPECT_TRUE(set.idx() == fresh_set.idx()) << "the indexes differ";
      }
    }
  }
}

// However damaged the index, a find ends, never crashes, and never matches stale bytes.
TEST(RecordFind, DamagedIndexesAreRefusedOrMissSafely) {
  std::string abc = long_record("ABC");
  uint16_t hash = hash_of("ABC");
  std::string good = empty_index(503);
  put_slot(&good, home_of(hash, 503), slot_bytes(0, 0, hash, 1));
  std::string past_end = empty_index(503);
  put_slot(&past_end, home_of(hash, 503), slot_bytes(0, 0, hash, 9));
  std::string all_past = empty_index(503);
  for (uint32_t i = 0; i < 503; ++i) put_slot(&all_past, i, slot_bytes(0, 0, hash, 40000));
  const struct {
    const char* what;
    std::string index;
  } kCases[] = {
      {"zero length", ""},
      {"header only", good.substr(0, 6)},
      {"eleven bytes", good.substr(0, 11)},
      {"record past the end", past_end},
      {"every slot past the end", all_past},
      {"torn slot", good.substr(0, 6 * (home_of(hash, 503) + 1) + 3)},
  };
  for (const auto& c : kCases) {
    SetFolder set;
    set.write_set(good, std::string(176, '\0') + abc);
    Handle h(set.tree.dir(), 0);
    ASSERT_EQ(h.call(RF_OPEN), 0);
    ASSERT_EQ(h.find("ABC"), 0) << "read buffer and record now hold ABC";
    set.tree.write("USER.IDX", c.index);
    EXPECT_EQ(h.find("ABC"), -1) << c.what;
  }
}

TEST(RecordClose, ReleasesLocksStillRecorded) {
  SetFolder set;
  Handle h(set.tree.dir(), 0);
  ASSERT_EQ(h.call(RF_CREATE), 0);
  h->locking = 1;
  ASSERT_TRUE(recfile::lock_data(h.get(), 0, 176, false));
  EXPECT_EQ(h->data_locked, 1);
  const LockWait previous = file_lock_set_wait({1, 10});
  const int other = fd_open_existing(set.tree.path("USER.CTL").c_str());
  ASSERT_GE(other, 0);
  EXPECT_NE(file_lock(other, 0, 176), 0) << "held by the handle";
  EXPECT_EQ(h.call(RF_CLOSE), 0);
  EXPECT_EQ(h->data_locked, 0);
  EXPECT_EQ(h->index_locked, 0);
  EXPECT_EQ(file_lock(other, 0, 176), 0) << "let go at the close";
  fd_close(other);
  file_lock_set_wait(previous);
}

// A key is taken only when its field holds a terminator: at any place of the field, whatever
// bytes (zeros among them above it) follow, and never when all its bytes are set.
TEST(RecordFind, KeyFitsOnlyWithATerminatorInItsField) {
  std::mt19937 random(7);
  for (int terminator = 0; terminator <= RF_KEY_SIZE; ++terminator) {
    for (int sample = 0; sample < 4; ++sample) {
      RecordFile file = {};
      for (int i = 0; i < RF_KEY_SIZE; ++i) {
        file.key[i] = static_cast<char>(i < terminator ? 1 + random() % 255 : random() % 256);
      }
      if (terminator < RF_KEY_SIZE) file.key[terminator] = 0;
      ASSERT_EQ(recfile::key_fits(&file), terminator < RF_KEY_SIZE)
          << "terminator at " << terminator << ", sample " << sample;
    }
  }
}

// The stored name against a key, as a find compares them: the name's letters a to z taken as
// capitals, equal to the key up to and including its terminator within the room (at most a
// key's size). Compared with that rule a byte at a time, for names equal in any letter case,
// differing at any one place by a byte near the letters (@ [ ` { and bytes past 127), longer
// or shorter than the key, with no terminator in the room, and rooms around eight bytes.
TEST(RecordFind, NameComparisonIsTheRuleForEveryPlaceAndRoom) {
  auto rule = [](const unsigned char* name, int room, const char* key) {
    if (room > RF_KEY_SIZE) room = RF_KEY_SIZE;
    for (int i = 0; i < room; ++i) {
      unsigned char c = name[i];
      if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 32);
      if (c != static_cast<unsigned char>(key[i])) return false;
      if (c == 0) return true;
    }
    return false;
  };
  const unsigned char odd[] = {'@', '[', '`', '{', 0x80, 0xE1, 0xFF, 'a', 'Z', 0};
  std::mt19937 random(2026);
  int matches = 0, cases = 0;
  for (int room : {0, 1, 7, 8, 9, 15, 16, 17, 24, 46, 79, 80, 81, 175}) {
    for (int length = 0; length < RF_KEY_SIZE; ++length) {
      for (int change = -3; change <= length + 1; ++change) {
        char key[RF_KEY_SIZE] = {};
        unsigned char name[200] = {};
        for (int i = 0; i < length; ++i) {
          key[i] = static_cast<char>('A' + random() % 26);
          name[i] = static_cast<unsigned char>(random() % 2 ? key[i] : key[i] + 32);
        }
        for (int i = length + 1; i < 200; ++i) name[i] = static_cast<unsigned char>(random());
        if (change == -1) name[length] = 'X';                  // longer than the key
        if (change == -2 && length > 0) name[length - 1] = 0;  // shorter
        if (change == -3) memset(name, 'q', sizeof(name));     // no terminator at all
        if (change >= 0 && change <= length) name[change] = odd[random() % sizeof(odd)];
        const bool want = rule(name, room, key);
        ASSERT_EQ(recfile::name_matches(name, room, key), want)
            << "room " << room << ", length " << length << ", change " << change;
        matches += want ? 1 : 0;
        ++cases;
      }
    }
  }
  EXPECT_GT(matches, 500);  // both answers well represented
  EXPECT_GT(cases - matches, 500);
}

}  // namespace

// A handle's walk in the mapped index and a fresh handle's walk by transfers are two roads
// over the same slots; they must stop at the same slot, with the same answer, wherever along
// the sequence the stop lies (each of the four slots a mapped walk takes at once, before and
// after the sequence wraps past the table's end), and where no slot stops it: on a growth
// size it examines every slot, on a size whose sequences come back to home early it ends
// there. Every other slot holds a record of another hash, so only the stop can end a walk.
TEST(RecordFind, TheMappedWalkStopsWhereTheWalkByTransfersDoes) {
  enum class Stopper {
    empty,
    key,
    reused_then_key,
    same_hash_then_key,
    same_hash_then_empty,
    none
  };
  struct Case {
    uint16_t size;
    Stopper stopper;
  };
  std::vector<Case> cases;
  for (Stopper s : {Stopper::empty, Stopper::key, Stopper::reused_then_key,
                    Stopper::same_hash_then_key, Stopper::same_hash_then_empty}) {
    cases.push_back({503, s});
    cases.push_back({504, s});
  }
  cases.push_back({503, Stopper::none});
  cases.push_back({504, Stopper::none});
  // Keys whose sequences wrap early and late, one that lands on the table's end after four
  // steps, one of an even step (which comes back to home after 252 slots in a table of 504).
  const std::string keys[] = {
      "ABC",
      record_test::find_name("WRAPS",
                             [](const std::string&, uint16_t hash) {
                               return home_of(hash, 503) > 440 && step_of(hash, 503) > 20;
                             }),
      record_test::find_name("EDGE",
                             [](const std::string&, uint16_t hash) {
                               return home_of(hash, 503) + 4 * step_of(hash, 503) ==
                                      503;  // four steps to the end
                             }),
      record_test::find_name("EVEN",
                             [](const std::string&, uint16_t hash) {
                               return step_of(hash, 504) % 2 == 0 && step_of(hash, 504) > 100;
                             }),
      // Sequences of three slots and of two in a table of 504: back at home within the slots
      // a find looks at one by one.
      record_test::find_name(
          "THREE", [](const std::string&, uint16_t hash) { return step_of(hash, 504) == 168; }),
      record_test::find_name(
          "TWO", [](const std::string&, uint16_t hash) { return step_of(hash, 504) == 252; })};
  const std::string other_name = "SOMEBODY ELSE";
  const uint16_t other_hash = hash_of(other_name);
  int compared = 0;
  for (const std::string& key : keys) {
    const uint16_t hash = hash_of(key);
    ASSERT_NE(hash, other_hash);
    for (const Case& c : cases) {
      const int last = c.stopper == Stopper::none ? 1 : 24;
      for (int at = 0; at < last; ++at) {
        SCOPED_TRACE(key + " size " + std::to_string(c.size) + " stopper " +
                     std::to_string(static_cast<int>(c.stopper)) + " at " + std::to_string(at));
        // Records: 1 another name, 2 the key, 3 another name of the key's hash.
        std::string data = std::string(176, '\0') + long_record(other_name) + long_record(key) +
                           long_record("SAME HASH", 0, hash);
        std::string index = empty_index(c.size);
        for (uint32_t i = 0; i < c.size; ++i) put_slot(&index, i, slot_bytes(0, 0, other_hash, 1));
        std::vector<uint16_t> sequence;
        for (uint32_t i = 0, s = home_of(hash, c.size); i < 30; ++i) {
          sequence.push_back(static_cast<uint16_t>(s));
          s = (s + step_of(hash, c.size)) % c.size;
        }
        int found_at = -1;
        switch (c.stopper) {
          case Stopper::empty:
            put_slot(&index, sequence[at], slot_bytes(0, 0, 0, 0));
            break;
          case Stopper::key:
            put_slot(&index, sequence[at], slot_bytes(0, 0, hash, 2));
            found_at = at;
            break;
          case Stopper::reused_then_key:
            put_slot(&index, sequence[at], slot_bytes(1, 1, hash, 2));
            put_slot(&index, sequence[at + 1], slot_bytes(0, 0, hash, 2));
            found_at = at + 1;
            break;
          case Stopper::same_hash_then_key:
            put_slot(&index, sequence[at], slot_bytes(0, 0, hash, 3));
            put_slot(&index, sequence[at + 2], slot_bytes(0, 0, hash, 2));
            found_at = at + 2;
            break;
          case Stopper::same_hash_then_empty:  // a miss that compared a record
            put_slot(&index, sequence[at], slot_bytes(0, 0, hash, 3));
            put_slot(&index, sequence[at + 1], slot_bytes(0, 0, 0, 0));
            break;
          case Stopper::none:
            break;
        }
        SetFolder set;
        set.write_set(index, data);
        // mapped maps the index on this find; settled has both files mapped before it.
        Handle by_transfers(set.tree.dir(), 0), mapped(set.tree.dir(), 0),
            settled(set.tree.dir(), 0);
        ASSERT_EQ(by_transfers.call(RF_OPEN), 0);
        ASSERT_EQ(mapped.call(RF_OPEN), 0);
        ASSERT_EQ(settled.call(RF_OPEN), 0);
        ASSERT_EQ(mapped.find("NOBODY"), -1);  // its second look maps the files
        ASSERT_EQ(settled.find(other_name), 0);
        ASSERT_EQ(settled.find(other_name), 0);  // the index mapped, then the data file
        for (Handle* h : {&by_transfers, &mapped, &settled}) {
          memset((*h)->record, 0xA5, recfile::kLongRecordSize);  // what a find may leave
          (*h)->record_pos = 0xFFFFFFFFu;
        }
        const int16_t want = found_at >= 0 ? 0 : -1;
        // A sequence that comes back sooner meets the slots at and at + 1 first elsewhere.
        const auto first_visit = [&](int i) {
          return std::count(sequence.begin(), sequence.begin() + i + 1, sequence[i]) == 1;
        };
        const bool passes_both = first_visit(at) && first_visit(at + 1);
        ASSERT_EQ(by_transfers.find(key), want);
        const std::string transfers_record(reinterpret_cast<char*>(by_transfers->record),
                                           recfile::kLongRecordSize);
        for (Handle* h : {&mapped, &settled}) {
          SCOPED_TRACE(h == &mapped ? "mapped on this find" : "mapped before");
          SysCalls counting = {};
          counting.read_at = counting_read;
          counting.map_shared = real_map;
          const SysCalls* previous = sys_calls_install(&counting);
          mapped_reads = 0;
          const int16_t got = h->find(key);
          sys_calls_install(previous);
          ASSERT_EQ(got, want);
          EXPECT_EQ(mapped_reads, 0) << "the walk in the mapping";
          EXPECT_EQ((*h)->slot_pos, by_transfers->slot_pos);
          EXPECT_EQ(std::string(reinterpret_cast<char*>((*h)->slot), 6),
                    std::string(reinterpret_cast<char*>(by_transfers->slot), 6));
          EXPECT_EQ((*h)->record_pos, by_transfers->record_pos);
          EXPECT_TRUE(std::string(reinterpret_cast<char*>((*h)->record),
                                  recfile::kLongRecordSize) == transfers_record)
              << "the record buffer differs";
          if (found_at >= 0) {
            EXPECT_EQ((*h)->slot_pos, 6u * (sequence[found_at] + 1u));
            EXPECT_EQ((*h)->record_pos, 2u * 176u);
          } else if (c.stopper == Stopper::empty) {
            EXPECT_EQ((*h)->slot_pos, 6u * (sequence[at] + 1u));
          } else if (c.stopper == Stopper::same_hash_then_empty && passes_both) {
            EXPECT_EQ((*h)->slot_pos, 6u * (sequence[at + 1] + 1u));
            EXPECT_EQ((*h)->record_pos, 3u * 176u) << "the record compared last";
            EXPECT_EQ((*h)->record[recfile::kNameOffset], 'S');
          }
        }
        ++compared;
      }
    }
  }
  EXPECT_EQ(compared, static_cast<int>(std::size(keys)) * (10 * 24 + 2));
}
