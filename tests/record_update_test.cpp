// Changing a live record in place (record_file_update): what it writes, what it keeps, and
// what it refuses without writing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "recfile/record_file.h"
#include "tests/support/record_fixture.h"

namespace {

using record_test::Call;
using record_test::faults_of;
using record_test::FaultSeam;
using record_test::Handle;
using record_test::SetFolder;

// ALICE (live, with bytes of the host's own between its fields), BOB (marked) and CAROL.
struct UpdateSet {
  SetFolder set;
  Handle h{set.tree.dir(), 0};
  UpdateSet() {
    EXPECT_EQ(h.call(RF_CREATE), 0);
    memset(h->record, 0, 176);
    memcpy(h->record + 1, "Alice", 5);
    h->record[70] = 0x5A;   // in no field
    h->record[160] = 0xA5;  // past the hash
    snprintf(h->key, sizeof(h->key), "Alice");
    EXPECT_EQ(h.call(RF_INSERT), 0);
    EXPECT_EQ(h.insert("Bob"), 0);
    EXPECT_EQ(h.mark("BOB"), 0);
    EXPECT_EQ(h.insert("Carol", 0, RF_APPEND), 0);
  }
  // The record stored under the key, as a find reads it.
  std::string stored(const std::string& key) {
    EXPECT_GE(h.find(key), 0) << key;
    return std::string(reinterpret_cast<const char*>(h->record), 176);
  }
};

// The caller's record goes over the stored one whole, at its place, with the hash of its
// name; the index is not touched, and the set checks clean.
TEST(RecordUpdate, WritesTheRecordInItsPlace) {
  UpdateSet s;
  const std::string index = s.set.idx();
  std::string wanted = s.stored("ALICE");
  const uint32_t number = s.h.record_number();
  wanted[134] = 'C';     // access_level
  wanted[66] = '\x07';   // times_on 7
  wanted[160] = '\x11';  // a byte of the host's
  wanted[154] = 0;       // a hash that is not the name's: the library writes its own
  wanted[155] = 0;
  memcpy(s.h->record, wanted.data(), 176);
  snprintf(s.h->key, sizeof(s.h->key), "alice");
  FaultSeam seam;
  ASSERT_EQ(record_file_update(s.h.get(), nullptr), RF_OK);
  EXPECT_EQ(seam.calls(Call::write), 1) << "one write: the record";
  EXPECT_STREQ(s.h->key, "ALICE") << "uppercased, as every operation by name does";
  EXPECT_TRUE(s.set.idx() == index) << "the index is as it was";

  const std::string data = s.set.ctl();
  ASSERT_EQ(data.size(), 4u * 176);
  std::string expected = wanted;
  const uint16_t hash = record_test::hash_of("ALICE");
  expected[154] = static_cast<char>(hash & 0xFF);
  expected[155] = static_cast<char>(hash >> 8);
  EXPECT_TRUE(data.substr(176 * number, 176) == expected);
  EXPECT_EQ(s.stored("Alice"), expected);
  EXPECT_EQ(s.h.record_number(), number);
  EXPECT_EQ(faults_of(s.h.get()), std::vector<std::string>{});
}

// Only the bytes named changed are taken from the record given; the others stay as stored,
// with what another handle wrote since this one read the record.
TEST(RecordUpdate, OnlyTheBytesNamedChange) {
  UpdateSet s;
  std::string mine = s.stored("ALICE");  // read before the other's change
  Handle other(s.set.tree.dir(), 0);
  ASSERT_EQ(other.call(RF_OPEN), 0);
  ASSERT_EQ(other.find("ALICE"), 0);
  other->record[160] = 0x42;
  other->record[66] = 9;
  ASSERT_EQ(record_file_update(other.get(), nullptr), RF_OK);

  mine[134] = 'Z';
  mine[66] = 5;
  mine[160] = 0;  // not named: the other's byte stays
  unsigned char changed[176] = {};
  changed[134] = 1;
  changed[66] = changed[67] = 1;
  memcpy(s.h->record, mine.data(), 176);
  snprintf(s.h->key, sizeof(s.h->key), "ALICE");
  ASSERT_EQ(record_file_update(s.h.get(), changed), RF_OK);
  const std::string now = s.stored("ALICE");
  EXPECT_EQ(now[134], 'Z');
  EXPECT_EQ(now[66], 5);
  EXPECT_EQ(now[160], 0x42);
  EXPECT_EQ(now[70], 0x5A);
  EXPECT_TRUE(memcmp(s.h->record, now.data(), 176) == 0) << "record holds what was written";
  // A change that names the name's bytes must leave the key; one that keeps them may not.
  unsigned char name_too[176] = {};
  name_too[1] = 1;
  s.h->record[1] = 'B';
  EXPECT_EQ(record_file_update(s.h.get(), name_too), RF_BAD_NAME);
  s.h->record[1] = 'a';  // the same key in another case
  EXPECT_EQ(record_file_update(s.h.get(), name_too), RF_OK);
  EXPECT_EQ(s.stored("ALICE")[1], 'a');
}

// A record that is not live, or not there, or a record whose name is not the key, is
// refused with nothing written.
TEST(RecordUpdate, RefusesWithoutWriting) {
  const struct {
    const char* what;
    const char* key;
    const char* name;  // the name in the record given
    int16_t result;
  } kCases[] = {
      {"a marked record", "bob", "Bob", RF_MARKED},
      {"no record has the key", "DAVE", "DAVE", RF_NOT_DONE},
      {"a record with another name", "ALICE", "Alicia", RF_BAD_NAME},
      {"a record with the name of another", "ALICE", "Carol", RF_BAD_NAME},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    UpdateSet s;
    const std::string index = s.set.idx(), data = s.set.ctl();
    memset(s.h->record, 0, 176);
    memcpy(s.h->record + 1, c.name, strlen(c.name));
    s.h->record[134] = 'Z';
    snprintf(s.h->key, sizeof(s.h->key), "%s", c.key);
    FaultSeam seam;
    EXPECT_EQ(record_file_update(s.h.get(), nullptr), c.result);
    EXPECT_EQ(seam.calls(Call::write), 0);
    EXPECT_TRUE(s.set.idx() == index && s.set.ctl() == data);
  }
  UpdateSet s;
  s.h->kind = 1;
  EXPECT_EQ(record_file_update(s.h.get(), nullptr), RF_NOT_DONE) << "kind 1";
  s.h->kind = 0;
  ASSERT_EQ(s.h.call(RF_CLOSE), 0);
  EXPECT_EQ(record_file_update(s.h.get(), nullptr), RF_NOT_DONE) << "a closed handle";
  EXPECT_EQ(record_file_update(nullptr, nullptr), RF_NOT_DONE);
}

// A record written with a mark carries it into its slot, after the record, so that a find
// gives that mark and the next insertion takes the place, as after RF_MARK, even in a handle
// whose earlier scans had found no free place.
TEST(RecordUpdate, AMarkGoesIntoTheSlotToo) {
  UpdateSet s;
  ASSERT_EQ(s.h.insert("Dave"), 0) << "takes BOB's place: the handle knows of no other";
  ASSERT_EQ(s.h.insert("Erin"), 0);
  const uint32_t carol = [&] {
    s.h.find("CAROL");
    return s.h.record_number();
  }();
  std::string wanted = s.stored("CAROL");
  wanted[0] = 3;
  memcpy(s.h->record, wanted.data(), 176);
  snprintf(s.h->key, sizeof(s.h->key), "CAROL");
  FaultSeam seam;
  ASSERT_EQ(record_file_update(s.h.get(), nullptr), RF_OK);
  std::vector<record_test::CallRecord> writes;
  for (const auto& r : seam.log) {
    if (r.call == Call::write) writes.push_back(r);
  }
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].fd, s.h->data_file) << "the record first";
  EXPECT_EQ(writes[1].fd, s.h->index_file) << "then its slot";
  EXPECT_EQ(writes[1].place, s.h->slot_pos);
  EXPECT_EQ(s.h->slot[0], 3);
  EXPECT_EQ(s.h.find("carol"), 3);
  EXPECT_EQ(faults_of(s.h.get()), std::vector<std::string>{});
  ASSERT_EQ(s.h.insert("Frank"), 0);
  EXPECT_EQ(s.h.record_number(), carol) << "the new free place is taken";
}

