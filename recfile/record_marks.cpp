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
    if (file->record[kRfMarkGuardOffset] != 0) return 1;  // guarded: nothing written
    file->record[kRfMarkOffset] = 1;
    if (write_retrying(file->data_file, file->record_pos, file->record, kRfLongRecordSize) !=
        kRfLongRecordSize) {
      return -1;  // the slot must not say marked when the record does not
    }
    file->slot[kRfSlotMark] = 1;
    write_retrying(file->index_file, file->slot_pos, file->slot, kRfSlotSize);
    return 0;
  }
  if (file->record[kRfMarkOffset] != 0) {
    file->record[kRfMarkOffset] = 0;
    if (write_retrying(file->data_file, file->record_pos, file->record, kRfLongRecordSize) !=
        kRfLongRecordSize) {
      return -1;
    }
  }
  if (file->slot[kRfSlotMark] != 0) {
    file->slot[kRfSlotMark] = 0;
    write_retrying(file->index_file, file->slot_pos, file->slot, kRfSlotSize);
  }
  return 0;
}

int16_t change_mark(RecordFile* file, MarkAction action) {
  if (file->is_open == 0 || file->kind != 0) return -1;
  if (!handle_fits(file) || !key_fits(file)) return -1;
  int16_t result = -1;
  lock_data(file, 0, static_cast<uint32_t>(file->record_size));
  refresh_index(file);
  lock_index(file, 0, kRfSlotSize);

  uint16_t size = 0;
  uint16_t hash = key_hash(file);
  if (table_size_of(file->index_file, &size) == 0) {
    probe.table_size = size;
    probe.hash = hash;
    probe_start();
    for (uint32_t examined = 0; probe.more != 0 && examined < size; ++examined) {
      file->slot_pos = slot_place(probe.current);
      if (read_retrying(file->index_file, file->slot_pos, file->slot, kRfSlotSize) == kRfSlotSize) {
        if (get16(file->slot + kRfSlotRecordNo) == 0) {
          probe.more = 0;
          break;
        }
        if (slot_may_match(file->slot, probe.hash) && read_record(file) == file->record_size &&
            record_matches_key(file, file->record)) {
          result = act_on_record(file, action);
          probe.more = 0;
          break;
        }
      }
      probe.more = probe_next();
    }
  }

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
