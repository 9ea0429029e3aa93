// Whole-set work: list, check, stats and reindex, each over both files read into memory.
//
// check looks at each slot once and at each record once. The probe distance of a slot walks
// its hash's sequence from home, so the whole is the sum of the sequences' lengths, as a
// full table's finds would cost. Live records that share a key are gathered through a hash
// table of their keys, so that a set of 32,117 records is checked in well under a second.
#include "recfile/record_check.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/fd_file.h"
#include "platform/file_lock.h"
#include "recfile/record_file_internal.h"

namespace recfile {
namespace {

constexpr int64_t kMaxRecords = 0x10000;  // record numbers are 16 bits
constexpr int64_t kMaxIndexBytes = int64_t{0x10000} * kSlotSize;
constexpr int64_t kLoadChunk = 1 << 20;  // bytes per transfer of a whole-file load

// Where reindex tells of its progress, and the record size by which it counts bytes read.
struct Watch {
  RecordFileProgress progress;
  void* context;
  int64_t record_size;
};

void tell(const Watch* watch, ReindexStage stage, int64_t done, int64_t total) {
  if (watch == nullptr || watch->progress == nullptr) return;
  watch->progress(watch->context, stage, static_cast<uint32_t>(done), static_cast<uint32_t>(total));
}

// Records after record 0 in bytes of a data file.
int64_t records_in(const Watch* watch, int64_t bytes) {
  int64_t records = bytes / watch->record_size - 1;
  return records < 0 ? 0 : records;
}

struct Image {
  bool present;
  int64_t length;                    // of the file on disk
  std::vector<unsigned char> bytes;  // its first bytes, up to the limit
};

Image load(const char* path, int64_t limit, const Watch* watch = nullptr) {
  Image image = {false, 0, {}};
  int fd = fd_open_existing_read(path);
  if (fd < 0) return image;
  image.present = true;
  image.length = fd_length(fd);
  int64_t want = image.length < limit ? image.length : limit;
  if (want < 0) want = 0;
  image.bytes.resize(static_cast<size_t>(want));
  int64_t done = 0;
  if (watch != nullptr) tell(watch, ReindexStage::reading, 0, records_in(watch, want));
  while (done < want) {  // runs of up to a mebibyte, each in one transfer
    int64_t left = want - done;
    uint32_t chunk = static_cast<uint32_t>(left < kLoadChunk ? left : kLoadChunk);
    int64_t n = read_run(fd, static_cast<uint32_t>(done), image.bytes.data() + done, chunk);
    if (n <= 0) break;
    done += n;
    if (watch != nullptr) {
      tell(watch, ReindexStage::reading, records_in(watch, done), records_in(watch, want));
    }
  }
  image.bytes.resize(static_cast<size_t>(done));
  fd_close(fd);
  return image;
}

struct Kind {
  int record_size;
  int hash_offset;
};

Kind kind_of(const RecordFile* file) {
  return file->kind == 0 ? Kind{kLongRecordSize, kHashOffset}
                         : Kind{kShortRecordSize, kShortHashOffset};
}

// The room in which a stored name must end: the record's, and no more than a key holds.
constexpr int kStoredNameRoom =
    kLongRecordSize - kNameOffset < RF_KEY_SIZE ? kLongRecordSize - kNameOffset : RF_KEY_SIZE;

// The hash of a stored name, as insertion computed it; false when the name has no
// terminator within a key's room.
bool name_hash(const unsigned char* name, uint16_t* hash) {
  if (memchr(name, 0, kStoredNameRoom) == nullptr) return false;
  *hash = key_hash(name, kStoredNameRoom);
  return true;
}

constexpr int kBehindAnEmptySlot = -1;  // probe_distance: an empty slot comes first
constexpr int kOffTheSequence = -2;     // probe_distance: the sequence never meets the slot

// Where the probe sequence of hash meets table slot target: 1 at its start, or one of the
// two above.
int probe_distance(const unsigned char* table, uint32_t size, uint16_t hash, uint32_t target) {
  ProbeState probe = probe_start(hash, static_cast<uint16_t>(size));
  for (uint32_t k = 1; k <= size; ++k) {
    if (probe.current == target) return static_cast<int>(k);
    if (get16(table + slot_place(probe.current) + kSlotRecordNo) == 0) return kBehindAnEmptySlot;
    if (!probe_next(&probe)) break;
  }
  return kOffTheSequence;
}

struct Paths {
  char data[RF_PATH_SIZE];
  char index[RF_PATH_SIZE];
  char fresh[RF_PATH_SIZE];
};

bool compose(const RecordFile* file, Paths* paths) {
  return compose_path(file, ".CTL", paths->data) && compose_path(file, ".IDX", paths->index) &&
         compose_path(file, ".NDX", paths->fresh);
}

struct Faults {
  RecordFileReport report;
  void* context;
  int count;
};

void fault(Faults* faults, const char* format, ...) __attribute__((format(printf, 2, 3)));
void fault(Faults* faults, const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  faults->report(faults->context, line);
  ++faults->count;
}

// The slots of a loaded index: 0 when it holds no table.
uint32_t table_size(const Image& index) {
  int64_t slots = table_slots(static_cast<int64_t>(index.bytes.size()));
  return slots < 1 ? 0 : static_cast<uint32_t>(slots);
}

// The key a find tells records apart by, as bytes to compare: the uppercased name (kind 0),
// or the stored hash and the number (kind 1). False for a name with no terminator, which no
// key can equal.
bool record_key(const unsigned char* record, bool by_name, std::vector<unsigned char>* key) {
  key->clear();
  if (!by_name) {
    key->assign(record + kShortHashOffset, record + kShortHashOffset + 2);
    key->insert(key->end(), record + kShortNumberOffset, record + kShortNumberOffset + 4);
    return true;
  }
  const unsigned char* name = record + kNameOffset;
  if (memchr(name, 0, kStoredNameRoom) == nullptr) return false;
  for (int i = 0; name[i] != 0; ++i) key->push_back(upper_ascii(name[i]));
  return true;
}

uint64_t fnv1a(const std::vector<unsigned char>& bytes) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

// Records gathered into groups of one key, through a hash table of their keys (open
// addressing), so that a set of 32,117 records is grouped in a few milliseconds. An entry
// is a record's place in the list given; a group is named by its first entry.
constexpr int32_t kNoEntry = -1;  // KeyGroups: no entry, no group

struct KeyGroups {
  std::vector<uint32_t> records;
  std::vector<std::vector<unsigned char>> keys;
  std::vector<int32_t> bucket_first;  // per bucket: the first entry of its group, or kNoEntry
  std::vector<int32_t> next;          // per entry: the next entry of its group, or kNoEntry
  std::vector<int32_t> last;          // per first entry: the last entry of its group
  std::vector<uint32_t> size;         // per first entry: the entries of its group
  std::vector<int32_t> firsts;        // the groups, in the order of their first records
};

size_t bucket_of(const KeyGroups& g, const std::vector<unsigned char>& key) {
  size_t mask = g.bucket_first.size() - 1;
  size_t b = static_cast<size_t>(fnv1a(key)) & mask;
  while (g.bucket_first[b] >= 0 && g.keys[static_cast<size_t>(g.bucket_first[b])] != key) {
    b = (b + 1) & mask;
  }
  return b;
}

void gather(const Image& data, const Kind& kind, bool by_name, const std::vector<uint32_t>& records,
            KeyGroups* g) {
  size_t buckets = 1;
  while (buckets < 2 * records.size() + 1) buckets <<= 1;
  g->records = records;
  g->keys.assign(records.size(), {});
  g->bucket_first.assign(buckets, kNoEntry);
  g->next.assign(records.size(), kNoEntry);
  g->last.assign(records.size(), kNoEntry);
  g->size.assign(records.size(), 0);
  g->firsts.clear();
  for (size_t i = 0; i < records.size(); ++i) {
    const unsigned char* r = data.bytes.data() + static_cast<size_t>(records[i]) * kind.record_size;
    if (!record_key(r, by_name, &g->keys[i])) continue;
    size_t b = bucket_of(*g, g->keys[i]);
    int32_t me = static_cast<int32_t>(i);
    if (g->bucket_first[b] < 0) {
      g->bucket_first[b] = me;
      g->last[i] = me;
      g->size[i] = 1;
      g->firsts.push_back(me);
    } else {
      size_t first = static_cast<size_t>(g->bucket_first[b]);
      g->next[static_cast<size_t>(g->last[first])] = me;
      g->last[first] = me;
      ++g->size[first];
    }
  }
}

// The first entry of the group of this key, or kNoEntry when no record gathered has it.
int32_t group_of(const KeyGroups& g, const std::vector<unsigned char>& key) {
  return g.bucket_first[bucket_of(g, key)];
}

// The records of a group as a person reads them, "3, 5 and 9", into line; where they do not
// fit in room, as many as do and " and N more".
void list_group(const KeyGroups& g, int32_t first, char* line, size_t room) {
  uint32_t size = g.size[static_cast<size_t>(first)];
  size_t n = 0;
  line[0] = 0;
  uint32_t listed = 0;
  for (int32_t at = first; at >= 0; at = g.next[static_cast<size_t>(at)]) {
    const char* before = listed == 0 ? "" : listed + 1 == size ? " and " : ", ";
    char number[16];
    snprintf(number, sizeof(number), "%u", g.records[static_cast<size_t>(at)]);
    if (n + strlen(before) + strlen(number) + 24 >= room) {  // room for " and N more"
      snprintf(line + n, room - n, " and %u more", size - listed);
      return;
    }
    n += static_cast<size_t>(snprintf(line + n, room - n, "%s%s", before, number));
    ++listed;
  }
}

// The probe hash a find of the record's key uses: its name's (kind 0), its stored one (kind 1).
bool find_hash(const unsigned char* record, const Kind& kind, bool by_name, uint16_t* hash) {
  if (by_name) return name_hash(record + kNameOffset, hash);
  *hash = get16(record + kind.hash_offset);
  return true;
}

// Whether a find for the key of sought takes record r: the same name after uppercasing
// (kind 0), the same number (kind 1; the hash chose the slot).
bool find_takes(const unsigned char* r, const unsigned char* sought, bool by_name) {
  if (!by_name) return get32(r + kShortNumberOffset) == get32(sought + kShortNumberOffset);
  const unsigned char* a = r + kNameOffset;
  const unsigned char* b = sought + kNameOffset;
  for (int i = 0; i < kStoredNameRoom; ++i) {
    if (upper_ascii(a[i]) != upper_ascii(b[i])) return false;
    if (a[i] == 0) return true;
  }
  return false;  // no terminator: no key equals it
}

// The record a find of record n's key is given: the first slot along the key's sequence,
// its place not given to another, with the key's hash and a record of the key. 0 for none.
uint32_t record_found(const unsigned char* table, uint32_t size, const Image& data, int64_t records,
                      const Kind& kind, bool by_name, uint32_t n) {
  const unsigned char* sought = data.bytes.data() + static_cast<size_t>(n) * kind.record_size;
  uint16_t hash = 0;
  if (size == 0 || !find_hash(sought, kind, by_name, &hash)) return 0;
  ProbeState probe = probe_start(hash, static_cast<uint16_t>(size));
  for (uint32_t k = 0; k < size; ++k) {
    const unsigned char* slot = table + slot_place(probe.current);
    uint16_t record_no = get16(slot + kSlotRecordNo);
    if (record_no == 0) return 0;
    if (slot[kSlotReused] == 0 && get16(slot + kSlotHash) == hash && record_no < records) {
      const unsigned char* r =
          data.bytes.data() + static_cast<size_t>(record_no) * kind.record_size;
      if (find_takes(r, sought, by_name)) return record_no;
    }
    if (!probe_next(&probe)) break;
  }
  return 0;
}

// Reports each group of two or more live records of one key once, in the order of its first
// record, with the one a find gives; and each live record that no find reaches because a
// marked record of its key comes first on its sequence.
void report_shared_keys(const Image& data, const Kind& kind, bool by_name,
                        const std::vector<uint32_t>& live, const unsigned char* table,
                        uint32_t size, int64_t records, Faults* faults) {
  KeyGroups g;
  gather(data, kind, by_name, live, &g);
  for (int32_t first : g.firsts) {
    uint32_t members = g.size[static_cast<size_t>(first)];
    uint32_t number = g.records[static_cast<size_t>(first)];
    uint32_t found = record_found(table, size, data, records, kind, by_name, number);
    bool found_live = data.bytes[static_cast<size_t>(found) * kind.record_size + kMarkOffset] == 0;
    if (members < 2) {
      if (found != 0 && found != number) {
        fault(faults,
              "record %u: no find reaches it: marked record %u of its key comes first on its "
              "sequence",
              number, found);
      }
      continue;
    }
    char list[160];
    list_group(g, first, list, sizeof(list));
    char gives[48] = "";
    if (found != 0) {
      snprintf(gives, sizeof(gives), "; a find gives %srecord %u", found_live ? "" : "marked ",
               found);
    }
    fault(faults, "records %s are %s live with one key%s", list, members == 2 ? "both" : "all",
          gives);
  }
}

// Both files of a set as check loaded them, with what it learnt of them.
struct LoadedSet {
  const Image& data;
  const Image& index;
  Kind kind;
  bool by_name;
  int64_t records;  // whole records of the data file loaded, record 0 included
  uint32_t size;    // table slots of the index loaded
};

const unsigned char* record_at(const LoadedSet& set, int64_t n) {
  return set.data.bytes.data() + n * set.kind.record_size;
}

// The data file's length and record 0; the whole records loaded.
int64_t check_data_file(const LoadedSet& set, Faults* faults, RecordFileFindings* findings) {
  const int rs = set.kind.record_size;
  const Image& data = set.data;
  if (!data.present) fault(faults, "data file: missing or will not open");
  if (data.length % rs != 0) {
    fault(faults, "data file: length %lld is not a whole number of %d-byte records",
          static_cast<long long>(data.length), rs);
    // A torn record after whole ones can be cut off; one in place of record 0 cannot.
    if (findings != nullptr && data.length > rs) {
      findings->torn_tail = static_cast<uint32_t>(data.length % rs);
    }
  }
  if (data.length > kMaxRecords * rs) fault(faults, "data file: more than 65535 records");
  const int64_t records = static_cast<int64_t>(data.bytes.size()) / rs;
  if (records < 1) {
    fault(faults, "data file: record 0 is missing");
  } else if (std::any_of(data.bytes.begin(), data.bytes.begin() + rs,
                         [](unsigned char b) { return b != 0; })) {
    fault(faults, "data file: record 0 is not all zero");
  }
  return records;
}

// The header: its zero bytes, and its count against the records of the data file.
void check_header(const LoadedSet& set, Faults* faults) {
  const unsigned char* h = set.index.bytes.data();
  if (h[0] != 0 || h[1] != 0 || h[4] != 0 || h[5] != 0) {
    fault(faults, "header: bytes 0, 1, 4 and 5 are not all zero");
  }
  const uint16_t count = get16(h + kHeaderCount);
  if (set.records >= 1 && count != set.records - 1) {
    fault(faults, "header: count %u, but the data file holds %lld records after record 0", count,
          static_cast<long long>(set.records - 1));
  }
}

// The index file: there, alone (no new index left beside it), of a length that holds a table.
void check_index_file(const LoadedSet& set, const Paths& paths, Faults* faults) {
  const Image& index = set.index;
  // A growth or rebuild stopped short leaves its new index beside the set; the index name
  // still names the old one, complete. A set without an index is repaired from its data.
  if (!index.present && !fd_file_exists(paths.index)) {
    fault(faults, "index: missing; reindex makes a new one from the data file");
  } else if (!index.present) {
    fault(faults, "index: will not open");
  }
  if (fd_file_exists(paths.fresh)) {
    fault(faults,
          "new index (.NDX): left over from a growth or rebuild that did not finish; the index "
          "in use is complete: delete the .NDX file, or run rebuild or reindex, which replace it");
  }
  if (index.present && index.length < 2 * kSlotSize) {
    fault(faults, "index: length %lld holds no table slot", static_cast<long long>(index.length));
  }
  if (index.length % kSlotSize != 0) {
    fault(faults, "index: length %lld is not a whole number of slots",
          static_cast<long long>(index.length));
  }
  if (index.length > kMaxIndexBytes) fault(faults, "index: more than 65535 table slots");
  if (set.size > 0) check_header(set, faults);
}

constexpr int64_t kNoSlot = -1;  // named_by: no slot names the record

// One live or marked slot against its record and its hash's probe sequence.
void check_slot(const LoadedSet& set, uint32_t i, std::vector<int64_t>* named_by, Faults* faults) {
  const unsigned char* table = set.index.bytes.data();
  const unsigned char* slot = table + slot_place(i);
  const uint16_t record_no = get16(slot + kSlotRecordNo);
  const unsigned char* r = record_at(set, record_no);
  const uint16_t hash = get16(slot + kSlotHash);
  const uint16_t stored_hash = get16(r + set.kind.hash_offset);
  if ((*named_by)[record_no] != kNoSlot) {
    fault(faults, "slot %u: record %u is named by slot %lld too", i, record_no,
          static_cast<long long>((*named_by)[record_no]));
  } else {
    (*named_by)[record_no] = i;
  }
  if (hash != stored_hash) {
    fault(faults, "slot %u: hash 0x%04X, but record %u has stored hash 0x%04X", i, hash, record_no,
          stored_hash);
  }
  if (slot[kSlotMark] != r[kMarkOffset]) {
    fault(faults, "slot %u: mark %u, but record %u has mark %u", i, slot[kSlotMark], record_no,
          r[kMarkOffset]);
  }
  const int distance = probe_distance(table, set.size, hash, i);
  if (distance == kBehindAnEmptySlot) {
    fault(faults, "slot %u: an empty slot ends the sequence of hash 0x%04X before it", i, hash);
  } else if (distance == kOffTheSequence) {
    fault(faults, "slot %u: not on the sequence of hash 0x%04X", i, hash);
  }
}

// Every occupied slot; for each record, the first live or marked slot that names it.
std::vector<int64_t> check_slots(const LoadedSet& set, Faults* faults) {
  std::vector<int64_t> named_by(static_cast<size_t>(set.records > 0 ? set.records : 1), kNoSlot);
  for (uint32_t i = 0; i < set.size; ++i) {
    const unsigned char* slot = set.index.bytes.data() + slot_place(i);
    const uint16_t record_no = get16(slot + kSlotRecordNo);
    if (record_no == 0) continue;
    if (record_no >= set.records) {
      fault(faults, "slot %u: record %u lies past the end of the data file", i, record_no);
    } else if (slot[kSlotReused] == 0) {  // a reused slot's place holds another record now
      check_slot(set, i, &named_by, faults);
    }
  }
  return named_by;
}

// Every record against the slots and its own hash; the live ones, for the shared-key test.
std::vector<uint32_t> check_records(const LoadedSet& set, const std::vector<int64_t>& named_by,
                                    Faults* faults) {
  std::vector<uint32_t> live;
  for (int64_t n = 1; n < set.records; ++n) {
    const unsigned char* r = record_at(set, n);
    if (set.size > 0 && named_by[static_cast<size_t>(n)] == kNoSlot) {
      fault(faults, "record %lld is named by no slot: an insertion stopped before writing its slot",
            static_cast<long long>(n));
    }
    uint16_t hash = 0;
    if (set.by_name && !name_hash(r + kNameOffset, &hash)) {
      fault(faults, "record %lld: the name has no terminator within %d bytes",
            static_cast<long long>(n), RF_KEY_SIZE);
    } else if (set.by_name && hash != get16(r + kHashOffset)) {
      fault(faults, "record %lld: stored hash 0x%04X, but its name hashes to 0x%04X",
            static_cast<long long>(n), get16(r + kHashOffset), hash);
    }
    if (r[kMarkOffset] == 0) live.push_back(static_cast<uint32_t>(n));
  }
  return live;
}

}  // namespace
}  // namespace recfile

