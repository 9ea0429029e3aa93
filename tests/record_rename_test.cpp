// Giving a record a new name (record_file_rename): the record keeps its place and every
// other byte, the new name finds it and the old one does not, and what is refused is
// refused with nothing written.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "recfile/record_check.h"
#include "recfile/record_file.h"
#include "tests/support/record_fixture.h"

namespace {

using record_test::Call;
using record_test::faults_of;
using record_test::FaultSeam;
using record_test::Handle;
using record_test::SetFolder;

// ANN SMITH (live, with a city, bytes after her name's terminator and in no field), BOB
// (marked), CAROL (live) and 40 more, so that probe sequences cross.
struct RenameSet {
  SetFolder set;
  Handle h{set.tree.dir(), 0};
  RenameSet() {
    EXPECT_EQ(h.call(RF_CREATE), 0);
    memset(h->record, 0, 176);
    memcpy(h->record + 1, "Ann Smith", 9);
    h->record[40] = 0x77;  // after the name's terminator, within its room
    memcpy(h->record + 71, "Duluth", 6);
    h->record[70] = 0x5A;  // in no field
    snprintf(h->key, sizeof(h->key), "Ann Smith");
    EXPECT_EQ(h.call(RF_INSERT), 0);
    EXPECT_EQ(h.insert("Bob"), 0);
    EXPECT_EQ(h.mark("BOB"), 0);
    EXPECT_EQ(h.insert("Carol", 0, RF_APPEND), 0);
    for (int n = 0; n < 40; ++n) EXPECT_EQ(h.insert("USER " + std::to_string(n), 0, RF_APPEND), 0);
  }
  int16_t rename(const char* from, const char* to) {
    snprintf(h->key, sizeof(h->key), "%s", from);
    return record_file_rename(h.get(), to);
  }
};

TEST(RecordRename, TheNewNameFindsTheRecordInItsPlace) {
  RenameSet s;
  ASSERT_EQ(s.h.find("ANN SMITH"), 0);
  const uint32_t number = s.h.record_number();
  const std::string before = s.set.ctl().substr(176 * number, 176);
  const std::string index = s.set.idx();
  FaultSeam seam;
  ASSERT_EQ(s.rename("ann smith", "Ann Jones"), RF_OK);
  std::vector<record_test::CallRecord> writes;
  for (const auto& r : seam.log) {
    if (r.call == Call::write) writes.push_back(r);
  }
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0].fd, s.h->index_file) << "the new slot first";
  EXPECT_EQ(writes[1].fd, s.h->data_file) << "then the record";
  EXPECT_EQ(writes[2].fd, s.h->index_file) << "then the old slot";

  EXPECT_EQ(s.h.find("ANN SMITH"), -1);
  ASSERT_EQ(s.h.find("ann jones"), 0);
  EXPECT_EQ(s.h.record_number(), number);
  const std::string after = s.set.ctl().substr(176 * number, 176);
  std::string expected = before;
  expected.replace(1, 46, std::string(46, '\0'));
  expected.replace(1, 9, "Ann Jones");
  const uint16_t hash = record_test::hash_of("ANN JONES");
  expected[154] = static_cast<char>(hash & 0xFF);
  expected[155] = static_cast<char>(hash >> 8);
  EXPECT_TRUE(after == expected) << "only the name's room and the hash change";
  EXPECT_EQ(s.set.ctl().size(), 44u * 176) << "no record added";
  EXPECT_EQ(record_test::word_at(s.set.idx(), 2), record_test::word_at(index, 2)) << "count";
  EXPECT_EQ(faults_of(s.h.get()), std::vector<std::string>{});

  // The old slot is left reused, which a rebuild drops; the old name is free again.
  RecordFileStats stats;
  ASSERT_EQ(record_file_stats(s.h.get(), &stats), WholeSetResult::done);
  EXPECT_EQ(stats.reused, 1u);
  EXPECT_EQ(stats.live, 42u);
  ASSERT_EQ(s.h.insert("Ann Smith"), 0);
  EXPECT_EQ(s.h.find("ANN SMITH"), 0);
  EXPECT_EQ(s.h.call(RF_REBUILD), 0);
  ASSERT_EQ(record_file_stats(s.h.get(), &stats), WholeSetResult::done);
  EXPECT_EQ(stats.reused, 0u);
  EXPECT_EQ(s.h.find("ANN JONES"), 0);
  EXPECT_EQ(s.h.record_number(), number);
  EXPECT_EQ(faults_of(s.h.get()), std::vector<std::string>{});
}

// Another letter case is the same key: one write of the record, with the new spelling.
TEST(RecordRename, AnotherLetterCaseIsOneWrite) {
  RenameSet s;
  const std::string index = s.set.idx();
  FaultSeam seam;
  ASSERT_EQ(s.rename("CAROL", "CAROL"), RF_OK);
  ASSERT_EQ(s.rename("carol", "caRol"), RF_OK);
  EXPECT_EQ(seam.calls(Call::write), 2);
  EXPECT_TRUE(s.set.idx() == index);
  ASSERT_EQ(s.h.find("CAROL"), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.h->record) + 1), "caRol");
  EXPECT_EQ(faults_of(s.h.get()), std::vector<std::string>{});
}

