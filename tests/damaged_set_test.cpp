// Damaged record file sets, in the ways real disks and crashes damage them: files cut at
// every kind of boundary, an index of zeros, a header with a huge count, slots naming
// records past the end, a table with no empty slot left, one flipped byte anywhere in the
// index. For each: nothing crashes or hangs, every record whose probe path the damage
// left alone is still found, a find never hands back a record of another key, `recfile
// check` reports the damage, and `recfile reindex` repairs the set so that check passes,
// every record the data file still holds whole is found, and the set takes new records.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "recfile/record_file.h"
#include "tests/support/record_fixture.h"

namespace {

using record_test::Handle;
using record_test::hash_of;
using record_test::home_of;
using record_test::run_tool;
using record_test::SetFolder;
using record_test::step_of;
using record_test::ToolRun;
using record_test::word_at;

constexpr int kUsers = 40;

std::string user(int n) {
  return "USER " + std::to_string(n);
}

// What a find of each key gave on the valid set.
struct Stored {
  std::string key;
  int16_t result;
};

// The valid set: 40 users, three of them marked, and the place of one of those given to a
// newer record, so that marked and reused slots are among what gets damaged. Made once.
struct ValidSet {
  std::string index, data;
  std::vector<Stored> stored;

  ValidSet() {
    SetFolder set;
    Handle h(set.tree.dir(), 0);
    EXPECT_EQ(h.call(RF_CREATE), 0);
    for (int n = 1; n <= kUsers; ++n) EXPECT_EQ(h.insert(user(n)), 0) << n;
    EXPECT_EQ(h.mark(user(7)), 0);
    EXPECT_EQ(h.mark(user(21)), 0);
    EXPECT_EQ(h.mark(user(39)), 0);
    EXPECT_EQ(h.insert("NEWER"), 0);  // takes a marked place
    EXPECT_EQ(h.call(RF_CLOSE), 0);
    index = set.idx();
    data = set.ctl();
    for (int n = 1; n <= kUsers; ++n) stored.push_back({user(n), 0});
    stored.push_back({"NEWER", 0});
    Handle look(set.tree.dir(), 0);
    EXPECT_EQ(look.call(RF_OPEN), 0);
    for (Stored& s : stored) s.result = look.find(s.key);
    ToolRun check = run_tool({set.tree.dir(), "USER", "check"});
    EXPECT_EQ(check.status, 0) << "the valid set does not pass check:\n" << check.out;
  }
};

const ValidSet& valid_set() {
  static const ValidSet set;
  return set;
}

// The table slots on a key's probe sequence, from its home up to the slot that names the
// record it was found at (table_size slots at most).
std::vector<uint32_t> probe_path(const std::string& index, const std::string& data,
                                 const std::string& key) {
  uint16_t size = static_cast<uint16_t>(index.size() / 6 - 1);
  uint16_t hash = hash_of(key);
  uint32_t at = home_of(hash, size), step = step_of(hash, size);
  std::vector<uint32_t> path;
  for (uint32_t n = 0; n < size; ++n, at = (at + step) % size) {
    path.push_back(at);
    size_t slot = 6 * (at + 1);
    uint16_t record_no = word_at(index, slot + 4);
    if (record_no == 0) break;
    size_t place = static_cast<size_t>(record_no) * recfile::kLongRecordSize;
    if (word_at(index, slot + 2) == hash && place + recfile::kLongRecordSize <= data.size() &&
        strcmp(data.c_str() + place + 1, key.c_str()) == 0) {  // its own slot
      break;
    }
  }
  return path;
}

struct Damage {
  std::string what;
  std::function<void(std::string* index, std::string* data)> apply;
  bool data_torn = false;  // the data file no longer ends at a whole record after record 0
};

// Byte ranges of the index that a damage changed (the index keeps its length).
std::set<uint32_t> changed_slots(const std::string& before, const std::string& after) {
  std::set<uint32_t> slots;
  for (size_t i = 6; i < before.size() && i < after.size(); ++i) {
    if (before[i] != after[i]) slots.insert(static_cast<uint32_t>(i / 6 - 1));
  }
  return slots;
}

std::string key_of_record(const std::string& record) {
  return std::string(record.c_str() + 1);
}

// Runs every check on one damaged set.
void try_damage(const Damage& d) {
  SCOPED_TRACE(d.what);
  const ValidSet& valid = valid_set();
  std::string index = valid.index, data = valid.data;
  d.apply(&index, &data);
  SetFolder set;
  set.write_set(index, data);
  alarm(60);  // a hang ends the test program instead of the suite's patience

  // Untouched records: the index kept its geometry and no slot on their path changed, and
  // the data file still holds their record whole.
  bool same_geometry = index.size() == valid.index.size();
  std::set<uint32_t> changed =
      same_geometry ? changed_slots(valid.index, index) : std::set<uint32_t>{};
  {
    Handle h(set.tree.dir(), 0);
    int16_t opened = h.call(RF_OPEN);
    ASSERT_TRUE(opened == 0 || opened == 1);
    for (const Stored& s : valid.stored) {
      int16_t r = h.find(s.key);
      if (r >= 0) {  // whatever is found is the record of this key, never a stale one
        EXPECT_EQ(std::string(reinterpret_cast<char*>(h->record) + 1), s.key);
      }
      if (!same_geometry || s.result < 0) continue;
      bool untouched = true;
      for (uint32_t slot : probe_path(valid.index, valid.data, s.key)) {
        untouched = untouched && changed.count(slot) == 0;
      }
      // Its record must also still be there whole and unchanged.
      std::vector<uint32_t> path = probe_path(valid.index, valid.data, s.key);
      size_t place = static_cast<size_t>(word_at(valid.index, 6 * (path.back() + 1) + 4)) *
                     recfile::kLongRecordSize;
      untouched = untouched && place + recfile::kLongRecordSize <= data.size() &&
                  data.compare(place, recfile::kLongRecordSize, valid.data, place,
                               recfile::kLongRecordSize) == 0;
      if (untouched) {
        EXPECT_EQ(r, s.result) << s.key << " was untouched by the damage";
      }
    }
    EXPECT_EQ(h.find("NOBODY AT ALL"), -1);
  }

  ToolRun check = run_tool({set.tree.dir(), "USER", "check"});
  EXPECT_EQ(check.status, 1) << "check did not report the damage:\n" << check.out;
  ToolRun reindex = run_tool({set.tree.dir(), "USER", "reindex"});
  EXPECT_EQ(reindex.status, 0) << reindex.out << reindex.err;
  ToolRun again = run_tool({set.tree.dir(), "USER", "check"});
  if (d.data_torn) {
    // reindex writes the index only: what it cannot mend is the data file's own damage,
    // and check goes on saying so, about the data file alone, naming the repair of a torn
    // record after whole ones.
    EXPECT_EQ(again.status, 1) << again.out;
    const size_t r = recfile::kLongRecordSize;
    const bool trimmable = data.size() > r && data.size() % r != 0;
    const std::string repair = "repair: recfile " + set.tree.dir() + " USER reindex --trim";
    bool named = false;
    std::string out = again.out;
    for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
      std::string line = out.substr(at, end - at);
      if (line.rfind("check: ", 0) == 0) continue;
      if (line == repair) {
        named = true;
        continue;
      }
      EXPECT_EQ(line.rfind("data file: ", 0), 0u) << "after reindex: " << line;
    }
    EXPECT_EQ(named, trimmable) << again.out;
    if (trimmable) {
      ToolRun trim = run_tool({set.tree.dir(), "USER", "reindex", "--trim"});
      EXPECT_EQ(trim.status, 0) << trim.err;
      EXPECT_EQ(trim.out.rfind("reindex: cut " + std::to_string(data.size() % r) + " bytes", 0), 0u)
          << trim.out;
      EXPECT_EQ(set.ctl().size(), data.size() / r * r);
      ToolRun clean = run_tool({set.tree.dir(), "USER", "check"});
      EXPECT_EQ(clean.status, 0) << "check after reindex --trim:\n" << clean.out;
    }
  } else {
    EXPECT_EQ(again.status, 0) << "check after reindex:\n" << again.out;
  }

