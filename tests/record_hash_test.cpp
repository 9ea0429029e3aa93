// Key hashing and the probe sequence: the hash values the host's files were written
// with, start slots and steps, and how a sequence advances and ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "recfile/record_fast_steps.h"
#include "recfile/record_file_internal.h"
#include "tests/support/record_fixture.h"

namespace {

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

// The hash as the format describes it, bit by bit with its two zero bytes, for every byte
// value in every position of keys of many lengths: the table-driven lookup must agree.
TEST(RecordHash, KeyHashAgreesWithTheAugmentedCrcBitByBit) {
  uint32_t state = 1;
  for (int n = 0; n < 5000; ++n) {
    unsigned char key[RF_KEY_SIZE] = {};
    int length = n % (RF_KEY_SIZE - 1);
    for (int i = 0; i < length; ++i) {
      state = state * 1103515245u + 12345u;
      key[i] = static_cast<unsigned char>(1 + (state >> 16) % 255);  // never the terminator
    }
    uint16_t accumulator = 0;
    for (int i = 0; i < length; ++i) {
      accumulator = recfile::crc16_step(accumulator, recfile::upper_ascii(key[i]));
    }
    accumulator = recfile::crc16_step(recfile::crc16_step(accumulator, 0), 0);
    ASSERT_EQ(recfile::key_hash(key, RF_KEY_SIZE), accumulator) << "key " << n;
    RecordFile file = {};  // the handle's key, uppercased as it is hashed
    memcpy(file.key, key, sizeof(key));
    ASSERT_EQ(recfile::key_hash(&file), accumulator) << "key " << n << " in a handle";
  }
}

// Keys of every length up to the whole field (no terminator at all there), of letters in
// either case, of bytes above 127, and of every byte value, with what follows the terminator
// in the field random: each room's hash must be the bit-by-bit value of the key cut at the
// room, and a handle's key is uppercased up to its terminator and left as it was after it.
TEST(RecordHash, KeyHashAgreesBitByBitForEveryLengthAndRoom) {
  const struct {
    const char* name;
    unsigned first;
    unsigned count;
  } kAlphabets[] = {
      {"capitals", 'A', 26}, {"small letters", 'a', 26}, {"above 127", 0x80, 128}, {"any", 1, 255}};
  uint32_t state = 7;
  auto next = [&state](unsigned count) {
    state = state * 1103515245u + 12345u;
    return (state >> 8) % count;
  };
  for (const auto& alphabet : kAlphabets) {
    for (int length = 0; length <= RF_KEY_SIZE; ++length) {
      for (int sample = 0; sample < 8; ++sample) {
        unsigned char key[RF_KEY_SIZE];
        for (int i = 0; i < RF_KEY_SIZE; ++i) key[i] = static_cast<unsigned char>(next(256));
        for (int i = 0; i < length; ++i) {
          key[i] = static_cast<unsigned char>(alphabet.first + next(alphabet.count));
        }
        if (length < RF_KEY_SIZE) key[length] = 0;
        unsigned char upper[RF_KEY_SIZE];
        memcpy(upper, key, sizeof(key));
        for (int i = 0; i < length; ++i) upper[i] = recfile::upper_ascii(key[i]);

        for (int room = 0; room <= RF_KEY_SIZE; ++room) {
          uint16_t expected = 0;
          for (int i = 0; i < std::min(length, room); ++i) {
            expected = recfile::crc16_step(expected, upper[i]);
          }
          expected = recfile::crc16_step(recfile::crc16_step(expected, 0), 0);
          ASSERT_EQ(recfile::key_hash(key, room), expected)
              << alphabet.name << ", length " << length << ", room " << room;
          if (room == RF_KEY_SIZE) {
            RecordFile file = {};
            memcpy(file.key, key, sizeof(key));
            ASSERT_EQ(recfile::key_hash(&file), expected)
                << alphabet.name << ", length " << length << " in a handle";
            ASSERT_EQ(memcmp(file.key, upper, sizeof(upper)), 0)
                << alphabet.name << ", length " << length << ": uppercased to the terminator only";
          }
        }
      }
    }
  }
}

// Every byte value in every place of the field, among capitals and small letters: the
// letters a to z, and only they, are uppercased, wherever a key's bytes are taken together.
TEST(RecordHash, EveryByteValueInEveryPlaceHashesAsItsUppercase) {
  for (int place = 0; place < RF_KEY_SIZE - 1; ++place) {
    for (unsigned value = 1; value < 256; ++value) {
      unsigned char key[RF_KEY_SIZE];
      for (int i = 0; i < RF_KEY_SIZE - 1; ++i) key[i] = i % 3 == 0 ? 'q' : 'Q';
      key[RF_KEY_SIZE - 1] = 0;
      key[place] = static_cast<unsigned char>(value);
      uint16_t expected = 0;
      for (int i = 0; i < RF_KEY_SIZE - 1; ++i) {
        expected = recfile::crc16_step(expected, recfile::upper_ascii(key[i]));
      }
      expected = recfile::crc16_step(recfile::crc16_step(expected, 0), 0);
      RecordFile file = {};
      memcpy(file.key, key, sizeof(key));
      ASSERT_EQ(recfile::key_hash(&file), expected) << "byte " << value << " at " << place;
      ASSERT_EQ(static_cast<unsigned char>(file.key[place]), recfile::upper_ascii(key[place]))
          << "byte " << value << " at " << place;
    }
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
    EXPECT_EQ(recfile::probe_step(c.hash, c.table_size), c.step)
        << c.hash << " in " << c.table_size;
    recfile::ProbeState probe = recfile::probe_start(c.hash, c.table_size);
    EXPECT_EQ(probe.table_size, c.table_size);
    EXPECT_EQ(probe.home, c.home);
    EXPECT_EQ(probe.current, c.home);
    EXPECT_EQ(probe.step, c.step);
  }
}

TEST(RecordProbe, SequenceOfAbcIn503Slots) {
  recfile::ProbeState probe = recfile::probe_start(0x3994, 503);
  const uint16_t kSlots[] = {153, 210, 267, 324, 381, 438, 495, 49, 106, 163};
  for (uint16_t slot : kSlots) {
    EXPECT_EQ(probe.current, slot);
    EXPECT_TRUE(recfile::probe_next(&probe));
  }
  EXPECT_EQ(recfile::slot_place(153), 924u);
  EXPECT_EQ(recfile::slot_place(210), 1266u);
}

TEST(RecordProbe, OneSlotTableEndsAtOnce) {
  recfile::ProbeState probe = recfile::probe_start(0x3994, 1);
  EXPECT_FALSE(recfile::probe_next(&probe));
  EXPECT_EQ(probe.current, 0);
}

// Each step is home + k * step modulo the table size, for every size from 1 up and the
// sizes a damaged index may give (up to 65,535 slots), whatever the hash.
TEST(RecordProbe, EachStepIsTheNextMultipleOfTheStepModuloTheSize) {
  for (uint32_t size : {1u, 2u, 3u, 7u, 256u, 257u, 503u, 1000u, 32117u, 65534u, 65535u}) {
    for (uint32_t hash = 0; hash <= 0xFFFF; hash += 251) {
      recfile::ProbeState probe =
          recfile::probe_start(static_cast<uint16_t>(hash), static_cast<uint16_t>(size));
      uint64_t expected = probe.home;
      for (int k = 1; k <= 600 && recfile::probe_next(&probe); ++k) {
        expected = (expected + probe.step) % size;
        ASSERT_EQ(probe.current, expected) << "size " << size << " hash " << hash << " step " << k;
      }
    }
  }
}

// The division-free remainder is exact for every 16-bit value and size. (n * reciprocal) >> 32
// never falls as n grows, so it is n / size for every n when it is so on both sides of each
// multiple of size: at k * size - 1 and at k * size.
TEST(RecordProbe, RemainderByReciprocalIsExactForEverySize) {
  for (uint32_t size = 1; size <= 0xFFFF; ++size) {
    const uint64_t reciprocal = recfile::size_reciprocal(static_cast<uint16_t>(size));
    for (uint32_t multiple = 0; multiple <= 0xFFFF + size; multiple += size) {
      for (uint32_t n : {multiple - 1, multiple, uint32_t{0xFFFF}}) {
        if (n > 0xFFFF) continue;  // 0 - 1, and a multiple past the 16 bits
        ASSERT_EQ(recfile::remainder_by(static_cast<uint16_t>(n), static_cast<uint16_t>(size),
                                        reciprocal),
                  n % size)
            << n << " mod " << size;
      }
    }
  }
}

// Home and step are hash mod size and its high byte mod size, for every hash in each growth
// size (reduced without a division) and for any other size a damaged index may give; so are
// they when the walk starts from the size's reciprocal.
TEST(RecordProbe, HomeAndStepAreTheRemaindersOfTheHash) {
  auto check = [](uint32_t hash, uint32_t size) {
    recfile::ProbeState probe =
        recfile::probe_start(static_cast<uint16_t>(hash), static_cast<uint16_t>(size));
    uint32_t step = (hash >> 8) % size;
    ASSERT_EQ(probe.home, hash % size) << hash << " in " << size;
    ASSERT_EQ(probe.current, hash % size) << hash << " in " << size;
    ASSERT_EQ(probe.step, step == 0 ? 1 : step) << hash << " in " << size;
    // The same walk from the size's reciprocal, as a mapped find starts it.
    const recfile::ProbeState by =
        recfile::probe_start_by(static_cast<uint16_t>(hash), static_cast<uint16_t>(size),
                                recfile::size_reciprocal(static_cast<uint16_t>(size)));
    ASSERT_EQ(by.table_size, probe.table_size) << hash << " in " << size;
    ASSERT_EQ(by.hash, probe.hash) << hash << " in " << size;
    ASSERT_EQ(by.home, probe.home) << hash << " in " << size;
    ASSERT_EQ(by.current, probe.current) << hash << " in " << size;
    ASSERT_EQ(by.step, probe.step) << hash << " in " << size;
  };
  for (uint16_t size : recfile::kTableSizes) {
    for (uint32_t hash = 0; hash <= 0xFFFF; ++hash) ASSERT_NO_FATAL_FAILURE(check(hash, size));
  }
  for (uint32_t size = 1; size <= 0xFFFF; ++size) {
    for (uint32_t hash : {0u, 1u, size - 1, size, size + 1, 0x7FFFu, 0xFF00u, 0xFFFFu}) {
      if (hash <= 0xFFFF) {
        ASSERT_NO_FATAL_FAILURE(check(hash, size));
      }
    }
  }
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
    recfile::ProbeState probe = recfile::probe_start(c.hash, c.table_size);
    std::set<uint16_t> seen;
    size_t visits = 0;
    do {
      seen.insert(probe.current);
      ++visits;
      ASSERT_LE(visits, c.table_size);
    } while (recfile::probe_next(&probe));
    EXPECT_EQ(visits, c.visits) << c.table_size;
    EXPECT_EQ(seen.size(), c.visits) << "no slot twice";
    EXPECT_EQ(probe.current, probe.home);
  }
}

