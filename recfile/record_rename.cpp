// Giving a live record a new name: record_file_rename.
//
// The record keeps its place and number; only its name and stored hash change, and with
// the hash the slot that finds it. The writes, in this order, under the set's locks:
//
//   1. a new slot for the record, live, with the new name's hash, in the first empty slot of
//      the new name's probe sequence;
//   2. the record, with its new name and hash, over itself;
//   3. the old slot, as a reused one (mark 1, reused 1): its place now holds a record of
//      another key, so probing passes through it and growth and rebuild drop it, while the
//      probe sequences that run through it stay unbroken (a slot is never emptied).
//
// A crash between them is safe because each step leaves the record found by one name:
//   - after 1: the record still has its old name and its old slot finds it; the new slot
//     names a record whose hash is another, which finds nothing (check names it, reindex
//     makes the index anew from the records);
//   - after 2: the new slot finds the record by its new name; the old slot's hash is no
//     longer the record's, so the old name finds nothing (check names that slot, reindex
//     mends it);
//   - after 3: the set is as a clean rename leaves it, and checks clean.
// A step in the wrong order would lose the record: the record renamed before its new slot
// is written would be found by neither name. When a write fails, the one before it is
// undone where that can be done (the new slot emptied again), and the failure says why.
//
// A new name that is the old one in another letter case is the same key: only the record is
// written, with the new spelling.
#include <cstring>

#include "recfile/record_file_internal.h"

namespace recfile {

namespace {

constexpr int kNameRoom = kUserName.size;  // the host's name field, terminator included

bool name_is_sought(RecordFile* file, const unsigned char* read, int) {
  return record_matches_key(file, read, file->record);
}

// The first empty slot along hash's sequence into place: RF_OK, RF_TABLE_FULL when there is
// none, RF_NOT_DONE when a slot on the way would not read (it might be the empty one: with
// nothing known, nothing is written).
int16_t first_empty_slot(RecordFile* file, uint16_t hash, uint32_t* place) {
  uint16_t size = 0;
  if (!table_size_of(file->index_file, &size)) return RF_NOT_DONE;
  ProbeSequence probe = probe_sequence(hash, size);
  SlotReader reader = {file, size, 0, false, nullptr};
  unsigned char slot[kSlotSize];
  for (uint32_t examined = 0; examined < size; ++examined) {
    if (!read_table_slot(&reader, probe.current, slot)) return RF_NOT_DONE;
    if (get16(slot + kSlotRecordNo) == 0) {
      *place = slot_place(probe.current);
      return RF_OK;
    }
    if (!probe.next()) break;
  }
  return RF_TABLE_FULL;
}

struct Renaming {
  unsigned char record[kLongRecordSize];  // as it will be written
  uint32_t record_pos;
  unsigned char old_slot[kSlotSize];
  uint32_t old_slot_pos;
};

int16_t write_renamed(RecordFile* file, const Renaming& r, uint16_t hash, uint32_t new_slot_pos) {
  unsigned char slot[kSlotSize] = {};
  put16(slot + kSlotHash, hash);
  memcpy(slot + kSlotRecordNo, r.old_slot + kSlotRecordNo, 2);
  if (!write_all(file, file->index_file, new_slot_pos, slot, kSlotSize)) return RF_NOT_DONE;
  if (!write_all(file, file->data_file, r.record_pos, r.record, kLongRecordSize)) {
    const unsigned char empty[kSlotSize] = {};
    write_retrying(file->index_file, new_slot_pos, empty, kSlotSize);  // as it was
    return RF_NOT_DONE;
  }
  unsigned char retired[kSlotSize];
  memcpy(retired, r.old_slot, kSlotSize);
  retired[kSlotMark] = 1;
  retired[kSlotReused] = 1;
  if (!write_all(file, file->index_file, r.old_slot_pos, retired, kSlotSize)) return RF_NOT_DONE;
  memcpy(file->record, r.record, kLongRecordSize);
  memcpy(file->slot, slot, kSlotSize);
  file->record_pos = r.record_pos;
  file->slot_pos = new_slot_pos;
  return RF_OK;
}

int16_t rename_locked(RecordFile* file, const char* new_name, size_t length) {
  uint16_t old_hash = 0;
  int16_t found = find_for_change(file, &old_hash);
  if (found != RF_OK) return found;
  Renaming r;
  memcpy(r.record, file->record, kLongRecordSize);
  r.record_pos = file->record_pos;
  memcpy(r.old_slot, file->slot, kSlotSize);
  r.old_slot_pos = file->slot_pos;
  memset(r.record + kNameOffset, 0, kNameRoom);
  memcpy(r.record + kNameOffset, new_name, length);

  char old_key[RF_KEY_SIZE];
  memcpy(old_key, file->key, sizeof(old_key));
  memcpy(file->key, new_name, length + 1);
  uint16_t hash = key_hash(file);
  if (strcmp(file->key, old_key) == 0) {  // the same key: the spelling alone changes
    if (!write_all(file, file->data_file, r.record_pos, r.record, kLongRecordSize)) {
      return RF_NOT_DONE;
    }
    memcpy(file->record, r.record, kLongRecordSize);
    return RF_OK;
  }
  if (probe_for_record(file, hash, name_is_sought, 0)) return RF_NAME_TAKEN;
  uint32_t new_slot_pos = 0;
  int16_t room = first_empty_slot(file, hash, &new_slot_pos);
  if (room != RF_OK) return room;
  put16(r.record + kHashOffset, hash);
  return write_renamed(file, r, hash, new_slot_pos);
}

}  // namespace

}  // namespace recfile

using namespace recfile;

int16_t record_file_rename(RecordFile* file, const char* new_name) {
  if (file == nullptr) return RF_NOT_DONE;
  file->failure = RF_FAILED_NONE;
  if (file->is_open == 0 || file->kind != 0) return RF_NOT_DONE;
  size_t length = new_name == nullptr ? 0 : strnlen(new_name, kNameRoom);
  if (length == 0 || length >= static_cast<size_t>(kNameRoom)) return RF_BAD_NAME;
  if (!lock_for_change(file)) return RF_NOT_DONE;
  int16_t result = rename_locked(file, new_name, length);
  unlock_after_change(file);
  return result;
}
