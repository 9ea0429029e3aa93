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

// The first empty slot along hash's sequence into place: done, table_full when there is
// none, not_done when a slot on the way would not read (it might be the empty one: with
// nothing known, nothing is written).
Outcome first_empty_slot(TableView* view, uint16_t hash, uint32_t* place) {
  ProbeState probe = probe_start(hash, view->size);
  unsigned char slot[kSlotSize];
  for (uint32_t examined = 0; examined < view->size; ++examined) {
    if (!view_slot(view, probe.current, slot)) return Outcome::not_done;
    if (get16(slot + kSlotRecordNo) == 0) {
      *place = slot_place(probe.current);
      return Outcome::done;
    }
    if (!probe_next(&probe)) break;
  }
  return Outcome::table_full;
}

struct Renaming {
  unsigned char record[kLongRecordSize];  // as it will be written
  uint32_t record_pos;
  unsigned char old_slot[kSlotSize];
  uint32_t old_slot_pos;
  uint16_t hash;  // the new name's
  uint32_t new_slot_pos;
};

Outcome write_renamed(TableView* view, const Renaming& r) {
  RecordFile* file = view->file;
  unsigned char slot[kSlotSize] = {};
  put16(slot + kSlotHash, r.hash);
  memcpy(slot + kSlotRecordNo, r.old_slot + kSlotRecordNo, 2);
  if (!view_put_slot(view, r.new_slot_pos, slot, Heard::by_watches)) return Outcome::not_done;
  if (!view_put_record(view, r.record_pos, r.record, kLongRecordSize, RecordWrite::one_write)) {
    const unsigned char empty[kSlotSize] = {};
    write_retrying(file->index_file, r.new_slot_pos, empty, kSlotSize);  // as it was
    return Outcome::not_done;
  }
  unsigned char retired[kSlotSize];
  memcpy(retired, r.old_slot, kSlotSize);
  retired[kSlotMark] = 1;
  retired[kSlotReused] = 1;
  if (!view_put_slot(view, r.old_slot_pos, retired, Heard::by_watches)) return Outcome::not_done;
  memcpy(file->record, r.record, kLongRecordSize);
  memcpy(file->slot, slot, kSlotSize);
  file->record_pos = r.record_pos;
  file->slot_pos = r.new_slot_pos;
  return Outcome::done;
}

// The record found, under its new name (the key then), in r.
void take_new_name(RecordFile* file, const char* new_name, size_t length, Renaming* r) {
  memcpy(r->record, file->record, kLongRecordSize);
  r->record_pos = file->record_pos;
  memcpy(r->old_slot, file->slot, kSlotSize);
  r->old_slot_pos = file->slot_pos;
  memset(r->record + kNameOffset, 0, kNameRoom);
  memcpy(r->record + kNameOffset, new_name, length);
  memcpy(file->key, new_name, length + 1);
  r->hash = key_hash(file);
}

Outcome rename_on_view(TableView* view, const char* old_key, const char* new_name, size_t length) {
  RecordFile* file = view->file;
  memcpy(file->key, old_key, RF_KEY_SIZE);  // a second view looks for the old name again
  uint16_t old_hash = 0;
  const Outcome found = find_for_change(view, &old_hash);
  if (found != Outcome::done) return found;
  char found_key[RF_KEY_SIZE];
  memcpy(found_key, file->key, sizeof(found_key));  // uppercased
  Renaming r;
  take_new_name(file, new_name, length, &r);
  if (strcmp(file->key, found_key) == 0) {  // the same key: the spelling alone changes
    if (!view_put_record(view, r.record_pos, r.record, kLongRecordSize, RecordWrite::one_write))
      return Outcome::not_done;
    memcpy(file->record, r.record, kLongRecordSize);
    return Outcome::done;
  }
  if (probe_for_record(view, r.hash, FindBy::name)) return Outcome::name_taken;
  const Outcome room = first_empty_slot(view, r.hash, &r.new_slot_pos);
  if (room != Outcome::done) return room;
  put16(r.record + kHashOffset, r.hash);
  return write_renamed(view, r);
}

Outcome rename_record(RecordFile* file, const char* new_name) {
  if (file->is_open == 0 || file->kind != 0) return Outcome::not_done;
  const size_t length = new_name == nullptr ? 0 : strnlen(new_name, kNameRoom);
  if (length == 0 || length >= static_cast<size_t>(kNameRoom)) return Outcome::bad_name;
  if (!ready_for_change(file)) return Outcome::not_done;
  SetLocks locks(file, SetUse::change);
  if (!locks.held()) return Outcome::not_done;
  char old_key[RF_KEY_SIZE];
  memcpy(old_key, file->key, sizeof(old_key));
  Outcome outcome = Outcome::not_done;
  const bool answered = on_view(&locks, [&](TableView* view) {
    outcome = rename_on_view(view, old_key, new_name, length);
    return true;
  });
  return answered ? outcome : Outcome::not_done;
}

}  // namespace

}  // namespace recfile

using namespace recfile;

int16_t record_file_rename(RecordFile* file, const char* new_name) {
  if (file == nullptr) return RF_NOT_DONE;
  file->failure = RF_FAILED_NONE;
  return result_of(rename_record(file, new_name));
}
