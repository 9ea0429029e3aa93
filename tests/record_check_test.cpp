// Whole-set work through the library's own interface: check reports each fault once through
// its callback, and live records that share a key come as one line per group.
#include "recfile/record_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_lock.h"
#include "tests/support/record_fixture.h"

namespace {

using record_test::Handle;
using record_test::SetFolder;

void collect(void* context, const char* line) {
  static_cast<std::vector<std::string>*>(context)->push_back(line);
}

// A sound index over these records: each slot at the first free place of its hash's
// sequence, placed here independently of the library.
std::string index_for(const std::vector<std::string>& records, int hash_offset,
                      uint32_t table_size) {
  std::string index = record_test::empty_index(table_size, static_cast<uint16_t>(records.size()));
  if (records.size() >= table_size) {
    ADD_FAILURE() << records.size() << " records leave no empty slot in " << table_size;
    return index;
  }
  for (size_t n = 0; n < records.size(); ++n) {
    uint16_t hash = record_test::word_at(records[n], static_cast<size_t>(hash_offset));
    uint16_t at = record_test::home_of(hash, static_cast<uint16_t>(table_size));
    while (record_test::word_at(index, 6 * (at + 1) + 4) != 0) {
      at = static_cast<uint16_t>((at + record_test::step_of(hash, table_size)) % table_size);
    }
    record_test::put_slot(&index, at,
                          record_test::slot_bytes(static_cast<uint8_t>(records[n][0]), 0, hash,
                                                  static_cast<uint16_t>(n + 1)));
  }
  return index;
}

std::vector<std::string> check(const SetFolder& set, int kind, int* faults) {
  Handle h(set.tree.dir(), kind);
  std::vector<std::string> lines;
  *faults = record_file_check(h.get(), collect, &lines);
  return lines;
}

void write_long_set(const SetFolder& set, const std::vector<std::string>& records,
                    uint32_t table_size = 503) {
  std::string data(recfile::kLongRecordSize, '\0');
  for (const std::string& r : records) data += r;
  set.write_set(index_for(records, recfile::kHashOffset, table_size), data);
}

TEST(RecordCheck, ASoundSetHasNoFault) {
  SetFolder set;
  write_long_set(set, {record_test::long_record("ABC"), record_test::long_record("XYZ", 1)});
  int faults = -1;
  EXPECT_TRUE(check(set, 0, &faults).empty());
  EXPECT_EQ(faults, 0);
}

// Names compare in upper case; a marked record shares its key with nobody.
TEST(RecordCheck, LiveRecordsThatShareANameComeAsOneLinePerGroup) {
  SetFolder set;
  write_long_set(set, {
                          record_test::long_record("ABC"),     // 1
                          record_test::long_record("XYZ"),     // 2
                          record_test::long_record("abc"),     // 3
                          record_test::long_record("Abc", 1),  // 4, marked
                          record_test::long_record("xyz"),     // 5
                          record_test::long_record("ABC"),     // 6
                          record_test::long_record("Solo"),    // 7
                      });
  int faults = -1;
  std::vector<std::string> lines = check(set, 0, &faults);
  EXPECT_EQ(lines, (std::vector<std::string>{"records 1, 3 and 6 are all live with one key",
                                             "records 2 and 5 are both live with one key"}));
  EXPECT_EQ(faults, 2);
}

// A thousand live copies of one name: one line, not one per pair, and it stays a line.
TEST(RecordCheck, ALargeGroupIsOneLine) {
  SetFolder set;
  std::vector<std::string> records(1000, record_test::long_record("SAME NAME"));
  write_long_set(set, records, 2017);
  int faults = -1;
  std::vector<std::string> lines = check(set, 0, &faults);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("records 1, 2, 3, ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(" more are all live with one key"), std::string::npos) << lines[0];
  EXPECT_LT(lines[0].size(), 256u);
  EXPECT_EQ(faults, 1);
}

// Kind 1 is keyed by number under the hash it was inserted with: one number under two
// hashes is two keys.
TEST(RecordCheck, ShortRecordsShareAKeyByNumberAndHash) {
  SetFolder set;
  std::vector<std::string> records = {
      record_test::short_record(0, 7, 0x1111),  // 1
      record_test::short_record(0, 7, 0x2222),  // 2
      record_test::short_record(0, 7, 0x1111),  // 3
      record_test::short_record(0, 8, 0x1111),  // 4
  };
  std::string data(recfile::kShortRecordSize, '\0');
  for (const std::string& r : records) data += r;
  set.write_set(index_for(records, recfile::kShortHashOffset, 503), data);
  int faults = -1;
  std::vector<std::string> lines = check(set, 1, &faults);
  EXPECT_EQ(lines, (std::vector<std::string>{"records 1 and 3 are both live with one key"}));
  EXPECT_EQ(faults, 1);
}

// Every fault is its own line and counts once: here a slot whose hash and mark disagree with
// its record, and a record no slot names.
TEST(RecordCheck, EachFaultIsReportedAndCounted) {
  SetFolder set;
  std::vector<std::string> records = {record_test::long_record("ABC"),
                                      record_test::long_record("XYZ")};
  std::string index = index_for(records, recfile::kHashOffset, 503);
  uint16_t abc = record_test::home_of(record_test::hash_of("ABC"), 503);
  uint16_t xyz = record_test::home_of(record_test::hash_of("XYZ"), 503);
  record_test::put_slot(&index, xyz, record_test::slot_bytes(0, 0, 0, 0));  // XYZ unnamed
  record_test::put_slot(&index, abc, record_test::slot_bytes(1, 0, record_test::hash_of("ABC"), 1));
  set.write_set(index, std::string(recfile::kLongRecordSize, '\0') + records[0] + records[1]);
  int faults = -1;
  std::vector<std::string> lines = check(set, 0, &faults);
  char mark_line[96];
  snprintf(mark_line, sizeof(mark_line), "slot %u: mark 1, but record 1 has mark 0", abc);
  EXPECT_EQ(lines, (std::vector<std::string>{mark_line, "record 2 is named by no slot"}));
  EXPECT_EQ(faults, 2);
}

TEST(RecordCheck, PathsThatDoNotComposeAreNoSet) {
  SetFolder set;
  Handle h(set.tree.dir(), 0);
  memset(h->directory, 'D', sizeof(h->directory));  // no terminator
  std::vector<std::string> lines;
  EXPECT_EQ(record_file_check(h.get(), collect, &lines), -1);
  EXPECT_TRUE(lines.empty());
}

// ---- reindex's progress

struct Told {
  ReindexStage stage;
  uint32_t done;
  uint32_t total;
};

void record_told(void* context, ReindexStage stage, uint32_t done, uint32_t total) {
  static_cast<std::vector<Told>*>(context)->push_back({stage, done, total});
}

void no_note(void*, const char*) {}

// The calls of one stage, in order.
std::vector<Told> of_stage(const std::vector<Told>& told, ReindexStage stage) {
  std::vector<Told> calls;
  for (const Told& t : told) {
    if (t.stage == stage) calls.push_back(t);
  }
  return calls;
}

// Each stage is told as it begins and as it ends, its count rising to the whole in between,
// and often enough to be watched but never per record: here 7,000 records over more than a
// mebibyte of data file.
TEST(RecordReindexProgress, EachStageIsToldFromNoneToTheWhole) {
  SetFolder set;
  constexpr uint32_t kRecords = 7000;
  std::string data(recfile::kLongRecordSize, '\0');
  for (uint32_t n = 0; n < kRecords; ++n) {
    char name[16];
    snprintf(name, sizeof(name), "U%u", n);
    data += record_test::long_record(name);
  }

  set.write_set(record_test::empty_index(503), data);
  Handle h(set.tree.dir(), 0);
  std::vector<Told> told;
  RecordFileReindex outcome;
  ASSERT_EQ(record_file_reindex(h.get(), no_note, record_told, &told, &outcome),
            WholeSetResult::done);
  ASSERT_EQ(outcome.records, kRecords);

  std::vector<ReindexStage> order;  // the stages as they came, each once
  for (const Told& t : told) {
    if (order.empty() || order.back() != t.stage) order.push_back(t.stage);
  }
  EXPECT_EQ(order, (std::vector<ReindexStage>{ReindexStage::reading, ReindexStage::indexing,
                                              ReindexStage::writing}));
  for (ReindexStage stage : {ReindexStage::reading, ReindexStage::indexing}) {
    std::vector<Told> calls = of_stage(told, stage);
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.front().done, 0u);
    EXPECT_EQ(calls.back().done, kRecords);
    for (size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].total, kRecords);
      if (i > 0) {
        EXPECT_GE(calls[i].done, calls[i - 1].done);
      }
    }
  }
  EXPECT_GE(of_stage(told, ReindexStage::indexing).size(), kRecords / 1024);  // along the way
  EXPECT_LE(told.size(), 30u) << "told per record, or nearly";
  EXPECT_EQ(of_stage(told, ReindexStage::writing).size(), 1u);
}

