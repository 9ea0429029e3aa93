// The change watch over inotify, asked through an io_uring completion ring.
//
// Two watches: a directory watch for the names (creation, removal, renaming in or out, and
// the directory itself moved or removed) and a watch of the open file's own inode, added
// through /proc/self/fd so that it is the file the descriptor holds, not whatever its name
// holds by then. They share a queue; beside a ring, for a caller that often leaves what was
// queued of the contents unread (ContentsRead::later), the contents' watch moves into a queue
// of its own, so that a change of a name is still read at once. A multishot poll on each queue
// stays armed in the ring: every event queued wakes it, and the kernel posts a completion,
// whose user data says whose queue it was. While the ring's tail stands where it stood when
// the queues were last read, nothing was queued since; the tail is taken before a queue is
// read, so that an event queued while it is read leaves the tail ahead and is read at the
// next question. Where the ring cannot be had or fails, the question is FIONREAD.
#include "platform/file_changes.h"

#include <linux/io_uring.h>
#include <poll.h>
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

// An event with the longest name a directory holds, as the queue pads it.
constexpr int64_t kLargestEvent = sizeof(struct inotify_event) + 256;

constexpr uint32_t kNameEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                 IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR;
constexpr uint32_t kContentEvents = IN_MODIFY | IN_ATTRIB;

constexpr uint64_t kPollRequest = 1;          // the user data of the queue's poll
constexpr uint64_t kContentsPollRequest = 2;  // of the contents' own queue's poll
constexpr unsigned kWokeNames = 1;            // a completion of kPollRequest came
constexpr unsigned kWokeContents = 2;         // one of kContentsPollRequest

// Arms the multishot poll on a queue. The kernel looks at the queue as it arms it, so that
// events queued before are posted at once.
bool arm_poll(FileChanges* changes, int queue, uint64_t request) {
  SysRing& ring = changes->ring;
  const uint32_t tail = *ring.sq_tail;  // this program alone moves it
  const uint32_t index = tail & ring.sq_mask;
  struct io_uring_sqe* sqe = reinterpret_cast<struct io_uring_sqe*>(ring.sqes) + index;
  memset(sqe, 0, sizeof(*sqe));
  sqe->opcode = IORING_OP_POLL_ADD;
  sqe->fd = queue;
  uint32_t events = POLLIN;
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  events = (events << 16) | (events >> 16);  // the kernel reads it as two little-endian halves
#endif
  sqe->poll32_events = events;
  sqe->len = IORING_POLL_ADD_MULTI;
  sqe->user_data = request;
  ring.sq_array[index] = index;
  __atomic_store_n(ring.sq_tail, tail + 1, __ATOMIC_RELEASE);
  return sys_calls().ring_enter(&ring, 1) == 1;
}

void close_ring(FileChanges* changes) {
  if (changes->ring.fd >= 0) sys_calls().ring_close(&changes->ring);
  memset(&changes->ring, 0, sizeof(changes->ring));
  changes->ring.fd = -1;
}

enum class Taken { quiet, some, failed };

// Takes the completions posted since the last look, the tail first: quiet when there were
// none; *woke tells whose polls completed. A completion that ended a poll (the kernel ends a
// multishot poll whose completion found no room) arms it again; a failed one, or one the ring
// held back that would not come, fails the ring, and the caller asks the queues by calls.
Taken take_completions(FileChanges* changes, unsigned* woke) {
  SysRing& ring = changes->ring;
  *woke = 0;
  for (int round = 0; round < 4; ++round) {
    const uint32_t tail = __atomic_load_n(ring.cq_tail, __ATOMIC_ACQUIRE);
    unsigned ended = 0;
    for (uint32_t head = *ring.cq_head; head != tail; ++head) {
      const struct io_uring_cqe* cqe =
          reinterpret_cast<const struct io_uring_cqe*>(ring.cqes) + (head & ring.cq_mask);
      if (cqe->user_data != kPollRequest && cqe->user_data != kContentsPollRequest) continue;
      if (cqe->res < 0) return Taken::failed;
      const unsigned whose = cqe->user_data == kPollRequest ? kWokeNames : kWokeContents;
      if ((cqe->flags & IORING_CQE_F_MORE) == 0) ended |= whose;
      *woke |= whose;
    }
    __atomic_store_n(ring.cq_head, tail, __ATOMIC_RELEASE);
    changes->ring_seen = tail;
    if ((ended & kWokeNames) != 0 && !arm_poll(changes, changes->queue, kPollRequest)) {
      return Taken::failed;
    }
    if ((ended & kWokeContents) != 0 &&
        !arm_poll(changes, changes->contents_queue, kContentsPollRequest)) {
      return Taken::failed;
    }
    // Completions the ring had no room for wait in the kernel until asked for.
    if (ended == 0 &&
        (__atomic_load_n(ring.sq_flags, __ATOMIC_ACQUIRE) & IORING_SQ_CQ_OVERFLOW) == 0) {
      return *woke != 0 ? Taken::some : Taken::quiet;
    }
    if (ended == 0 && sys_calls().ring_enter(&ring, 0) < 0) return Taken::failed;
  }
  return Taken::failed;
}

