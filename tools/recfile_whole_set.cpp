// The human commands that read a set whole: list, check, stats, and the repair reindex.
//
// They load both files into memory (an index has at most 65,536 slots, a data file at most
// 65,536 records that a slot can name) and never trust a number from disk before checking
// it against the lengths they read.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/fd_file.h"
#include "platform/file_lock.h"
#include "recfile/record_file_internal.h"
#include "tools/recfile_tool.h"

namespace {

using recfile::get16;
using recfile::get32;
using recfile::put16;

constexpr int64_t kMaxRecords = 0x10000;  // record numbers are 16 bits
constexpr int64_t kMaxIndexBytes = int64_t{0x10000} * recfile::kSlotSize;

struct Image {
  bool present;
  int64_t length;                    // of the file on disk
  std::vector<unsigned char> bytes;  // its first bytes, up to the limit
};

Image load(const char* path, int64_t limit) {
  Image image = {false, 0, {}};
  int fd = fd_open_existing_read(path);
  if (fd < 0) return image;
  image.present = true;
  image.length = fd_length(fd);
  int64_t want = image.length < limit ? image.length : limit;
  if (want < 0) want = 0;
  image.bytes.resize(static_cast<size_t>(want));
  int64_t done = 0;
  while (done < want) {
    int64_t left = want - done;
    int16_t chunk = static_cast<int16_t>(left < 16384 ? left : 16384);
    int16_t n =
        recfile::read_retrying(fd, static_cast<uint32_t>(done), image.bytes.data() + done, chunk);
    if (n <= 0) break;
    done += n;
  }
  image.bytes.resize(static_cast<size_t>(done));
  fd_close(fd);
  return image;
}

struct Kind {
  int record_size;
  int hash_offset;
};

Kind kind_of(const Tool* tool) {
  return tool->kind == 0 ? Kind{recfile::kLongRecordSize, recfile::kHashOffset}
                         : Kind{recfile::kShortRecordSize, recfile::kShortHashOffset};
}

// The hash of a stored name, as insertion computed it; false when the name has no
// terminator within a key's room.
bool name_hash(const unsigned char* name, int room, uint16_t* hash) {
  if (room > kRfKeySize) room = kRfKeySize;
  if (memchr(name, 0, static_cast<size_t>(room)) == nullptr) return false;
  *hash = recfile::key_hash(name, room);
  return true;
}

// Where the probe sequence of hash meets table slot target: 1 at its start, -1 when an
// empty slot comes first, -2 when the sequence never meets it.
int probe_distance(const unsigned char* table, uint32_t size, uint16_t hash, uint32_t target) {
  recfile::ProbeSequence probe = recfile::probe_sequence(hash, static_cast<uint16_t>(size));
  for (uint32_t k = 1; k <= size; ++k) {
    if (probe.current == target) return static_cast<int>(k);
    if (get16(table + recfile::slot_place(probe.current) + recfile::kSlotRecordNo) == 0) return -1;
    if (!probe.next()) break;
  }
  return -2;
}

struct Paths {
  char data[kRfPathSize];
  char index[kRfPathSize];
  char fresh[kRfPathSize];
};

bool compose(const Tool* tool, Paths* paths) {
  return recfile::compose_path(tool->file, ".CTL", paths->data) == 0 &&
         recfile::compose_stem_path(tool->file, ".IDX", paths->index) == 0 &&
         recfile::compose_stem_path(tool->file, ".NDX", paths->fresh) == 0;
}

struct Faults {
  int count;
};

void fault(Faults* faults, const char* format, ...) __attribute__((format(printf, 2, 3)));
void fault(Faults* faults, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  putchar('\n');
  ++faults->count;
}

// The slots of a loaded index: 0 when it holds no table.
uint32_t table_size(const Image& index) {
  int64_t slots = static_cast<int64_t>(index.bytes.size()) / recfile::kSlotSize - 1;
  return slots < 1 ? 0 : static_cast<uint32_t>(slots);
}

}  // namespace

