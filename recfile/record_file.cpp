// The handle, its paths, and the dispatcher of operation codes.
#include <cstdlib>
#include <cstring>

#include "recfile/record_file_internal.h"

namespace recfile {

namespace {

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
  bool add = dir > 0 && file->directory[dir - 1] != '\\';
  size_t base = strlen(file->base_name);
  size_t total = dir + (add ? 1 : 0) + base + strlen(extension);
  if (total >= static_cast<size_t>(RF_PATH_SIZE)) return false;
  memcpy(out, file->directory, dir);
  size_t n = dir;
  if (add) out[n++] = '\\';
  memcpy(out + n, file->base_name, base);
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
  bool shape = (file->kind == 0 && file->record_size == kLongRecordSize &&
                file->key_offset == kNameOffset) ||
               (file->kind == 1 && file->record_size == kShortRecordSize &&
                file->key_offset == kShortNumberOffset);
  return shape && terminated(file->directory, RF_DIRECTORY_SIZE) &&
         terminated(file->base_name, RF_BASE_NAME_SIZE);
}

bool key_fits(const RecordFile* file) {
  return terminated(file->key, RF_KEY_SIZE);
}

}  // namespace recfile

using namespace recfile;

RecordFile* record_file_alloc() {
  RecordFile* file = static_cast<RecordFile*>(calloc(1, sizeof(RecordFile)));
  if (file == nullptr) return nullptr;
  file->record = static_cast<unsigned char*>(malloc(kLongRecordSize));
  file->short_record = static_cast<unsigned char*>(malloc(kShortRecordSize));
  file->slot = static_cast<unsigned char*>(malloc(kSlotSize));
  file->memory = static_cast<RecordTableMemory*>(calloc(1, sizeof(RecordTableMemory)));
  if (file->memory != nullptr) {
    file_changes_none(&file->memory->changes);  // a queue left zero would be standard input
    forget_set(file);                           // nothing watched, nothing known
  }
  if (file->record == nullptr || file->short_record == nullptr || file->slot == nullptr ||
      file->memory == nullptr) {
    record_file_free(file);
    return nullptr;
  }
  return file;
}

void record_file_free(RecordFile* file) {
  if (file == nullptr) return;
  if (file->memory != nullptr) {
    forget_set(file);  // a handle freed open: its watch goes with it
    free(file->memory->table);
  }
  free(file->memory);
  free(file->slot);
  free(file->short_record);
  free(file->record);
  free(file);
}

int16_t record_file_call(uint16_t operation, RecordFile* file) {
  if (file == nullptr) return RF_NO_OPERATION;
  file->failure = RF_FAILED_NONE;
  switch (operation) {
    case RF_CREATE:
      return create_set(file);
    case RF_OPEN:
      return open_set(file);
    case RF_CLOSE:
      return close_set(file);
    case RF_INSERT:
      return insert_record(file, 0);
    case RF_FIND:
      return find_record(file, 0);
    case RF_REBUILD:
      return rebuild_index(file);
    case RF_APPEND:
      return insert_record(file, 1);
    case RF_FIND_NUMBER:
      return find_record(file, 1);
    case RF_MARK:
      return mark_record(file);
    case RF_UNMARK:
      return unmark_record(file);
    default:
      return RF_NO_OPERATION;  // 6, 8 and anything past 11
  }
}