using namespace recfile;

WholeSetResult record_file_list(const RecordFile* file,
                                void (*visit)(void* context, uint32_t number,
                                              const unsigned char* record),
                                void* context) {
  Paths paths;
  if (!compose(file, &paths)) return WholeSetResult::no_paths;
  Kind kind = kind_of(file);
  Image data = load(paths.data, kMaxRecords * kind.record_size);
  int64_t records = static_cast<int64_t>(data.bytes.size()) / kind.record_size;
  for (int64_t n = 1; n < records; ++n) {
    visit(context, static_cast<uint32_t>(n), data.bytes.data() + n * kind.record_size);
  }
  if (data.length > kMaxRecords * kind.record_size) return WholeSetResult::records_not_listed;
  return WholeSetResult::done;
}

int record_file_check(const RecordFile* file, RecordFileReport report, void* context,
                      RecordFileFindings* findings) {
  if (findings != nullptr) *findings = RecordFileFindings{};
  Paths paths;
  if (!compose(file, &paths)) return kRecordFileCheckNoPaths;
  const Kind kind = kind_of(file);
  Faults faults = {report, context, 0};
  const Image index = load(paths.index, kMaxIndexBytes);
  const Image data = load(paths.data, kMaxRecords * kind.record_size);
  LoadedSet set = {data, index, kind, file->kind == 0, 0, table_size(index)};
  set.records = check_data_file(set, &faults, findings);
  check_index_file(set, paths, &faults);
  const std::vector<int64_t> named_by = check_slots(set, &faults);
  const std::vector<uint32_t> live = check_records(set, named_by, &faults);
  report_shared_keys(data, kind, set.by_name, live, index.bytes.data(), set.size, set.records,
                     &faults);
  return faults.count;
}

