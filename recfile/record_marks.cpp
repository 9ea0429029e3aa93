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
// the two never disagree; a failed write gives false with its reason. Both go where every
// program's change watch hears of them: a mark makes a free place.
bool write_marks(TableView* view, unsigned char mark, bool force) {
  RecordFile* file = view->file;
  const unsigned char old_record_mark = file->record[kMarkOffset];
  const bool record_changes = force || old_record_mark != mark;
  if (record_changes) {
    file->record[kMarkOffset] = mark;
    if (!view_put_record(view, file->record_pos, file->record, kLongRecordSize,
                         RecordWrite::mark_last)) {
      file->record[kMarkOffset] = old_record_mark;
      return false;
    }
  }
  const unsigned char old_slot_mark = file->slot[kSlotMark];
  if (force || old_slot_mark != mark) {
    file->slot[kSlotMark] = mark;
    if (!view_put_slot(view, file->slot_pos, file->slot, Heard::by_watches)) {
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

Outcome act_on_record(TableView* view, MarkAction action) {
  RecordFile* file = view->file;
  if (action == MarkAction::unmark)
    return write_marks(view, 0, false) ? Outcome::done : Outcome::not_done;
  if (file->record[kMarkGuardOffset] != 0) return Outcome::guarded;  // nothing written
  if (!write_marks(view, 1, true)) return Outcome::not_done;  // one marked already: written again
  // Its place is free now: this handle's next scan looks there, whatever it remembers.
  RecordFileState* state = file->state;
  uint32_t table_slot = file->slot_pos / kSlotSize - 1;
  if (file->slot[kSlotReused] == 0 && table_slot < state->scan_from) {
    state->scan_from = table_slot;
  }
  return Outcome::done;
}

Outcome change_mark(RecordFile* file, MarkAction action) {
  if (!ready_for_change(file)) return Outcome::not_done;
  SetLocks locks(file, SetUse::mark);
  if (!locks.held()) return Outcome::not_done;
  const uint16_t hash = key_hash(file);
  Outcome outcome = Outcome::not_done;
  const bool answered = on_view(&locks, [&](TableView* view) {
    outcome = probe_for_record(view, hash, FindBy::name) ? act_on_record(view, action)
                                                         : Outcome::not_done;
    return true;
  });
  return answered ? outcome : Outcome::not_done;
}

}  // namespace

Outcome mark_record(RecordFile* file) {
  return change_mark(file, MarkAction::mark);
}
Outcome unmark_record(RecordFile* file) {
  return change_mark(file, MarkAction::unmark);
}

}  // namespace recfile