// A ring for the queue, its poll armed; none (the question by a call) where the kernel gives
// no ring or no multishot poll.
void start_ring(FileChanges* changes) {
  if (sys_calls().ring_open(4, &changes->ring) != 0) {
    close_ring(changes);
    return;
  }
  changes->ring_seen = *changes->ring.cq_tail;
  unsigned woke = 0;
  // A kernel without multishot polls refuses the request at once.
  if (!arm_poll(changes, changes->queue, kPollRequest) ||
      take_completions(changes, &woke) == Taken::failed) {
    close_ring(changes);
  }
}

// Moves the contents' watch (of the open file fd) into a queue of its own with its own poll,
// so that what is queued of them may be left unread. Events of the old watch still in the
// names' queue are no longer told: the contents are taken as changed instead. False,
// everything as it was, where the queue or its watch cannot be had; a poll that would not arm
// fails the ring too (its entry would stay in the ring, for a descriptor closed).
bool move_contents_apart(FileChanges* changes, int fd) {
  const int own = sys_calls().changes_open();
  if (own < 0) return false;
  char self[64];
  snprintf(self, sizeof(self), "/proc/self/fd/%d", fd);
  const int watch = sys_calls().changes_add(own, self, kContentEvents);
  if (watch < 0) {
    sys_calls().close(own);
    return false;
  }
  if (!arm_poll(changes, own, kContentsPollRequest)) {
    close_ring(changes);
    sys_calls().close(own);
    return false;
  }
  sys_calls().changes_remove(changes->queue, changes->contents);
  changes->contents = watch;
  changes->contents_queue = own;
  changes->contents_unread = true;
  return true;
}

}  // namespace

void file_changes_none(FileChanges* changes) {
  changes->queue = -1;
  changes->directory = -1;
  changes->contents_queue = -1;
  changes->contents = -1;
  changes->left_asked = 0;
  changes->names = 0;
  memset(&changes->ring, 0, sizeof(changes->ring));
  changes->ring.fd = -1;
  changes->ring_seen = 0;
  changes->contents_unread = false;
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
  changes->contents_queue = queue;
  changes->directory = sys_calls().changes_add(queue, directory, kNameEvents);
  changes->names = count;
  if (changes->directory < 0 || !file_changes_follow(changes, fd)) {
    file_changes_stop(changes);
    return false;
  }
  start_ring(changes);
  return true;
}

bool file_changes_follow(FileChanges* changes, int fd) {
  if (changes->queue < 0) return false;
  if (changes->contents >= 0) {
    // Its last events, and the one that says it is gone, come under a number no longer ours.
    sys_calls().changes_remove(changes->contents_queue, changes->contents);
    changes->contents = -1;
  }
  char self[64];
  snprintf(self, sizeof(self), "/proc/self/fd/%d", fd);
  if (!changed_elsewhere(fd)) {
    changes->contents = sys_calls().changes_add(changes->contents_queue, self, kContentEvents);
  }
  if (changes->contents >= 0) return true;
  file_changes_stop(changes);
  return false;
}

void file_changes_stop(FileChanges* changes) {
  close_ring(changes);
  if (changes->contents_queue >= 0 && changes->contents_queue != changes->queue) {
    sys_calls().close(changes->contents_queue);
  }
  if (changes->queue >= 0) sys_calls().close(changes->queue);
  file_changes_none(changes);
}

