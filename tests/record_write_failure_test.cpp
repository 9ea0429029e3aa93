// A write that does not go says why: every operation that writes a record or a slot gives
// -1 with failure RF_FAILED_DISK_FULL when the disk is full, RF_FAILED_QUOTA when the quota
// is, and RF_FAILED_IO for any other error, and a write that goes at a later try says nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "recfile/record_file.h"
#include "tests/support/record_fixture.h"

namespace {

using record_test::Call;
using record_test::FaultSeam;
using record_test::Handle;
using record_test::SetFolder;

int16_t insert_new(Handle& h) {
  return h.insert("NEWCOMER");
}
int16_t mark_kept(Handle& h) {
  return h.mark("KEPT");
}
int16_t unmark_marked(Handle& h) {
  return h.mark("MARKED", RF_UNMARK);
}
int16_t update_kept(Handle& h) {
  if (h.find("KEPT") != 0) return -9;
  h->record[134] = 'Q';
  return record_file_update(h.get(), nullptr);
}
int16_t rename_kept(Handle& h) {
  snprintf(h->key, sizeof(h->key), "KEPT");
  return record_file_rename(h.get(), "RENAMED");
}

TEST(RecordWriteFailure, EveryWriteSaysWhyItDidNotGo) {
  const struct {
    const char* what;
    int16_t (*operation)(Handle& h);
  } kOperations[] = {
      {"insert", insert_new},  {"mark", mark_kept},     {"unmark", unmark_marked},
      {"update", update_kept}, {"rename", rename_kept},
  };
  const struct {
    int error;
    uint16_t failure;
  } kErrors[] = {{ENOSPC, RF_FAILED_DISK_FULL}, {EDQUOT, RF_FAILED_QUOTA}, {EIO, RF_FAILED_IO}};
  for (const auto& o : kOperations) {
    for (const auto& e : kErrors) {
      SCOPED_TRACE(std::string(o.what) + ": " + strerror(e.error));
      SetFolder set;
      ASSERT_TRUE(record_test::make_kept_and_marked(set));
      Handle h(set.tree.dir(), 0);
      ASSERT_EQ(h.call(RF_OPEN), 0);
      FaultSeam seam;
      seam.fail(Call::write, 1, 1000, e.error);
      EXPECT_EQ(o.operation(h), -1);
      EXPECT_EQ(h->failure, e.failure);
    }
    // A write that goes at its second try is no failure.
    SCOPED_TRACE(std::string(o.what) + ": a passing fault");
    SetFolder set;
    ASSERT_TRUE(record_test::make_kept_and_marked(set));
    Handle h(set.tree.dir(), 0);
    ASSERT_EQ(h.call(RF_OPEN), 0);
    FaultSeam seam;
    seam.fail(Call::write, 1, 1, EIO);
    EXPECT_EQ(o.operation(h), 0);
    EXPECT_EQ(h->failure, RF_FAILED_NONE);
  }
}

}  // namespace