int command_list(Tool* tool) {
  Paths paths;
  if (!compose(tool, &paths)) return 1;
  Kind kind = kind_of(tool);
  Image data = load(paths.data, kMaxRecords * kind.record_size);
  int64_t records = static_cast<int64_t>(data.bytes.size()) / kind.record_size;
  for (int64_t n = 1; n < records; ++n) {
    const unsigned char* r = data.bytes.data() + n * kind.record_size;
    if (tool->kind == 0) {
      printf("%lld\t%u\t", static_cast<long long>(n), r[recfile::kMarkOffset]);
      print_safe(r + recfile::kNameOffset, kRfKeySize);
      putchar('\t');
      print_safe(r + recfile::kUserAccessLevel.offset, recfile::kUserAccessLevel.size);
      putchar('\t');
      print_safe(r + recfile::kUserCity.offset, recfile::kUserCity.size);
      printf("\t%d\n", static_cast<int16_t>(get16(r + recfile::kUserTimesOn.offset)));
    } else {
      printf("%lld\t%u\t%u\t0x%04X\n", static_cast<long long>(n), r[recfile::kMarkOffset],
             get32(r + recfile::kShortNumberOffset), get16(r + recfile::kShortHashOffset));
    }
  }
  if (data.length > kMaxRecords * kind.record_size) {
    fprintf(stderr, "recfile: records past number 65535 are not listed\n");
  }
  return 0;
}

int command_check(Tool* tool) {
  Paths paths;
  if (!compose(tool, &paths)) return 1;
  Kind kind = kind_of(tool);
  const int rs = kind.record_size;
  Faults faults = {0};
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
    fault(&faults, "index: will not open: %s", fd_error_text());
  }
  if (fd_file_exists(paths.fresh)) {
    fault(&faults,
          "new index (.NDX): left over from a growth or rebuild that did not finish; the index "
          "in use is complete: delete the .NDX file, or run rebuild or reindex, which replace it");
  }
  if (index.present && index.length < 2 * recfile::kSlotSize) {
    fault(&faults, "index: length %lld holds no table slot", static_cast<long long>(index.length));
  }
  if (index.length % recfile::kSlotSize != 0) {
    fault(&faults, "index: length %lld is not a whole number of slots",
          static_cast<long long>(index.length));
  }
  if (index.length > kMaxIndexBytes) fault(&faults, "index: more than 65535 table slots");
  if (size > 0) {
    const unsigned char* h = index.bytes.data();
    if (h[0] != 0 || h[1] != 0 || h[4] != 0 || h[5] != 0) {
      fault(&faults, "header: bytes 0, 1, 4 and 5 are not all zero");
    }
    uint16_t count = get16(h + recfile::kHeaderCount);
    if (records >= 1 && count != records - 1) {
      fault(&faults, "header: count %u, but the data file holds %lld records after record 0", count,
            static_cast<long long>(records - 1));
    }
  }

  // Each record: the first live or marked slot that names it.
  std::vector<int64_t> named_by(static_cast<size_t>(records > 0 ? records : 1), -1);
  const unsigned char* table = index.bytes.data();
  for (uint32_t i = 0; i < size; ++i) {
    const unsigned char* slot = table + recfile::kSlotSize * (i + 1);
    uint16_t record_no = get16(slot + recfile::kSlotRecordNo);
    if (record_no == 0) continue;
    if (record_no >= records) {
      fault(&faults, "slot %u: record %u lies past the end of the data file", i, record_no);
      continue;
    }
    if (slot[recfile::kSlotReused] != 0) continue;  // its place holds another record now
    const unsigned char* r = data.bytes.data() + static_cast<int64_t>(record_no) * rs;
    uint16_t hash = get16(slot + recfile::kSlotHash);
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
    if (slot[recfile::kSlotMark] != r[recfile::kMarkOffset]) {
      fault(&faults, "slot %u: mark %u, but record %u has mark %u", i, slot[recfile::kSlotMark],
            record_no, r[recfile::kMarkOffset]);
    }
    int distance = probe_distance(table, size, hash, i);
    if (distance == -1) {
      fault(&faults, "slot %u: an empty slot ends the sequence of hash 0x%04X before it", i, hash);
    } else if (distance == -2) {
      fault(&faults, "slot %u: not on the sequence of hash 0x%04X", i, hash);
    }
  }

  std::vector<int64_t> live;  // live records, for the duplicate test
  for (int64_t n = 1; n < records; ++n) {
    const unsigned char* r = data.bytes.data() + n * rs;
    if (size > 0 && named_by[static_cast<size_t>(n)] < 0) {
      fault(&faults, "record %lld is named by no slot", static_cast<long long>(n));
    }
    if (tool->kind == 0) {
      uint16_t hash = 0;
      if (!name_hash(r + recfile::kNameOffset, recfile::kLongRecordSize - recfile::kNameOffset,
                     &hash)) {
        fault(&faults, "record %lld: the name has no terminator within %d bytes",
              static_cast<long long>(n), kRfKeySize);
      } else if (hash != get16(r + recfile::kHashOffset)) {
        fault(&faults, "record %lld: stored hash 0x%04X, but its name hashes to 0x%04X",
              static_cast<long long>(n), get16(r + recfile::kHashOffset), hash);
      }
    }
    if (r[recfile::kMarkOffset] == 0) live.push_back(n);
  }
  // Live records with one key: compare by hash first, then the key itself.
  for (size_t a = 0; a < live.size(); ++a) {
    const unsigned char* ra = data.bytes.data() + live[a] * rs;
    for (size_t b = a + 1; b < live.size(); ++b) {
      const unsigned char* rb = data.bytes.data() + live[b] * rs;
      if (get16(ra + kind.hash_offset) != get16(rb + kind.hash_offset)) continue;
      bool same;
      if (tool->kind == 0) {
        char key[kRfKeySize];
        uint16_t ignored = 0;
        if (!name_hash(ra + recfile::kNameOffset, recfile::kLongRecordSize - recfile::kNameOffset,
                       &ignored))
          continue;
        int i = 0;
        for (; ra[recfile::kNameOffset + i] != 0; ++i) {
          unsigned char c = ra[recfile::kNameOffset + i];
          key[i] = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        }
        key[i] = 0;
        same = recfile::name_matches(rb + recfile::kNameOffset,
                                     recfile::kLongRecordSize - recfile::kNameOffset, key);
      } else {
        same = get32(ra + recfile::kShortNumberOffset) == get32(rb + recfile::kShortNumberOffset);
      }
      if (same) {
        fault(&faults, "records %lld and %lld are both live with one key",
              static_cast<long long>(live[a]), static_cast<long long>(live[b]));
      }
    }
  }

  if (faults.count == 0) {
    printf("check: ok\n");
    return 0;
  }
  printf("check: %d fault%s\n", faults.count, faults.count == 1 ? "" : "s");
  return 1;
}

