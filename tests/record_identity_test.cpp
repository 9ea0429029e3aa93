// The files a set is left with after a long, fixed sequence of operations, and every result
// and place the operations report, taken down as digests. The digests were made by the
// library as it stood before its transfers were made large and its scans remembered: any
// change in the bytes written (.CTL, .IDX, .BAK, .NDX), a result, or a record or slot place
// shows up here, with and without locking, with one handle or two taking turns.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/record_fixture.h"

namespace {

using record_test::Handle;
using record_test::SetFolder;

// FNV-1a, 64 bits: enough to tell any change apart, and small enough to write down.
uint64_t digest(const std::string& bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

std::string hex(uint64_t value) {
  char text[17];
  snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(value));
  return text;
}

std::string caller(int i) {
  return "USER " + std::to_string(100000 + i).substr(1) + " SMITH";
}

// What each call gave: its result and the places the handle was left naming.
struct Journal {
  std::string text;
  void note(const char* what, int16_t result, const Handle& h) {
    text += what;
    text += ' ' + std::to_string(result) + ' ' + std::to_string(h->record_pos) + ' ' +
            std::to_string(h->slot_pos) + '\n';
  }
};

struct Digests {
  std::string journal, ctl, idx, bak, ndx;
};

Digests take(const SetFolder& set, const Journal& journal) {
  Digests d;
  d.journal = hex(digest(journal.text));
  d.ctl = hex(digest(set.ctl()));
  d.idx = hex(digest(set.idx()));
  d.bak = set.tree.exists("USER.BAK") ? hex(digest(set.bak())) : "none";
  d.ndx = set.tree.exists("USER.NDX") ? hex(digest(set.tree.read("USER.NDX"))) : "none";
  return d;
}

void expect_digests(const Digests& got, const Digests& want) {
  EXPECT_EQ(got.journal, want.journal) << "results or places";
  EXPECT_EQ(got.ctl, want.ctl) << "USER.CTL";
  EXPECT_EQ(got.idx, want.idx) << "USER.IDX";
  EXPECT_EQ(got.bak, want.bak) << "USER.BAK";
  EXPECT_EQ(got.ndx, want.ndx) << "USER.NDX";
}

// Kind 0 through growth to 4127 slots: insertions and appends, marks (one refused by its
// guard), the reuse of marked places by the scan and by candidates on the sequence, records
// inserted marked, duplicates, finds by name and number, rebuilds, unmarks. Two handles,
// when asked, take turns op by op, as two programs sharing the set would.
Digests run_long_sequence(bool locking, bool two_handles) {
  SetFolder set;
  Journal j;
  Handle first(set.tree.dir(), 0);
  Handle second(set.tree.dir(), 0);
  first->locking = locking ? 1 : 0;
  second->locking = first->locking;
  j.note("create", first.call(RF_CREATE), first);
  if (two_handles) second.call(RF_OPEN);
  int turn = 0;
  auto next = [&]() -> Handle& { return two_handles && (turn++ % 2) ? second : first; };

  for (int i = 1; i <= 1600; ++i) {
    Handle& h = next();
    j.note("insert", h.insert(caller(i), 0, i % 5 == 0 ? RF_APPEND : RF_INSERT), h);
  }
  {
    Handle& h = next();
    memset(h->record, 0, recfile::kLongRecordSize);
    memcpy(h->record + recfile::kNameOffset, "GUARDED ONE", 12);
    h->record[recfile::kMarkGuardOffset] = 1;
    snprintf(h->key, sizeof(h->key), "GUARDED ONE");
    j.note("insert guarded", h.call(RF_INSERT), h);
    j.note("mark guarded", h.mark("guarded one"), h);
  }
  for (int i = 3; i <= 1600; i += 7) {
    Handle& h = next();
    j.note("mark", h.mark(caller(i)), h);
  }
  for (int i = 1601; i <= 1800; ++i) {
    Handle& h = next();
    j.note("insert over marks", h.insert(caller(i)), h);
  }
  for (int i = 10; i <= 1600; i += 70) {  // marked ones whose place is still theirs, or not
    Handle& h = next();
    j.note("insert again", h.insert(caller(i)), h);
  }
  for (int i = 1; i <= 1800; i += 13) {
    Handle& h = next();
    j.note("insert duplicate", h.insert(caller(i)), h);
    j.note("find", h.find(caller(i)), h);
    j.note("find miss", h.find("NOBODY " + std::to_string(i)), h);
  }
  for (int i = 1801; i <= 1830; ++i) {
    Handle& h = next();
    j.note("insert marked", h.insert(caller(i), 1), h);
  }
  for (int i = 1831; i <= 1900; ++i) {
    Handle& h = next();
    j.note("insert after marked", h.insert(caller(i)), h);
  }
  {
    Handle& h = next();
    j.note("rebuild", h.call(RF_REBUILD), h);
  }
  for (int i = 17; i <= 1900; i += 9) {
    Handle& h = next();
    j.note("unmark", h.mark(caller(i), RF_UNMARK), h);
  }
  for (int i = 5; i <= 1900; i += 11) {
    Handle& h = next();
    j.note("mark again", h.mark(caller(i)), h);
  }
  for (int i = 1901; i <= 2100; ++i) {
    Handle& h = next();
    j.note("insert late", h.insert(caller(i), 0, i % 3 == 0 ? RF_APPEND : RF_INSERT), h);
  }
  for (int i = 1; i <= 2100; i += 29) {
    Handle& h = next();
    h->number = 0;
    h.find(caller(i));
    h->number = h->record[150] | (h->record[151] << 8);
    h->number_hash = static_cast<uint16_t>(h->record[154] | (h->record[155] << 8));
    j.note("find number", h.call(RF_FIND_NUMBER), h);
  }
  {
    Handle& h = next();
    j.note("rebuild again", h.call(RF_REBUILD), h);
  }
  for (int i = 2101; i <= 2200; ++i) {
    Handle& h = next();
    j.note("insert last", h.insert(caller(i)), h);
  }
  if (two_handles) second.call(RF_CLOSE);
  j.note("close", first.call(RF_CLOSE), first);
  if (getenv("RECORD_IDENTITY_JOURNAL") != nullptr) fputs(j.text.c_str(), stderr);
  return take(set, j);
}

// One kind-1 set of short records keyed by number.
Digests run_short_sequence(bool locking) {
  SetFolder set;
  Journal j;
  Handle h(set.tree.dir(), 1);
  h->locking = locking ? 1 : 0;
  j.note("create", h.call(RF_CREATE), h);
  for (uint32_t n = 1; n <= 700; ++n) {
    memset(h->short_record, 0, recfile::kShortRecordSize);
    h->short_record[0] = static_cast<unsigned char>(n % 17 == 0);
    for (int b = 0; b < 4; ++b) h->short_record[5 + b] = static_cast<unsigned char>(n >> (8 * b));
    snprintf(h->key, sizeof(h->key), "N%u", n % 300);
    h->number = n;
    j.note("insert", h.call(n % 4 == 0 ? RF_APPEND : RF_INSERT), h);
  }
  for (uint32_t n = 1; n <= 760; n += 3) {
    snprintf(h->key, sizeof(h->key), "N%u", n % 300);
    h->number = n;
    j.note("find", h.call(RF_FIND), h);
  }
  j.note("rebuild", h.call(RF_REBUILD), h);
  j.note("close", h.call(RF_CLOSE), h);
  return take(set, j);
}

// The largest table filled to its last slot by appends; then every insertion fails.
Digests run_full_table() {
  SetFolder set;
  Journal j;
  Handle h(set.tree.dir(), 0);
  j.note("create", h.call(RF_CREATE), h);
  int16_t worst = 0;
  for (int i = 1; i <= 32117; ++i) {
    int16_t result = h.insert(caller(i), 0, RF_APPEND);
    if (result != 0) worst = result;
  }
  j.note("appends", worst, h);
  j.note("insert into full", h.insert("ONE TOO MANY"), h);
  j.note("append into full", h.insert("ONE TOO MANY", 0, RF_APPEND), h);
  j.note("find in full", h.find(caller(32117)), h);
  j.note("miss in full", h.find("ONE TOO MANY"), h);
  j.note("mark in full", h.mark(caller(777)), h);
  j.note("insert over the mark", h.insert("ONE MORE"), h);
  j.note("close", h.call(RF_CLOSE), h);
  return take(set, j);
}

// The files are the same whichever handle made each change; the journals of two handles
// differ from one's only where a handle reports places left from its own earlier calls.
const Digests kLongSequence = {"6b34b65b6eb7b723", "9982fae4f4149a5f", "346c38a5c165d7bd",
                               "cc87860e2a934904", "none"};
const Digests kLongSequenceTwoHandles = {"0251b6a4c9c44cf6", "9982fae4f4149a5f", "346c38a5c165d7bd",
                                         "cc87860e2a934904", "none"};
const Digests kShortSequence = {"20603ab45e5e0bce", "4370510320540510", "9db7be290bb8d7c5",
                                "92563435bb259e28", "none"};
const Digests kFullTable = {"8d1f57447ab6be52", "6922d0cf56df2e59", "0694e66fd59c6fe9",
                            "77290a5576f6a9ec", "none"};

TEST(RecordIdentity, LongSequenceOneHandle) {
  expect_digests(run_long_sequence(false, false), kLongSequence);
}

TEST(RecordIdentity, LongSequenceOneHandleLocking) {
  expect_digests(run_long_sequence(true, false), kLongSequence);
}

TEST(RecordIdentity, LongSequenceTwoHandlesTakingTurns) {
  expect_digests(run_long_sequence(false, true), kLongSequenceTwoHandles);
}

TEST(RecordIdentity, LongSequenceTwoHandlesTakingTurnsLocking) {
  expect_digests(run_long_sequence(true, true), kLongSequenceTwoHandles);
}

TEST(RecordIdentity, ShortRecords) {
  expect_digests(run_short_sequence(false), kShortSequence);
  expect_digests(run_short_sequence(true), kShortSequence);
}

TEST(RecordIdentity, FullLargestTable) {
  expect_digests(run_full_table(), kFullTable);
}

}  // namespace
