// The change watch over inotify.
//
// One queue per watch: a directory watch for the names (creation, removal, renaming in or out,
// and the directory itself moved or removed) and a watch of the open file's own inode, added
// through /proc/self/fd so that it is the file the descriptor holds, not whatever its name
// holds by then. The question is one FIONREAD while nothing happened.
#include "platform/file_changes.h"

#include <stdio.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/vfs.h>

#include "platform/dos_path.h"
#include "platform/sys_seam.h"

namespace {

// File systems whose files may change with no event here: network and cluster file systems
// (another machine writes), FUSE (a daemon may change what it serves), 9p.
constexpr unsigned long kChangedElsewhere[] = {
    0x6969,      // NFS
    0x517B,      // SMB
    0xFE534D42,  // SMB2
    0xFF534D42,  // CIFS
    0x65735546,  // FUSE
    0x01021997,  // 9p
    0x00C36400,  // Ceph
    0x5346414F,  // AFS
    0x6B414653,  // kAFS
    0x73757245,  // Coda
    0x564C,      // NCP
    0x01161970,  // GFS2
    0x7461636F,  // OCFS2
    0x0BD00BD0,  // Lustre
    0x20030528,  // OrangeFS
};

bool changed_elsewhere(int fd) {
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return true;
  for (unsigned long type : kChangedElsewhere) {
    if (static_cast<unsigned long>(fs.f_type) == type) return true;
  }
  return false;
}

// The directory part of a host path ("." for a bare name) into out; the last part into name.
bool split_path(const char* path, char* out, int out_room, char* name, int name_room) {
  const char* slash = strrchr(path, '/');
  const char* last = slash == nullptr ? path : slash + 1;
  int dir_length = slash == nullptr ? 0 : static_cast<int>(slash - path);
  if (slash == path) dir_length = 1;  // the root
  int n = slash == nullptr ? snprintf(out, out_room, ".")
                           : snprintf(out, out_room, "%.*s", dir_length, path);
  int m = snprintf(name, name_room, "%s", last);
  return n > 0 && n < out_room && m > 0 && m < name_room;
}

// Names compare as DOS compares them: ASCII letters in either case.
bool same_name(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 'a' + 'A');
    if (x != y) return false;
    if (x == 0) return true;
  }
}

constexpr uint32_t kNameEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                 IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR;
constexpr uint32_t kContentEvents = IN_MODIFY | IN_ATTRIB;

}  // namespace

void file_changes_none(FileChanges* changes) {
  changes->queue = -1;
  changes->directory = -1;
  changes->contents = -1;
  changes->names = 0;
}

bool file_changes_start(FileChanges* changes, const char* const* dos_paths, int count, int fd) {
  file_changes_none(changes);
  if (count < 1 || count > kWatchedNames || changed_elsewhere(fd)) return false;
  char directory[kHostPathMax];
  for (int i = 0; i < count; ++i) {
    char path[kHostPathMax];
    char dir[kHostPathMax];
    SysFileFacts facts;
    // The name's own entry: a symbolic link's file lies in a directory not watched.
    if (!resolve_dos_path(dos_paths[i], path, sizeof(path)) ||
        sys_calls().path_facts(path, false, &facts) != 0 || !facts.regular ||
        !split_path(path, dir, sizeof(dir), changes->name[i], kWatchedNameRoom)) {
      return false;
    }
    if (i == 0) memcpy(directory, dir, sizeof(directory));
    if (strcmp(dir, directory) != 0) return false;  // one directory's names
  }
  int queue = sys_calls().changes_open();
  if (queue < 0) return false;
  changes->queue = queue;
  changes->directory = sys_calls().changes_add(queue, directory, kNameEvents);
  changes->names = count;
  if (changes->directory < 0 || !file_changes_follow(changes, fd)) {
    file_changes_stop(changes);
    return false;
  }
  return true;
}

bool file_changes_follow(FileChanges* changes, int fd) {
  if (changes->queue < 0) return false;
  if (changes->contents >= 0) {
    // Its last events, and the one that says it is gone, come under a number no longer ours.
    sys_calls().changes_remove(changes->queue, changes->contents);
    changes->contents = -1;
  }
  char self[64];
  snprintf(self, sizeof(self), "/proc/self/fd/%d", fd);
  if (!changed_elsewhere(fd)) {
    changes->contents = sys_calls().changes_add(changes->queue, self, kContentEvents);
  }
  if (changes->contents >= 0) return true;
  file_changes_stop(changes);
  return false;
}

void file_changes_stop(FileChanges* changes) {
  if (changes->queue >= 0) sys_calls().close(changes->queue);
  file_changes_none(changes);
}

namespace {

// What one event tells; *lost when the watch can no longer tell anything.
unsigned event_changes(const FileChanges* changes, const struct inotify_event* event, bool* lost) {
  if ((event->mask & (IN_Q_OVERFLOW | IN_UNMOUNT)) != 0) *lost = true;
  if (event->wd == changes->contents) {
    if ((event->mask & IN_IGNORED) != 0) *lost = true;
    return kChangedContents;
  }
  if (event->wd != changes->directory) return kChangedNothing;
  unsigned changed = kChangedNothing;
  if ((event->mask & (IN_MOVE_SELF | IN_DELETE_SELF | IN_IGNORED)) != 0) {
    changed |= kChangedNames;
    *lost = true;
  }
  for (int i = 0; i < changes->names && event->len > 0; ++i) {
    // Names are found case blind: any spelling of the name may be the one found now.
    if (same_name(event->name, changes->name[i])) changed |= kChangedNames;
  }
  return changed;
}

}  // namespace

unsigned file_changes_since(FileChanges* changes) {
  if (changes->queue < 0) return kChangedAnything;
  int64_t pending = sys_calls().changes_pending(changes->queue);
  if (pending == 0) return kChangedNothing;
  unsigned changed = kChangedNothing;
  bool lost = pending < 0;
  alignas(struct inotify_event) char events[4096];
  while (!lost) {
    int64_t n = sys_calls().changes_read(changes->queue, events, sizeof(events));
    if (n <= 0) break;  // the queue is empty again
    for (int64_t at = 0; at + static_cast<int64_t>(sizeof(struct inotify_event)) <= n;) {
      const struct inotify_event* event =
          reinterpret_cast<const struct inotify_event*>(events + at);
      at += static_cast<int64_t>(sizeof(struct inotify_event)) + event->len;
      changed |= event_changes(changes, event, &lost);
    }
  }
  if (lost) {
    file_changes_stop(changes);
    return kChangedAnything;
  }
  return changed;
}