int command_stats(Tool* tool) {
  Paths paths;
  if (!compose(tool, &paths)) return 1;
  Image index = load(paths.index, kMaxIndexBytes);
  uint32_t size = table_size(index);
  if (size == 0) {
    fprintf(stderr, "recfile: the index holds no table\n");
    return 1;
  }
  const unsigned char* table = index.bytes.data();
  uint32_t empty = 0, live = 0, marked = 0, reused = 0, unreachable = 0;
  uint32_t longest = 0;
  uint64_t total = 0;
  for (uint32_t i = 0; i < size; ++i) {
    const unsigned char* slot = table + recfile::kSlotSize * (i + 1);
    if (get16(slot + recfile::kSlotRecordNo) == 0) {
      ++empty;
      continue;
    }
    if (slot[recfile::kSlotReused] != 0) {
      ++reused;
      continue;
    }
    if (slot[recfile::kSlotMark] != 0) {
      ++marked;
    } else {
      ++live;
    }
    int distance = probe_distance(table, size, get16(slot + recfile::kSlotHash), i);
    if (distance < 0) {
      ++unreachable;
      continue;
    }
    total += static_cast<uint32_t>(distance);
    if (static_cast<uint32_t>(distance) > longest) longest = static_cast<uint32_t>(distance);
  }
  uint32_t reached = live + marked - unreachable;
  printf("table_size: %u\n", size);
  printf("count: %u\n", get16(table + recfile::kHeaderCount));
  printf("threshold: %u\n", recfile::growth_threshold(static_cast<uint16_t>(size)));
  printf("empty: %u\nlive: %u\nmarked: %u\nreused: %u\n", empty, live, marked, reused);
  if (unreachable != 0) printf("unreachable: %u\n", unreachable);
  printf("longest_probe: %u\n", longest);
  printf("mean_probe: %.2f\n", reached == 0 ? 0.0 : static_cast<double>(total) / reached);
  return 0;
}

