// The handle, its paths, and the dispatcher of operation codes.
#include <cstdlib>
#include <cstring>

#include "recfile/record_file_internal.h"

namespace recfile {

namespace {

// The search stops at room bytes, so a field with no terminator is caught without reading past it.
// compose_path relies on this before its strlen calls.
bool terminated(const char* text, int room) {
  return memchr(text, 0, room) != nullptr;
}

}  // namespace

// directory, a backslash unless it is empty or ends in one, base name, extension. Every file
// of a set is named so, so that none can be made or replaced outside the set's folder.
bool compose_path(const RecordFile* file, const char* extension, char* out) {
  if (!terminated(file->directory, RF_DIRECTORY_SIZE) ||
      !terminated(file->base_name, RF_BASE_NAME_SIZE)) {
    return false;
  }
  size_t dir = strlen(file->directory);
  // dir > 0 is tested first, because an empty directory has no last character to look at.
  bool add = dir > 0 && file->directory[dir - 1] != '\\';
  size_t base = strlen(file->base_name);
  size_t total = dir + (add ? 1 : 0) + base + strlen(extension);
  // total leaves out the terminator, so equality is refused too. A directory of 4,085 characters
  // with no closing backslash, a base name of 5 and ".CTL" come to 4,095 and fit; one character
  // more is refused before out is touched.
  if (total >= static_cast<size_t>(RF_PATH_SIZE)) return false;
  memcpy(out, file->directory, dir);
  size_t n = dir;
  if (add) out[n++] = '\\';
  memcpy(out + n, file->base_name, base);
  // The extra byte is the extension's terminator, which ends the whole path; the copies before it
  // bring none.
  memcpy(out + n + base, extension, strlen(extension) + 1);
  return true;
}

bool build_paths(const RecordFile* file, SetPaths* paths) {
  SetPaths composed;
  if (!compose_path(file, ".CTL", composed.data) || !compose_path(file, ".IDX", composed.index)) {
    return false;
  }
  *paths = composed;
  return true;
}

bool handle_fits(const RecordFile* file) {
  return shape_fits(file) && terminated(file->directory, RF_DIRECTORY_SIZE) &&
         terminated(file->base_name, RF_BASE_NAME_SIZE);
}

bool refuses_writes(RecordFile* file) {
  if (!file->state->read_only) return false;
  file->failure = RF_FAILED_READ_ONLY;
  return true;
}

// Results are distinct only within one operation: guarded and marked both come out as 1, so a
// caller must read the number against the operation it asked for.
int16_t result_of(Outcome outcome) {
  switch (outcome) {
    case Outcome::done:
      return RF_OK;
    case Outcome::guarded:
      return RF_GUARDED;
    case Outcome::marked:
      return RF_MARKED;
    case Outcome::name_taken:
      return RF_NAME_TAKEN;
    case Outcome::table_full:
      return RF_TABLE_FULL;
    case Outcome::bad_name:
      return RF_BAD_NAME;
    case Outcome::not_done:
      break;
  }
  return RF_NOT_DONE;
}

namespace {

// A find's result: the mark byte of the record found.
int16_t found_mark(const RecordFile* file) {
  // The byte is unsigned before it widens, so a mark of 0xFF gives 255 and cannot be mistaken for
  // RF_NOT_DONE, which is -1.
  return (file->kind != 0 ? file->short_record : file->record)[kMarkOffset];
}

int16_t run_create(RecordFile* file) {
  if (file->is_open != 0 || !create_files(file)) return RF_NOT_CREATED;
  return open_set(file) ? RF_OK : RF_WOULD_NOT_OPEN;
}

int16_t run_open(RecordFile* file) {
  if (file->is_open != 0) return RF_ALREADY_OPEN;
  return open_set(file) ? RF_OK : RF_WOULD_NOT_OPEN;
}

int16_t run_close(RecordFile* file) {
  if (file->is_open == 0) return RF_NOT_OPEN;
  close_set(file);
  return RF_OK;
}

// The mark is read only after find_record succeeds, since until then the buffer need not hold the
// record sought.
int16_t run_find(RecordFile* file, FindBy by) {
  return find_record(file, by) ? found_mark(file) : RF_NOT_DONE;
}

int16_t run_insert(RecordFile* file, Placement placement) {
  return insert_record(file, placement) ? RF_OK : RF_NOT_DONE;
}

}  // namespace

}  // namespace recfile