TEST(RecordRename, RefusesWithoutWriting) {
  const std::string longest(45, 'N');
  const struct {
    const char* what;
    const char* from;
    std::string to;
    int16_t result;
  } kCases[] = {
      {"a live record has the new name", "ANN SMITH", "carol", RF_NAME_TAKEN},
      {"a marked record has the new name", "ANN SMITH", "BOB", RF_NAME_TAKEN},
      {"the record is marked", "BOB", "ROBERT", RF_MARKED},
      {"no record has the name", "DAVE", "DAVID", RF_NOT_DONE},
      {"an empty new name", "CAROL", "", RF_BAD_NAME},
      {"a new name past the name field", "CAROL", longest + "N", RF_BAD_NAME},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    RenameSet s;
    const std::string index = s.set.idx(), data = s.set.ctl();
    FaultSeam seam;
    EXPECT_EQ(s.rename(c.from, c.to.c_str()), c.result);
    EXPECT_EQ(seam.calls(Call::write), 0);
    EXPECT_TRUE(s.set.idx() == index && s.set.ctl() == data);
  }
  RenameSet s;
  EXPECT_EQ(s.rename("CAROL", longest.c_str()), RF_OK) << "45 characters fit";
  EXPECT_EQ(s.h.find(longest), 0);
  EXPECT_EQ(s.rename(longest.c_str(), nullptr), RF_BAD_NAME);
  ASSERT_EQ(s.h.call(RF_CLOSE), 0);
  EXPECT_EQ(s.rename("CAROL", "CARL"), RF_NOT_DONE) << "a closed handle";
}

// A table with no empty slot has no place for the new name's slot: refused, nothing written.
TEST(RecordRename, AFullTableIsRefused) {
  SetFolder set;
  std::string index = record_test::empty_index(3, 3);
  std::string data(176, '\0');
  const char* names[] = {"A", "B", "C"};
  for (int n = 0; n < 3; ++n) {
    const uint16_t hash = record_test::hash_of(names[n]);
    // Each in the first free slot of its own sequence, as insertion would put it.
    uint16_t slot = record_test::home_of(hash, 3);
    while (record_test::word_at(record_test::slot_at(index, slot), 4) != 0) {
      slot = static_cast<uint16_t>((slot + record_test::step_of(hash, 3)) % 3);
    }
    record_test::put_slot(&index, slot,
                          record_test::slot_bytes(0, 0, hash, static_cast<uint16_t>(n + 1)));
    data += record_test::long_record(names[n]);
  }
  set.write_set(index, data);
  Handle h(set.tree.dir(), 0);
  ASSERT_EQ(h.call(RF_OPEN), 0);
  ASSERT_EQ(h.find("C"), 0);
  ASSERT_EQ(faults_of(h.get()), std::vector<std::string>{});
  snprintf(h->key, sizeof(h->key), "A");
  EXPECT_EQ(record_file_rename(h.get(), "D"), RF_TABLE_FULL);
  EXPECT_TRUE(set.idx() == index && set.ctl() == data);
}

// A write that does not go says why, and leaves the record found by one of its names with
// every record of the set still found: the first write failed leaves the files as they
// were, the second has its slot taken back, the third leaves what check names.
TEST(RecordRename, AFailedWriteLeavesTheRecordFound) {
  for (int failing = 1; failing <= 3; ++failing) {
    for (int error : {ENOSPC, EIO}) {
      SCOPED_TRACE("write " + std::to_string(failing) + " fails: " + strerror(error));
      RenameSet s;
      const std::string index = s.set.idx(), data = s.set.ctl();
      {
        FaultSeam seam;
        // A full disk is not tried again, and still takes the overwrite that puts a slot back;
        // another error is tried 20 times more before the rename gives up.
        seam.fail(Call::write, failing, error == ENOSPC ? 1 : 21, error);
        EXPECT_EQ(s.rename("ANN SMITH", "ANN JONES"), RF_NOT_DONE);
      }
      EXPECT_EQ(s.h->failure, error == ENOSPC ? RF_FAILED_DISK_FULL : RF_FAILED_IO);
      const bool renamed = failing == 3;
      EXPECT_EQ(s.h.find("ANN SMITH"), renamed ? -1 : 0);
      EXPECT_EQ(s.h.find("ANN JONES"), renamed ? 0 : -1);
      if (!renamed) {
        EXPECT_TRUE(s.set.idx() == index && s.set.ctl() == data);
      }
      EXPECT_EQ(s.h.find("CAROL"), 0);
      for (int n = 0; n < 40; ++n) EXPECT_EQ(s.h.find("USER " + std::to_string(n)), 0) << n;
    }
  }
}

}  // namespace