int command_reindex(Tool* tool) {
  Paths paths;
  if (!compose(tool, &paths)) return 1;
  Kind kind = kind_of(tool);
  const int rs = kind.record_size;

  int data_fd = fd_open_existing(paths.data);
  if (data_fd < 0) {
    fprintf(stderr, "recfile: the data file will not open: %s\n", fd_error_text());
    return 1;
  }
  if (tool->file->locking != 0 && file_lock(data_fd, 0, static_cast<uint32_t>(rs)) != 0) {
    fprintf(stderr, "recfile: %s\n", failure_text(RF_FAILED_BUSY));
    fd_close(data_fd);
    return 1;
  }
  int status = 1;
  Image data = load(paths.data, kMaxRecords * rs);
  int64_t records = static_cast<int64_t>(data.bytes.size()) / rs - 1;  // after record 0
  if (records < 0) records = 0;
  uint32_t size = recfile::table_size_for(static_cast<uint32_t>(records));
  if (size == 0 || data.length > kMaxRecords * rs) {
    fprintf(stderr, "recfile: %lld records do not fit one index\n",
            static_cast<long long>(records));
  } else {
    std::vector<unsigned char> table(static_cast<size_t>(size + 1) * recfile::kSlotSize, 0);
    put16(table.data() + recfile::kHeaderCount, static_cast<uint16_t>(records));
    for (int64_t n = 1; n <= records; ++n) {
      const unsigned char* r = data.bytes.data() + n * rs;
      uint16_t hash = get16(r + kind.hash_offset);
      uint16_t from_name = 0;
      if (tool->kind == 0 &&
          name_hash(r + recfile::kNameOffset, recfile::kLongRecordSize - recfile::kNameOffset,
                    &from_name) &&
          from_name != hash) {
        fprintf(stderr, "recfile: record %lld: stored hash 0x%04X, indexed by its name's 0x%04X\n",
                static_cast<long long>(n), hash, from_name);
        hash = from_name;  // finds go by the name
      }
      recfile::ProbeSequence probe = recfile::probe_sequence(hash, static_cast<uint16_t>(size));
      while (get16(table.data() + recfile::slot_place(probe.current) + recfile::kSlotRecordNo) !=
             0) {
        probe.next();  // a prime size with room: a free slot comes
      }
      unsigned char* slot = table.data() + recfile::slot_place(probe.current);
      slot[recfile::kSlotMark] = r[recfile::kMarkOffset];
      slot[recfile::kSlotReused] = 0;
      put16(slot + recfile::kSlotHash, hash);
      put16(slot + recfile::kSlotRecordNo, static_cast<uint16_t>(n));
    }

    int fd = recfile::create_retrying(paths.fresh);
    bool written = fd >= 0;
    for (size_t done = 0; written && done < table.size();) {
      size_t left = table.size() - done;
      int16_t chunk = static_cast<int16_t>(left < 16384 ? left : 16384);
      written = recfile::write_retrying(fd, static_cast<uint32_t>(done), table.data() + done,
                                        chunk) == chunk;
      done += static_cast<size_t>(chunk);
    }
    if (fd >= 0 && recfile::close_reporting(fd, paths.fresh) != 0) written = false;
    if (!written) {
      fprintf(stderr, "recfile: the new index could not be written; the old one stays\n");
    } else {
      recfile::replace_index_file(tool->file);
      if (fd_file_exists(paths.fresh)) {
        fprintf(stderr, "recfile: the backup would not go; the new index stays in %s\n",
                paths.fresh);
      } else {
        printf("reindex: %lld records in a table of %u slots\n", static_cast<long long>(records),
               size);
        status = 0;
      }
    }
  }
  if (tool->file->locking != 0) file_unlock(data_fd, 0, static_cast<uint32_t>(rs));
  fd_close(data_fd);
  return status;
}
