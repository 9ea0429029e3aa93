// inotify on the folders of the files of interest, and a signalfd for the signals that end,
// resize or stop a screen that stays up, waited for together in one poll.
#include "platform/change_watch.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <strings.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>
#include <new>

#include "platform/dos_path.h"

namespace {

constexpr int kFolderMax = 64;  // a host, its log and record folders, for twenty nodes and more
constexpr int kNameMax = 256;
constexpr int kNameRoom = 256;  // a name in a folder, terminator included

// What changes a file for a reader. Not IN_CLOSE_WRITE: the record library opens the user
// set for reading and writing, so every run's own close of it would look like a write.
constexpr uint32_t kFolderEvents = IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                   IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

struct Folder {
  int wd = -1;  // -1: not watched yet, or no longer (it went away)
  bool wanted = false;
  char path[kHostPathMax] = "";
};

// A name looked for in a folder: a file of interest, or a folder on the way down to one.
struct Name {
  int folder = 0;
  char text[kNameRoom] = "";
};

bool is_folder(const char* path, char* found, int room) {
  if (!find_existing_path(path, found, room)) return false;
  struct stat st;
  return stat(found, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

struct ChangeWatch {
  int inotify_fd = -1;
  int signal_fd = -1;
  int folder_count = 0;
  Folder folders[kFolderMax];
  int name_count = 0;
  Name names[kNameMax];
};

namespace {

void watched_signals(sigset_t* signals) {
  sigemptyset(signals);
  for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGTSTP, SIGCONT}) sigaddset(signals, signo);
}

}  // namespace

ChangeWatch* change_watch_start(const char** why) {
  auto* watch = new (std::nothrow) ChangeWatch;
  if (watch == nullptr) {
    *why = "no memory";
    return nullptr;
  }
  watch->inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch->inotify_fd < 0) {
    *why = strerror(errno);
    delete watch;
    return nullptr;
  }
  sigset_t signals;
  watched_signals(&signals);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  watch->signal_fd = signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
  if (watch->signal_fd < 0) {
    *why = strerror(errno);
    sigprocmask(SIG_UNBLOCK, &signals, nullptr);
    close(watch->inotify_fd);
    delete watch;
    return nullptr;
  }
  return watch;
}

void change_watch_end(ChangeWatch* watch) {
  if (watch == nullptr) return;
  struct signalfd_siginfo info;
  while (read(watch->signal_fd, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info))) {
  }
  close(watch->signal_fd);
  close(watch->inotify_fd);
  sigset_t signals;
  watched_signals(&signals);
  sigprocmask(SIG_UNBLOCK, &signals, nullptr);  // those that came meanwhile are read above
  delete watch;
}

void change_watch_clear_files(ChangeWatch* watch) {
  for (int i = 0; i < watch->folder_count; ++i) watch->folders[i].wanted = false;
  watch->name_count = 0;
}

namespace {

void add_name(ChangeWatch* watch, const char* folder_path, const char* name) {
  if (strlen(name) >= static_cast<size_t>(kNameRoom)) return;  // no such name can exist
  int folder = 0;
  while (folder < watch->folder_count && strcmp(watch->folders[folder].path, folder_path) != 0) {
    ++folder;
  }
  if (folder == watch->folder_count) {
    if (folder == kFolderMax) return;
    Folder& added = watch->folders[watch->folder_count++];
    added.wd = -1;
    memcpy(added.path, folder_path, strlen(folder_path) + 1);
  }
  watch->folders[folder].wanted = true;
  for (int i = 0; i < watch->name_count; ++i) {
    const Name& known = watch->names[i];
    if (known.folder == folder && strcasecmp(known.text, name) == 0) return;
  }
  if (watch->name_count == kNameMax) return;
  Name& added = watch->names[watch->name_count++];
  added.folder = folder;
  memcpy(added.text, name, strlen(name) + 1);
}

}  // namespace

void change_watch_add_file(ChangeWatch* watch, const char* host_path) {
  char path[kHostPathMax];
  size_t length = strlen(host_path);
  if (length == 0 || length >= sizeof(path)) return;
  memcpy(path, host_path, length + 1);
  while (length > 1 && path[length - 1] == '/') path[--length] = 0;
  // Up from the file to the nearest folder that exists; its name on the way is the one
  // to look for there.
  for (;;) {
    char* slash = strrchr(path, '/');
    const char* folder = ".";
    const char* name = path;
    if (slash == path) {
      folder = "/";
      name = path + 1;
    } else if (slash != nullptr) {
      *slash = 0;
      folder = path;
      name = slash + 1;
    }
    if (name[0] == 0) return;  // the root itself
    char found[kHostPathMax];
    if (is_folder(folder, found, sizeof(found))) {
      add_name(watch, found, name);
      return;
    }
    if (slash == nullptr || slash == path) return;  // "." or "/" is gone: nothing to watch
  }
}

