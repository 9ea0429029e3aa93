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

bool ready_for_change(const RecordFile* file) {
  return open_and_fits(file) && file->kind == 0 && key_fits(file);
}

Outcome find_for_change(TableView* view, uint16_t* hash) {
  RecordFile* file = view->file;
  *hash = key_hash(file);
  if (!probe_for_record(view, *hash, FindBy::name)) return Outcome::not_done;
  return file->record[kMarkOffset] == 0 ? Outcome::done : Outcome::marked;
}

namespace {

// The record as it is to be written: each byte that changed names from given, the others as
// stored (the handle's record, as the find left it).
void merge_change(const RecordFile* file, const unsigned char* given, const unsigned char* changed,
                  unsigned char* wanted) {
  for (int i = 0; i < kLongRecordSize; ++i) {
    wanted[i] = changed == nullptr || changed[i] != 0 ? given[i] : file->record[i];
  }
}

Outcome update_on_view(TableView* view, const unsigned char* given, const unsigned char* changed) {
  RecordFile* file = view->file;
  uint16_t hash = 0;
  const Outcome found = find_for_change(view, &hash);  // record now holds the stored record
  if (found != Outcome::done) return found;
  unsigned char wanted[kLongRecordSize];
  merge_change(file, given, changed, wanted);
  if (!name_matches(wanted + kNameOffset, kLongRecordSize - kNameOffset, file->key)) {
    return Outcome::bad_name;  // it would lie under a hash its name does not have
  }
  put16(wanted + kHashOffset, hash);
  if (!view_put_record(view, file->record_pos, wanted, kLongRecordSize, RecordWrite::one_write))
    return Outcome::not_done;
  memcpy(file->record, wanted, kLongRecordSize);
  if (file->slot[kSlotMark] == wanted[kMarkOffset]) return Outcome::done;
  file->slot[kSlotMark] = wanted[kMarkOffset];
  if (!view_put_slot(view, file->slot_pos, file->slot, Heard::by_watches)) {
    return Outcome::not_done;
  }
  // A record written marked is a free place that this handle's scans may have passed already.
  RecordFileState* state = file->state;
  const uint32_t table_slot = file->slot_pos / kSlotSize - 1;
  if (wanted[kMarkOffset] != 0 && file->slot[kSlotReused] == 0 && table_slot < state->scan_from) {
    state->scan_from = table_slot;
  }
  return Outcome::done;
}

Outcome update_record(RecordFile* file, const unsigned char* changed) {
  if (!ready_for_change(file)) return Outcome::not_done;
  unsigned char given[kLongRecordSize];  // the find fills record with what is stored
  memcpy(given, file->record, sizeof(given));
  SetLocks locks(file, SetUse::change);
  if (!locks.held()) return Outcome::not_done;
  Outcome outcome = Outcome::not_done;
  const bool answered = on_view(&locks, [&](TableView* view) {
    outcome = update_on_view(view, given, changed);
    return true;
  });
  return answered ? outcome : Outcome::not_done;
}

}  // namespace

}  // namespace recfile

using namespace recfile;

int16_t record_file_update(RecordFile* file, const unsigned char* changed) {
  if (file == nullptr) return RF_NOT_DONE;
  file->failure = RF_FAILED_NONE;
  return result_of(update_record(file, changed));
}