  // Every record the data file still holds whole is found, with its mark.
  Handle h(set.tree.dir(), 0);
  ASSERT_EQ(h.call(RF_OPEN), 0);
  std::string now = set.ctl();
  for (size_t place = recfile::kLongRecordSize; place + recfile::kLongRecordSize <= now.size();
       place += recfile::kLongRecordSize) {
    std::string record = now.substr(place, recfile::kLongRecordSize);
    std::string key = key_of_record(record);
    int16_t r = h.find(key);
    EXPECT_EQ(r, static_cast<unsigned char>(record[0])) << key << " after reindex";
    if (r >= 0) {
      EXPECT_EQ(h.record_number() * recfile::kLongRecordSize, place) << key;
    }
  }
  EXPECT_EQ(h.insert("AFTER THE REPAIR"), 0);
  EXPECT_EQ(h.find("AFTER THE REPAIR"), 0);
  alarm(0);
}

void put_word(std::string* bytes, size_t offset, uint16_t value) {
  (*bytes)[offset] = static_cast<char>(value & 0xFF);
  (*bytes)[offset + 1] = static_cast<char>(value >> 8);
}

// Slots of the valid index that name a record, in table order.
std::vector<uint32_t> occupied_slots(const std::string& index) {
  std::vector<uint32_t> slots;
  for (uint32_t i = 0; 6 * (i + 2) <= index.size(); ++i) {
    if (word_at(index, 6 * (i + 1) + 4) != 0) slots.push_back(i);
  }
  return slots;
}

