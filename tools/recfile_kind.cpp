// A set's kind as its files tell it, so that a command given for the other kind (or with
// --kind left out) never writes records of the wrong size into it.
//
// The files say it three ways, each read before the next: the index header counts the
// records after record 0, so the data file's length is that count plus one (plus two after
// an insertion cut short between its record and its header) times the record size, which
// only one size can give; a slot names a record that holds the slot's hash at one size's
// place and not at the other's; and with no index, a data file that is no whole number of
// user records is of short records, while a first record whose stored hash is its name's is
// a user record. Damage that hides all three leaves the kind unknown.
#include <cstring>

#include "platform/fd_file.h"
#include "recfile/record_format.h"
#include "tools/recfile_tool.h"

namespace {

using recfile::get16;

constexpr int kSizes[2] = {recfile::kLongRecordSize, recfile::kShortRecordSize};
constexpr int kHashAt[2] = {recfile::kHashOffset, recfile::kShortHashOffset};
constexpr int kSlotsLooked = 64;  // slots whose records are read, at most

struct SetFiles {
  int data = -1;
  int index = -1;
  int64_t data_length = -1;
  int64_t index_length = -1;
};

bool open_file(const RecordFile* file, const char* extension, int* fd, int64_t* length) {
  char path[RF_PATH_SIZE];
  int written = snprintf(path, sizeof(path), "%s%s%s", file->directory, file->base_name, extension);
  if (written < 0 || written >= static_cast<int>(sizeof(path))) return false;
  *fd = fd_open_existing_read(path);
  if (*fd < 0) return false;
  *length = fd_length(*fd);
  return *length >= 0;
}

bool read_exactly(int fd, void* buffer, uint32_t count, int64_t place) {
  return fd_read_at(fd, buffer, count, place) == static_cast<int64_t>(count);
}

// By the header's count of records.
int kind_by_count(const SetFiles& files) {
  unsigned char header[recfile::kSlotSize];
  if (!read_exactly(files.index, header, sizeof(header), 0)) return -1;
  const int64_t records = int64_t{get16(header + recfile::kHeaderCount)} + 1;
  for (int kind = 0; kind < 2; ++kind) {
    if (files.data_length == records * kSizes[kind] ||
        files.data_length == (records + 1) * kSizes[kind]) {
      return kind;
    }
  }
  return -1;
}

// Whether the record numbered number, at the kind's size, lies in the data file and holds
// this hash.
bool holds_hash(const SetFiles& files, int kind, uint32_t number, uint16_t hash) {
  const int64_t place = int64_t{number} * kSizes[kind];
  if (place + kSizes[kind] > files.data_length) return false;
  unsigned char stored[2];
  return read_exactly(files.data, stored, 2, place + kHashAt[kind]) && get16(stored) == hash;
}

// By the first slots that name a record: the size at which that record holds the slot's hash.
int kind_by_slots(const SetFiles& files) {
  unsigned char slots[recfile::kSlotSize * 1024];
  int64_t got = fd_read_at(files.index, slots, sizeof(slots), recfile::kSlotSize);
  int looked = 0;
  for (int64_t at = 0; at + recfile::kSlotSize <= got && looked < kSlotsLooked;
       at += recfile::kSlotSize) {
    const unsigned char* slot = slots + at;
    const uint16_t number = get16(slot + recfile::kSlotRecordNo);
    // A reused slot's place holds another record, with its own hash.
    if (number == 0 || slot[recfile::kSlotReused] != 0) continue;
    ++looked;
    const uint16_t hash = get16(slot + recfile::kSlotHash);
    const bool long_fits = holds_hash(files, 0, number, hash);
    if (long_fits != holds_hash(files, 1, number, hash)) return long_fits ? 0 : 1;
  }
  return -1;
}

// By the data file alone.
int kind_by_data(const SetFiles& files) {
  const int64_t length = files.data_length;
  unsigned char record[recfile::kLongRecordSize];
  if (length >= 2 * recfile::kLongRecordSize &&
      read_exactly(files.data, record, sizeof(record), recfile::kLongRecordSize)) {
    const unsigned char* name = record + recfile::kNameOffset;
    if (name[0] != 0 &&
        recfile::key_hash(name, RF_KEY_SIZE) == get16(record + recfile::kHashOffset)) {
      return 0;
    }
  }
  if (length % recfile::kShortRecordSize == 0 && length % recfile::kLongRecordSize != 0) return 1;
  return -1;
}

}  // namespace

int kind_of_set(const RecordFile* file) {
  SetFiles files;
  int kind = -1;
  if (open_file(file, ".CTL", &files.data, &files.data_length)) {
    if (open_file(file, ".IDX", &files.index, &files.index_length)) {
      kind = kind_by_count(files);
      if (kind < 0) kind = kind_by_slots(files);
    }
    if (kind < 0) kind = kind_by_data(files);
  }
  if (files.data >= 0) fd_close(files.data);
  if (files.index >= 0) fd_close(files.index);
  return kind;
}
