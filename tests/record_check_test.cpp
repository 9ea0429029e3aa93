// Whole-set work through the library's own interface: check reports each fault once through
// its callback, and live records that share a key come as one line per group.
#include "recfile/record_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_lock.h"
#include "platform/sys_seam.h"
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
  *faults = record_file_check(h.get(), collect, &lines, nullptr);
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
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "records 1, 3 and 6 are all live with one key; a find gives record 1",
                       "records 2 and 5 are both live with one key; a find gives record 2"}));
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
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "records 1 and 3 are both live with one key; a find gives record 1"}));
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
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                mark_line,
                "record 2 is named by no slot: an insertion stopped before writing its slot"}));
  EXPECT_EQ(faults, 2);
}

TEST(RecordCheck, PathsThatDoNotComposeAreNoSet) {
  SetFolder set;
  Handle h(set.tree.dir(), 0);
  memset(h->directory, 'D', sizeof(h->directory));  // no terminator
  std::vector<std::string> lines;
  EXPECT_EQ(record_file_check(h.get(), collect, &lines, nullptr), -1);
  EXPECT_TRUE(lines.empty());
}

// ---- repair: which of several live records of one key is kept, and that every live
// record is found

constexpr int kStopped = 77;  // the exit status of a child stopped before a write

int writes_before_stop = -1;
int64_t stop_before_write(int fd, const void* buffer, uint32_t count, int64_t place) {
  if (writes_before_stop == 0) _exit(kStopped);
  if (writes_before_stop > 0) --writes_before_stop;
  return sys_calls_real().write_at(fd, buffer, count, place);
}

// A kind-0 record of this name whose city tells it from another of the same name.
std::string with_city(const std::string& name, const std::string& city, uint8_t mark = 0) {
  std::string r = record_test::long_record(name, mark);
  r.replace(recfile::kUserCity.offset, city.size(), city);
  return r;
}

int16_t insert_with_city(Handle& h, const std::string& name, const std::string& city) {
  memcpy(h->record, with_city(name, city).data(), recfile::kLongRecordSize);
  snprintf(h->key, sizeof(h->key), "%s", name.c_str());
  return h.call(RF_INSERT);
}

std::string city_of(const unsigned char* record) {
  return reinterpret_cast<const char*>(record) + recfile::kUserCity.offset;
}

// Inserts name in a child process that ends just before the insertion's second write, as a
// kill there would: its record is in the data file, its slot and the header are not. The
// child maps nothing, so that every write is a transfer it can stop before.
void insert_stopped_before_its_slot(const SetFolder& set, const std::string& name,
                                    const std::string& city) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    Handle h(set.tree.dir(), 0);
    if (h.call(RF_OPEN) != 0) _exit(1);
    SysCalls calls = {};
    calls.write_at = stop_before_write;
    sys_calls_install(&calls);
    writes_before_stop = 1;  // the record goes; the slot does not
    insert_with_city(h, name, city);
    _exit(2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kStopped) << "status " << status;
}

std::vector<std::string> reindex(const SetFolder& set, int kind, RecordFileReindex* outcome) {
  Handle h(set.tree.dir(), kind);
  std::vector<std::string> notes;
  EXPECT_EQ(record_file_reindex(h.get(), ReindexTail::keep, collect, nullptr, &notes, outcome),
            WholeSetResult::done);
  return notes;
}

