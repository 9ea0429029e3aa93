// Whether a few files may have changed since the last look: the one question a long-lived
// handle asks before it trusts what it learnt of its files earlier.
//
// File times are no answer: they may be whole seconds (ext3, FAT, network shares) or one
// clock tick, and stores into a shared mapping move them only now and then. Where the kernel
// itself sees every change (a local file system), a queue of its events answers instead: a
// write, truncation or change of times of the watched open file, by any process, and any
// creation, removal or renaming of one of the watched names is queued before the call that
// made it returns. Stores into a mapping queue nothing: a program that makes by a store a
// change others must hear of touches the file (fd_touch) afterwards.
//
// The question costs no call where the kernel gives a completion ring (io_uring): a request
// that stays armed on the queue makes the kernel post a completion whenever an event is
// queued, and "nothing happened" is then one load of the ring's tail. The kernel posts it
// from this program's own task: the other program's call that queued the event marks this
// task and interrupts it where it runs, and the completion is in memory before this task
// next returns to user space, from any call or interrupt. So a change is seen once it comes
// before the question as the kernel orders the two programs: the other program's call
// returned, and then something the kernel carried told this program so (it waited for that
// program, read a pipe or a file that program wrote afterwards, took a lock after it, got a
// signal from it); each of those returns to user space after the completion was posted. A
// change that no such path orders before the question may be seen a few microseconds later,
// as one made during it. Without a ring (an old kernel, io_uring disabled or refused) the
// question is one call that asks the queue how much it holds: as exact, and slower.
//
// Where no queue can be had (a network or FUSE file system, whose files another machine
// may change; no inotify, or its limits reached; a name that is a symbolic link, whose file
// lies elsewhere; no /proc) every answer is "anything may have changed", and the caller looks
// at the files themselves each time.
#pragma once

#include <cstdint>

#include "platform/sys_seam.h"

constexpr unsigned kChangedNothing = 0;
constexpr unsigned kChangedContents = 1;  // the watched open file was written, cut or touched
constexpr unsigned kChangedNames = 2;     // a watched name may now name another file, or none
constexpr unsigned kChangedAnything = kChangedContents | kChangedNames;

constexpr int kWatchedNames = 2;
constexpr int kWatchedNameRoom = 256;  // a name in a directory, terminator included

struct FileChanges {
  int queue;           // -1: nothing watched; every answer is kChangedAnything
  int directory;       // the watch of the names, in queue
  int contents_queue;  // queue, or (moved there beside a ring) one of the contents' own
  int contents;
  uint32_t left_asked;  // questions that would have left the contents while they shared queue
  int names;
  char name[kWatchedNames][kWatchedNameRoom];  // as they stand in the directory
  SysRing ring;                                // fd -1: none; the question asks the queue by a call
  uint32_t ring_seen;    // the ring's completion tail when the queues were last looked at
  bool contents_unread;  // contents_queue holds events not read: the contents changed
};

// A FileChanges that watches nothing.
void file_changes_none(FileChanges* changes);
// Starts watching the names dos_paths[0 .. count - 1], existing files of one directory, and
// the contents of the open file fd. False where no watch can be had: changes then watches
// nothing. Whatever changed before the start is not told: look at the files once after it.
bool file_changes_start(FileChanges* changes, const char* const* dos_paths, int count, int fd);
// Whether file_changes_since reads what was queued of the contents now, or may leave it for
// later: a caller about to change the contents itself by a call, which its own watch hears,
// takes them as changed either way. Events left unread cost the next ones nothing: the kernel
// merges an event equal to the last one queued into it, with no wake and no completion; one
// that does not merge (another program touched the file) posts a completion, and the queue
// is read then, so that it never fills. Only a queue of the contents' own can be left, so
// that what is left hides no change of a name: beside a ring the contents' watch moves into
// one at the kContentsApartFrom-th question that would leave them (given fd, the watched
// file's descriptor now); until then, and without a ring, they share the names' queue and
// are always read.
enum class ContentsRead { now, later };
// A second queue costs the process a wait when it lets go of it (the kernel lets go of a
// queue's watches after a grace period, in the close or at the exit: 4 to 6 ms measured once
// the queue had a poll in a ring) and spares a read, about 1.8 microseconds, each time the
// contents are left: it is had once the reads it would have spared come to about its cost,
// so that a handle pays at most about twice the better choice.
constexpr uint32_t kContentsApartFrom = 2500;
// What may have changed since the last call or the start (kChanged*); kChangedContents while
// events of the contents are left unread. A watch that lost events (its queue overflowed, a
// watched thing went away) answers kChangedAnything and watches nothing from then on.
unsigned file_changes_since(FileChanges* changes, ContentsRead read = ContentsRead::now,
                            int fd = -1);
// True when the ring tells that nothing was queued since the last file_changes_since, and
// nothing of the contents was left unread: one load, no call. False says nothing: ask
// file_changes_since.
inline bool file_changes_quiet(const FileChanges* changes) {
  return changes->ring.cq_tail != nullptr && !changes->contents_unread &&
         __atomic_load_n(changes->ring.cq_tail, __ATOMIC_ACQUIRE) == changes->ring_seen;
}
// The contents watched become those of the open file fd (the file a watched name holds now);
// false, watching nothing, where that cannot be watched. Changes to it before the call are
// not told.
bool file_changes_follow(FileChanges* changes, int fd);
// Watches nothing afterwards. Closing a queue waits for the kernel to let go of its watches,
// up to milliseconds on a busy machine (as does a process's exit with one open): start a
// watch only where the looks it spares cost more.
void file_changes_stop(FileChanges* changes);
