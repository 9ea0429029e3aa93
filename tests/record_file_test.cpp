// The handle and the dispatcher: allocation, operation codes on closed and open handles,
// the paths a set's files are given, and the handle shapes the formats allow.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "recfile/record_check.h"
#include "recfile/record_file_internal.h"
#include "tests/support/record_fixture.h"

namespace {

using record_test::Handle;
using record_test::SetFolder;

void no_note(void*, const char*) {}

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

// record_file_setup gives a handle the set and its kind with the record size and key offset
// the formats tie to the kind; what would not fit, or a handle already open, it refuses and
// leaves the handle as it was.
TEST(RecordSetup, TheKindBringsItsRecordSizeAndKeyOffset) {
  const struct {
    uint16_t kind;
    bool locking;
    int16_t record_size;
    uint16_t key_offset;
  } kCases[] = {{0, false, 176, 1}, {1, true, 16, 5}};
  for (const auto& c : kCases) {
    RecordFile* file = record_file_alloc();
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(record_file_setup(file, c.kind, "C:\\GT\\", "USER", c.locking));
    EXPECT_EQ(file->kind, c.kind);
    EXPECT_EQ(file->record_size, c.record_size);
    EXPECT_EQ(file->key_offset, c.key_offset);
    EXPECT_EQ(file->locking, c.locking ? 1 : 0);
    EXPECT_STREQ(file->directory, "C:\\GT\\");
    EXPECT_STREQ(file->base_name, "USER");
    // The handle's own directory and base name, to change the kind alone.
    ASSERT_TRUE(record_file_setup(file, 1 - c.kind, file->directory, file->base_name, false));
    EXPECT_EQ(file->kind, 1 - c.kind);
    EXPECT_STREQ(file->directory, "C:\\GT\\");
    EXPECT_STREQ(file->base_name, "USER");
    record_file_free(file);
  }
}

TEST(RecordSetup, WhatWouldNotFitIsRefusedAndTheHandleKept) {
  const std::string longest_directory(RF_DIRECTORY_SIZE - 1, 'd');
  const std::string longest_base(RF_BASE_NAME_SIZE - 1, 'b');
  const struct {
    const char* what;
    uint16_t kind;
    std::string directory;
    std::string base;
    bool fits;
  } kCases[] = {
      {"the longest names", 1, longest_directory, longest_base, true},
      {"a kind the formats do not have", 2, "D", "B", false},
      {"a directory one too long", 1, longest_directory + "d", "B", false},
      {"a base name one too long", 1, "D", longest_base + "b", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    RecordFile* file = record_file_alloc();
    ASSERT_TRUE(record_file_setup(file, 0, "KEPT", "KEPT", false));
    EXPECT_EQ(record_file_setup(file, c.kind, c.directory.c_str(), c.base.c_str(), true), c.fits);
    if (!c.fits) {
      EXPECT_EQ(file->kind, 0);
      EXPECT_EQ(file->record_size, 176);
      EXPECT_EQ(file->locking, 0);
      EXPECT_STREQ(file->directory, "KEPT");
      EXPECT_STREQ(file->base_name, "KEPT");
    }
    record_file_free(file);
  }
  SetFolder set;
  Handle h(set.tree.dir(), 0);
  ASSERT_EQ(h.call(RF_CREATE), 0);
  EXPECT_FALSE(record_file_setup(h.get(), 1, h->directory, h->base_name, false))
      << "an open handle keeps the set it has open";
  EXPECT_EQ(h->kind, 0);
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

// The names in a folder, sorted.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (struct dirent* e = readdir(dir)) {
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// However the directory ends (a backslash, a slash, or nothing), every operation that names
// a file names it in the set's folder: growth, rebuild and reindex too, which put a new index
// in place. A set's directory given without a separator once had its new index made beside
// the folder and renamed over the index of a set in the folder above.
TEST(RecordPaths, EveryOperationKeepsToTheSetsFolder) {
  for (const char* end : {"", "\\", "/"}) {
    SCOPED_TRACE(std::string("directory ending in \"") + end + "\"");
    SetFolder set;
    const std::string decoy = std::string(1000, 'd');  // a set's index in the folder above
    set.tree.write("USER.IDX", decoy);
    set.tree.make_dir("set");
    Handle h("", 0);
    snprintf(h->directory, sizeof(h->directory), "%s", (set.tree.path("set") + end).c_str());
    ASSERT_EQ(h.call(RF_CREATE), 0);
    for (int n = 0; n < 400; ++n) ASSERT_EQ(h.insert("USER " + std::to_string(n)), 0) << n;
    EXPECT_EQ(h.call(RF_REBUILD), 0);
    EXPECT_EQ(h->failure, RF_FAILED_NONE) << "the rebuilt index was not put in place";
    RecordFileReindex outcome;
    EXPECT_EQ(record_file_reindex(h.get(), ReindexTail::keep, no_note, nullptr, nullptr, &outcome),
              WholeSetResult::done);
    EXPECT_EQ(h.insert("AFTER"), 0);
    EXPECT_EQ(h.find("USER 399"), 0);
    EXPECT_EQ(h.call(RF_CLOSE), 0);

    EXPECT_EQ(names_in(set.tree.dir()), (std::vector<std::string>{"USER.IDX", "set"}));
    EXPECT_TRUE(set.tree.read("USER.IDX") == decoy) << "the index in the folder above was replaced";
    EXPECT_EQ(names_in(set.tree.path("set")),
              (std::vector<std::string>{"USER.BAK", "USER.CTL", "USER.IDX"}));
    EXPECT_EQ(set.tree.read("set/USER.IDX").size(), 6u * (2017 + 1)) << "grown once";
    Handle look(set.tree.path("set"), 0);
    ASSERT_EQ(look.call(RF_OPEN), 0);
    EXPECT_EQ(look.find("AFTER"), 0);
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
