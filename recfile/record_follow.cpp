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
  return file->state->read_only ? fd_open_existing_read(path) : open_shared(path);
}

// The data file becomes fd. A handle that holds the data lock takes it on the new file first,
// so that the writers who share the set are kept out of the file they now write.
bool take_data(RecordFile* file, int fd) {
  if (file->data_locked == 1) {
    if (!lock_range(file, fd, file->data_lock_start, file->data_lock_length,
                    file->state->data_lock_shared)) {
      fd_close(fd);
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
  RecordFileState* state = file->state;
  if (state->identified) return true;
  if (fd_stamp(file->index_file, &state->index_id) != 0 ||
      fd_stamp(file->data_file, &state->data_id) != 0) {
    file->failure = RF_FAILED_IO;
    return false;
  }
  state->identified = true;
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

// What following one name came to: the same file, another one now open, no file that would
// open (which a find reads on without), or a failure (failure set).
enum class Followed { same, moved, unsettled, failed };

// A name that holds no file that would open: a find reads on in the file it has (growth made
// the old way, removing the name before the new file takes it, leaves it complete); a write
// there would be found by nobody.
Followed nothing_named(RecordFile* file, bool writes) {
  if (!writes) return Followed::unsettled;
  file->failure = RF_FAILED_GONE;
  return Followed::failed;
}

Followed follow_index_name(RecordFile* file, const char* path, bool writes) {
  RecordFileState* state = file->state;
  FdStamp named;
  int fd = kNoFile;
  switch (look_at_name(file, path, state->index_id, &named, &fd)) {
    case Named::same:
      state->index_length = named.length;
      return Followed::same;
    case Named::followed:
      take_index(file, fd);
      if (!identify(file)) return Followed::failed;
      state->index_length = state->index_id.length;
      return Followed::moved;
    case Named::none:
    case Named::failed:
      if (nothing_named(file, writes) == Followed::failed) return Followed::failed;
      state->index_length = fd_length(file->index_file);
      return Followed::unsettled;
  }
  return Followed::failed;
}

Followed follow_data_name(RecordFile* file, const char* path, bool writes) {
  RecordFileState* state = file->state;
  FdStamp named;
  int fd = kNoFile;
  switch (look_at_name(file, path, state->data_id, &named, &fd)) {
    case Named::same:
      return Followed::same;
    case Named::followed:
      if (!take_data(file, fd)) return Followed::failed;
      if (fd_stamp(file->data_file, &state->data_id) != 0) {
        state->identified = false;
        file->failure = RF_FAILED_IO;
        return Followed::failed;
      }
      return Followed::moved;
    case Named::none:
    case Named::failed:
      return nothing_named(file, writes);
  }
  return Followed::failed;
}

// Makes the open files the ones the names hold; index_length then the index's length.
// *moved: a file was replaced, so that the names are to be looked at again. A name that holds
// no file that would open is looked at again by the next operation too, whatever the watch
// says then: nothing may change meanwhile, and the name still holds nothing.
bool follow_names(RecordFile* file, bool writes, bool* moved) {
  RecordFileState* state = file->state;
  *moved = false;
  state->names_unsettled = true;
  SetPaths paths;
  if (!build_paths(file, &paths) || !identify(file)) return false;
  const Followed index = follow_index_name(file, paths.index, writes);
  if (index == Followed::failed) return false;
  const Followed data = follow_data_name(file, paths.data, writes);
  if (data == Followed::failed) return false;
  *moved = index == Followed::moved || data == Followed::moved;
  state->names_unsettled = index == Followed::unsettled || data == Followed::unsettled;
  return true;
}

void start_watch(RecordFile* file) {
  RecordFileState* state = file->state;
  state->watch_tried = true;
  SetPaths paths;
  if (!build_paths(file, &paths)) return;
  const char* names[] = {paths.index, paths.data};
  file_changes_start(&state->changes, names, 2, file->index_file);
}

// follow_set past its common case: out of line, so that an operation whose watch is quiet
// does not pay for the registers and frame of what follows a change.
[[gnu::noinline]] bool follow_changes(RecordFile* file, bool writes, ContentsRead contents) {
  RecordFileState* state = file->state;
  unsigned changed = kChangedAnything;
  if (state->changes.queue >= 0) {
    changed = file_changes_since(&state->changes, contents, file->index_file);
  } else if (state->operations >= kWatchFrom && !state->watch_tried) {
    start_watch(file);  // before the look below, which is then the last it need make
  }
  if (state->names_unsettled) changed |= kChangedNames;
  if (changed == kChangedNothing) return true;
  state->scan_known = false;
  if ((changed & kChangedNames) == 0) {
    // By a seek: a look at the times would make the next write stamp them anew.
    state->index_length = fd_end(file->index_file);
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

}  // namespace

bool follow_set(RecordFile* file, bool writes, ContentsRead contents) {
  RecordFileState* state = file->state;
  if (state->operations < 0xFFFFFFFFu) ++state->operations;
  // The common case, one load: the watch's ring says nothing was queued since the last look.
  if (file_changes_quiet(&state->changes) && !state->names_unsettled) return true;
  return follow_changes(file, writes, contents);
}

void take_index(RecordFile* file, int fd) {
  RecordFileState* state = file->state;
  FdStamp opened;
  const bool known = fd_stamp(fd, &opened) == 0;
  // The same file opened again (a growth or rebuild whose new index did not take the name):
  // what was learnt of it and its watch stay.
  const bool same = known && state->identified && fd_same_file(opened, state->index_id);
  forget_index_map(file);
  fd_close(file->index_file);
  file->index_file = fd;
  state->index_length = known ? opened.length : kUnknownLength;
  if (same) return;
  if (state->changes.queue >= 0) file_changes_follow(&state->changes, fd);
  state->identified = false;
  state->scan_known = false;
}

bool reopen_index(RecordFile* file) {
  char index[RF_PATH_SIZE];
  if (!compose_path(file, ".IDX", index)) return false;
  int fd = open_as_handle(file, index);
  if (fd < 0) return false;
  take_index(file, fd);
  return true;
}

void forget_set(RecordFile* file) {
  RecordFileState* state = file->state;
  file_changes_stop(&state->changes);
  state->watch_tried = false;
  state->operations = 0;
  state->identified = false;
  state->names_unsettled = false;
  state->scan_known = false;
  state->index_length = kUnknownLength;
}

}  // namespace recfile