// A caller whose insertion was killed after its record and before its slot tries it again,
// as it must, not having been told it was done: two live records of one key, the second the
// one acknowledged. check names the first as left by the stopped insertion; reindex keeps the
// second, the one the index named, and marks the first, whose place a later insertion takes.
TEST(RecordRepair, AnInsertionStoppedBeforeItsSlotAndTriedAgain) {
  SetFolder set;
  {
    Handle h(set.tree.dir(), 0);
    ASSERT_EQ(h.call(RF_CREATE), 0);
    ASSERT_EQ(h.insert("ALPHA"), 0);
    ASSERT_EQ(h.insert("BETA"), 0);
  }
  const std::string index = set.idx();
  insert_stopped_before_its_slot(set, "GAMMA", "FIRST TRY");
  ASSERT_EQ(set.ctl().size(), 4u * recfile::kLongRecordSize) << "the record was written";
  ASSERT_TRUE(set.idx() == index) << "the slot was written";
  int faults = -1;
  EXPECT_EQ(check(set, 0, &faults),
            (std::vector<std::string>{
                "header: count 2, but the data file holds 3 records after record 0",
                "record 3 is named by no slot: an insertion stopped before writing its slot"}));
  {
    Handle h(set.tree.dir(), 0);
    ASSERT_EQ(h.call(RF_OPEN), 0);
    ASSERT_EQ(insert_with_city(h, "GAMMA", "SECOND TRY"), 0);
    ASSERT_EQ(h.record_number(), 4u);
  }
  EXPECT_EQ(check(set, 0, &faults),
            (std::vector<std::string>{
                "header: count 3, but the data file holds 4 records after record 0",
                "record 3 is named by no slot: an insertion stopped before writing its slot",
                "records 3 and 4 are both live with one key; a find gives record 4"}));

  RecordFileReindex outcome;
  EXPECT_EQ(reindex(set, 0, &outcome),
            (std::vector<std::string>{"records 3 and 4 are live with one key: kept record 4 (the "
                                      "one the index named), marked the other so that its place "
                                      "can be reused"}));
  EXPECT_EQ(outcome.marked, 1u);
  EXPECT_TRUE(check(set, 0, &faults).empty());
  EXPECT_EQ(faults, 0);
  EXPECT_EQ(set.ctl()[3 * recfile::kLongRecordSize], 1) << "record 3 marked in the data file";

  Handle h(set.tree.dir(), 0);
  ASSERT_EQ(h.call(RF_OPEN), 0);
  EXPECT_EQ(h.find("gamma"), 0);
  EXPECT_EQ(h.record_number(), 4u);
  EXPECT_EQ(city_of(h->record), "SECOND TRY");
  EXPECT_EQ(insert_with_city(h, "GAMMA", "THIRD"), -1) << "a live duplicate";
  EXPECT_EQ(h.insert("DELTA"), 0);
  EXPECT_EQ(h.record_number(), 3u) << "the marked place is reused";
  EXPECT_TRUE(check(set, 0, &faults).empty());
}

// Of several live records of one key, reindex keeps one the index named (the last of them
// in the data file where it named several), else the last in the data file.
TEST(RecordRepair, TheRecordKeptIsOneTheIndexNamedElseTheLast) {
  const std::vector<std::string> records = {
      with_city("KEY", "1"),   // 1
      with_city("LOCK", "2"),  // 2: another key
      with_city("key", "3"),   // 3
      with_city("Key", "4"),   // 4
  };
  const struct {
    std::vector<uint16_t> named;  // of records 1, 3 and 4; the index is missing when empty
    uint16_t kept;
    const char* why;
  } kCases[] = {
      {{1}, 1, "the one the index named"},    {{3}, 3, "the one the index named"},
      {{1, 3}, 3, "the one the index named"}, {{1, 3, 4}, 4, "the one the index named"},
      {{}, 4, "the last in the data file"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE("kept " + std::to_string(c.kept) + ", " + c.why);
    SetFolder set;
    write_long_set(set, records);
    if (c.named.empty()) {
      set.tree.remove("USER.IDX");
    } else {
      std::string index = set.idx();
      for (uint16_t n : {1, 3, 4}) {
        if (std::find(c.named.begin(), c.named.end(), n) != c.named.end()) continue;
        for (uint32_t i = 0; i < 503; ++i) {
          if (record_test::word_at(index, 6 * (i + 1) + 4) == n) {
            record_test::put_slot(&index, i, record_test::slot_bytes(0, 0, 0, 0));
          }
        }
      }
      set.tree.write("USER.IDX", index);
    }
    RecordFileReindex outcome;
    std::vector<std::string> notes = reindex(set, 0, &outcome);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], "records 1, 3 and 4 are live with one key: kept record " +
                            std::to_string(c.kept) + " (" + c.why +
                            "), marked the others so that their places can be reused");
    EXPECT_EQ(outcome.marked, 2u);
    std::string data = set.ctl();
    for (uint16_t n : {1, 3, 4}) {
      EXPECT_EQ(data[n * recfile::kLongRecordSize], n == c.kept ? 0 : 1) << "record " << n;
    }
    int faults = -1;
    EXPECT_TRUE(check(set, 0, &faults).empty());
    Handle h(set.tree.dir(), 0);
    ASSERT_EQ(h.call(RF_OPEN), 0);
    EXPECT_EQ(h.find("KEY"), 0);
    EXPECT_EQ(city_of(h->record), std::to_string(c.kept));
    EXPECT_EQ(h.find("LOCK"), 0);
  }
}

