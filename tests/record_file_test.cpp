// The handle and the dispatcher: allocation, operation codes on closed and open handles,
// the paths a set's files are given, and the handle shapes the formats allow.
#include <gtest/gtest.h>

#include <cstring>

#include "recfile/record_file_internal.h"
#include "tests/support/record_fixture.h"

namespace {

using record_test::Handle;
using record_test::SetFolder;

TEST(RecordDispatch, UnknownCodesDoNothingAndReturnOne) {
  SetFolder set;
  Handle h(set.tree.dir(), 0);
  RecordFile before = *h.get();
  for (uint16_t code : {6, 8, 12, 100, 65535}) {
    EXPECT_EQ(h.call(code), 1) << code;
    EXPECT_EQ(memcmp(&before, h.get(), sizeof(before)), 0) << "handle touched by " << code;
  }
  EXPECT_FALSE(set.tree.exists("USER.CTL"));
  EXPECT_FALSE(set.tree.exists("USER.IDX"));
}

TEST(RecordDispatch, ClosedAndOpenHandles) {
  SetFolder set;
  Handle h(set.tree.dir(), 0);
  EXPECT_EQ(h.call(RF_CLOSE), 4);
  EXPECT_EQ(h.find("ABC"), -1);
  EXPECT_EQ(h->data_locked, 0);
  EXPECT_EQ(h.call(RF_OPEN), 1) << "no files yet";
  EXPECT_EQ(h.call(RF_CREATE), 0);
  EXPECT_EQ(h->is_open, 1);
  EXPECT_EQ(h.call(RF_OPEN), 3);
  EXPECT_EQ(h.call(RF_CREATE), 2);
  EXPECT_EQ(h.call(RF_CLOSE), 0);
  EXPECT_EQ(h->is_open, 0);
  EXPECT_EQ(h.call(RF_CLOSE), 4);
  EXPECT_EQ(h.call(RF_OPEN), 0);
}

TEST(RecordDispatch, AllocGivesZeroFieldsAndBuffers) {
  RecordFile* file = record_file_alloc();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->is_open, 0);
  EXPECT_EQ(file->record_size, 0);
  EXPECT_EQ(file->key[0], 0);
  EXPECT_NE(file->record, nullptr);
  EXPECT_NE(file->short_record, nullptr);
  EXPECT_NE(file->slot, nullptr);
  record_file_free(file);
  record_file_free(nullptr);
}

TEST(RecordPaths, ComposedWithOneBackslash) {
  const struct {
    const char* directory;
    const char* data;
    const char* index;
  } kCases[] = {
      {"C:\\GT", "C:\\GT\\USER.CTL", "C:\\GT\\USER.IDX"},
      {"C:\\GT\\", "C:\\GT\\USER.CTL", "C:\\GT\\USER.IDX"},
      {"", "USER.CTL", "USER.IDX"},
  };
  for (const auto& c : kCases) {
    RecordFile file = {};
    snprintf(file.directory, sizeof(file.directory), "%s", c.directory);
    snprintf(file.base_name, sizeof(file.base_name), "USER");
    recfile::SetPaths paths = {};
    ASSERT_TRUE(recfile::build_paths(&file, &paths));
    EXPECT_STREQ(paths.data, c.data);
    EXPECT_STREQ(paths.index, c.index);
  }
}

TEST(RecordPaths, TooLongOrUnterminatedFieldsAreRefused) {
  RecordFile file = {};
  memset(file.directory, 'D', RF_PATH_SIZE - 9);  // with backslash and USER.CTL: one too many
  snprintf(file.base_name, sizeof(file.base_name), "USER");
  recfile::SetPaths paths = {};
  EXPECT_FALSE(recfile::build_paths(&file, &paths));
  memset(file.directory, 'D', sizeof(file.directory));  // no terminator at all
  EXPECT_FALSE(recfile::build_paths(&file, &paths));

  SetFolder set;
  Handle h(set.tree.dir(), 0);
  memset(h->base_name, 'B', sizeof(h->base_name));
  EXPECT_EQ(h.call(RF_OPEN), 1);
  EXPECT_EQ(h.call(RF_CREATE), 2);
}

TEST(RecordPaths, HandleShapesOutsideTheRulesAreRefused) {
  const struct {
    int16_t record_size;
    uint16_t key_offset;
    uint16_t kind;
  } kCases[] = {{16, 1, 0}, {176, 5, 0}, {300, 1, 0}, {176, 5, 1}, {16, 1, 1}, {16, 5, 2}};
  SetFolder set;
  {
    Handle make(set.tree.dir(), 0);
    ASSERT_EQ(make.call(RF_CREATE), 0);
  }
  for (const auto& c : kCases) {
    Handle h(set.tree.dir(), 0);
    h->record_size = c.record_size;
    h->key_offset = c.key_offset;
    h->kind = c.kind;
    EXPECT_EQ(h.call(RF_OPEN), 1) << c.record_size << " " << c.key_offset << " " << c.kind;
  }
}

}  // namespace
