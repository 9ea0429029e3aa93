// Index growth and rebuild: when growth starts, the sizes it moves through, what the new
// index keeps and drops, the backup, and failures that must leave the old index in use.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "recfile/record_file.h"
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
using record_test::slot_bytes;
using record_test::word_at;

std::string user(int n) {
  return "USER " + std::to_string(n);
}

struct Counts {
  int empty = 0, live = 0, marked = 0, reused = 0;
};

Counts count_slots(const std::string& index) {
  Counts c;
  for (size_t at = 6; at + 6 <= index.size(); at += 6) {
    if (word_at(index, at + 4) == 0) {
      ++c.empty;
    } else if (index[at + 1] != 0) {
      ++c.reused;
    } else if (index[at] != 0) {
      ++c.marked;
    } else {
      ++c.live;
    }
  }
  return c;
}

// A created set with records USER 1 .. USER n appended.
void fill(Handle& h, int from, int to) {
  for (int n = from; n <= to; ++n) ASSERT_EQ(h.insert(user(n), 0, RF_APPEND), 0) << n;
}

TEST(RecordGrowth, The378thRecordGrowsTo2017Slots) {
  SetFolder set;
  Handle h(set.tree.dir(), 0);
  ASSERT_EQ(h.call(RF_CREATE), 0);
  fill(h, 1, 376);
  ASSERT_EQ(h.insert("ABC"), 0);  // the 377th
  EXPECT_EQ(set.idx().size(), 3024u) << "377 is the threshold itself";
  EXPECT_FALSE(set.tree.exists("USER.BAK"));
  // A reused slot before growth: mark one record and let an insertion take its place.
  ASSERT_EQ(h.mark(user(5)), 0);
  ASSERT_EQ(h.insert("TAKER"), 0);  // the 378th: takes the place, count stays 377
  ASSERT_EQ(count_slots(set.idx()).reused, 1);
  EXPECT_EQ(set.idx().size(), 3024u);
  ASSERT_EQ(h.mark(user(6)), 0);  // stays marked across growth
  {
    ASSERT_EQ(h.insert("MARKER", 0, RF_APPEND), 0);  // count 378: growth
  }
  std::string index = set.idx();
  ASSERT_EQ(index.size(), 12108u);
  EXPECT_EQ(word_at(index, 2), 378);
  Counts after = count_slots(index);
  EXPECT_EQ(after.reused, 0);
  EXPECT_EQ(after.marked, 1);
  EXPECT_EQ(after.live, 377);
  std::string backup = set.bak();
  ASSERT_EQ(backup.size(), 3024u) << "the former index is the backup";
  EXPECT_EQ(word_at(backup, 2), 378);
  EXPECT_EQ(count_slots(backup).reused, 1);
  EXPECT_FALSE(set.tree.exists("USER.NDX"));

  for (int n = 1; n <= 376; ++n) {
    int expected = n == 5 ? -1 : n == 6 ? 1 : 0;
    EXPECT_EQ(h.find(user(n)), expected) << n;
  }
  EXPECT_EQ(h.find("TAKER"), 0);
  EXPECT_EQ(h.find("MARKER"), 0);
  FaultSeam seam;
  EXPECT_EQ(h.find("abc"), 0);
  ASSERT_FALSE(seam.log.empty());
  EXPECT_EQ(seam.log[0].place, 6 * (621 + 1)) << "ABC is looked for from table slot 621";
}

TEST(RecordGrowth, GrowthLeavesTheDataFileAlone) {
  SetFolder set;
  Handle h(set.tree.dir(), 0);
  ASSERT_EQ(h.call(RF_CREATE), 0);
  fill(h, 1, 377);
  std::string data = set.ctl();
  ASSERT_EQ(h.insert(user(378), 0, RF_APPEND), 0);
  ASSERT_EQ(set.idx().size(), 12108u);
  std::string expected = data + std::string(reinterpret_cast<const char*>(h->record), 176);
  EXPECT_EQ(set.ctl(), expected);
}