WholeSetResult record_file_stats(const RecordFile* file, RecordFileStats* stats) {
  Paths paths;
  if (!compose(file, &paths)) return WholeSetResult::no_paths;
  Image index = load(paths.index, kMaxIndexBytes);
  uint32_t size = table_size(index);
  if (size == 0) return WholeSetResult::no_table;
  const unsigned char* table = index.bytes.data();
  RecordFileStats s = {};
  uint64_t total = 0;
  for (uint32_t i = 0; i < size; ++i) {
    const unsigned char* slot = table + slot_place(i);
    if (get16(slot + kSlotRecordNo) == 0) {
      ++s.empty;
      continue;
    }
    if (slot[kSlotReused] != 0) {
      ++s.reused;
      continue;
    }
    if (slot[kSlotMark] != 0) {
      ++s.marked;
    } else {
      ++s.live;
    }
    int distance = probe_distance(table, size, get16(slot + kSlotHash), i);
    if (distance < 0) {
      ++s.unreachable;
      continue;
    }
    total += static_cast<uint32_t>(distance);
    if (static_cast<uint32_t>(distance) > s.longest_probe) {
      s.longest_probe = static_cast<uint32_t>(distance);
    }
  }
  uint32_t reached = s.live + s.marked - s.unreachable;
  s.table_size = size;
  s.count = get16(table + kHeaderCount);
  s.threshold = growth_threshold(static_cast<uint16_t>(size));
  s.mean_probe = reached == 0 ? 0.0 : static_cast<double>(total) / reached;
  *stats = s;
  return WholeSetResult::done;
}

