// Following the set's files: before each operation the handle makes sure that its open index
// and data file are the files the names hold now, and forgets what it learnt of them where
// anything may have changed them since.
//
// On Linux another program may rename a file over a name the handle holds open: a growth or
// rebuild puts its new index under the index name (the old one becomes the backup), a sysop
// copies the data file and moves the copy over it. A handle that kept writing into the file
// it opened would write where nobody looks. File times cannot tell a change (whole seconds on
// ext3, FAT and network shares; one clock tick on older kernels; stores into a mapping move
// them only now and then), so the question goes to the change watch of the platform, which the
// kernel tells of every write, cut and rename; where there is none, every operation looks at
// both names (two stats) and takes everything it learnt before as unknown.
#include "platform/fd_file.h"
#include "platform/file_changes.h"
#include "platform/file_lock.h"
#include "recfile/record_file_internal.h"

namespace recfile {

namespace {

constexpr int kFollowRounds = 3;  // looks at the names before a set that keeps moving is busy

int open_as_handle(const RecordFile* file, const char* path) {
  return file->read_only != 0 ? fd_open_existing_read(path) : open_shared(path);
}

// The data file becomes fd. A handle that holds the data lock takes it on the new file first,
// so that the writers who share the set are kept out of the file they now write.
bool take_data(RecordFile* file, int fd) {
  if (file->data_locked == 1) {
    int got = file->read_only != 0
                  ? file_lock_shared(fd, file->data_lock_start, file->data_lock_length)
                  : file_lock(fd, file->data_lock_start, file->data_lock_length);
    if (got != 0) {
      fd_close(fd);
      file->failure = RF_FAILED_BUSY;
      return false;
    }
    file_unlock(file->data_file, file->data_lock_start, file->data_lock_length);
  }
  forget_data_map(file);
  fd_close(file->data_file);
  file->data_file = fd;
  return true;
}

// The identities of the files open now, once per file opened.
bool identify(RecordFile* file) {
  RecordTableMemory* memory = file->memory;
  if (memory->identified) return true;
  if (fd_stamp(file->index_file, &memory->index_id) != 0 ||
      fd_stamp(file->data_file, &memory->data_id) != 0) {
    file->failure = RF_FAILED_IO;
    return false;
  }
  memory->identified = true;
  return true;
}

enum class Named { same, followed, none, failed };

// Looks at what the name holds: the open file (its stamp into named), another file, which
// is then opened into *fd, or nothing.
Named look_at_name(const RecordFile* file, const char* path, const FdStamp& open_id, FdStamp* named,
                   int* fd) {
  if (fd_path_stamp(path, named) != 0) return Named::none;
  if (fd_same_file(*named, open_id)) return Named::same;
  *fd = open_as_handle(file, path);
  return *fd >= 0 ? Named::followed : Named::failed;
}

// Makes the open files the ones the names hold; index_length then the index's length.
// *moved: a file was replaced, so that the names are to be looked at again. A name that holds
// no file that would open is looked at again by the next operation too, whatever the watch
// says then: nothing may change meanwhile, and the name still holds nothing.
bool follow_names(RecordFile* file, bool writes, bool* moved) {
  RecordTableMemory* memory = file->memory;
  *moved = false;
  memory->names_unsettled = true;
  SetPaths paths;
  if (!build_paths(file, &paths) || !identify(file)) return false;
  FdStamp named;
  int fd = -1;
  bool unsettled = false;
  switch (look_at_name(file, paths.index, memory->index_id, &named, &fd)) {
    case Named::same:
      memory->index_length = named.length;
      break;
    case Named::followed:
      take_index(file, fd);
      if (!identify(file)) return false;
      memory->index_length = memory->index_id.length;
      *moved = true;
      break;
    case Named::none:
    case Named::failed:
      // Nothing to follow: a find reads on in the index it has (growth made the old way,
      // removing the name before the new file takes it, leaves it complete); a write there
      // would be found by nobody.
      if (writes) {
        file->failure = RF_FAILED_GONE;
        return false;
      }
      memory->index_length = fd_length(file->index_file);
      unsettled = true;
      break;
  }
  switch (look_at_name(file, paths.data, memory->data_id, &named, &fd)) {
    case Named::same:
      break;
    case Named::followed:
      if (!take_data(file, fd)) return false;
      if (fd_stamp(file->data_file, &memory->data_id) != 0) {
        memory->identified = false;
        file->failure = RF_FAILED_IO;
        return false;
      }
      *moved = true;
      break;
    case Named::none:
    case Named::failed:
      if (writes) {
        file->failure = RF_FAILED_GONE;
        return false;
      }
      return true;
  }
  memory->names_unsettled = unsettled;
  return true;
}

void start_watch(RecordFile* file) {
  RecordTableMemory* memory = file->memory;
  memory->watch_tried = true;
  SetPaths paths;
  if (!build_paths(file, &paths)) return;
  const char* names[] = {paths.index, paths.data};
  file_changes_start(&memory->changes, names, 2, file->index_file);
}

}  // namespace

bool follow_set(RecordFile* file, bool writes) {
  RecordTableMemory* memory = file->memory;
  unsigned changed = kChangedAnything;
  if (memory->changes.queue >= 0) {
    changed = file_changes_since(&memory->changes);
  } else if (memory->operations >= kWatchFrom && !memory->watch_tried) {
    start_watch(file);  // before the look below, which is then the last it need make
  }
  if (memory->operations < 0xFFFFFFFFu) ++memory->operations;
  if (memory->names_unsettled) changed |= kChangedNames;
  if (changed == kChangedNothing) return true;
  memory->scan_known = false;
  if ((changed & kChangedNames) == 0) {
    memory->index_length = fd_length(file->index_file);
    return true;
  }
  for (int round = 0; round < kFollowRounds; ++round) {
    bool moved = false;
    if (!follow_names(file, writes, &moved)) return false;
    if (!moved) return true;
  }
  file->failure = RF_FAILED_BUSY;  // replaced again and again while we looked
  return false;
}

void take_index(RecordFile* file, int fd) {
  RecordTableMemory* memory = file->memory;
  FdStamp opened;
  const bool known = fd_stamp(fd, &opened) == 0;
  // The same file opened again (growth at the largest size reopens it on every insertion):
  // what was learnt of it and its watch stay.
  const bool same = known && memory->identified && fd_same_file(opened, memory->index_id);
  forget_index_map(file);
  fd_close(file->index_file);
  file->index_file = fd;
  memory->index_length = known ? opened.length : -1;
  if (same) return;
  if (memory->changes.queue >= 0) file_changes_follow(&memory->changes, fd);
  memory->identified = false;
  memory->scan_known = false;
}

void forget_set(RecordFile* file) {
  RecordTableMemory* memory = file->memory;
  file_changes_stop(&memory->changes);
  memory->watch_tried = false;
  memory->operations = 0;
  memory->identified = false;
  memory->names_unsettled = false;
  memory->scan_known = false;
  memory->index_length = -1;
}

}  // namespace recfile