// A new index that cannot be made for a reason waiting does not change (a read-only folder,
// a full disk) is given up at once: the insertion that starts the growth is stored, the old
// index stays, and the only pause is the report's.
TEST(RecordGrowth, ARefusedNewIndexCostsNoRetries) {
  for (int error : {EACCES, EROFS, ENOSPC}) {
    SCOPED_TRACE(strerror(error));
    SetFolder set;
    Handle h(set.tree.dir(), 0);
    ASSERT_EQ(h.call(RF_CREATE), 0);
    fill(h, 1, 377);
    std::string before = set.idx();
    {
      FaultSeam seam;
      seam.fail(Call::create, 1, 1000, error);
      EXPECT_EQ(h.insert(user(378), 0, RF_APPEND), 0);
      EXPECT_EQ(seam.calls(Call::create), 1);
      EXPECT_EQ(seam.pause_log, std::vector<uint32_t>{2000}) << "the report's pause only";
    }
    EXPECT_EQ(set.idx().size(), 3024u);
    EXPECT_FALSE(set.tree.exists("USER.NDX"));
    for (int n = 1; n <= 378; ++n) EXPECT_EQ(h.find(user(n)), 0) << n;
  }
}

TEST(RecordGrowth, SizesOutsideTheTableAndAtItsEnd) {
  const struct {
    uint32_t size;
    uint16_t count;
    uint32_t grown;
  } kCases[] = {
      {1000, 750, 2017},  // not a growth size: the next larger one
      {2017, 1512, 4127},
      {16127, 12095, 32117},
      {32117, 30000, 32117},  // the largest: never grown
  };
  for (const auto& c : kCases) {
    SetFolder set;
    std::string index = empty_index(c.size, c.count);
    std::string data = std::string(176, '\0') + long_record("OLD ONE");
    uint16_t hash = hash_of("OLD ONE");
    put_slot(&index, hash % c.size, slot_bytes(0, 0, hash, 1));
    set.write_set(index, data);
    Handle h(set.tree.dir(), 0);
    ASSERT_EQ(h.call(RF_OPEN), 0);
    ASSERT_EQ(h.insert("NEW ONE"), 0) << c.size;
    EXPECT_EQ(set.idx().size(), 6u * (c.grown + 1)) << c.size;
    EXPECT_EQ(word_at(set.idx(), 2), c.count + 1) << c.size;
    EXPECT_EQ(set.tree.exists("USER.BAK"), c.grown != c.size) << c.size;
    EXPECT_FALSE(set.tree.exists("USER.NDX"));
    EXPECT_EQ(h.find("OLD ONE"), 0) << c.size;
    EXPECT_EQ(h.find("NEW ONE"), 0) << c.size;
  }
}

// Past the threshold of a table that no larger size follows, an insertion is one like any
// other: the index is not opened again nor read whole, and the handle keeps its mappings.
TEST(RecordGrowth, AnInsertionIntoATableThatCannotGrowOpensAndReadsNoMore) {
  for (uint32_t size : {32117u, 40000u}) {
    SCOPED_TRACE(size);
    SetFolder set;
    const uint16_t count = static_cast<uint16_t>(size * 3 / 4 + 10);
    std::string index = empty_index(size, count);
    uint16_t hash = hash_of("OLD ONE");
    put_slot(&index, hash % size, slot_bytes(0, 0, hash, 1));
    set.write_set(index, std::string(176, '\0') + long_record("OLD ONE"));
    Handle h(set.tree.dir(), 0);
    ASSERT_EQ(h.call(RF_OPEN), 0);
    ASSERT_EQ(h.find("OLD ONE"), 0);
    ASSERT_EQ(h.find("OLD ONE"), 0);  // the second look maps the files
    ASSERT_EQ(h.insert(user(1)), 0);
    EXPECT_NE(h->state->store_map, nullptr) << "mapped for stores";
    for (int n = 2; n <= 4; ++n) {
      ASSERT_EQ(h.insert(user(n)), 0);
      EXPECT_NE(h->state->store_map, nullptr) << "the mappings kept";
    }
    {
      FaultSeam seam;  // maps nothing from here on: every read is a transfer
      ASSERT_EQ(h.insert(user(5), 0, RF_APPEND), 0);
      seam.reset_counts();
      seam.log.clear();
      ASSERT_EQ(h.insert(user(6), 0, RF_APPEND), 0);
      EXPECT_EQ(seam.calls(Call::open), 0) << "the index is not opened again";
      EXPECT_EQ(seam.calls(Call::close), 0);
      for (const auto& r : seam.log) {
        EXPECT_LE(r.count, 176u) << "no run of the table read: a walk of a few slots";
      }
    }
    EXPECT_EQ(set.idx().size(), 6u * (size + 1));
    EXPECT_EQ(word_at(set.idx(), 2), count + 6);
    EXPECT_FALSE(set.tree.exists("USER.BAK"));
    EXPECT_EQ(h.find("OLD ONE"), 0);
    for (int n = 1; n <= 6; ++n) EXPECT_EQ(h.find(user(n)), 0) << n;
  }
}