void try_all(const std::vector<Damage>& damages) {
  for (const Damage& d : damages) try_damage(d);
  std::printf("[ damaged  ] %zu damaged sets tried\n", damages.size());
}

TEST(DamagedSet, IndexCutAtEveryBoundary) {
  const size_t full = valid_set().index.size();
  const struct {
    const char* what;
    size_t length;
  } kCuts[] = {
      {"index of no bytes", 0},
      {"inside the header", 3},
      {"header alone", 6},
      {"header and part of a slot", 9},
      {"one table slot", 12},
      {"at a slot boundary mid-table", 6 * 200},
      {"inside a slot mid-table", 6 * 300 + 4},
      {"one byte short", full - 1},
      {"one slot short", full - 6},
  };
  std::vector<Damage> damages;
  for (const auto& c : kCuts) {
    size_t length = c.length;
    damages.push_back(
        {c.what, [length](std::string* index, std::string*) { index->resize(length); }});
  }
  try_all(damages);
}

TEST(DamagedSet, DataCutAtEveryBoundary) {
  const size_t full = valid_set().data.size();
  const size_t r = recfile::kLongRecordSize;
  const struct {
    const char* what;
    size_t length;
  } kCuts[] = {
      {"data file of no bytes", 0},
      {"inside record 0", r / 2},
      {"record 0 alone", r},
      {"at a record boundary", 25 * r},
      {"inside a record", 25 * r + 100},
      {"the last record cut short", full - 1},
      {"the last record gone", full - r},
  };
  std::vector<Damage> damages;
  for (const auto& c : kCuts) {
    size_t length = c.length;
    damages.push_back({c.what, [length](std::string*, std::string* data) { data->resize(length); },
                       length < r || length % r != 0});
  }
  try_all(damages);
}

