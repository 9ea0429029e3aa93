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
#include <cstring>

#include "platform/fd_file.h"
#include "recfile/record_file_internal.h"

namespace recfile {

int file_exists(const char* path) {
  return fd_file_exists(path) ? 1 : 0;
}

int rehash_table(RecordFile* file, uint16_t old_size, uint16_t new_size, const char* new_path) {
  int fd = create_retrying(new_path);
  if (fd < 0) return -1;
  unsigned char empty[kSlotSize] = {};
  for (uint32_t slot = 0; slot <= new_size; ++slot) {
    if (write_retrying(fd, kSlotSize * slot, empty, kSlotSize) != kSlotSize) {
      fd_close(fd);
      return -1;
    }
  }
  if (close_reporting(fd, new_path) != 0) return -1;
  fd = fd_open_existing(new_path);
  if (fd < 0) return -1;

  bool written = read_retrying(file->index_file, 0, file->slot, kSlotSize) == kSlotSize &&
                 write_retrying(fd, 0, file->slot, kSlotSize) == kSlotSize;
  unsigned char probed[kSlotSize];
  for (uint32_t old = 1; written && old <= old_size; ++old) {
    if (read_retrying(file->index_file, kSlotSize * old, file->slot, kSlotSize) != kSlotSize) {
      written = false;  // a slot we cannot read might be a record we would lose
      break;
    }
    if (get16(file->slot + kSlotRecordNo) == 0 || file->slot[kSlotReused] != 0) continue;
    const uint16_t hash = get16(file->slot + kSlotHash);
    ProbeSequence probe = probe_sequence(hash, new_size);
    written = read_retrying(fd, slot_place(probe.current), probed, kSlotSize) == kSlotSize;
    if (written && get16(probed + kSlotRecordNo) != 0) {
      bool more = true;
      do {
        more = probe.next();
        written = read_retrying(fd, slot_place(probe.current), probed, kSlotSize) == kSlotSize;
      } while (written && get16(probed + kSlotRecordNo) != 0 && more);
      // A size that is not prime can leave a sequence with no free slot. Never write over an
      // occupied one: take the first empty slot from home on, in file order, wrapping.
      for (uint32_t n = 1; written && get16(probed + kSlotRecordNo) != 0 && n < new_size; ++n) {
        probe.current = static_cast<uint16_t>((probe.home + n) % new_size);
        written = read_retrying(fd, slot_place(probe.current), probed, kSlotSize) == kSlotSize;
      }
      if (get16(probed + kSlotRecordNo) != 0) written = false;  // a full table: give up
    }
    if (written) {
      written = write_retrying(fd, slot_place(probe.current), file->slot, kSlotSize) == kSlotSize;
    }
  }
  if (fd_close(fd) != 0) written = false;
  return written ? 0 : -1;
}

int replace_index_file(const RecordFile* file) {
  char backup[kRfPathSize];
  char index[kRfPathSize];
  char fresh[kRfPathSize];
  if (compose_stem_path(file, ".BAK", backup) != 0 || compose_stem_path(file, ".IDX", index) != 0 ||
      compose_stem_path(file, ".NDX", fresh) != 0) {
    return -1;
  }
  char backup_name[kRfBaseNameSize + 4];
  char index_name[kRfBaseNameSize + 4];
  size_t base = strlen(file->base_name);  // terminated within its field: handle_fits
  memcpy(backup_name, file->base_name, base);
  memcpy(backup_name + base, ".BAK", 5);
  memcpy(index_name, file->base_name, base);
  memcpy(index_name + base, ".IDX", 5);

  if (file_exists(index) != 0) {
    if (file_exists(backup) != 0) fd_delete(backup);
    if (fd_link_no_replace(index, backup_name) != 0) return -1;
  }
  return fd_rename_over(fresh, index_name);
}

namespace {

// The handle's index becomes the file the index name holds now; kept when that will not open.
void reopen_index(RecordFile* file, const char* index) {
  int fd = open_shared(index);
  if (fd < 0) return;
  fd_close(file->index_file);
  file->index_file = fd;
}

}  // namespace

void grow_index(RecordFile* file) {
  // The insertion's own data lock, taken again on the same descriptor: granted at once.
  if (lock_data(file, 0, static_cast<uint32_t>(file->record_size)) != 0) return;
  char index[kRfPathSize];
  char fresh[kRfPathSize];
  if (compose_stem_path(file, ".IDX", index) == 0 && compose_stem_path(file, ".NDX", fresh) == 0) {
    reopen_index(file, index);
    uint16_t old_size = 0;
    uint16_t new_size = 0;
    if (table_size_of(file->index_file, &old_size) == 0) new_size = next_table_size(old_size);
    if (new_size != 0) {
      if (rehash_table(file, old_size, new_size, fresh) == 0) {
        replace_index_file(file);
        reopen_index(file, index);
      }
    }
  }
  unlock_data(file);
}

int16_t rebuild_index(RecordFile* file) {
  file->failure = RF_FAILED_NOT_REPLACED;  // until the new index has the name
  if (file->is_open == 0 || !handle_fits(file)) return 0;
  if (refuses_writes(file)) return -1;
  if (lock_data(file, 0, static_cast<uint32_t>(file->record_size)) != 0) return -1;
  refresh_index(file);
  char index[kRfPathSize];
  char fresh[kRfPathSize];
  uint16_t size = 0;
  if (compose_stem_path(file, ".IDX", index) == 0 && compose_stem_path(file, ".NDX", fresh) == 0 &&
      table_size_of(file->index_file, &size) == 0 && rehash_table(file, size, size, fresh) == 0) {
    if (replace_index_file(file) == 0) file->failure = RF_FAILED_NONE;
    reopen_index(file, index);
  }
  unlock_data(file);
  return 0;
}

}  // namespace recfile