TEST(RecordRebuild, KeepsSizeCountLiveAndMarkedDropsReused) {
  SetFolder set;
  Handle h(set.tree.dir(), 0);
  ASSERT_EQ(h.call(RF_CREATE), 0);
  fill(h, 1, 40);
  ASSERT_EQ(h.mark(user(3)), 0);
  ASSERT_EQ(h.mark(user(4)), 0);
  ASSERT_EQ(h.insert("TAKER"), 0);  // takes USER 3's place
  set.tree.write("USER.BAK", "an old backup");
  std::string before = set.idx();
  std::string data = set.ctl();
  Counts old_counts = count_slots(before);
  ASSERT_EQ(old_counts.reused, 1);

  EXPECT_EQ(h.call(RF_REBUILD), 0);
  std::string index = set.idx();
  EXPECT_EQ(index.size(), before.size());
  EXPECT_EQ(word_at(index, 2), word_at(before, 2));
  Counts now = count_slots(index);
  EXPECT_EQ(now.reused, 0);
  EXPECT_EQ(now.live, old_counts.live);
  EXPECT_EQ(now.marked, old_counts.marked);
  EXPECT_EQ(set.bak(), before) << "the backup is the index as it was";
  EXPECT_EQ(set.ctl(), data) << "the data file is untouched";
  EXPECT_FALSE(set.tree.exists("USER.NDX"));
  EXPECT_EQ(h.find(user(3)), -1);
  EXPECT_EQ(h.find(user(4)), 1);
  EXPECT_EQ(h.find("TAKER"), 0);
  for (int n = 5; n <= 40; ++n) EXPECT_EQ(h.find(user(n)), 0) << n;
}

TEST(RecordRebuild, PlacesEachSlotOnItsNewSequence) {
  // Two slots of one hash; the first copied takes the home slot, the second the next step.
  SetFolder set;
  std::string index = empty_index(503, 2);
  uint16_t hash = hash_of("PAIR0");
  std::string second = record_test::find_name(
      "PAIR", [&](const std::string& name, uint16_t h) { return name != "PAIR0" && h == hash; });
  std::string data = std::string(176, '\0') + long_record("PAIR0") + long_record(second);
  put_slot(&index, 10, slot_bytes(0, 0, hash, 1));  // out of place in the old table
  put_slot(&index, 400, slot_bytes(0, 0, hash, 2));
  set.write_set(index, data);
  Handle h(set.tree.dir(), 0);
  ASSERT_EQ(h.call(RF_OPEN), 0);
  EXPECT_EQ(h.call(RF_REBUILD), 0);
  std::string rebuilt = set.idx();
  uint16_t home = home_of(hash, 503);
  uint16_t next = (home + record_test::step_of(hash, 503)) % 503;
  EXPECT_EQ(record_test::slot_at(rebuilt, home), slot_bytes(0, 0, hash, 1));
  EXPECT_EQ(record_test::slot_at(rebuilt, next), slot_bytes(0, 0, hash, 2));
  EXPECT_EQ(h.find("PAIR0"), 0);
  EXPECT_EQ(h.find(second), 0);
}

// Whatever goes wrong while the new index is made, the old one stays the set's index.
TEST(RecordRebuild, FailuresLeaveTheOldIndexInUse) {
  enum class Fault { create_fails, write_fails, backup_is_a_folder, link_fails, rename_fails };
  const struct {
    const char* what;
    Fault fault;
    bool new_index_left;
  } kCases[] = {
      {"the new index cannot be created", Fault::create_fails, false},
      {"a write of the new index fails", Fault::write_fails, true},
      {"the backup cannot be deleted", Fault::backup_is_a_folder, true},
      {"the index will not take the backup name", Fault::link_fails, true},
      {"the new index will not take the index name", Fault::rename_fails, true},
  };
  for (const auto& c : kCases) {
    SetFolder set;
    Handle h(set.tree.dir(), 0);
    ASSERT_EQ(h.call(RF_CREATE), 0);
    fill(h, 1, 20);
    std::string before = set.idx();
    if (c.fault == Fault::backup_is_a_folder) set.tree.make_dir("USER.BAK");
    {
      FaultSeam seam;
      if (c.fault == Fault::create_fails) seam.fail(Call::create, 1, 100, ENOENT);
      if (c.fault == Fault::write_fails) seam.fail(Call::write, 1, 1000, EIO);  // the table's
      if (c.fault == Fault::link_fails) seam.fail(Call::link, 1, 1, EIO);
      if (c.fault == Fault::rename_fails) seam.fail(Call::rename, 1, 1, EIO);
      EXPECT_EQ(h.call(RF_REBUILD), 0) << c.what;
      EXPECT_EQ(h->failure, RF_FAILED_NOT_REPLACED) << c.what;
    }
    EXPECT_EQ(set.idx(), before) << c.what;
    EXPECT_EQ(set.tree.exists("USER.NDX"), c.new_index_left) << c.what;
    EXPECT_EQ(h.insert("AFTER"), 0) << c.what;
    for (int n = 1; n <= 20; ++n) EXPECT_EQ(h.find(user(n)), 0) << c.what << " " << n;
    Handle fresh(set.tree.dir(), 0);
    ASSERT_EQ(fresh.call(RF_OPEN), 0);
    EXPECT_EQ(fresh.find("AFTER"), 0) << c.what;
  }
}