// A wait for the data lock is told as it begins and at each interval of it, before any
// record is read; and a wait that runs out is told too, and nothing after it.
TEST(RecordReindexProgress, AWaitForTheDataLockIsTold) {
  LockWait previous = file_lock_set_wait({3, 40});
  for (bool released : {true, false}) {
    file_lock_set_wait(released ? LockWait{50, 40} : LockWait{3, 40});  // 2 s, or 120 ms
    SetFolder set;
    set.write_set(record_test::empty_index(503),
                  std::string(recfile::kLongRecordSize, '\0') + record_test::long_record("ABC"));
    int holder = open(set.tree.path("USER.CTL").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(file_lock_whole(holder, true, LockWait{0, 0}), 0);
    std::thread release([&] {
      if (!released) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      close(holder);
    });
    Handle h(set.tree.dir(), 0);
    h->locking = 1;
    std::vector<Told> told;
    RecordFileReindex outcome;
    WholeSetResult result = record_file_reindex(h.get(), no_note, record_told, &told, &outcome);
    release.join();
    if (!released) close(holder);
    const char* how = released ? "released" : "held throughout";
    std::vector<Told> waits = of_stage(told, ReindexStage::waiting_for_lock);
    ASSERT_FALSE(told.empty()) << how;
    EXPECT_EQ(told.front().stage, ReindexStage::waiting_for_lock) << how;
    for (size_t i = 0; i < waits.size(); ++i) {
      EXPECT_EQ(told[i].stage, ReindexStage::waiting_for_lock) << how << ": not all first";
    }
    if (released) {
      EXPECT_EQ(result, WholeSetResult::done);
      EXPECT_GE(waits.size(), 2u) << "the wait began and went on";
      EXPECT_EQ(told.back().stage, ReindexStage::writing);
    } else {
      EXPECT_EQ(result, WholeSetResult::busy);
      EXPECT_EQ(waits.size(), 3u) << "the start and each interval but the last";
      EXPECT_EQ(told.size(), waits.size()) << "told of work after the wait ran out";
    }
  }
  file_lock_set_wait(previous);
}

}  // namespace
