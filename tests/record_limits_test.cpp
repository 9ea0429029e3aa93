// Writes the system refuses: a full disk, a used-up quota, a file at its size limit, an I/O
// error that will not pass, and record numbers that run out. Each fails the operation at
// once (no retries for what a retry cannot mend), says why, and leaves the files as they were.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/sys_seam.h"
#include "recfile/record_file_internal.h"
#include "tests/support/record_fixture.h"

namespace {

using record_test::Call;
using record_test::FaultSeam;
using record_test::Handle;
using record_test::SetFolder;

struct Refusal {
  const char* name;
  int error;
  uint16_t failure;
  int attempts;  // tries of one transfer before it gives up
};

const Refusal kRefusals[] = {
    {"disk full", ENOSPC, RF_FAILED_DISK_FULL, 1},
    {"quota used up", EDQUOT, RF_FAILED_QUOTA, 1},
    {"file size limit", EFBIG, RF_FAILED_FILE_LIMIT, 1},
    {"I/O error", EIO, RF_FAILED_IO, 21},  // may pass: retried as ever
};

// The insertions' writes in order, by transfers: the free place's slot (when one is taken),
// the record, the new slot, the header.
enum class Place { appended, free_place, candidate };

struct LimitSet {
  SetFolder set;
  Handle h{set.tree.dir(), 0};
  std::string key;
  int writes = 0;  // of the insertion, in a clean run
};

// A set of 20 callers, with CALLER 7 marked where the place is to be reused.
void make(LimitSet* s, Place place) {
  ASSERT_EQ(s->h.call(RF_CREATE), 0);
  for (int n = 1; n <= 20; ++n) ASSERT_EQ(s->h.insert("CALLER " + std::to_string(n)), 0);
  if (place != Place::appended) {
    ASSERT_EQ(s->h.mark("CALLER 7"), 0);
  }
  // A candidate: the marked record of the same key gives its slot and place.
  s->key = place == Place::candidate ? "CALLER 7" : "SOMEONE NEW";
  s->writes = place == Place::free_place ? 4 : 3;
}

TEST(RecordLimits, AnInsertionWhoseWriteIsRefusedLeavesTheFilesAsTheyWere) {
  const struct {
    const char* name;
    Place place;
  } kPlaces[] = {{"appended", Place::appended},
                 {"a free place", Place::free_place},
                 {"a candidate's place", Place::candidate}};
  for (const Refusal& refusal : kRefusals) {
    for (const auto& place : kPlaces) {
      for (bool torn : {false, true}) {
        LimitSet clean;
        make(&clean, place.place);
        for (int write = 1; write <= clean.writes; ++write) {
          SCOPED_TRACE(std::string(refusal.name) + ", " + place.name + ", write " +
                       std::to_string(write) + (torn ? " torn" : ""));
          LimitSet s;
          make(&s, place.place);
          const std::string index = s.set.idx();
          const std::string data = s.set.ctl();
          {
            FaultSeam seam;
            if (torn) seam.shorten(Call::write, write, 1, 3);  // part goes, then the refusal
            seam.fail(Call::write, torn ? write + 1 : write, refusal.attempts, refusal.error);
            EXPECT_EQ(s.h.insert(s.key), -1);
            EXPECT_EQ(s.h->failure, refusal.failure);
            EXPECT_EQ(seam.pauses(), refusal.attempts - 1) << "retried only what may pass";
          }
          EXPECT_TRUE(s.set.ctl() == data) << "no record left behind";
          EXPECT_TRUE(s.set.idx() == index);
          // Nothing of the failed insertion is found, and the next one goes where it would.
          EXPECT_EQ(s.h.find(s.key), place.place == Place::candidate ? 1 : -1);
          EXPECT_EQ(s.h.insert(s.key), 0);
          EXPECT_EQ(s.h.record_number(), place.place == Place::appended ? 21u : 7u);
        }
      }
    }
  }
}

// The same with the slot and header put into the index's mapping: a refused record leaves
// no slot or count behind it. The record goes by transfer where the data file is not mapped
// for stores (here: a data file that will not map), as an appended one always does.
int refuse_data_writes_fd = -1;
int64_t refusing_write(int fd, const void* buffer, uint32_t count, int64_t place) {
  if (fd == refuse_data_writes_fd) {
    sys_set_last_error(ENOSPC);
    return -1;
  }
  return sys_calls_real().write_at(fd, buffer, count, place);
}
unsigned char* index_map_only(int fd, int64_t length, bool writable) {
  if (fd == refuse_data_writes_fd) return nullptr;
  return sys_calls_real().map_shared(fd, length, writable);
}

TEST(RecordLimits, ARefusedRecordLeavesNoStoreBehind) {
  for (Place place : {Place::free_place, Place::appended}) {
    SCOPED_TRACE(place == Place::free_place ? "a free place" : "appended");
    LimitSet s;
    make(&s, place);
    ASSERT_NE(s.h->state->store_map, nullptr) << "the index mapped for stores";
    recfile::forget_data_map(s.h.get());
    const std::string index = s.set.idx();
    const std::string data = s.set.ctl();
    SysCalls calls = {};
    calls.map_shared = index_map_only;
    calls.write_at = refusing_write;
    refuse_data_writes_fd = s.h->data_file;
    const SysCalls* previous = sys_calls_install(&calls);
    EXPECT_EQ(s.h.insert("SOMEONE NEW"), -1);
    EXPECT_EQ(s.h->failure, RF_FAILED_DISK_FULL);
    sys_calls_install(previous);
    refuse_data_writes_fd = -1;
    EXPECT_TRUE(s.set.idx() == index) << "no slot, count or free place's slot left changed";
    EXPECT_TRUE(s.set.ctl() == data);
    EXPECT_EQ(s.h.insert("SOMEONE NEW"), 0);
    EXPECT_EQ(s.h.record_number(), place == Place::free_place ? 7u : 21u) << "as if never tried";
  }
}

// Record numbers are 16 bits: a data file of 65,536 records (record 0 and 65,535 more) has
// no number left for an appended one. A free place still takes a new record.
TEST(RecordLimits, NoRecordNumberLeft) {
  for (bool free_place : {false, true}) {
    SCOPED_TRACE(free_place ? "a free place" : "none free");
    LimitSet s;
    make(&s, free_place ? Place::free_place : Place::appended);
    std::filesystem::resize_file(s.set.tree.path("USER.CTL"), 176u * 65536);
    const std::string index = s.set.idx();
    const std::string data = s.set.ctl();
    EXPECT_EQ(s.h.insert("ONE TOO MANY", 0, RF_APPEND), -1);
    EXPECT_EQ(s.h->failure, RF_FAILED_NO_RECORD_NUMBER);
    EXPECT_EQ(s.h.insert("ONE TOO MANY"), free_place ? 0 : -1);
    if (free_place) {
      EXPECT_EQ(s.h.record_number(), 7u);
    } else {
      EXPECT_EQ(s.h->failure, RF_FAILED_NO_RECORD_NUMBER);
      EXPECT_TRUE(s.set.idx() == index);
      EXPECT_TRUE(s.set.ctl() == data);
    }
  }
}

// A mark whose record or slot write is refused: -1 with the reason, and the record and its
// slot still agree.
TEST(RecordLimits, AMarkWhoseWriteIsRefusedLeavesBothFilesAsTheyWere) {
  for (const Refusal& refusal : kRefusals) {
    for (int write = 1; write <= 2; ++write) {
      SCOPED_TRACE(std::string(refusal.name) + (write == 1 ? ", the record" : ", the slot"));
      LimitSet s;
      make(&s, Place::appended);
      const std::string index = s.set.idx();
      const std::string data = s.set.ctl();
      {
        FaultSeam seam;
        seam.fail(Call::write, write, refusal.attempts, refusal.error);
        EXPECT_EQ(s.h.mark("CALLER 3"), -1);
        EXPECT_EQ(s.h->failure, refusal.failure);
        EXPECT_EQ(seam.pauses(), refusal.attempts - 1);
      }
      EXPECT_TRUE(s.set.ctl() == data);
      EXPECT_TRUE(s.set.idx() == index);
      EXPECT_EQ(s.h.find("CALLER 3"), 0) << "still live";
    }
  }
}

// A set that cannot be written whole is not made: no file is left to keep a later create
// out.
TEST(RecordLimits, ACreateOnAFullDiskLeavesNoFiles) {
  for (int write = 1; write <= 2; ++write) {
    SCOPED_TRACE(write == 1 ? "the index" : "record 0");
    SetFolder set;
    Handle h(set.tree.dir(), 0);
    {
      FaultSeam seam;
      seam.fail(Call::write, write, 1, ENOSPC);
      EXPECT_EQ(h.call(RF_CREATE), RF_NOT_CREATED);
      EXPECT_EQ(h->failure, RF_FAILED_DISK_FULL);
      EXPECT_EQ(seam.pauses(), 0);
    }
    EXPECT_EQ(h->is_open, 0);
    EXPECT_FALSE(set.tree.exists("USER.IDX"));
    EXPECT_FALSE(set.tree.exists("USER.CTL"));
    EXPECT_EQ(h.call(RF_CREATE), 0) << "the disk has room again";
  }
}

}  // namespace
