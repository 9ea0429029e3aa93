// Key hashing and the probe sequence: the hash values the host's files were written
// with, start slots and steps, and how a sequence advances and ends.
#include <gtest/gtest.h>

#include <set>

#include "recfile/record_file_internal.h"
#include "tests/support/record_fixture.h"

namespace {

using recfile::probe;

TEST(RecordHash, CrcStepsOfTheKeyAbc) {
  const struct {
    unsigned char byte;
    uint16_t after;
  } kSteps[] = {{0x41, 0x0041}, {0x42, 0x4142}, {0x43, 0x1AA6}, {0x00, 0x157B}, {0x00, 0x3994}};
  uint16_t accumulator = 0;
  for (const auto& step : kSteps) {
    accumulator = recfile::crc16_step(accumulator, step.byte);
    EXPECT_EQ(accumulator, step.after) << "after byte " << int{step.byte};
  }
}

TEST(RecordHash, KeyHashes) {
  const struct {
    const char* key;
    uint16_t hash;
    const char* uppercased;
  } kCases[] = {
      {"ABC", 0x3994, "ABC"}, {"abc", 0x3994, "ABC"},
      {"aBc", 0x3994, "ABC"}, {"123456789", 0x31C3, "123456789"},
      {"", 0x0000, ""},
  };
  for (const auto& c : kCases) {
    RecordFile file = {};
    snprintf(file.key, sizeof(file.key), "%s", c.key);
    uint16_t hash = recfile::key_hash(&file);
    EXPECT_EQ(hash, c.hash) << c.key;
    EXPECT_STREQ(file.key, c.uppercased) << "uppercased in place";
    RecordFile upper = {};
    snprintf(upper.key, sizeof(upper.key), "%s", c.uppercased);
    EXPECT_EQ(recfile::key_hash(&upper), hash) << c.key;
  }
}

TEST(RecordHash, BytesAbove127PassUnchangedIntoTheHash) {
  RecordFile file = {};
  const char key[] = "\xe9t\xc9";  // only the ASCII letter changes
  memcpy(file.key, key, sizeof(key));
  uint16_t hash = recfile::key_hash(&file);
  EXPECT_STREQ(file.key, "\xe9T\xc9");
  uint16_t expected = 0;
  for (int b : {0xE9, int{'T'}, 0xC9, 0, 0}) {
    expected = recfile::crc16_step(expected, static_cast<unsigned char>(b));
  }
  EXPECT_EQ(hash, expected);
  EXPECT_NE(hash, record_test::hash_of("\xc9T\xc9")) << "no case folding above 127";
}

TEST(RecordProbe, StartAndStep) {
  const struct {
    uint16_t hash;
    uint16_t table_size;
    uint16_t home;
    uint16_t step;
  } kCases[] = {
      {0x3994, 503, 153, 57},          // ABC
      {0x3994, 2017, 621, 57},         // ABC after the first growth
      {0x0000, 503, 0, 1},             // the empty key
      {0x00FF, 503, 255, 1},           // high byte 0
      {0xFB10, 251, 0xFB10 % 251, 1},  // high byte 251, a multiple of the size
      {0x3994, 1, 0, 1},               // a table of one slot
      {0xFFFF, 32117, 0xFFFF % 32117, 255},
  };
  for (const auto& c : kCases) {
    probe.table_size = c.table_size;
    probe.hash = c.hash;
    EXPECT_EQ(recfile::probe_start(), c.step) << c.hash << " in " << c.table_size;
    EXPECT_EQ(probe.home, c.home);
    EXPECT_EQ(probe.current, c.home);
    EXPECT_EQ(probe.step, c.step);
    EXPECT_EQ(probe.more, 1);
  }
}

TEST(RecordProbe, SequenceOfAbcIn503Slots) {
  probe.table_size = 503;
  probe.hash = 0x3994;
  recfile::probe_start();
  const uint16_t kSlots[] = {153, 210, 267, 324, 381, 438, 495, 49, 106, 163};
  for (uint16_t slot : kSlots) {
    EXPECT_EQ(probe.current, slot);
    EXPECT_EQ(recfile::probe_next(), 1);
  }
  EXPECT_EQ(recfile::slot_place(153), 924u);
  EXPECT_EQ(recfile::slot_place(210), 1266u);
}

TEST(RecordProbe, OneSlotTableEndsAtOnce) {
  probe.table_size = 1;
  probe.hash = 0x3994;
  recfile::probe_start();
  EXPECT_EQ(recfile::probe_next(), 0);
  EXPECT_EQ(probe.current, 0);
}

// On a prime size every sequence meets each slot once and then reports its end; on
// another size it comes back early and ends all the same.
TEST(RecordProbe, SequenceEndsAfterVisitingEachSlotOnce) {
  const struct {
    uint16_t table_size;
    uint16_t hash;
    size_t visits;
  } kCases[] = {
      {503, 0x3994, 503},     {2017, 0x1234, 2017},
      {503, 0x0000, 503},     {1000, 0x3200, 20},  // step 50 in 1000 slots: back after 20
      {32117, 0xFFFF, 32117},
  };
  for (const auto& c : kCases) {
    probe.table_size = c.table_size;
    probe.hash = c.hash;
    recfile::probe_start();
    std::set<uint16_t> seen;
    size_t visits = 0;
    do {
      seen.insert(probe.current);
      ++visits;
      ASSERT_LE(visits, c.table_size);
    } while (recfile::probe_next() == 1);
    EXPECT_EQ(visits, c.visits) << c.table_size;
    EXPECT_EQ(seen.size(), c.visits) << "no slot twice";
    EXPECT_EQ(probe.current, probe.home);
  }
}

TEST(RecordProbe, NoTableMeansNothingToVisit) {
  probe.table_size = 0;
  probe.hash = 0x3994;
  recfile::probe_start();
  EXPECT_EQ(probe.more, 0);
  EXPECT_EQ(recfile::probe_next(), 0);
}

}  // namespace