TEST(DamagedSet, WholeIndexDamage) {
  std::vector<Damage> damages = {
      {"index of zeros",
       [](std::string* index, std::string*) { *index = std::string(index->size(), '\0'); }},
      {"header count 65535", [](std::string* index, std::string*) { put_word(index, 2, 0xFFFF); }},
      {"header count 0", [](std::string* index, std::string*) { put_word(index, 2, 0); }},
      {"record numbers past the end",
       [](std::string* index, std::string*) {
         std::vector<uint32_t> slots = occupied_slots(*index);
         put_word(index, 6 * (slots[3] + 1) + 4, 9000);
         put_word(index, 6 * (slots[10] + 1) + 4, 0xFFFF);
         put_word(index, 6 * (slots[17] + 1) + 4, kUsers + 2);  // just past the last record
       }},
      {"every slot occupied",
       [](std::string* index, std::string*) {
         for (size_t at = 6; at + 6 <= index->size(); at += 6) {
           if (word_at(*index, at + 4) == 0) {
             put_word(index, at + 2, static_cast<uint16_t>(0xA000 + at));  // no key's hash
             put_word(index, at + 4, 1);
           }
         }
       }},
  };
  try_all(damages);
}

TEST(DamagedSet, FullTableRefusesAnInsertion) {
  // With no empty slot left and no marked place to take, an insertion finds no slot for
  // its entry: it must refuse and write nothing rather than overwrite a slot in use. The
  // valid set's marked records are made live first, so that none is a candidate.
  std::string index = valid_set().index, data = valid_set().data;
  for (size_t at = 6; at + 6 <= index.size(); at += 6) {
    uint16_t record_no = word_at(index, at + 4);
    if (record_no == 0) {
      put_word(&index, at + 2, static_cast<uint16_t>(0xA000 + at));  // no key's hash
      put_word(&index, at + 4, 1);
    } else if (index[at + 1] == 0) {
      index[at] = 0;
      data[static_cast<size_t>(record_no) * recfile::kLongRecordSize] = 0;
    }
  }
  SetFolder set;
  set.write_set(index, data);
  Handle h(set.tree.dir(), 0);
  ASSERT_EQ(h.call(RF_OPEN), 0);
  alarm(60);
  EXPECT_EQ(h.insert("NO ROOM FOR ME", 0, RF_APPEND), -1);
  EXPECT_EQ(h.insert("NO ROOM FOR ME", 0, RF_INSERT), -1);
  alarm(0);
  EXPECT_TRUE(set.idx() == index) << "the index was written";
  EXPECT_TRUE(set.ctl() == data) << "the data file was written";
  for (int n = 1; n <= kUsers; ++n) {
    if (valid_set().stored[n - 1].result >= 0) {
      EXPECT_EQ(h.find(user(n)), 0) << n;
    }
  }
}

TEST(DamagedSet, OneFlippedByteAnywhereThatMatters) {
  // Every byte of the header and of every live or marked slot, flipped in turn: bit 0 of
  // the low bytes (so that record number 1 becomes empty and the sequences through it
  // break), bit 7 of the high ones. A slot whose place went to another record only has to
  // stay occupied, so of its bytes the flips that matter are the reused flag cleared and a
  // record number past the end.
  const std::string& index = valid_set().index;
  const unsigned char kBit[6] = {0x01, 0x01, 0x01, 0x80, 0x01, 0x80};
  std::vector<std::pair<size_t, unsigned char>> flips;
  for (size_t b = 0; b < 6; ++b) flips.push_back({b, kBit[b]});
  for (uint32_t slot : occupied_slots(index)) {
    size_t at = 6 * (slot + 1);
    if (index[at + 1] != 0) {
      flips.insert(flips.end(),
                   {{at + 1, static_cast<unsigned char>(index[at + 1])}, {at + 5, 0x80}});
      continue;
    }
    for (size_t b = 0; b < 6; ++b) flips.push_back({at + b, kBit[b]});
  }
  std::vector<Damage> damages;
  for (auto [place, bits] : flips) {
    damages.push_back({"index byte " + std::to_string(place) + " ^ " + std::to_string(bits),
                       [place, bits](std::string* idx, std::string*) {
                         (*idx)[place] = static_cast<char>((*idx)[place] ^ bits);
                       }});
  }
  // And the mark byte of a live and of a marked record in the data file.
  for (size_t record : {3u, 7u}) {
    damages.push_back(
        {"mark of record " + std::to_string(record), [record](std::string*, std::string* data) {
           (*data)[record * recfile::kLongRecordSize] ^= 1;
         }});
  }
  try_all(damages);
}

}  // namespace