// A set that is busy or may not be written, and a write that does not go, each say why.
TEST(RecordUpdate, SaysWhyItDidNotWrite) {
  const struct {
    const char* what;
    Call call;
    int error;
    uint16_t failure;
  } kCases[] = {
      {"the lock is held by another", Call::lock, EIO, RF_FAILED_BUSY},
      {"the disk is full", Call::write, ENOSPC, RF_FAILED_DISK_FULL},
      {"the quota is used up", Call::write, EDQUOT, RF_FAILED_QUOTA},
      {"the disk fails", Call::write, EIO, RF_FAILED_IO},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    UpdateSet s;
    s.h->locking = 1;
    const std::string index = s.set.idx(), data = s.set.ctl();
    std::string wanted = s.stored("ALICE");
    wanted[134] = 'Q';
    memcpy(s.h->record, wanted.data(), 176);
    snprintf(s.h->key, sizeof(s.h->key), "ALICE");
    FaultSeam seam;
    seam.fail(c.call, 1, 1000, c.error);
    EXPECT_EQ(record_file_update(s.h.get(), nullptr), RF_NOT_DONE);
    EXPECT_EQ(s.h->failure, c.failure);
    EXPECT_TRUE(s.set.idx() == index && s.set.ctl() == data);
  }
  SetFolder set;
  ASSERT_TRUE(record_test::make_kept_and_marked(set));
  Handle h(set.tree.dir(), 0);
  {
    FaultSeam seam;
    seam.fail(Call::open, 1, 1000, EROFS);
    ASSERT_EQ(h.call(RF_OPEN), 0);
  }
  ASSERT_TRUE(record_file_read_only(h.get()));
  ASSERT_EQ(h.find("KEPT"), 0);
  snprintf(h->key, sizeof(h->key), "KEPT");
  EXPECT_EQ(record_file_update(h.get(), nullptr), RF_NOT_DONE);
  EXPECT_EQ(h->failure, RF_FAILED_READ_ONLY);
}

}  // namespace