// In a table of 1000 slots the hash 0x6400 starts at slot 600 with step 100: its sequence
// holds only ten slots. A rebuild of eleven such slots places ten along the sequence and
// the eleventh in the first empty slot from 600 on in file order, never over another.
TEST(RecordRebuild, ATableOfASizeThatIsNotPrimeLosesNoSlot) {
  const char* names[] = {"N28070",  "N39031",  "N244238", "N255279", "N345669", "N354628",
                         "N403410", "N412451", "N421492", "N485427", "N494466"};
  std::string data = std::string(176, '\0');
  for (const char* name : names) {
    ASSERT_EQ(hash_of(name), 0x6400) << name;
    data += long_record(name);
  }
  const uint16_t old_places[] = {0, 100, 200, 300, 400, 500, 600, 601, 700, 800, 900};
  std::string index = empty_index(1000, 11);
  for (int i = 0; i < 11; ++i) {
    put_slot(&index, old_places[i], slot_bytes(0, 0, 0x6400, static_cast<uint16_t>(i + 1)));
  }
  SetFolder set;
  set.write_set(index, data);
  Handle h(set.tree.dir(), 0);
  ASSERT_EQ(h.call(RF_OPEN), 0);
  EXPECT_EQ(h.call(RF_REBUILD), 0);

  // Copied in old file order: along the sequence 600, 700, ..., 500, then slot 601.
  const uint16_t new_places[] = {600, 700, 800, 900, 0, 100, 200, 300, 400, 500, 601};
  std::string want = empty_index(1000, 11);
  for (int i = 0; i < 11; ++i) {
    put_slot(&want, new_places[i], slot_bytes(0, 0, 0x6400, static_cast<uint16_t>(i + 1)));
  }
  EXPECT_EQ(set.idx(), want);
  EXPECT_EQ(set.bak(), index);
  EXPECT_EQ(set.ctl(), data);
  EXPECT_FALSE(set.tree.exists("USER.NDX"));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(h.find(names[i]), 0) << names[i];
}

TEST(RecordRebuild, ClosedHandleGivesZeroAndTouchesNothing) {
  SetFolder set;
  Handle h(set.tree.dir(), 0);
  FaultSeam seam;
  EXPECT_EQ(h.call(RF_REBUILD), 0);
  EXPECT_EQ(seam.calls(Call::create), 0);
  EXPECT_EQ(seam.calls(Call::open), 0);
}

// A handle opened before another one grew the set still writes into the set's index.
TEST(RecordGrowth, AnotherHandleFollowsTheNewIndex) {
  SetFolder set;
  Handle writer(set.tree.dir(), 0);
  ASSERT_EQ(writer.call(RF_CREATE), 0);
  Handle other(set.tree.dir(), 0);
  ASSERT_EQ(other.call(RF_OPEN), 0);
  fill(writer, 1, 378);
  ASSERT_EQ(set.idx().size(), 12108u);
  EXPECT_EQ(other.find(user(100)), 0) << "finds through the new index";
  ASSERT_EQ(other.insert("LATE"), 0);
  Handle fresh(set.tree.dir(), 0);
  ASSERT_EQ(fresh.call(RF_OPEN), 0);
  EXPECT_EQ(fresh.find("LATE"), 0);
  EXPECT_EQ(word_at(set.bak(), 2), 378) << "nothing went into the backup";
}

}  // namespace
