// The lookup road: open, find by name or by number, close.
//
// A find walks the key's probe sequence: an empty slot ends it, a slot with another hash
// is passed over, and a slot with the same hash has its record read and compared. What a
// transfer could not bring in whole is never compared: a slot that would not read is
// passed over, and a record that lies past the end of the data file matches nothing.
#include <bit>
#include <cstdlib>
#include <cstring>

#include "platform/fd_file.h"
#include "recfile/record_fast_steps.h"
#include "recfile/record_file_internal.h"

namespace recfile {

namespace {

// Both files, or neither (the handle stays closed: keep no descriptor). What the failed
// open ran into goes to error.
bool open_pair(const SetPaths& paths, bool read_only, int* index, int* data, FdError* error) {
  int (*open)(const char*) = read_only ? fd_open_existing_read : open_shared;
  *index = open(paths.index);
  *data = *index >= 0 ? open(paths.data) : kNoFile;
  if (*index >= 0 && *data >= 0) return true;
  *error = fd_last_error();
  if (*index >= 0) fd_close(*index);
  return false;
}

}  // namespace

bool open_files(RecordFile* file, const SetPaths& paths) {
  int index = kNoFile, data = kNoFile;
  // A set that may be read but not written (file modes, a read-only mount) opens for
  // reading: finds work, and every operation that would write refuses.
  bool read_only = false;
  FdError error = FdError::none;
  if (!open_pair(paths, false, &index, &data, &error)) {
    if (error != FdError::refused || !open_pair(paths, true, &index, &data, &error)) return false;
    read_only = true;
  }
  file->index_file = index;
  file->data_file = data;
  file->state->read_only = read_only;
  file->is_open = 1;
  return true;
}

bool open_set(RecordFile* file) {
  SetPaths paths;
  return handle_fits(file) && build_paths(file, &paths) && open_files(file, paths);
}

void close_set(RecordFile* file) {
  // The lock an operation left recorded as held; no operation of this library leaves one.
  unlock_data(file);
  forget_index_map(file);
  forget_data_map(file);
  forget_set(file);
  fd_close(file->data_file);
  fd_close(file->index_file);
  file->is_open = 0;
}

bool name_matches(const unsigned char* name, int room, const char* key) {
  if (room > RF_KEY_SIZE) room = RF_KEY_SIZE;
  // Eight bytes a step. The first byte that differs or ends the stored name decides: a
  // terminator met first (the key's too, or that byte would differ) is a match.
  const unsigned char* sought = reinterpret_cast<const unsigned char*>(key);
  int i = 0;
  for (; i + 8 <= room; i += 8) {
    const uint64_t stored = upper_ascii8(load8(name + i));
    const uint64_t differ = stored ^ load8(sought + i);
    const uint64_t ends = zero_byte_marks(stored);
    if ((differ | ends) == 0) continue;
    const int first_difference = differ != 0 ? std::countr_zero(differ) / 8 : 8;
    return std::countr_zero(ends) / 8 < first_difference;
  }
  for (; i < room; ++i) {
    unsigned char c = upper_ascii(name[i]);
    if (c != static_cast<unsigned char>(key[i])) return false;
    if (c == 0) return true;
  }
  return false;  // no terminator within the room: longer than any key
}

namespace {

// The record in the kind's buffer is the one sought, by the key the find is by.
bool record_is_sought(const RecordFile* file, FindBy by) {
  if (file->kind != 0) return get32(file->short_record + kShortNumberOffset) == file->number;
  if (by == FindBy::number) return get32(file->record + kNumberOffset) == file->number;
  return name_matches(file->record + kNameOffset, kLongRecordSize - kNameOffset, file->key);
}

}  // namespace

bool probe_for_record(TableView* view, uint16_t hash, FindBy by) {
  RecordFile* file = view->file;
  unsigned char* record = file->kind != 0 ? file->short_record : file->record;
  ProbeState probe = probe_start(hash, view->size);
  uint32_t examined = 0;
  while (view_walk(view, &probe, &examined) == Stop::may_match) {
    if (view_record(view, record) && record_is_sought(file, by)) return true;
    if (!probe_next(&probe) || ++examined >= view->size) return false;
  }
  return false;
}

bool find_record(RecordFile* file, FindBy by) {
  if (!open_and_fits(file) || (by == FindBy::name && !key_fits(file))) return false;
  SetLocks locks(file, SetUse::find);
  if (!locks.held()) return false;
  const uint16_t hash = by == FindBy::number ? file->number_hash : key_hash(file);
  // Most finds of a handle that finds often: no view to set up, no walk to hand on.
  if (by == FindBy::name && file->kind == 0) {
    const MappedFind found = view_find_name(file, hash);
    if (found != MappedFind::not_mapped) return found == MappedFind::found;
  }
  return on_view(&locks, [&](TableView* view) { return probe_for_record(view, hash, by); });
}

}  // namespace recfile