namespace {

// Which watches a queue holds: a watch's number is its queue's own (each queue numbers its
// watches from 1), so that the names' watch and the contents' may have the same number where
// they lie in two queues.
constexpr unsigned kHoldsNames = 1;
constexpr unsigned kHoldsContents = 2;

// What one event of a queue that holds the watches told by holds tells; *lost when the watch
// can no longer tell anything.
unsigned event_changes(const FileChanges* changes, unsigned holds,
                       const struct inotify_event* event, bool* lost) {
  if ((event->mask & (IN_Q_OVERFLOW | IN_UNMOUNT)) != 0) *lost = true;
  if ((holds & kHoldsContents) != 0 && event->wd == changes->contents) {
    if ((event->mask & IN_IGNORED) != 0) *lost = true;
    return kChangedContents;
  }
  if ((holds & kHoldsNames) == 0 || event->wd != changes->directory) return kChangedNothing;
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

// Reads the queue, which holds the watches told by holds, until it is empty: what its events
// tell.
unsigned read_queue(const FileChanges* changes, int queue, unsigned holds, bool* lost) {
  unsigned changed = kChangedNothing;
  alignas(struct inotify_event) char events[4096];
  while (!*lost) {
    int64_t n = sys_calls().changes_read(queue, events, sizeof(events));
    if (n <= 0) break;  // the queue is empty again
    for (int64_t at = 0; at + static_cast<int64_t>(sizeof(struct inotify_event)) <= n;) {
      const struct inotify_event* event =
          reinterpret_cast<const struct inotify_event*>(events + at);
      at += static_cast<int64_t>(sizeof(struct inotify_event)) + event->len;
      changed |= event_changes(changes, holds, event, lost);
    }
    // Room left for the largest event: the queue held no more as it was read, and what is
    // queued after that is told by the next question.
    if (n <= static_cast<int64_t>(sizeof(events)) - kLargestEvent) break;
  }
  return changed;
}

// Whether a queue asked by a call holds anything; *lost where the call failed.
bool holds_events(int queue, bool* lost) {
  const int64_t pending = sys_calls().changes_pending(queue);
  if (pending < 0) *lost = true;
  return pending != 0;
}

}  // namespace

unsigned file_changes_since(FileChanges* changes, ContentsRead read, int fd) {
  if (changes->queue < 0) return kChangedAnything;
  const bool apart = changes->contents_queue != changes->queue;
  bool lost = false;
  unsigned woke = 0;
  bool by_calls = changes->ring.fd < 0;
  if (!by_calls && take_completions(changes, &woke) == Taken::failed) {
    close_ring(changes);  // the queues still hold what came
    by_calls = true;
  }
  if (by_calls) {
    woke = 0;
    if (holds_events(changes->queue, &lost)) woke |= kWokeNames;
    if (apart && (changes->contents_unread || holds_events(changes->contents_queue, &lost))) {
      woke |= kWokeContents;
    }
  }
  unsigned changed = kChangedNothing;
  if ((woke & kWokeNames) != 0 && !lost) {
    const unsigned holds = apart ? kHoldsNames : kHoldsNames | kHoldsContents;
    changed |= read_queue(changes, changes->queue, holds, &lost);
  }
  const bool woke_contents = (woke & kWokeContents) != 0;
  if (changes->contents_unread || woke_contents) {
    changed |= kChangedContents;  // whatever its events say, something was queued for them
    // What is left merges the next equal events into it, with no wake; a completion while
    // something is left says that the queue grew, and it is read, so that it stays short.
    // Asked by calls, nothing tells that: always read.
    const bool leave =
        read == ContentsRead::later && !by_calls && !(changes->contents_unread && woke_contents);
    if (leave) {
      changes->contents_unread = true;
    } else if (!lost) {
      read_queue(changes, changes->contents_queue, kHoldsContents, &lost);
      changes->contents_unread = false;
    }
  }
  if (lost) {
    file_changes_stop(changes);
    return kChangedAnything;
  }
  // Tried once: where it fails, the contents share the names' queue from then on.
  if (read == ContentsRead::later && fd >= 0 && !apart && changes->ring.fd >= 0 &&
      changes->left_asked < kContentsApartFrom && ++changes->left_asked == kContentsApartFrom &&
      move_contents_apart(changes, fd)) {
    changed |= kChangedContents;
  }
  return changed;
}
