// Record marks: what RF_MARK and RF_UNMARK find, what they write, and what they refuse.
#include <gtest/gtest.h>

#include <cstring>

#include "recfile/record_file.h"
#include "tests/support/record_fixture.h"

namespace {

using record_test::Call;
using record_test::FaultSeam;
using record_test::Handle;
using record_test::SetFolder;
using record_test::word_at;

// A set holding ALICE (live), BOB (marked) and GUARDED (mark_guard 1).
struct MarkSet {
  // Declared before the handle because members are built in order: the handle's initialiser takes
  // its folder from this one.
  SetFolder set;
  Handle h{set.tree.dir(), 0};
  MarkSet() {
    EXPECT_EQ(h.call(RF_CREATE), 0);
    EXPECT_EQ(h.insert("Alice"), 0);
    EXPECT_EQ(h.insert("Bob"), 0);
    EXPECT_EQ(h.mark("BOB"), 0);
    // The record is built by hand because byte 68, the guard, has to be set in it. Clearing all
    // 176 bytes first drops what the earlier calls left in the buffer.
    memset(h->record, 0, 176);
    memcpy(h->record + 1, "Guarded", 7);
    h->record[68] = 1;
    snprintf(h->key, sizeof(h->key), "Guarded");
    EXPECT_EQ(h.call(RF_APPEND), 0);  // an insert would take BOB's place
  }
};

TEST(RecordMarks, Operations) {
  // Marking a marked record writes both files again, while unmarking a live one succeeds with no
  // write. For an absent key, the last two columns name another record, whose mark must be as it
  // was.
  const struct {
    const char* what;
    uint16_t operation;
    const char* key;
    int16_t result;
    int writes;          // data and index writes made
    const char* record;  // name of the record whose mark then stands at find_result
    int16_t find_result;
  } kCases[] = {
      {"mark a live record by a lower-case key", RF_MARK, "alice", 0, 2, "ALICE", 1},
      {"mark a marked record again", RF_MARK, "Bob", 0, 2, "BOB", 1},
      {"mark a guarded record", RF_MARK, "GUARDED", 1, 0, "GUARDED", 0},
      {"mark an absent key", RF_MARK, "CAROL", -1, 0, "ALICE", 0},
      {"unmark a live record", RF_UNMARK, "ALICE", 0, 0, "ALICE", 0},
      {"unmark a marked record", RF_UNMARK, "bob", 0, 2, "BOB", 0},
      {"unmark an absent key", RF_UNMARK, "CAROL", -1, 0, "BOB", 1},
  };
  for (const auto& c : kCases) {
    MarkSet s;
    std::string data = s.set.ctl(), index = s.set.idx();
    // Installed after the set is built, so that the counts cover the one operation below.
    FaultSeam seam;
    EXPECT_EQ(s.h.mark(c.key, c.operation), c.result) << c.what;
    EXPECT_EQ(seam.calls(Call::write), c.writes) << c.what;
    if (c.writes == 0) {
      EXPECT_EQ(s.set.ctl(), data) << c.what;
      EXPECT_EQ(s.set.idx(), index) << c.what;
    }
    // A wrong count has already been reported above without ending the test; checking it again
    // keeps writes[1] within the vector.
    if (c.writes == 2 && seam.calls(Call::write) == 2) {
      // Record before slot, each where the find left them.
      std::vector<const record_test::CallRecord*> writes;
      for (const auto& r : seam.log) {
        if (r.call == Call::write) writes.push_back(&r);
      }
      EXPECT_EQ(writes[0]->fd, s.h->data_file) << c.what;
      EXPECT_EQ(writes[0]->place, s.h->record_pos) << c.what;
      EXPECT_EQ(writes[0]->count, 176u) << c.what;
      EXPECT_EQ(writes[1]->fd, s.h->index_file) << c.what;
      EXPECT_EQ(writes[1]->place, s.h->slot_pos) << c.what;
      uint8_t want = c.operation == RF_MARK ? 1 : 0;
      EXPECT_EQ(s.h->record[0], want) << c.what;
      EXPECT_EQ(s.h->slot[0], want) << c.what;
      std::string after = s.set.idx();
      // The mark is the slot's first byte. With a slot at 924, this compares from 925 on and the
      // check below compares 0 to 923, leaving just byte 924 free to differ.
      EXPECT_EQ(after.substr(s.h->slot_pos + 1), index.substr(s.h->slot_pos + 1))
          << c.what << ": nothing but the slot's mark changed after it";
      EXPECT_EQ(after.substr(0, s.h->slot_pos), index.substr(0, s.h->slot_pos)) << c.what;
    }
    if (c.result == 1) {
      EXPECT_EQ(s.h->record[68], 1) << c.what << ": record holds what was found";
    }
    // Comes last because a find replaces the record, slot and positions that the checks above read
    // from the handle.
    EXPECT_EQ(s.h.find(c.record), c.find_result) << c.what;
  }
}

TEST(RecordMarks, KindOneAndClosedHandlesAreRefusedUnread) {
  SetFolder set;
  Handle h(set.tree.dir(), 1);
  ASSERT_EQ(h.call(RF_CREATE), 0);
  FaultSeam seam;
  EXPECT_EQ(h.mark("ANY"), -1);
  EXPECT_EQ(h.mark("ANY", RF_UNMARK), -1);
  EXPECT_EQ(seam.calls(Call::read), 0);
  ASSERT_EQ(h.call(RF_CLOSE), 0);
  // Kind 0 but never opened, so the refusal cannot be due to the kind.
  Handle closed(set.tree.dir(), 0);
  EXPECT_EQ(closed.mark("ANY"), -1);
  EXPECT_EQ(closed.mark("ANY", RF_UNMARK), -1);
  EXPECT_EQ(seam.calls(Call::read), 0);
}

TEST(RecordMarks, ARecordWhosePlaceWasTakenCannotBeUnmarked) {
  SetFolder set;
  Handle h(set.tree.dir(), 0);
  ASSERT_EQ(h.call(RF_CREATE), 0);
  ASSERT_EQ(h.insert("FIRST"), 0);
  ASSERT_EQ(h.insert("SECOND"), 0);
  ASSERT_EQ(h.mark("FIRST"), 0);
  // Marking leaves the handle at FIRST's record; the place is saved before the insertion moves it.
  uint32_t place = h->record_pos;
  ASSERT_EQ(h.insert("THIRD"), 0);
  EXPECT_EQ(h->record_pos, place) << "THIRD took FIRST's place";
  EXPECT_EQ(h.mark("FIRST", RF_UNMARK), -1);
  EXPECT_EQ(h.find("FIRST"), -1);
  EXPECT_EQ(h.find("THIRD"), 0);
  // Three insertions leave a count of 2, since THIRD reused a record instead of adding one.
  EXPECT_EQ(word_at(set.idx(), 2), 2);
}

TEST(RecordMarks, FailedRecordWriteLeavesTheSlotUnmarked) {
  MarkSet s;
  std::string index = s.set.idx();
  FaultSeam seam;
  // Fails 100 writes from the first on, so that repeated attempts fail too. The record is written
  // before the slot, so the index must stay byte for byte the same.
  seam.fail(Call::write, 1, 100, EIO);
  EXPECT_EQ(s.h.mark("ALICE"), -1);
  EXPECT_EQ(s.set.idx(), index);
}

}  // namespace