namespace {

// Writes the table into a new index file at path; false when any of it did not go.
bool write_index(const RecordFile* file, const char* path,
                 const std::vector<unsigned char>& table) {
  int fd = create_retrying(file, path);
  bool written = fd >= 0;
  for (size_t done = 0; written && done < table.size();) {
    size_t left = table.size() - done;
    uint32_t chunk = static_cast<uint32_t>(left < kLoadChunk ? left : kLoadChunk);
    written = write_run(fd, static_cast<uint32_t>(done), table.data() + done, chunk) == chunk;
    done += chunk;
  }
  if (fd >= 0 && !close_reporting(file, fd, path)) written = false;
  return written;
}

constexpr int64_t kPlacedPerTell = 1024;  // records placed between two reports of progress

// Of a group of live records of one key, the one to keep: among those the index named, else
// among all, the last in the data file (an insertion tried again after one that stopped
// before its slot appends after it, and the one the index names is the one acknowledged).
int32_t keeper_of(const KeyGroups& g, int32_t first, const std::vector<bool>& named) {
  int32_t keep = kNoEntry;
  bool keep_named = false;
  for (int32_t at = first; at >= 0; at = g.next[static_cast<size_t>(at)]) {
    bool is_named = named[g.records[static_cast<size_t>(at)]];
    if (keep < 0 || (is_named && !keep_named) ||
        (is_named == keep_named &&
         g.records[static_cast<size_t>(at)] > g.records[static_cast<size_t>(keep)])) {
      keep = at;
      keep_named = is_named;
    }
  }
  return keep;
}

// Marks all but one record of each key that several live records share, in the data file
// and in data, and notes each group. False when a mark would not go (the index is then not
// written, so that a reindex run again finds the same groups).
bool mark_duplicates(Image* data, int data_fd, const Kind& kind, bool by_name,
                     const std::vector<bool>& named, RecordFileReport note, void* context,
                     RecordFileReindex* outcome) {
  std::vector<uint32_t> live;
  for (size_t n = 1; n < named.size(); ++n) {
    if (data->bytes[n * kind.record_size + kMarkOffset] == 0) {
      live.push_back(static_cast<uint32_t>(n));
    }
  }
  KeyGroups g;
  gather(*data, kind, by_name, live, &g);
  for (int32_t first : g.firsts) {
    uint32_t members = g.size[static_cast<size_t>(first)];
    if (members < 2) continue;
    int32_t keep = keeper_of(g, first, named);
    uint32_t kept = g.records[static_cast<size_t>(keep)];
    for (int32_t at = first; at >= 0; at = g.next[static_cast<size_t>(at)]) {
      if (at == keep) continue;
      uint32_t place = g.records[static_cast<size_t>(at)] * static_cast<uint32_t>(kind.record_size);
      const unsigned char marked = 1;
      if (write_retrying(data_fd, place + kMarkOffset, &marked, 1) != 1) {
        snprintf(outcome->error_text, sizeof(outcome->error_text), "%s", fd_error_text());
        return false;
      }
      data->bytes[place + kMarkOffset] = marked;
      ++outcome->marked;
    }
    char list[160];
    list_group(g, first, list, sizeof(list));
    char line[320];
    snprintf(line, sizeof(line),
             "records %s are live with one key: kept record %u (%s), marked the other%s so that "
             "%s place%s can be reused",
             list, kept, named[kept] ? "the one the index named" : "the last in the data file",
             members == 2 ? "" : "s", members == 2 ? "its" : "their", members == 2 ? "" : "s");
    note(context, line);
  }
  return true;
}

// The records the index names now, live or marked: of several live records of one key,
// the one the index named is kept.
std::vector<bool> named_by_index(const char* index_path, int64_t records) {
  std::vector<bool> named(static_cast<size_t>(records + 1), false);
  const Image old = load(index_path, kMaxIndexBytes);
  for (uint32_t i = 0, old_size = table_size(old); i < old_size; ++i) {
    const unsigned char* slot = old.bytes.data() + slot_place(i);
    uint16_t record_no = get16(slot + kSlotRecordNo);
    if (record_no != 0 && record_no <= records && slot[kSlotReused] == 0) named[record_no] = true;
  }
  return named;
}

// The records in the order they are placed: in file order, but a marked record of a live
// record's key after all others, so that on their shared sequence a find gives the live one
// and an insertion of the key meets it.
std::vector<uint32_t> placing_order(const Image& data, const Kind& kind, bool by_name,
                                    int64_t records) {
  const int rs = kind.record_size;
  std::vector<uint32_t> live;
  for (int64_t n = 1; n <= records; ++n) {
    if (data.bytes[static_cast<size_t>(n * rs) + kMarkOffset] == 0) {
      live.push_back(static_cast<uint32_t>(n));
    }
  }
  KeyGroups live_keys;
  gather(data, kind, by_name, live, &live_keys);
  std::vector<uint32_t> order;
  std::vector<uint32_t> behind;
  std::vector<unsigned char> key;
  for (int64_t n = 1; n <= records; ++n) {
    const unsigned char* r = data.bytes.data() + n * rs;
    bool after_live =
        r[kMarkOffset] != 0 && record_key(r, by_name, &key) && group_of(live_keys, key) >= 0;
    (after_live ? behind : order).push_back(static_cast<uint32_t>(n));
  }
  order.insert(order.end(), behind.begin(), behind.end());
  return order;
}

// The hash record n goes under: its name's (kind 0; a stored hash that differs is noted,
// since finds go by the name), else the one stored.
uint16_t placing_hash(const unsigned char* r, int64_t n, const Kind& kind, bool by_name,
                      RecordFileReport note, void* context) {
  const uint16_t hash = get16(r + kind.hash_offset);
  uint16_t from_name = 0;
  if (!by_name || !name_hash(r + kNameOffset, &from_name) || from_name == hash) return hash;
  char line[128];
  snprintf(line, sizeof(line), "record %lld: stored hash 0x%04X, indexed by its name's 0x%04X",
           static_cast<long long>(n), hash, from_name);
  note(context, line);
  return from_name;
}

// The new table of size slots with every record of order placed on its hash's sequence as
// growth places a slot, the header counting the records.
std::vector<unsigned char> build_table(const Image& data, const Kind& kind, bool by_name,
                                       const std::vector<uint32_t>& order, uint32_t size,
                                       int64_t records, RecordFileReport note, const Watch& watch) {
  std::vector<unsigned char> table(static_cast<size_t>(size + 1) * kSlotSize, 0);
  put16(table.data() + kHeaderCount, static_cast<uint16_t>(records));
  for (size_t placed = 0; placed < order.size(); ++placed) {
    if (placed % kPlacedPerTell == 0) {
      tell(&watch, ReindexStage::indexing, static_cast<int64_t>(placed), records);
    }
    const int64_t n = order[placed];
    const unsigned char* r = data.bytes.data() + n * kind.record_size;
    unsigned char slot[kSlotSize];
    slot[kSlotMark] = r[kMarkOffset];
    slot[kSlotReused] = 0;
    put16(slot + kSlotHash, placing_hash(r, n, kind, by_name, note, watch.context));
    put16(slot + kSlotRecordNo, static_cast<uint16_t>(n));
    place_slot(table.data(), static_cast<uint16_t>(size), slot);  // a size with room for all
  }
  tell(&watch, ReindexStage::indexing, records, records);
  return table;
}

WholeSetResult reindex_locked(const RecordFile* file, const Paths& paths, int data_fd,
                              RecordFileReport note, const Watch& watch,
                              RecordFileReindex* outcome) {
  const Kind kind = kind_of(file);
  const int rs = kind.record_size;
  const bool by_name = file->kind == 0;
  Image data = load(paths.data, kMaxRecords * rs, &watch);
  int64_t records = static_cast<int64_t>(data.bytes.size()) / rs - 1;  // after record 0
  if (records < 0) records = 0;
  outcome->records = static_cast<uint32_t>(records);
  const uint32_t size = table_size_for(static_cast<uint32_t>(records));
  if (size == 0 || data.length > kMaxRecords * rs) return WholeSetResult::too_many_records;
  outcome->table_size = size;

  const std::vector<bool> named = named_by_index(paths.index, records);
  if (!mark_duplicates(&data, data_fd, kind, by_name, named, note, watch.context, outcome)) {
    return WholeSetResult::data_not_written;
  }
  const std::vector<unsigned char> table = build_table(
      data, kind, by_name, placing_order(data, kind, by_name, records), size, records, note, watch);

  tell(&watch, ReindexStage::writing, 0, 0);
  if (!write_index(file, paths.fresh, table)) return WholeSetResult::not_written;
  replace_index_file(file);  // whether the new index took the name, the files say below
  if (fd_file_exists(paths.fresh)) {
    snprintf(outcome->new_index, sizeof(outcome->new_index), "%s", paths.fresh);
    return WholeSetResult::backup_stays;
  }
  return WholeSetResult::done;
}

// Cuts the data file back to its last whole record, never below record 0.
WholeSetResult cut_torn_tail(int data_fd, uint32_t record_size, RecordFileReindex* outcome) {
  int64_t length = fd_length(data_fd);
  int64_t whole = length / record_size * record_size;
  if (length < 0 || whole == length || whole < record_size) return WholeSetResult::done;
  if (fd_truncate(data_fd, whole) != 0) {
    snprintf(outcome->error_text, sizeof(outcome->error_text), "%s", fd_error_text());
    return WholeSetResult::data_not_written;
  }
  outcome->cut = static_cast<uint32_t>(length - whole);
  return WholeSetResult::done;
}

void waiting_for_lock(void* watch) {
  tell(static_cast<const Watch*>(watch), ReindexStage::waiting_for_lock, 0, 0);
}

}  // namespace

