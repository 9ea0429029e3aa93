// Whole-set work: list, check, stats and reindex, each over both files read into memory.
//
// check looks at each slot once and at each record once. The probe distance of a slot walks
// its hash's sequence from home, so the whole is the sum of the sequences' lengths, as a
// full table's finds would cost. Live records that share a key are gathered through a hash
// table of their keys, so that a set of 32,117 records is checked in well under a second.
#include "recfile/record_check.h"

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

// Where the probe sequence of hash meets table slot target: 1 at its start, -1 when an
// empty slot comes first, -2 when the sequence never meets it.
int probe_distance(const unsigned char* table, uint32_t size, uint16_t hash, uint32_t target) {
  ProbeSequence probe = probe_sequence(hash, static_cast<uint16_t>(size));
  for (uint32_t k = 1; k <= size; ++k) {
    if (probe.current == target) return static_cast<int>(k);
    if (get16(table + slot_place(probe.current) + kSlotRecordNo) == 0) return -1;
    if (!probe.next()) break;
  }
  return -2;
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

// The key a live record is found by, as bytes to compare: the stored hash, then the
// uppercased name (kind 0) or the number (kind 1). False for a name with no terminator,
// which no key can equal.
bool record_key(const unsigned char* record, const Kind& kind, bool by_name,
                std::vector<unsigned char>* key) {
  key->assign(record + kind.hash_offset, record + kind.hash_offset + 2);
  if (!by_name) {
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

// Gathers the live records into groups of one key and reports each group of two or more
// once, in the order of its first record: a hash table of the keys, open addressing.
void report_shared_keys(const Image& data, const Kind& kind, bool by_name,
                        const std::vector<uint32_t>& live, Faults* faults) {
  size_t buckets = 1;
  while (buckets < 2 * live.size() + 1) buckets <<= 1;
  std::vector<int32_t> first_of(buckets, -1);  // index into live of a group's first record
  std::vector<int32_t> next_in_group(live.size(), -1);
  std::vector<int32_t> last_in_group(live.size(), -1);
  std::vector<uint32_t> group_size(live.size(), 0);
  std::vector<std::vector<unsigned char>> keys(live.size());
  std::vector<int32_t> groups;  // first records, in the order met
  for (size_t i = 0; i < live.size(); ++i) {
    const unsigned char* r = data.bytes.data() + static_cast<size_t>(live[i]) * kind.record_size;
    if (!record_key(r, kind, by_name, &keys[i])) continue;
    size_t b = static_cast<size_t>(fnv1a(keys[i])) & (buckets - 1);
    while (first_of[b] >= 0 && keys[static_cast<size_t>(first_of[b])] != keys[i]) {
      b = (b + 1) & (buckets - 1);
    }
    int32_t me = static_cast<int32_t>(i);
    if (first_of[b] < 0) {
      first_of[b] = me;
      last_in_group[i] = me;
      group_size[i] = 1;
      groups.push_back(me);
    } else {
      size_t first = static_cast<size_t>(first_of[b]);
      next_in_group[static_cast<size_t>(last_in_group[first])] = me;
      last_in_group[first] = me;
      ++group_size[first];
    }
  }
  for (int32_t first : groups) {
    uint32_t size = group_size[static_cast<size_t>(first)];
    if (size < 2) continue;
    char line[256];
    int n = snprintf(line, sizeof(line), "records");
    uint32_t listed = 0;
    for (int32_t at = first; at >= 0; at = next_in_group[static_cast<size_t>(at)]) {
      const char* before = listed == 0 ? " " : listed + 1 == size ? " and " : ", ";
      char number[16];
      snprintf(number, sizeof(number), "%u", live[static_cast<size_t>(at)]);
      if (n + strlen(before) + strlen(number) + 40 >= sizeof(line)) {  // room for the end
        n += snprintf(line + n, sizeof(line) - n, " and %u more", size - listed);
        break;
      }
      n += snprintf(line + n, sizeof(line) - n, "%s%s", before, number);
      ++listed;
    }
    fault(faults, "%s are %s live with one key", line, size == 2 ? "both" : "all");
  }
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

int record_file_check(const RecordFile* file, RecordFileReport report, void* context) {
  Paths paths;
  if (!compose(file, &paths)) return -1;
  Kind kind = kind_of(file);
  const int rs = kind.record_size;
  Faults faults = {report, context, 0};
  Image index = load(paths.index, kMaxIndexBytes);
  Image data = load(paths.data, kMaxRecords * rs);

  if (!data.present) fault(&faults, "data file: missing or will not open");
  if (data.length % rs != 0) {
    fault(&faults, "data file: length %lld is not a whole number of %d-byte records",
          static_cast<long long>(data.length), rs);
  }
  if (data.length > kMaxRecords * rs) fault(&faults, "data file: more than 65535 records");
  int64_t records = static_cast<int64_t>(data.bytes.size()) / rs;  // record 0 included
  if (records < 1) {
    fault(&faults, "data file: record 0 is missing");
  } else {
    for (int i = 0; i < rs; ++i) {
      if (data.bytes[static_cast<size_t>(i)] != 0) {
        fault(&faults, "data file: record 0 is not all zero");
        break;
      }
    }
  }

  uint32_t size = table_size(index);
  // A growth or rebuild stopped short leaves its new index beside the set; the index name
  // still names the old one, complete. A set without an index is repaired from its data.
  if (!index.present && !fd_file_exists(paths.index)) {
    fault(&faults, "index: missing; reindex makes a new one from the data file");
  } else if (!index.present) {
    fault(&faults, "index: will not open");
  }
  if (fd_file_exists(paths.fresh)) {
    fault(&faults,
          "new index (.NDX): left over from a growth or rebuild that did not finish; the index "
          "in use is complete: delete the .NDX file, or run rebuild or reindex, which replace it");
  }
  if (index.present && index.length < 2 * kSlotSize) {
    fault(&faults, "index: length %lld holds no table slot", static_cast<long long>(index.length));
  }
  if (index.length % kSlotSize != 0) {
    fault(&faults, "index: length %lld is not a whole number of slots",
          static_cast<long long>(index.length));
  }
  if (index.length > kMaxIndexBytes) fault(&faults, "index: more than 65535 table slots");
  if (size > 0) {
    const unsigned char* h = index.bytes.data();
    if (h[0] != 0 || h[1] != 0 || h[4] != 0 || h[5] != 0) {
      fault(&faults, "header: bytes 0, 1, 4 and 5 are not all zero");
    }
    uint16_t count = get16(h + kHeaderCount);
    if (records >= 1 && count != records - 1) {
      fault(&faults, "header: count %u, but the data file holds %lld records after record 0", count,
            static_cast<long long>(records - 1));
    }
  }

  // Each record: the first live or marked slot that names it.
  std::vector<int64_t> named_by(static_cast<size_t>(records > 0 ? records : 1), -1);
  const unsigned char* table = index.bytes.data();
  for (uint32_t i = 0; i < size; ++i) {
    const unsigned char* slot = table + slot_place(i);
    uint16_t record_no = get16(slot + kSlotRecordNo);
    if (record_no == 0) continue;
    if (record_no >= records) {
      fault(&faults, "slot %u: record %u lies past the end of the data file", i, record_no);
      continue;
    }
    if (slot[kSlotReused] != 0) continue;  // its place holds another record now
    const unsigned char* r = data.bytes.data() + static_cast<int64_t>(record_no) * rs;
    uint16_t hash = get16(slot + kSlotHash);
    if (named_by[record_no] >= 0) {
      fault(&faults, "slot %u: record %u is named by slot %lld too", i, record_no,
            static_cast<long long>(named_by[record_no]));
    } else {
      named_by[record_no] = i;
    }
    if (hash != get16(r + kind.hash_offset)) {
      fault(&faults, "slot %u: hash 0x%04X, but record %u has stored hash 0x%04X", i, hash,
            record_no, get16(r + kind.hash_offset));
    }
    if (slot[kSlotMark] != r[kMarkOffset]) {
      fault(&faults, "slot %u: mark %u, but record %u has mark %u", i, slot[kSlotMark], record_no,
            r[kMarkOffset]);
    }
    int distance = probe_distance(table, size, hash, i);
    if (distance == -1) {
      fault(&faults, "slot %u: an empty slot ends the sequence of hash 0x%04X before it", i, hash);
    } else if (distance == -2) {
      fault(&faults, "slot %u: not on the sequence of hash 0x%04X", i, hash);
    }
  }

  std::vector<uint32_t> live;  // live records, for the shared-key test
  for (int64_t n = 1; n < records; ++n) {
    const unsigned char* r = data.bytes.data() + n * rs;
    if (size > 0 && named_by[static_cast<size_t>(n)] < 0) {
      fault(&faults, "record %lld is named by no slot", static_cast<long long>(n));
    }
    if (file->kind == 0) {
      uint16_t hash = 0;
      if (!name_hash(r + kNameOffset, &hash)) {
        fault(&faults, "record %lld: the name has no terminator within %d bytes",
              static_cast<long long>(n), RF_KEY_SIZE);
      } else if (hash != get16(r + kHashOffset)) {
        fault(&faults, "record %lld: stored hash 0x%04X, but its name hashes to 0x%04X",
              static_cast<long long>(n), get16(r + kHashOffset), hash);
      }
    }
    if (r[kMarkOffset] == 0) live.push_back(static_cast<uint32_t>(n));
  }
  report_shared_keys(data, kind, file->kind == 0, live, &faults);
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
bool write_index(const char* path, const std::vector<unsigned char>& table) {
  int fd = create_retrying(path);
  bool written = fd >= 0;
  for (size_t done = 0; written && done < table.size();) {
    size_t left = table.size() - done;
    uint32_t chunk = static_cast<uint32_t>(left < kLoadChunk ? left : kLoadChunk);
    written = write_run(fd, static_cast<uint32_t>(done), table.data() + done, chunk) == chunk;
    done += chunk;
  }
  if (fd >= 0 && !close_reporting(fd, path)) written = false;
  return written;
}

constexpr int64_t kPlacedPerTell = 1024;  // records placed between two reports of progress

WholeSetResult reindex_locked(const RecordFile* file, const Paths& paths, RecordFileReport note,
                              const Watch& watch, RecordFileReindex* outcome) {
  void* context = watch.context;
  Kind kind = kind_of(file);
  const int rs = kind.record_size;
  Image data = load(paths.data, kMaxRecords * rs, &watch);
  int64_t records = static_cast<int64_t>(data.bytes.size()) / rs - 1;  // after record 0
  if (records < 0) records = 0;
  outcome->records = static_cast<uint32_t>(records);
  uint32_t size = table_size_for(static_cast<uint32_t>(records));
  if (size == 0 || data.length > kMaxRecords * rs) return WholeSetResult::too_many_records;
  outcome->table_size = size;

  std::vector<unsigned char> table(static_cast<size_t>(size + 1) * kSlotSize, 0);
  put16(table.data() + kHeaderCount, static_cast<uint16_t>(records));
  for (int64_t n = 1; n <= records; ++n) {
    if ((n - 1) % kPlacedPerTell == 0) tell(&watch, ReindexStage::indexing, n - 1, records);
    const unsigned char* r = data.bytes.data() + n * rs;
    uint16_t hash = get16(r + kind.hash_offset);
    uint16_t from_name = 0;
    if (file->kind == 0 && name_hash(r + kNameOffset, &from_name) && from_name != hash) {
      char line[128];
      snprintf(line, sizeof(line), "record %lld: stored hash 0x%04X, indexed by its name's 0x%04X",
               static_cast<long long>(n), hash, from_name);
      note(context, line);
      hash = from_name;  // finds go by the name
    }
    ProbeSequence probe = probe_sequence(hash, static_cast<uint16_t>(size));
    while (get16(table.data() + slot_place(probe.current) + kSlotRecordNo) != 0) {
      probe.next();  // a prime size with room: a free slot comes
    }
    unsigned char* slot = table.data() + slot_place(probe.current);
    slot[kSlotMark] = r[kMarkOffset];
    slot[kSlotReused] = 0;
    put16(slot + kSlotHash, hash);
    put16(slot + kSlotRecordNo, static_cast<uint16_t>(n));
  }

  tell(&watch, ReindexStage::indexing, records, records);

  tell(&watch, ReindexStage::writing, 0, 0);
  if (!write_index(paths.fresh, table)) return WholeSetResult::not_written;
  replace_index_file(file);  // whether the new index took the name, the files say below
  if (fd_file_exists(paths.fresh)) {
    snprintf(outcome->new_index, sizeof(outcome->new_index), "%s", paths.fresh);
    return WholeSetResult::backup_stays;
  }
  return WholeSetResult::done;
}

void waiting_for_lock(void* watch) {
  tell(static_cast<const Watch*>(watch), ReindexStage::waiting_for_lock, 0, 0);
}

}  // namespace

WholeSetResult record_file_reindex(const RecordFile* file, RecordFileReport note,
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
  WholeSetResult result = reindex_locked(file, paths, note, watch, outcome);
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
