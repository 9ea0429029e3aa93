// The lookup road: open, find by name or by number, close.
//
// A find walks the key's probe sequence: an empty slot ends it, a slot with another hash
// is passed over, and a slot with the same hash has its record read and compared. What a
// transfer could not bring in whole is never compared: a slot that would not read is
// passed over, and a record that lies past the end of the data file matches nothing.
#include <bit>
#include <cstdlib>
#include <cstring>

#include "platform/fd_file.h"
#include "recfile/record_file_internal.h"

namespace recfile {

namespace {

// Both files, or neither (the handle stays closed: keep no descriptor). What the failed
// open ran into goes to error.
bool open_pair(const SetPaths& paths, bool read_only, int* index, int* data, FdError* error) {
  int (*open)(const char*) = read_only ? fd_open_existing_read : open_shared;
  *index = open(paths.index);
  *data = *index >= 0 ? open(paths.data) : -1;
  if (*index >= 0 && *data >= 0) return true;
  *error = fd_last_error();
  if (*index >= 0) fd_close(*index);
  return false;
}

}  // namespace

int16_t open_files(RecordFile* file, const SetPaths& paths) {
  int index = -1, data = -1;
  // A set that may be read but not written (file modes, a read-only mount) opens for
  // reading: finds work, and every operation that would write refuses.
  bool read_only = false;
  FdError error = FdError::none;
  if (!open_pair(paths, false, &index, &data, &error)) {
    if (error != FdError::refused || !open_pair(paths, true, &index, &data, &error)) {
      return RF_WOULD_NOT_OPEN;
    }
    read_only = true;
  }
  file->index_file = index;
  file->data_file = data;
  file->read_only = read_only ? 1 : 0;
  file->is_open = 1;
  return RF_OK;
}

int16_t open_set(RecordFile* file) {
  if (file->is_open != 0) return RF_ALREADY_OPEN;
  SetPaths paths;
  if (!handle_fits(file) || !build_paths(file, &paths)) return RF_WOULD_NOT_OPEN;
  return open_files(file, paths);
}

int16_t close_set(RecordFile* file) {
  if (file->is_open == 0) return RF_NOT_OPEN;
  unlock_index(file);
  unlock_data(file);
  forget_index_map(file);
  forget_data_map(file);
  forget_set(file);
  fd_close(file->data_file);
  fd_close(file->index_file);
  file->is_open = 0;
  return 0;
}

namespace {

// A handle whose index is mapped maps its data file too: a record within the mapping costs
// no call. Records appended since it was made are read by pread, and after kDataRemapAfter of
// them it is made again at the file's length then, so that a set that grows under a reader
// costs a remap now and then, not one for every record. The record that slot names (its place
// set into record_pos) within the mapping, or nullptr when it is to be read by transfer.
const unsigned char* mapped_record(RecordFile* file, bool maps) {
  file->record_pos = static_cast<uint32_t>(static_cast<int32_t>(file->record_size)) *
                     get16(file->slot + kSlotRecordNo);
  RecordTableMemory* memory = file->memory;
  if (memory->map == nullptr || !maps) return nullptr;
  const int64_t end = int64_t{file->record_pos} + file->record_size;
  bool inside = memory->data_map != nullptr && end <= memory->data_map_length;
  if (!inside && (memory->data_map == nullptr || ++memory->data_misses >= kDataRemapAfter)) {
    int64_t length = fd_length(file->data_file);
    if (length > memory->data_map_length) {
      forget_data_map(file);
      memory->data_map = fd_map_shared(file->data_file, length);
      memory->data_map_length = memory->data_map != nullptr ? length : 0;
    }
    memory->data_misses = 0;
    inside = memory->data_map != nullptr && end <= memory->data_map_length;
  }
  return inside ? memory->data_map + file->record_pos : nullptr;
}

// The record that slot names, where a look suffices: in the data mapping, or read into buffer;
// nullptr when the transfer did not bring it whole.
const unsigned char* look_record(RecordFile* file, ReadBuffer* buffer, bool maps) {
  const unsigned char* mapped = mapped_record(file, maps);
  if (mapped != nullptr) return mapped;
  return read_retrying(file->data_file, file->record_pos, buffer->bytes, file->record_size) ==
                 file->record_size
             ? buffer->bytes
             : nullptr;
}

}  // namespace

int read_record(RecordFile* file, ReadBuffer* buffer) {
  const unsigned char* mapped = mapped_record(file, fd_maps());
  if (mapped != nullptr) {
    memcpy(buffer->bytes, mapped, static_cast<size_t>(file->record_size));
    return file->record_size;
  }
  return read_retrying(file->data_file, file->record_pos, buffer->bytes, file->record_size);
}

void forget_data_map(RecordFile* file) {
  RecordTableMemory* memory = file->memory;
  if (memory->data_map != nullptr) fd_unmap(memory->data_map, memory->data_map_length);
  memory->data_map = nullptr;
  memory->data_map_length = 0;
  memory->data_misses = 0;
}

const unsigned char* index_map(RecordFile* file, int64_t length) {
  RecordTableMemory* memory = file->memory;
  if (memory->map != nullptr && memory->map_length != length) forget_index_map(file);
  if (memory->map == nullptr && ++memory->looks >= 2) {
    memory->store_map = file->read_only != 0 ? nullptr : fd_map_writable(file->index_file, length);
    memory->map = memory->store_map;
    if (memory->map == nullptr) memory->map = fd_map_shared(file->index_file, length);
    memory->map_length = memory->map != nullptr ? length : 0;
  }
  return fd_maps() ? memory->map : nullptr;
}

void forget_index_map(RecordFile* file) {
  RecordTableMemory* memory = file->memory;
  if (memory->stored) fd_touch(file->index_file);  // the times a write would have given it
  memory->stored = false;
  if (memory->map != nullptr) fd_unmap(memory->map, memory->map_length);
  memory->map = nullptr;
  memory->store_map = nullptr;
  memory->map_length = 0;
  memory->looks = 0;
}

bool read_table_slot(SlotReader* reader, uint16_t table_slot, unsigned char* out) {
  RecordFile* file = reader->file;
  RecordTableMemory* memory = file->memory;
  if (reader->map != nullptr) {  // the table size came from the mapping's length
    memcpy(out, reader->map + slot_place(table_slot), kSlotSize);
    return true;
  }
  if (!reader->whole && reader->singles >= kShortWalk) {
    // A long walk: one transfer of the whole table costs less than the reads to come.
    uint32_t bytes = uint32_t{reader->size} * kSlotSize;
    if (memory->table_room < bytes) {
      free(memory->table);
      memory->table = static_cast<unsigned char*>(malloc(bytes));
      memory->table_room = memory->table != nullptr ? bytes : 0;
    }
    reader->whole = memory->table != nullptr &&
                    read_run(file->index_file, slot_place(0), memory->table, bytes) == bytes;
    if (!reader->whole) reader->singles = 0;  // go on slot by slot, and try again later
  }
  if (reader->whole) {
    memcpy(out, memory->table + uint32_t{table_slot} * kSlotSize, kSlotSize);
    return true;
  }
  ++reader->singles;
  return read_retrying(file->index_file, slot_place(table_slot), out, kSlotSize) == kSlotSize;
}

bool name_matches(const unsigned char* name, int room, const char* key) {
  if (room > RF_KEY_SIZE) room = RF_KEY_SIZE;
  // Eight bytes a step. The first byte that differs or ends the stored name decides: a
  // terminator met first (the key's too, or that byte would differ) is a match.
  const unsigned char* sought = reinterpret_cast<const unsigned char*>(key);
  int i = 0;
  for (; i + 8 <= room; i += 8) {
    const uint64_t stored = upper_ascii8(load8(name + i));
    const uint64_t differ = stored ^ load8(sought + i);
    const uint64_t ends = zero_byte_marks(stored);
    if ((differ | ends) == 0) continue;
    const int first_difference = differ != 0 ? std::countr_zero(differ) / 8 : 8;
    return std::countr_zero(ends) / 8 < first_difference;
  }
  for (; i < room; ++i) {
    unsigned char c = upper_ascii(name[i]);
    if (c != static_cast<unsigned char>(key[i])) return false;
    if (c == 0) return true;
  }
  return false;  // no terminator within the room: longer than any key
}

bool record_matches_key(RecordFile* file, const unsigned char* read, unsigned char* record) {
  memcpy(record, read, kLongRecordSize);
  return name_matches(record + kNameOffset, kLongRecordSize - kNameOffset, file->key);
}

bool maps_were_cut(const RecordFile* file) {
  const RecordTableMemory* memory = file->memory;
  if ((memory->map == nullptr && memory->data_map == nullptr) || !fd_any_map_cut()) return false;
  return (memory->map != nullptr && fd_map_cut(memory->map)) ||
         (memory->data_map != nullptr && fd_map_cut(memory->data_map));
}

bool maps_cut(RecordFile* file) {
  if (!maps_were_cut(file)) return false;
  forget_index_map(file);
  forget_data_map(file);
  return true;
}

namespace {

// A slot's six bytes as one value, byte k at bits 8k to 8k + 7: read once from a mapping,
// so that what is decided about a slot and what the handle keeps of it are the same bytes.
uint64_t slot_value(const unsigned char* slot) {
  return uint64_t{get32(slot)} | (uint64_t{get16(slot + 4)} << 32);
}

void put_slot_value(unsigned char* slot, uint64_t value) {
  put32(slot, static_cast<uint32_t>(value));
  put16(slot + 4, static_cast<uint16_t>(value >> 32));
}

struct WalkStop {
  uint32_t place;  // of the last slot examined
  uint64_t slot;   // its bytes
  bool candidate;  // it is empty, or its record may carry the key
};

// Walks the sequence in a mapped table from its current slot to the first that is empty or
// may match (slot_may_match), examining at most the table's size in all, as a walk by
// transfers would; the probe is left at that slot. Only what a slot's bytes decide is here,
// in a loop of few values, since a find spends most of its work in it.
WalkStop walk_mapped(const unsigned char* map, ProbeSequence* probe, uint16_t hash,
                     uint32_t* examined) {
  static_assert(kSlotReused == 1 && kSlotHash == 2 && kSlotRecordNo == 4, "slot_value's layout");
  const uint32_t size = probe->table_size;
  const uint64_t sought = uint64_t{hash} << 16;  // reused 0 and the hash, in bits 8 to 31
  uint32_t current = probe->current;
  uint32_t n = *examined;
  for (;;) {
    const uint32_t place = slot_place(current);
    const uint64_t slot = slot_value(map + place);
    if ((slot >> 32) == 0 || (slot & 0xFFFFFF00u) == sought) {
      probe->current = static_cast<uint16_t>(current);
      *examined = n;
      return WalkStop{place, slot, true};
    }
    const uint32_t sum = current + probe->step;
    current = sum >= size ? sum - size : sum;
    if (current == probe->home || ++n >= size) {
      *examined = n;
      return WalkStop{place, slot, false};
    }
  }
}

bool probe_once(RecordFile* file, uint16_t hash, RecordMatcher matches, int by_number) {
  // The index is the file the name holds, at the length follow_set found: a mapping of that
  // length holds the whole table, and a find then makes no call for it.
  const bool maps = fd_maps();
  uint16_t size = 0;
  const int64_t length = file->memory->index_length;
  if (!table_size_for_length(length, &size)) return false;
  const unsigned char* map = index_map(file, length);
  ProbeSequence probe = probe_sequence(hash, size);
  ReadBuffer read;
  if (map != nullptr) {
    // A mapping holds the whole table, its size taken from the mapping's length. The walk
    // stops only at slots that end it or whose record is to be read.
    uint32_t examined = 0;
    for (;;) {
      const WalkStop stop = walk_mapped(map, &probe, hash, &examined);
      file->slot_pos = stop.place;
      put_slot_value(file->slot, stop.slot);
      if (!stop.candidate || get16(file->slot + kSlotRecordNo) == 0) return false;
      const unsigned char* record = look_record(file, &read, maps);
      if (record != nullptr && matches(file, record, by_number)) return true;
      if (!probe.next() || ++examined >= size) return false;
    }
  }
  SlotReader reader = {file, size, 0, false, nullptr};
  for (uint32_t examined = 0; examined < size; ++examined) {
    file->slot_pos = slot_place(probe.current);
    // A slot that would not read is passed over, never taken for the sequence's end.
    if (read_table_slot(&reader, probe.current, file->slot)) {
      if (get16(file->slot + kSlotRecordNo) == 0) return false;  // empty: the key is absent
      if (slot_may_match(file->slot, hash)) {
        const unsigned char* record = look_record(file, &read, maps);
        if (record != nullptr && matches(file, record, by_number)) return true;
      }
    }
    if (!probe.next()) break;
  }
  return false;
}

}  // namespace

bool probe_for_record(RecordFile* file, uint16_t hash, RecordMatcher matches, int by_number) {
  bool found = probe_once(file, hash, matches, by_number);
  // Another program cut a mapped file shorter: what the walk read past the cut was zeros.
  // The walk is made again by transfers, on the files as they are now.
  if (maps_cut(file)) {
    file->memory->index_length = fd_length(file->index_file);
    found = probe_once(file, hash, matches, by_number);
  }
  return found;
}

namespace {

// Copies the record read into the kind's buffer and compares the key that the find is by.
bool record_is_sought(RecordFile* file, const unsigned char* read, int by_number) {
  if (file->kind != 0) {
    memcpy(file->short_record, read, kShortRecordSize);
    return get32(file->short_record + kShortNumberOffset) == file->number;
  }
  memcpy(file->record, read, kLongRecordSize);
  if (by_number != 0) return get32(file->record + kNumberOffset) == file->number;
  return name_matches(file->record + kNameOffset, kLongRecordSize - kNameOffset, file->key);
}

}  // namespace

int16_t find_record(RecordFile* file, int by_number) {
  if (file->is_open == 0) return -1;
  if (!handle_fits(file) || (by_number == 0 && !key_fits(file))) return -1;
  int16_t result = -1;
  if (!lock_data(file, 0, static_cast<uint32_t>(file->record_size))) return -1;
  if (!follow_set(file, false) || !lock_index(file, 0, kSlotSize)) {
    unlock_data(file);
    return -1;
  }

  uint16_t hash = by_number != 0 ? file->number_hash : key_hash(file);
  if (probe_for_record(file, hash, record_is_sought, by_number)) {
    result = (file->kind != 0 ? file->short_record : file->record)[kMarkOffset];
  }

  unlock_index(file);
  unlock_data(file);
  return result;
}

}  // namespace recfile