// Kind 1 the same, by number under the hash of the insertion: 7 under 0x2222 is another key.
TEST(RecordRepair, ShortRecordsOfOneKeyKeepOne) {
  SetFolder set;
  std::vector<std::string> records = {
      record_test::short_record(0, 7, 0x1111),  // 1
      record_test::short_record(0, 7, 0x2222),  // 2
      record_test::short_record(0, 7, 0x1111),  // 3
  };
  std::string data(recfile::kShortRecordSize, '\0');
  for (const std::string& r : records) data += r;
  set.write_set(index_for(records, recfile::kShortHashOffset, 503), data);
  RecordFileReindex outcome;
  EXPECT_EQ(reindex(set, 1, &outcome),
            (std::vector<std::string>{"records 1 and 3 are live with one key: kept record 3 (the "
                                      "one the index named), marked the other so that its place "
                                      "can be reused"}));
  int faults = -1;
  EXPECT_TRUE(check(set, 1, &faults).empty());
  EXPECT_EQ(set.ctl()[1 * recfile::kShortRecordSize], 1);
  Handle h(set.tree.dir(), 1);
  ASSERT_EQ(h.call(RF_OPEN), 0);
  h->number = 7;
  h->number_hash = 0x1111;
  EXPECT_EQ(h.call(RF_FIND_NUMBER), 0);
  EXPECT_EQ(h.record_number(), 3u);
  h->number_hash = 0x2222;
  EXPECT_EQ(h.call(RF_FIND_NUMBER), 0);
  EXPECT_EQ(h.record_number(), 2u);
}

// A marked record of a key that comes before the live one on their sequence hides it: a find
// gives the mark, and an insertion of the key would take the marked one's place, making two
// live records. check says so; reindex puts the live one first.
TEST(RecordRepair, ALiveRecordBehindAMarkedOneOfItsKeyIsMadeReachable) {
  SetFolder set;
  write_long_set(set,
                 {with_city("ANN", "GONE", 1), with_city("BOB", "-"), with_city("Ann", "HERE")});
  int faults = -1;
  EXPECT_EQ(check(set, 0, &faults),
            (std::vector<std::string>{
                "record 3: no find reaches it: marked record 1 of its key comes first on its "
                "sequence"}));
  EXPECT_EQ(faults, 1);
  {
    Handle h(set.tree.dir(), 0);
    ASSERT_EQ(h.call(RF_OPEN), 0);
    EXPECT_EQ(h.find("ANN"), 1) << "the fixture hides the live record";
  }
  RecordFileReindex outcome;
  EXPECT_TRUE(reindex(set, 0, &outcome).empty());
  EXPECT_EQ(outcome.marked, 0u);
  EXPECT_TRUE(check(set, 0, &faults).empty());
  Handle h(set.tree.dir(), 0);
  ASSERT_EQ(h.call(RF_OPEN), 0);
  EXPECT_EQ(h.find("ANN"), 0);
  EXPECT_EQ(h.record_number(), 3u);
  EXPECT_EQ(insert_with_city(h, "ANN", "AGAIN"), -1) << "the live record is met first";
  EXPECT_EQ(h.mark("ANN"), 0);
  EXPECT_EQ(h.find("ANN"), 1);
}

// A mark that will not go leaves both files as they were: a reindex run again meets the
// same records.
TEST(RecordRepair, AMarkThatWillNotGoWritesNoIndex) {
  SetFolder set;
  write_long_set(set, {with_city("KEY", "1"), with_city("KEY", "2")});
  const std::string index = set.idx(), data = set.ctl();
  Handle h(set.tree.dir(), 0);
  RecordFileReindex outcome;
  {
    record_test::FaultSeam seam;
    seam.fail(record_test::Call::write, 1, 100, EIO);
    std::vector<std::string> notes;
    EXPECT_EQ(record_file_reindex(h.get(), ReindexTail::keep, collect, nullptr, &notes, &outcome),
              WholeSetResult::data_not_written);
    EXPECT_EQ(seam.calls(record_test::Call::create), 0) << "a new index was begun";
  }
  EXPECT_STREQ(outcome.error_text, strerror(EIO));
  EXPECT_TRUE(set.idx() == index && set.ctl() == data);
  EXPECT_FALSE(set.tree.exists("USER.NDX") || set.tree.exists("USER.BAK"));
}

