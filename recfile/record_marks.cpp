// Record marks: RF_MARK and RF_UNMARK of a name-keyed record, in the record and its slot.
//
// A marked record stays findable (a find returns its mark) until an insertion takes its
// place. The record is written before its slot, and unmarking writes only what changes.
#include "recfile/record_file_internal.h"

namespace recfile {

namespace {

enum class MarkAction { mark, unmark };

int16_t act_on_record(RecordFile* file, MarkAction action) {
  if (action == MarkAction::mark) {
    if (file->record[kMarkGuardOffset] != 0) return RF_GUARDED;  // nothing written
    file->record[kMarkOffset] = 1;
    if (!write_all(file, file->data_file, file->record_pos, file->record, kLongRecordSize)) {
      return -1;  // the slot must not say marked when the record does not
    }
    file->slot[kSlotMark] = 1;
    write_retrying(file->index_file, file->slot_pos, file->slot, kSlotSize);
    return 0;
  }
  if (file->record[kMarkOffset] != 0) {
    file->record[kMarkOffset] = 0;
    if (!write_all(file, file->data_file, file->record_pos, file->record, kLongRecordSize)) {
      return -1;
    }
  }
  if (file->slot[kSlotMark] != 0) {
    file->slot[kSlotMark] = 0;
    write_retrying(file->index_file, file->slot_pos, file->slot, kSlotSize);
  }
  return 0;
}

bool name_is_sought(RecordFile* file, const unsigned char* read, int) {
  return record_matches_key(file, read, file->record);
}

int16_t change_mark(RecordFile* file, MarkAction action) {
  if (file->is_open == 0 || file->kind != 0) return -1;
  if (!handle_fits(file) || !key_fits(file) || refuses_writes(file)) return -1;
  int16_t result = -1;
  if (!lock_data(file, 0, static_cast<uint32_t>(file->record_size))) return -1;
  refresh_index(file);
  if (!lock_index(file, 0, kSlotSize)) {
    unlock_data(file);
    return -1;
  }

  uint16_t hash = key_hash(file);
  if (probe_for_record(file, hash, name_is_sought, 0)) result = act_on_record(file, action);

  unlock_index(file);
  unlock_data(file);
  return result;
}

}  // namespace

int16_t mark_record(RecordFile* file) {
  return change_mark(file, MarkAction::mark);
}
int16_t unmark_record(RecordFile* file) {
  return change_mark(file, MarkAction::unmark);
}

}  // namespace recfile
