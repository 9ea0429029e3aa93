// Changing a live record in place: record_file_update, and the steps it shares with
// record_file_rename (the locks of a writer, and the live record of a key).
//
// The record is written whole, by one write, at the place it has: its number, its slot and
// its name stay, so no probe sequence changes and the index is not touched, unless the new
// record carries a mark. Then the slot's mark follows the record's, after it, as RF_MARK
// writes them: a crash between the two leaves a record whose slot still says live, which
// check names and reindex mends.
#include <cstring>

#include "recfile/record_file_internal.h"

namespace recfile {

namespace {

bool name_is_sought(RecordFile* file, const unsigned char* read, int) {
  return record_matches_key(file, read, file->record);
}

}  // namespace

bool lock_for_change(RecordFile* file) {
  if (file->is_open == 0 || file->kind != 0) return false;
  if (!handle_fits(file) || !key_fits(file) || refuses_writes(file)) return false;
  if (!lock_data(file, 0, static_cast<uint32_t>(file->record_size))) return false;
  // As an insertion does: the files the names hold now.
  if (!follow_set(file, true) || !lock_index(file, 0, kSlotSize)) {
    unlock_data(file);
    return false;
  }
  return true;
}

void unlock_after_change(RecordFile* file) {
  unlock_index(file);
  unlock_data(file);
}

int16_t find_for_change(RecordFile* file, uint16_t* hash) {
  *hash = key_hash(file);
  if (!probe_for_record(file, *hash, name_is_sought, 0)) return RF_NOT_DONE;
  return file->record[kMarkOffset] == 0 ? RF_OK : RF_MARKED;
}

namespace {

int16_t update_locked(RecordFile* file, const unsigned char* given, const unsigned char* changed) {
  uint16_t hash = 0;
  int16_t found = find_for_change(file, &hash);  // record now holds the stored record
  if (found != RF_OK) return found;
  unsigned char wanted[kLongRecordSize];
  for (int i = 0; i < kLongRecordSize; ++i) {
    wanted[i] = changed == nullptr || changed[i] != 0 ? given[i] : file->record[i];
  }
  if (!name_matches(wanted + kNameOffset, kLongRecordSize - kNameOffset, file->key)) {
    return RF_BAD_NAME;  // it would lie under a hash its name does not have
  }
  put16(wanted + kHashOffset, hash);
  if (!write_all(file, file->data_file, file->record_pos, wanted, kLongRecordSize)) return -1;
  memcpy(file->record, wanted, kLongRecordSize);
  if (file->slot[kSlotMark] == wanted[kMarkOffset]) return RF_OK;
  file->slot[kSlotMark] = wanted[kMarkOffset];
  if (!write_all(file, file->index_file, file->slot_pos, file->slot, kSlotSize)) return -1;
  // A record written marked is a free place that this handle's scans may have passed already.
  RecordTableMemory* memory = file->memory;
  const uint32_t table_slot = file->slot_pos / kSlotSize - 1;
  if (wanted[kMarkOffset] != 0 && file->slot[kSlotReused] == 0 && table_slot < memory->scan_from) {
    memory->scan_from = table_slot;
  }
  return RF_OK;
}

}  // namespace

}  // namespace recfile

using namespace recfile;

int16_t record_file_update(RecordFile* file, const unsigned char* changed) {
  if (file == nullptr) return RF_NOT_DONE;
  file->failure = RF_FAILED_NONE;
  if (file->is_open == 0 || file->kind != 0 || !handle_fits(file) || !key_fits(file)) {
    return RF_NOT_DONE;
  }
  unsigned char given[kLongRecordSize];  // the find fills record with what is stored
  memcpy(given, file->record, sizeof(given));
  if (!lock_for_change(file)) return RF_NOT_DONE;
  int16_t result = update_locked(file, given, changed);
  unlock_after_change(file);
  return result;
}
