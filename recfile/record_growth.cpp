// Index growth and rebuild: a new table written under the .NDX name, then put in place.
//
// Every live and marked slot is copied, unchanged, to the first free slot of its hash's
// sequence in the new table (in a table of a size that is not prime, whose sequences may
// not reach every slot, the first free slot from its home on); reused slots are dropped. Until the
// new file is complete the old index is untouched: a new index that cannot be made or written is
// abandoned. Then the new file is put in place so that the index name always names a complete
// index, for readers that open it meanwhile and for a run stopped at any step:
//   1. the old backup is deleted (the index stays, and the new file beside it);
//   2. the index gets the backup name as a second name (a link, or a copy where the file
//      system has none), which never replaces a file: a backup that would not go leaves the
//      old index in use and the new file on disk, for the next growth or rebuild to overwrite;
//   3. the new file is renamed over the index name, which replaces it in one step.
// A set with no index at all (a repair) just gets the new file as its index.
#include <cstdlib>
#include <cstring>

#include "platform/fd_file.h"
#include "recfile/record_file_internal.h"

namespace recfile {

bool file_exists(const char* path) {
  return fd_file_exists(path);
}

// Both tables are held in memory: the old one read in one transfer, the new one built there
// and written in one, so that growth and rebuild cost a handful of system calls, not two for
// every slot. The new file gets the bytes that a copy slot by slot would give it.
bool rehash_table(RecordFile* file, uint16_t old_size, uint16_t new_size, const char* new_path) {
  const uint32_t old_bytes = (uint32_t{old_size} + 1) * kSlotSize;
  const uint32_t new_bytes = (uint32_t{new_size} + 1) * kSlotSize;
  unsigned char* old_table = static_cast<unsigned char*>(malloc(old_bytes));
  unsigned char* new_table = static_cast<unsigned char*>(calloc(new_bytes, 1));
  int fd = old_table != nullptr && new_table != nullptr ? create_retrying(file, new_path) : kNoFile;
  if (fd < 0) {
    free(old_table);
    free(new_table);
    return false;
  }
  // A slot we cannot read might be a record we would lose: the whole table or nothing.
  bool written = read_run(file->index_file, 0, old_table, old_bytes) == old_bytes;
  if (written) {
    memcpy(new_table, old_table, kSlotSize);  // the header, count and all
    for (uint32_t old = 1; written && old <= old_size; ++old) {
      const unsigned char* slot = old_table + kSlotSize * old;
      if (get16(slot + kSlotRecordNo) == 0 || slot[kSlotReused] != 0) continue;
      written = place_slot(new_table, new_size, slot);
    }
    memcpy(file->slot, old_table + kSlotSize * old_size, kSlotSize);  // the last one read
  }
  if (written) written = write_run(fd, 0, new_table, new_bytes) == new_bytes;
  if (!close_reporting(file, fd, new_path)) written = false;
  free(old_table);
  free(new_table);
  return written;
}

bool replace_index_file(const RecordFile* file) {
  char backup[RF_PATH_SIZE];
  char index[RF_PATH_SIZE];
  char fresh[RF_PATH_SIZE];
  if (!compose_path(file, ".BAK", backup) || !compose_path(file, ".IDX", index) ||
      !compose_path(file, ".NDX", fresh)) {
    return false;
  }
  char backup_name[RF_BASE_NAME_SIZE + 4];
  char index_name[RF_BASE_NAME_SIZE + 4];
  size_t base = strlen(file->base_name);  // terminated within its field: compose_path
  memcpy(backup_name, file->base_name, base);
  memcpy(backup_name + base, ".BAK", 5);
  memcpy(index_name, file->base_name, base);
  memcpy(index_name + base, ".IDX", 5);

  if (file_exists(index)) {
    if (file_exists(backup)) fd_delete(backup);
    if (fd_link_no_replace(index, backup_name) != 0) return false;
  }
  return fd_rename_over(fresh, index_name) == 0;
}

bool grow_index(RecordFile* file) {
  // The insertion's own data lock, taken again on the same descriptor: granted at once.
  SetLocks locks(file, SetUse::growth);
  char fresh[RF_PATH_SIZE];
  if (!locks.held() || !compose_path(file, ".NDX", fresh)) return false;
  reopen_index(file);
  uint16_t old_size = 0;
  if (!table_size_of(file->index_file, &old_size)) return false;
  const uint16_t new_size = next_table_size(old_size);
  if (new_size == 0 || !rehash_table(file, old_size, new_size, fresh)) return false;
  const bool grown = replace_index_file(file);
  reopen_index(file);
  return grown;
}

bool rebuild_index(RecordFile* file) {
  file->failure = RF_FAILED_NOT_REPLACED;  // until the new index has the name
  if (!open_and_fits(file)) return true;
  SetLocks locks(file, SetUse::rebuild);
  if (!locks.held()) return false;
  file->failure = RF_FAILED_NOT_REPLACED;
  char fresh[RF_PATH_SIZE];
  uint16_t size = 0;
  if (compose_path(file, ".NDX", fresh) && table_size_of(file->index_file, &size) &&
      rehash_table(file, size, size, fresh)) {
    if (replace_index_file(file)) file->failure = RF_FAILED_NONE;
    reopen_index(file);
  }
  return true;
}

}  // namespace recfile