TEST(RecordProbe, NoTableMeansNothingToVisit) {
  recfile::ProbeState probe = recfile::probe_start(0x3994, 0);
  EXPECT_FALSE(recfile::probe_next(&probe));
  EXPECT_EQ(probe.current, 0);
}

// The hash of a stored name, as check and reindex take it: uppercased as it is read, the
// bytes left as they are, and ended by the room when no terminator comes first.
TEST(RecordHash, StoredNamesHashWithoutChangingThem) {
  const struct {
    const char* name;
    int room;
    uint16_t hash;
  } kCases[] = {
      {"abc", 80, 0x3994},       {"ABC", 4, 0x3994},
      {"ABCD", 3, 0x3994},  // no terminator within the room: the room ends it
      {"123456789", 80, 0x31C3}, {"", 80, 0x0000},
  };
  for (const auto& c : kCases) {
    unsigned char stored[81] = {};
    memcpy(stored, c.name, strlen(c.name));
    unsigned char before[81];
    memcpy(before, stored, sizeof(stored));
    EXPECT_EQ(recfile::key_hash(stored, c.room), c.hash) << c.name << " in " << c.room;
    EXPECT_EQ(memcmp(stored, before, sizeof(stored)), 0) << "left as stored";
  }
}

TEST(RecordTableSizes, GrowthAndReindexChooseFromThePrimeSizes) {
  const struct {
    uint16_t size;
    uint16_t next;
  } kGrowth[] = {{0, 503},       {503, 2017}, {1000, 2017}, {16127, 32117},
                 {32116, 32117}, {32117, 0},  {65535, 0}};
  for (const auto& c : kGrowth) EXPECT_EQ(recfile::next_table_size(c.size), c.next) << c.size;

  const struct {
    uint32_t records;
    uint16_t size;
  } kFor[] = {{0, 503},       {377, 503},     {378, 2017},    {1512, 2017}, {1513, 4127},
              {24087, 32117}, {24088, 32117}, {32117, 32117}, {32118, 0}};
  for (const auto& c : kFor) EXPECT_EQ(recfile::table_size_for(c.records), c.size) << c.records;
  EXPECT_EQ(recfile::growth_threshold(503), 377);
  EXPECT_EQ(recfile::growth_threshold(32117), 24087);
}

// Every reader of the user record takes its fields from one table: in the record's order,
// none overlapping the next, all inside the 176 bytes, the library's own bytes where the
// library keeps them.
TEST(UserRecordFields, LieInOrderInsideTheRecord) {
  int end = 0;
  for (const recfile::UserField& field : recfile::kUserFields) {
    EXPECT_GE(field.offset, end) << field.name;
    end = field.offset + field.size;
    EXPECT_LE(end, recfile::kLongRecordSize) << field.name;
  }
  EXPECT_EQ(recfile::kUserMark.offset, recfile::kMarkOffset);
  EXPECT_EQ(recfile::kUserName.offset, recfile::kNameOffset);
  EXPECT_EQ(recfile::kUserMarkGuard.offset, recfile::kMarkGuardOffset);
  EXPECT_EQ(recfile::kUserNumber.offset, recfile::kNumberOffset);
  EXPECT_EQ(recfile::kUserHash.offset, recfile::kHashOffset);
  EXPECT_EQ(recfile::kUserPhone.offset + recfile::kUserPhone.size,
            recfile::kUserAccessLevel.offset);
}

}  // namespace