using namespace recfile;

RecordFile* record_file_alloc() {
  // Zeroed memory leaves each buffer pointer null until it is filled, so record_file_free can take
  // a handle that was only partly built.
  RecordFile* file = static_cast<RecordFile*>(calloc(1, sizeof(RecordFile)));
  if (file == nullptr) return nullptr;
  file->record = static_cast<unsigned char*>(malloc(kLongRecordSize));
  file->short_record = static_cast<unsigned char*>(malloc(kShortRecordSize));
  file->slot = static_cast<unsigned char*>(malloc(kSlotSize));
  file->state = static_cast<RecordFileState*>(calloc(1, sizeof(RecordFileState)));
  // This comes before the check for failed allocations because record_file_free calls forget_set
  // on any state it finds, and the change queue must be set to none by then.
  if (file->state != nullptr) {
    file_changes_none(&file->state->changes);  // a queue left zero would be standard input
    forget_set(file);                          // nothing watched, nothing known
  }
  if (file->record == nullptr || file->short_record == nullptr || file->slot == nullptr ||
      file->state == nullptr) {
    record_file_free(file);
    return nullptr;
  }
  return file;
}

void record_file_free(RecordFile* file) {
  if (file == nullptr) return;
  if (file->state != nullptr) {
    forget_set(file);  // a handle freed open: its watch goes with it
    // The table's pointer lives in state, so the table goes first.
    free(file->state->table);
  }
  free(file->state);
  free(file->slot);
  free(file->short_record);
  free(file->record);
  free(file);
}

// Every refusal comes before the first store, which is how a false result leaves the handle
// unchanged.
bool record_file_setup(RecordFile* file, uint16_t kind, const char* directory,
                       const char* base_name, bool locking) {
  if (file == nullptr || file->is_open != 0 || kind > 1) return false;
  // strnlen gives the full field size when it meets no terminator within it, so the longest names
  // accepted are 4,095 and 15 characters.
  const size_t directory_length = strnlen(directory, RF_DIRECTORY_SIZE);
  const size_t base_length = strnlen(base_name, RF_BASE_NAME_SIZE);
  if (directory_length == RF_DIRECTORY_SIZE || base_length == RF_BASE_NAME_SIZE) return false;
  memmove(file->directory, directory, directory_length + 1);  // it may be the handle's own
  memmove(file->base_name, base_name, base_length + 1);
  file->kind = kind;
  // These pairs, 176 with 1 and 16 with 5, are the ones handle_fits demands; change both places
  // together.
  file->record_size = static_cast<int16_t>(kind == 0 ? kLongRecordSize : kShortRecordSize);
  file->key_offset = static_cast<uint16_t>(kind == 0 ? kNameOffset : kShortNumberOffset);
  file->locking = locking ? 1 : 0;
  return true;
}

bool record_file_read_only(const RecordFile* file) {
  return file->state->read_only;
}

void record_file_on_error_report(RecordFile* file, RecordFileErrorReport report, void* context) {
  file->state->report = report;
  file->state->report_context = context;
}

int16_t record_file_call(uint16_t operation, RecordFile* file) {
  if (file == nullptr) return RF_NO_OPERATION;
  // Cleared before the dispatch, even for an unknown code, so that a reason left by an earlier
  // operation is not taken for this one's.
  file->failure = RF_FAILED_NONE;
  switch (operation) {
    case RF_CREATE:
      return run_create(file);
    case RF_OPEN:
      return run_open(file);
    case RF_CLOSE:
      return run_close(file);
    case RF_INSERT:
      return run_insert(file, Placement::free_place_first);
    case RF_FIND:
      return run_find(file, FindBy::name);
    case RF_REBUILD:
      return rebuild_index(file) ? RF_OK : RF_NOT_DONE;
    case RF_APPEND:
      return run_insert(file, Placement::append);
    case RF_FIND_NUMBER:
      return run_find(file, FindBy::number);
    case RF_MARK:
      return result_of(mark_record(file));
    case RF_UNMARK:
      return result_of(unmark_record(file));
    default:
      return RF_NO_OPERATION;  // 6, 8 and anything past 11
  }
}