namespace {

// Folders no longer wanted stop being watched, unless a wanted one is the same folder.
void drop_unwanted(ChangeWatch* watch) {
  for (int i = 0; i < watch->folder_count; ++i) {
    Folder& folder = watch->folders[i];
    if (folder.wanted || folder.wd < 0) continue;
    bool shared = false;
    for (int j = 0; j < watch->folder_count; ++j) {
      shared |= watch->folders[j].wanted && watch->folders[j].wd == folder.wd;
    }
    if (!shared) inotify_rm_watch(watch->inotify_fd, folder.wd);
    folder.wd = -1;
  }
}

// The wanted folders close up, and the names follow their folders.
void keep_wanted(ChangeWatch* watch) {
  int kept = 0;
  int moved_to[kFolderMax];
  for (int i = 0; i < watch->folder_count; ++i) {
    moved_to[i] = -1;
    if (!watch->folders[i].wanted) continue;
    if (kept != i) watch->folders[kept] = watch->folders[i];
    moved_to[i] = kept++;
  }
  watch->folder_count = kept;
  for (int i = 0; i < watch->name_count; ++i) {
    watch->names[i].folder = moved_to[watch->names[i].folder];
  }
}

// Watches the folders not watched yet; how many of them no other folder's watch covered.
int watch_new_folders(ChangeWatch* watch) {
  int added = 0;
  for (int i = 0; i < watch->folder_count; ++i) {
    Folder& folder = watch->folders[i];
    if (folder.wd >= 0) continue;
    int wd = inotify_add_watch(watch->inotify_fd, folder.path, kFolderEvents);
    if (wd < 0) continue;  // not to be watched (no permission): the minute's painting remains
    bool known = false;
    for (int j = 0; j < watch->folder_count; ++j) known |= j != i && watch->folders[j].wd == wd;
    folder.wd = wd;
    if (!known) ++added;
  }
  return added;
}

}  // namespace

int change_watch_commit(ChangeWatch* watch) {
  drop_unwanted(watch);
  keep_wanted(watch);
  return watch_new_folders(watch);
}

namespace {

// Whether one event changes a file of interest. A folder that went away (or was moved,
// and so no longer has its path) is watched anew at the next commit.
bool event_matters(ChangeWatch* watch, const struct inotify_event* event) {
  if (event->mask & IN_Q_OVERFLOW) return true;  // events were lost: anything may have changed
  bool ours = false;
  for (int i = 0; i < watch->folder_count; ++i) ours |= watch->folders[i].wd == event->wd;
  if (!ours) return false;  // a folder dropped before; its last events come late
  if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
    if (event->mask & IN_MOVE_SELF) inotify_rm_watch(watch->inotify_fd, event->wd);
    for (int i = 0; i < watch->folder_count; ++i) {
      if (watch->folders[i].wd == event->wd) watch->folders[i].wd = -1;
    }
    return true;
  }
  if (event->len == 0) return false;
  for (int i = 0; i < watch->name_count; ++i) {
    const Name& name = watch->names[i];
    if (watch->folders[name.folder].wd == event->wd && strcasecmp(name.text, event->name) == 0) {
      return true;
    }
  }
  return false;
}

bool read_events(ChangeWatch* watch) {
  bool changed = false;
  alignas(struct inotify_event) char buffer[8192];
  for (;;) {
    ssize_t n = read(watch->inotify_fd, buffer, sizeof(buffer));
    if (n <= 0) return changed;  // EAGAIN: all read
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= n;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
      changed |= event_matters(watch, event);
      at += static_cast<ssize_t>(sizeof(struct inotify_event)) + event->len;
    }
  }
}

}  // namespace

WatchWake change_watch_wait(ChangeWatch* watch, int timeout_ms) {
  struct pollfd ready[2] = {{watch->signal_fd, POLLIN, 0}, {watch->inotify_fd, POLLIN, 0}};
  if (poll(ready, 2, timeout_ms) <= 0) return WatchWake::time_up;
  WatchWake wake = WatchWake::time_up;
  struct signalfd_siginfo info;
  while (read(watch->signal_fd, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info))) {
    switch (info.ssi_signo) {
      case SIGINT:
      case SIGTERM:
      case SIGHUP:
        wake = WatchWake::end;
        break;
      case SIGTSTP:
        if (wake != WatchWake::end) wake = WatchWake::stop;
        break;
      default:  // SIGWINCH, SIGCONT
        if (wake == WatchWake::time_up) wake = WatchWake::resized;
        break;
    }
  }
  bool changed = read_events(watch);
  if (changed && wake == WatchWake::time_up) wake = WatchWake::changed;
  return wake;
}

void change_watch_suspend(ChangeWatch*) {
  // SIGTSTP waits in the signalfd, so stop as it would have stopped the process.
  kill(getpid(), SIGSTOP);
}