WholeSetResult record_file_reindex(const RecordFile* file, ReindexTail tail, RecordFileReport note,
                                   RecordFileProgress progress, void* context,
                                   RecordFileReindex* outcome) {
  *outcome = RecordFileReindex{};
  Paths paths;
  if (!compose(file, &paths)) return WholeSetResult::no_paths;
  const uint32_t rs = static_cast<uint32_t>(kind_of(file).record_size);
  int data_fd = fd_open_existing(paths.data);
  if (data_fd < 0) {
    snprintf(outcome->error_text, sizeof(outcome->error_text), "%s", fd_error_text());
    return WholeSetResult::data_will_not_open;
  }
  Watch watch = {progress, context, rs};
  if (file->locking != 0 && file_lock_waiting(data_fd, 0, rs, waiting_for_lock, &watch) != 0) {
    fd_close(data_fd);
    return WholeSetResult::busy;
  }
  WholeSetResult result =
      tail == ReindexTail::trim ? cut_torn_tail(data_fd, rs, outcome) : WholeSetResult::done;
  if (result == WholeSetResult::done) {
    result = reindex_locked(file, paths, data_fd, note, watch, outcome);
  }
  if (file->locking != 0) file_unlock(data_fd, 0, rs);
  fd_close(data_fd);
  return result;
}

bool record_file_table_full(const RecordFile* file, uint32_t* slots) {
  if (file->is_open == 0) return false;
  int64_t size = table_slots(fd_length(file->index_file));
  if (size <= 0) return false;
  constexpr int64_t kChunkSlots = 4096;
  unsigned char chunk[kChunkSlots * kSlotSize];
  for (int64_t at = 0; at < size;) {
    int64_t want = size - at < kChunkSlots ? size - at : kChunkSlots;
    int64_t n = fd_read_at(file->index_file, chunk, static_cast<uint32_t>(want * kSlotSize),
                           slot_place(static_cast<uint32_t>(at)));
    if (n < kSlotSize) return false;
    for (int64_t i = 0; i < n / kSlotSize; ++i) {
      if (get16(chunk + i * kSlotSize + kSlotRecordNo) == 0) return false;
    }
    at += n / kSlotSize;
  }
  *slots = static_cast<uint32_t>(size);
  return true;
}
