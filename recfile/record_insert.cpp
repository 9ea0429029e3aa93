// Creating a set, and inserting records: RF_INSERT and RF_APPEND.
//
// An insertion walks the key's probe sequence to its first empty slot. On the way it
// refuses a live record with the same key, takes the slot of a marked record with the
// same key outright, and otherwise notes the first marked slot of another hash as the
// candidate to take. Without a candidate the new entry goes into the empty slot, and its
// record into a marked record's place found by a scan of the whole table (RF_INSERT only)
// or at the end of the data file. Writes come in the order record, slot, header, so that
// a crash leaves at worst a record no slot names yet.
#include <cstring>

#include "platform/fd_file.h"
#include "recfile/record_file_internal.h"

namespace recfile {

int16_t create_set(RecordFile* file) {
  if (file->is_open != 0) return 2;
  if (!handle_fits(file) || build_paths(file) != 0) return 2;
  int data = fd_create_new(data_path);
  int index = fd_create_new(index_path);  // tried whatever the first gave
  if (data < 0 || index < 0) {
    // The one that was made stays on disk, empty; its descriptor is not kept.
    if (data >= 0) fd_close(data);
    if (index >= 0) fd_close(index);
    return 2;
  }
  unsigned char empty[kRfSlotSize] = {};
  for (uint32_t slot = 0; slot <= kNewTableSize; ++slot) {
    write_retrying(index, kRfSlotSize * slot, empty, kRfSlotSize);
  }
  memset(read_buffer, 0, static_cast<size_t>(file->record_size));
  write_retrying(data, 0, read_buffer, file->record_size);
  close_reporting(index, index_path);
  close_reporting(data, data_path);
  return static_cast<int16_t>(open_files(file));
}

uint32_t free_place_scan(RecordFile* file, uint32_t data_length) {
  uint16_t size = 0;
  if (table_size_of(file->index_file, &size) != 0) return 0;
  probe.table_size = size;
  const uint32_t record_size = static_cast<uint32_t>(file->record_size);
  unsigned char work[kScanSlots * kRfSlotSize];
  for (uint32_t first = 0; first < size; first += kScanSlots) {
    file->slot_pos = slot_place(static_cast<uint16_t>(first));
    int n = read_retrying(file->index_file, file->slot_pos, work, sizeof(work));
    if (n <= 0) return 0;
    uint32_t slots = static_cast<uint32_t>(n) / kRfSlotSize;
    if (slots > size - first) slots = size - first;  // the file may run past the table
    for (uint32_t i = 0; i < slots; ++i) {
      unsigned char* slot = work + kRfSlotSize * i;
      uint32_t record_no = get16(slot + kRfSlotRecordNo);
      if (slot[kRfSlotMark] == 0 || slot[kRfSlotReused] != 0 || record_no == 0) continue;
      if ((record_no + 1) * record_size > data_length) continue;  // names no record
      slot[kRfSlotReused] = 1;
      file->slot_pos = slot_place(static_cast<uint16_t>(first + i));
      if (write_retrying(file->index_file, file->slot_pos, slot, kRfSlotSize) != kRfSlotSize) {
        return 0;  // not taken after all
      }
      return record_no * record_size;
    }
  }
  return 0;
}

namespace {

bool keys_equal(const RecordFile* file) {
  const unsigned char* stored = read_buffer + file->key_offset;
  if (file->kind == 0) return name_matches(stored, file->record_size - file->key_offset, file->key);
  return get32(stored) == file->number;
}

int16_t insert_locked(RecordFile* file, int append) {
  const uint32_t record_size = static_cast<uint32_t>(file->record_size);
  int64_t length = fd_length(file->data_file);
  if (length < 0) return -1;
  // A torn append leaves a partial record at the end; nothing names it, so the next
  // record goes over it and every record number stays a whole record.
  uint32_t data_length = length > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(length);
  uint32_t append_place = data_length / record_size * record_size;
  if (append_place < record_size) append_place = record_size;  // never over record 0
  bool can_append = append_place / record_size <= 0xFFFFu;

  uint16_t size = 0;
  if (table_size_of(file->index_file, &size) != 0) return -1;
  uint16_t threshold = growth_threshold(size);
  if (read_retrying(file->index_file, 0, file->slot, kRfSlotSize) != kRfSlotSize) return -1;
  uint16_t count = get16(file->slot + kRfHeaderCount);

  probe.table_size = size;
  probe.hash = key_hash(file);
  probe_start();
  bool candidate = false;
  uint16_t candidate_no = 0;
  uint32_t candidate_pos = 0;
  bool at_empty = false;
  uint32_t empty_pos = 0;
  for (uint32_t examined = 0; probe.more != 0 && examined < size; ++examined) {
    file->slot_pos = slot_place(probe.current);
    // A slot that would not read might be live: without knowing, write nothing.
    if (read_retrying(file->index_file, file->slot_pos, file->slot, kRfSlotSize) != kRfSlotSize) {
      return -1;
    }
    uint16_t record_no = get16(file->slot + kRfSlotRecordNo);
    if (record_no == 0) {
      at_empty = true;
      empty_pos = file->slot_pos;
      probe.more = 0;
      break;
    }
    unsigned char mark = file->slot[kRfSlotMark];
    if (slot_may_match(file->slot, probe.hash)) {
      if (read_record(file) == file->record_size && keys_equal(file)) {
        if (mark == 0) return -1;  // a live record has this key
        candidate = true;          // the marked record of this key gives up its slot
        candidate_no = record_no;
        candidate_pos = file->slot_pos;
        probe.more = 0;
        break;
      }
    } else if (!candidate && mark != 0 && file->slot[kRfSlotReused] == 0 &&
               (uint32_t{record_no} + 1) * record_size <= data_length) {
      candidate = true;  // go on: a live record with this key may lie further on
      candidate_no = record_no;
      candidate_pos = file->slot_pos;
    }
    probe.more = probe_next();
  }
  if (!candidate && !at_empty) return -1;  // the sequence is full: no slot to take

  uint32_t record_place;
  uint32_t slot_target;
  if (candidate) {
    slot_target = candidate_pos;
    record_place = candidate_no * record_size;
  } else {
    slot_target = empty_pos;
    record_place = append != 0 ? 0 : free_place_scan(file, data_length);
    if (record_place == 0) {
      if (!can_append) return -1;  // record numbers are 16 bits
      record_place = append_place;
      ++count;
    }
  }

  file->record_pos = record_place;
  unsigned char* record = file->kind == 0 ? file->record : file->short_record;
  int16_t record_length = file->kind == 0 ? kRfLongRecordSize : kRfShortRecordSize;
  put16(record + (file->kind == 0 ? kRfHashOffset : kRfShortHashOffset), probe.hash);
  if (write_retrying(file->data_file, record_place, record, record_length) != record_length) {
    return -1;
  }

  file->slot[kRfSlotMark] = record[kRfMarkOffset];
  file->slot[kRfSlotReused] = 0;
  put16(file->slot + kRfSlotHash, probe.hash);
  put16(file->slot + kRfSlotRecordNo, static_cast<uint16_t>(record_place / record_size));
  file->slot_pos = slot_target;
  if (write_retrying(file->index_file, slot_target, file->slot, kRfSlotSize) != kRfSlotSize) {
    return -1;
  }

  memset(file->slot, 0, kRfSlotSize);
  put16(file->slot + kRfHeaderCount, count);
  if (write_retrying(file->index_file, 0, file->slot, kRfSlotSize) != kRfSlotSize) return -1;

  if (count > threshold) grow_index(file);
  return 0;
}

}  // namespace

int16_t insert_record(RecordFile* file, int append) {
  if (file->is_open == 0) return -1;
  if (!handle_fits(file) || !key_fits(file)) return -1;
  if (lock_data(file, 0, static_cast<uint32_t>(file->record_size)) != 0) return -1;
  int16_t result = -1;
  if (refresh_index(file) == 0 && lock_index(file, 0, kRfSlotSize) == 0) {
    result = insert_locked(file, append);
    unlock_index(file);
  }
  unlock_data(file);
  return result;
}

}  // namespace recfile
