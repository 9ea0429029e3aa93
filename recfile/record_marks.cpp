// Record marks: RF_MARK and RF_UNMARK of a name-keyed record, in the record and its slot.
//
// A marked record stays findable (a find returns its mark) until an insertion takes its
// place. The record is written before its slot, and unmarking writes only what changes.
#include "recfile/record_file_internal.h"

namespace recfile {

namespace {

enum class MarkAction { mark, unmark };

// Sets the mark of the record and of its slot, the record first: each written where it
// changes, or always (force). A slot write that fails puts the record back as it was, so that
// the two never disagree; a failed write gives false with its reason.
bool write_marks(RecordFile* file, unsigned char mark, bool force) {
  const unsigned char old_record_mark = file->record[kMarkOffset];
  const bool record_changes = force || old_record_mark != mark;
  if (record_changes) {
    file->record[kMarkOffset] = mark;
    if (write_retrying(file->data_file, file->record_pos, file->record, kLongRecordSize) !=
        kLongRecordSize) {
      file->failure = failure_of_last_error();
      file->record[kMarkOffset] = old_record_mark;
      return false;
    }
  }
  const unsigned char old_slot_mark = file->slot[kSlotMark];
  if (force || old_slot_mark != mark) {
    file->slot[kSlotMark] = mark;
    if (write_retrying(file->index_file, file->slot_pos, file->slot, kSlotSize) != kSlotSize) {
      file->failure = failure_of_last_error();
      file->slot[kSlotMark] = old_slot_mark;
      if (record_changes && old_record_mark != mark) {
        file->record[kMarkOffset] = old_record_mark;
        write_retrying(file->data_file, file->record_pos, file->record, kLongRecordSize);
      }
      return false;
    }
  }
  return true;
}

int16_t act_on_record(RecordFile* file, MarkAction action) {
  if (action == MarkAction::unmark) return write_marks(file, 0, false) ? 0 : -1;
  if (file->record[kMarkGuardOffset] != 0) return RF_GUARDED;  // nothing written
  if (!write_marks(file, 1, true)) return -1;  // a record marked already is written again
  // Its place is free now: this handle's next scan looks there, whatever it remembers.
  RecordTableMemory* memory = file->memory;
  uint32_t table_slot = file->slot_pos / kSlotSize - 1;
  if (file->slot[kSlotReused] == 0 && table_slot < memory->scan_from) {
    memory->scan_from = table_slot;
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
  if (!follow_set(file, true) || !lock_index(file, 0, kSlotSize)) {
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
