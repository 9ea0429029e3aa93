// Creating a set, and inserting records: RF_INSERT and RF_APPEND.
//
// An insertion walks the key's probe sequence to its first empty slot. On the way it
// refuses a live record with the same key, takes the slot of a marked record with the
// same key outright, and otherwise notes the first marked slot of another hash as the
// candidate to take. Without a candidate the new entry goes into the empty slot, and its
// record into a marked record's place found by a scan of the whole table (RF_INSERT only)
// or at the end of the data file. Writes come in the order record, slot, header, so that
// a crash leaves at worst a record no slot names yet.
//
// A handle that has looked before has its index mapped for stores, and puts the slot and the
// header there: the same bytes, in the same order, seen by every program at once, for no call.
// A store moves the index's times on only now and then (see fd_map_writable), so what other
// handles must see by the times goes by transfers: a record written marked, which makes a free
// place that their scans would otherwise not look for. Every other insertion only takes free
// places, or changes the count, which every insertion reads.
#include <atomic>
#include <cstring>

#include "platform/fd_file.h"
#include "recfile/record_file_internal.h"

namespace recfile {

int16_t create_set(RecordFile* file) {
  if (file->is_open != 0) return RF_NOT_CREATED;
  SetPaths paths;
  if (!handle_fits(file) || !build_paths(file, &paths)) return RF_NOT_CREATED;
  int data = fd_create_new(paths.data);
  int index = fd_create_new(paths.index);  // tried whatever the first gave
  if (data < 0 || index < 0) {
    // The one that was made stays on disk, empty; its descriptor is not kept.
    if (data >= 0) fd_close(data);
    if (index >= 0) fd_close(index);
    return RF_NOT_CREATED;
  }
  unsigned char empty[(kNewTableSize + 1) * kSlotSize] = {};
  write_run(index, 0, empty, sizeof(empty));  // the header and every slot, in one transfer
  const ReadBuffer zeros = {};                // record 0
  write_retrying(data, 0, zeros.bytes, file->record_size);
  close_reporting(index, paths.index);
  close_reporting(data, paths.data);
  return open_files(file, paths);
}

bool put_slot(RecordFile* file, unsigned char* store, uint32_t place, const unsigned char* slot) {
  file->slot_pos = place;
  if (store == nullptr)
    return write_retrying(file->index_file, place, slot, kSlotSize) == kSlotSize;
  // The stores before this one are in the file before it is (a crash between them leaves
  // what a crash between two transfers would).
  std::atomic_thread_fence(std::memory_order_release);
  memcpy(store + place, slot, kSlotSize);
  file->memory->stored = true;
  return !maps_cut(file);  // a store past a cut another program made went nowhere
}

// Reads the table in runs of many slots from where this handle's last scan left off (see
// RecordTableMemory), and takes the first free place.
uint32_t free_place_scan(RecordFile* file, unsigned char* store) {
  uint16_t size = 0;
  if (!table_size_of(file->index_file, &size)) return 0;
  const uint32_t record_size = static_cast<uint32_t>(file->record_size);
  RecordTableMemory* memory = file->memory;
  uint32_t settled = size;  // the slots before it seen, and none of them free
  for (uint32_t first = memory->scan_from; first < size; first += kRunSlots) {
    uint32_t wanted = size - first < kRunSlots ? size - first : kRunSlots;
    file->slot_pos = slot_place(first);
    int64_t n = wanted * kSlotSize;  // a mapping holds the whole table (see insert_locked)
    bool mapped =
        memory->map != nullptr && fd_maps() && slot_place(first) + n <= memory->map_length;
    if (mapped) {
      memcpy(memory->run, memory->map + slot_place(first), static_cast<size_t>(n));
      mapped = !maps_cut(file);  // zeros past a cut another program made: read it instead
    }
    if (!mapped) {
      n = read_run(file->index_file, file->slot_pos, memory->run, wanted * kSlotSize);
    }
    if (n <= 0) {
      if (settled > first) settled = first;
      break;
    }
    uint32_t slots = static_cast<uint32_t>(n) / kSlotSize;
    if (slots < wanted && settled > first + slots) settled = first + slots;  // not seen
    for (uint32_t i = 0; i < slots; ++i) {
      unsigned char* slot = memory->run + kSlotSize * i;
      uint32_t record_no = get16(slot + kSlotRecordNo);
      // A record number past the end of a set cut short is taken too: appends would reach
      // it, and the slot would then name a live record.
      if (slot[kSlotMark] == 0 || slot[kSlotReused] != 0 || record_no == 0) continue;
      slot[kSlotReused] = 1;
      if (!put_slot(file, store, slot_place(first + i), slot)) return 0;  // not taken after all
      memory->scan_from = settled < first + i + 1 ? settled : first + i + 1;
      return record_no * record_size;
    }
  }
  memory->scan_from = settled;
  return 0;
}

namespace {

bool keys_equal(const RecordFile* file, const ReadBuffer& read) {
  const unsigned char* stored = read.bytes + file->key_offset;
  if (file->kind == 0) return name_matches(stored, file->record_size - file->key_offset, file->key);
  return get32(stored) == file->number;
}

constexpr int16_t kMapsCut = -2;

// stamp: the open index as examined just before, under the data lock. kMapsCut, having
// written nothing, when a mapping was found cut.
int16_t insert_locked(RecordFile* file, int append, const FdStamp& stamp) {
  const uint32_t record_size = static_cast<uint32_t>(file->record_size);
  int64_t length = fd_end(file->data_file);  // (a stat would slow the record's write)
  if (length < 0) return -1;
  // A torn append leaves a partial record at the end; nothing names it, so the next
  // record goes over it and every record number stays a whole record.
  uint32_t data_length = length > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(length);
  uint32_t append_place = data_length / record_size * record_size;
  if (append_place < record_size) append_place = record_size;  // never over record 0
  bool can_append = append_place / record_size <= 0xFFFFu;

  uint16_t size = 0;
  if (!table_size_for_length(stamp.length, &size)) return -1;
  uint16_t threshold = growth_threshold(size);
  const unsigned char* map = index_map(file, stamp.length);
  if (map != nullptr) {
    memcpy(file->slot, map, kSlotSize);
  } else if (read_retrying(file->index_file, 0, file->slot, kSlotSize) != kSlotSize) {
    return -1;
  }
  uint16_t count = get16(file->slot + kHeaderCount);
  RecordTableMemory* memory = file->memory;
  if (!memory->known || !fd_same_stamp(stamp, memory->index) ||
      memory->data_length != data_length || memory->count != count) {
    memory->known = true;  // the files as they are now, of which nothing is known yet
    memory->index = stamp;
    memory->data_length = data_length;
    memory->count = count;
    memory->scan_from = 0;
  }

  const uint16_t hash = key_hash(file);
  ProbeSequence probe = probe_sequence(hash, size);
  ReadBuffer read;
  bool candidate = false;
  uint16_t candidate_no = 0;
  uint32_t candidate_pos = 0;
  bool at_empty = false;
  uint32_t empty_pos = 0;
  SlotReader reader = {file, size, 0, false, map};
  for (uint32_t examined = 0; examined < size; ++examined) {
    file->slot_pos = slot_place(probe.current);
    // A slot that would not read might be live: without knowing, write nothing.
    if (!read_table_slot(&reader, probe.current, file->slot)) return -1;
    uint16_t record_no = get16(file->slot + kSlotRecordNo);
    if (record_no == 0) {
      at_empty = true;
      empty_pos = file->slot_pos;
      break;
    }
    unsigned char mark = file->slot[kSlotMark];
    if (slot_may_match(file->slot, hash)) {
      if (read_record(file, &read) == file->record_size && keys_equal(file, read)) {
        if (mark == 0) return -1;  // a live record has this key
        candidate = true;          // the marked record of this key gives up its slot
        candidate_no = record_no;
        candidate_pos = file->slot_pos;
        break;
      }
    } else if (!candidate && mark != 0 && file->slot[kSlotReused] == 0) {
      candidate = true;  // go on: a live record with this key may lie further on
      candidate_no = record_no;
      candidate_pos = file->slot_pos;
    }
    if (!probe.next()) break;
  }
  // A mapped file cut shorter by another program: the walk read zeros past the cut, and
  // nothing has been written yet. The caller looks at the files again and starts over.
  if (maps_cut(file)) return kMapsCut;
  if (!candidate && !at_empty) return -1;  // the sequence is full: no slot to take

  memory->known = false;  // until the writes below are done and the index stamped again
  unsigned char* record = file->kind == 0 ? file->record : file->short_record;
  // The slot and header stores go into the mapping made for this length (index_map).
  unsigned char* store = map != nullptr && map == memory->store_map && record[kMarkOffset] == 0
                             ? memory->store_map
                             : nullptr;
  uint32_t record_place;
  uint32_t slot_target;
  if (candidate) {
    slot_target = candidate_pos;
    record_place = candidate_no * record_size;
  } else {
    slot_target = empty_pos;
    // A scan that would start past the last slot finds nothing: it need not be made.
    bool scan = append == 0 && memory->scan_from < size;
    record_place = scan ? free_place_scan(file, store) : 0;
    if (record_place == 0) {
      if (!can_append) return -1;  // record numbers are 16 bits
      record_place = append_place;
      ++count;
    }
  }

  file->record_pos = record_place;
  int16_t record_length = file->kind == 0 ? kLongRecordSize : kShortRecordSize;
  put16(record + (file->kind == 0 ? kHashOffset : kShortHashOffset), hash);
  if (!write_all(file, file->data_file, record_place, record, record_length)) return -1;

  file->slot[kSlotMark] = record[kMarkOffset];
  file->slot[kSlotReused] = 0;
  put16(file->slot + kSlotHash, hash);
  put16(file->slot + kSlotRecordNo, static_cast<uint16_t>(record_place / record_size));
  if (!put_slot(file, store, slot_target, file->slot)) return note_failed_write(file);

  unsigned char header[kSlotSize] = {};
  put16(header + kHeaderCount, count);
  if (!put_slot(file, store, 0, header)) return note_failed_write(file);
  memcpy(file->slot, header, kSlotSize);
  file->slot_pos = slot_target;  // the entry made; slot holds the header last put

  if (count > threshold) {
    grow_index(file);  // grown or not, the record is in; a new table: scans start afresh
    return 0;
  }
  // The new entry is a free place itself when its record was written marked.
  uint32_t target_slot = slot_target / kSlotSize - 1;
  if (record[kMarkOffset] != 0 && target_slot < memory->scan_from) {
    memory->scan_from = target_slot;
  }
  uint32_t end = record_place + static_cast<uint32_t>(record_length);
  memory->data_length = end > data_length ? end : data_length;
  memory->count = count;
  // Stores leave the times as the look before found them, or move them on, which only makes
  // the next scan start afresh. A transfer moves them on: look at them again.
  memory->known = store != nullptr || fd_stamp(file->index_file, &memory->index) == 0;
  return 0;
}

}  // namespace

int16_t insert_record(RecordFile* file, int append) {
  if (file->is_open == 0) return -1;
  if (!handle_fits(file) || !key_fits(file) || refuses_writes(file)) return -1;
  if (!lock_data(file, 0, static_cast<uint32_t>(file->record_size))) return -1;
  int16_t result = -1;
  // A second attempt only after a cut mapping, which is then dropped: the second reads by
  // transfers and cannot find one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    FdStamp stamp;
    result = -1;
    if (stamp_index(file, &stamp) == 0 && lock_index(file, 0, kSlotSize)) {
      result = insert_locked(file, append, stamp);
      unlock_index(file);
    }
    if (result != kMapsCut) break;
  }
  unlock_data(file);
  return result == kMapsCut ? -1 : result;
}

}  // namespace recfile