// The tool says what reindex did: each group on standard error, the marks in its summary.
TEST(RecordRepair, TheToolTellsWhatReindexMarked) {
  SetFolder set;
  write_long_set(set, {with_city("KEY", "1"), with_city("KEY", "2"), with_city("KEY", "3"),
                       with_city("PAT", "4"), with_city("pat", "5")});
  record_test::ToolRun run = record_test::run_tool({set.tree.dir(), "USER", "reindex"});
  EXPECT_EQ(run.out, "reindex: 5 records in a table of 503 slots; 3 duplicates marked\n");
  EXPECT_EQ(run.err,
            "recfile: records 1, 2 and 3 are live with one key: kept record 3 (the one the index "
            "named), marked the others so that their places can be reused\n"
            "recfile: records 4 and 5 are live with one key: kept record 5 (the one the index "
            "named), marked the other so that its place can be reused\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(record_test::run_tool({set.tree.dir(), "USER", "check"}).out, "check: ok\n");
  const struct {
    std::vector<std::string> words;
    const char* complaint;
  } kWrong[] = {
      {{"reindex", "--trimmed"}, "reindex takes [--trim]"},
      {{"reindex", "--trim", "--trim"}, "reindex takes [--trim]"},
      {{"check", "--trim"}, "check takes no arguments"},
  };
  for (const auto& w : kWrong) {
    std::vector<std::string> args = {set.tree.dir(), "USER"};
    args.insert(args.end(), w.words.begin(), w.words.end());
    record_test::ToolRun run = record_test::run_tool(args);
    EXPECT_EQ(run.status, 2) << w.words[1];
    EXPECT_EQ(run.err.rfind(std::string("recfile: ") + w.complaint + "; usage:", 0), 0u) << run.err;
  }
}

// A data file that ends inside a record (an append torn by a crash): check names the torn
// bytes, reindex leaves them unless asked to trim, and trimming cuts them back to the last
// whole record, never into record 0, after which check passes. Both kinds.
TEST(RecordRepair, TrimCutsATornRecordBackToTheLastWholeOne) {
  const struct {
    int kind;
    uint32_t records;  // whole, after record 0
    uint32_t torn;     // bytes after them
  } kCases[] = {
      {0, 3, 1}, {0, 3, 100}, {0, 3, 175}, {0, 0, 100}, {1, 2, 1}, {1, 2, 15},
  };
  for (const auto& c : kCases) {
    const size_t rs = c.kind == 0 ? recfile::kLongRecordSize : recfile::kShortRecordSize;
    SCOPED_TRACE("kind " + std::to_string(c.kind) + ", " + std::to_string(c.records) +
                 " records and " + std::to_string(c.torn) + " bytes");
    SetFolder set;
    std::vector<std::string> records;
    for (uint32_t n = 0; n < c.records; ++n) {
      records.push_back(c.kind == 0 ? record_test::long_record("USER " + std::to_string(n))
                                    : record_test::short_record(0, n, 0x1234));
    }
    std::string data(rs, '\0');
    for (const std::string& r : records) data += r;
    const std::string whole = data;
    data += std::string(c.torn, 'T');
    set.write_set(
        index_for(records, c.kind == 0 ? recfile::kHashOffset : recfile::kShortHashOffset, 503),
        data);

    Handle h(set.tree.dir(), c.kind);
    RecordFileFindings findings;
    std::vector<std::string> lines;
    EXPECT_EQ(record_file_check(h.get(), collect, &lines, &findings), 1);
    EXPECT_EQ(findings.torn_tail, c.torn);
    RecordFileReindex outcome;
    std::vector<std::string> notes;
    ASSERT_EQ(record_file_reindex(h.get(), ReindexTail::keep, collect, nullptr, &notes, &outcome),
              WholeSetResult::done);
    EXPECT_EQ(outcome.cut, 0u);
    EXPECT_TRUE(set.ctl() == data) << "cut without being asked";
    ASSERT_EQ(record_file_reindex(h.get(), ReindexTail::trim, collect, nullptr, &notes, &outcome),
              WholeSetResult::done);
    EXPECT_EQ(outcome.cut, c.torn);
    EXPECT_EQ(outcome.records, c.records);
    EXPECT_TRUE(set.ctl() == whole) << set.ctl().size() << " bytes left";
    lines.clear();
    EXPECT_EQ(record_file_check(h.get(), collect, &lines, &findings), 0) << lines[0];
    EXPECT_EQ(findings.torn_tail, 0u);
  }
}

// A torn record 0 is no tail to cut: trimming leaves it, and check names no such repair.
TEST(RecordRepair, TrimNeverCutsIntoRecordZero) {
  SetFolder set;
  set.write_set(record_test::empty_index(503), std::string(100, '\0'));
  Handle h(set.tree.dir(), 0);
  RecordFileFindings findings;
  std::vector<std::string> lines;
  EXPECT_GT(record_file_check(h.get(), collect, &lines, &findings), 0);
  EXPECT_EQ(findings.torn_tail, 0u);
  RecordFileReindex outcome;
  EXPECT_EQ(record_file_reindex(h.get(), ReindexTail::trim, collect, nullptr, &lines, &outcome),
            WholeSetResult::done);
  EXPECT_EQ(outcome.cut, 0u);
  EXPECT_EQ(set.ctl(), std::string(100, '\0'));
}

int refuse_truncate(int, int64_t) {
  errno = EROFS;
  return -1;
}

// A cut that will not go writes no index either.
TEST(RecordRepair, ACutThatWillNotGoWritesNoIndex) {
  SetFolder set;
  std::vector<std::string> records = {record_test::long_record("ANN")};
  set.write_set(index_for(records, recfile::kHashOffset, 503),
                std::string(recfile::kLongRecordSize, '\0') + records[0] + "torn");
  const std::string index = set.idx(), data = set.ctl();
  SysCalls calls = {};
  calls.truncate = refuse_truncate;
  const SysCalls* previous = sys_calls_install(&calls);
  Handle h(set.tree.dir(), 0);
  RecordFileReindex outcome;
  std::vector<std::string> notes;
  EXPECT_EQ(record_file_reindex(h.get(), ReindexTail::trim, collect, nullptr, &notes, &outcome),
            WholeSetResult::data_not_written);
  sys_calls_install(previous);
  EXPECT_STREQ(outcome.error_text, strerror(EROFS));
  EXPECT_EQ(outcome.cut, 0u);
  EXPECT_TRUE(set.idx() == index && set.ctl() == data);
  EXPECT_FALSE(set.tree.exists("USER.NDX") || set.tree.exists("USER.BAK"));
}

// check names the command line that cuts a torn record, as a shell reads it back, with the
// switches in force; that line run as it stands repairs the set.
TEST(RecordRepair, CheckNamesTheCommandThatCutsATornRecord) {
  const struct {
    const char* folder;   // inside the set's temporary folder
    const char* written;  // as check writes it, after the temporary folder
    std::vector<std::string> switches;
  } kCases[] = {
      {"plain", "/plain", {}},
      {"two words", "/two words'", {"--locking"}},
      {"it's", "/it'\\''s'", {"--kind=1"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.folder);
    SetFolder set;
    set.tree.make_dir(c.folder);
    const std::string dir = set.tree.path(c.folder);
    std::vector<std::string> create = c.switches;
    create.insert(create.end(), {dir, "USER", "create"});
    ASSERT_EQ(record_test::run_tool(create).status, 0);
    bool short_kind = !c.switches.empty() && c.switches[0] == "--kind=1";
    std::vector<std::string> insert = c.switches;
    insert.insert(insert.end(), {dir, "USER", "insert", "ANN"});
    if (short_kind) insert.push_back("7");
    ASSERT_EQ(record_test::run_tool(insert).status, 0);
    set.tree.write(std::string(c.folder) + "/USER.CTL",
                   set.tree.read(std::string(c.folder) + "/USER.CTL") + "torn");

    std::vector<std::string> check_args = c.switches;
    check_args.insert(check_args.end(), {dir, "USER", "check"});
    record_test::ToolRun check = record_test::run_tool(check_args);
    std::string quoted_dir = std::string(c.written).find('\'') != std::string::npos
                                 ? "'" + set.tree.dir() + c.written
                                 : set.tree.dir() + c.written;
    std::string switches;
    for (const std::string& w : c.switches) switches += w + " ";
    const int rs = short_kind ? 16 : 176;
    EXPECT_EQ(check.out, "data file: length " + std::to_string(2 * rs + 4) +
                             " is not a whole number of " + std::to_string(rs) +
                             "-byte records\nrepair: recfile " + switches + quoted_dir +
                             " USER reindex --trim\ncheck: 1 fault\n");
    EXPECT_EQ(check.status, 1);

    // The line as a shell would run it.
    std::string command = check.out.substr(check.out.find("repair: ") + 8);
    command = command.substr(0, command.find('\n'));
    command.replace(0, strlen("recfile"), RECFILE_BIN);
    FILE* shell = popen(command.c_str(), "r");
    ASSERT_NE(shell, nullptr);
    char buffer[512];
    std::string out;
    while (fgets(buffer, sizeof(buffer), shell) != nullptr) out += buffer;
    EXPECT_EQ(pclose(shell), 0) << command;
    EXPECT_EQ(out,
              "reindex: cut 4 bytes of a torn record off the end of the data file\n"
              "reindex: 1 records in a table of 503 slots\n");
    EXPECT_EQ(record_test::run_tool(check_args).out, "check: ok\n");
  }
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
  ASSERT_EQ(record_file_reindex(h.get(), ReindexTail::keep, no_note, record_told, &told, &outcome),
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
    WholeSetResult result =
        record_file_reindex(h.get(), ReindexTail::keep, no_note, record_told, &told, &outcome);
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
