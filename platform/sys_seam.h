// The fault seam: the system calls under the descriptor files, the text files, the locks and
// the pauses.
//
// Every open, create, transfer, close, mapping, byte-range lock, rename, link, unlink,
// truncation, touch, look at a file (its identity, length and times) and pause that fd_file,
// text_file, file_lock and pause make goes through one table of function pointers: each call
// that can fail a write or a replacement part-way, and each whose answer a test may want to
// change (file times as a coarse file system gives them). What does not go through it is a
// directory search for a name in another case, which fails as a file that is not there. The program
// runs on the real table; a test installs its own to make the n-th call fail or come back short, or
// to make pauses instant while counting them. An entry a test table leaves null passes through to
// the real call, so a table names only the calls it is about. Paths here are host paths, already
// mapped from DOS texts.
//
// Every open is of a regular file only, and never waits: a FIFO, a device, a socket or a
// directory under a host file's name counts as a file that cannot be opened (a FIFO would
// block the open, a device would be read forever).
#pragma once

#include <cstdint>

enum class SysLock { unlock, shared, exclusive };

// What a look at a file tells: which file it is, its length, the times of its last write
// and last change (to the nanosecond where the file system keeps them so), and its type.
struct SysFileFacts {
  uint64_t device;
  uint64_t inode;
  int64_t length;
  int64_t modified_ns;
  int64_t changed_ns;
  bool regular;  // an ordinary file
  bool link;     // a symbolic link (only where the look does not follow one)
};

// The calls of the seam, each named once, SQLite's aSyscall[] in manner: what it gives, its
// name, its parameters, and whether an entry a test table leaves null passes through to the
// real call (every one but map_shared: a table without it maps nothing, so that every read
// and write of such a test passes through read_at and write_at). SysCalls, the real table and
// the merge of a test's table with it are all made from this list; a test table names the
// entries it replaces ({.read_at = failing_read}).
#define ZEBLIN_SYS_CALLS(CALL)                                                                \
  /* An existing file, read/write. */                                                         \
  CALL(int, open_rw, (const char* host_path), true)                                           \
  /* exclusive: the file must not exist yet. */                                               \
  CALL(int, create, (const char* host_path, bool exclusive), true)                            \
  CALL(int64_t, read_at, (int fd, void* buffer, uint32_t count, int64_t place), true)         \
  CALL(int64_t, write_at, (int fd, const void* buffer, uint32_t count, int64_t place), true)  \
  CALL(int, close, (int fd), true)                                                            \
  CALL(void, pause_ms, (uint32_t milliseconds), true)                                         \
  /* An existing file, read only. */                                                          \
  CALL(int, open_read, (const char* host_path), true)                                         \
  /* For writing where it stands: an existing file, or a new one. Never through a symbolic */ \
  /* link, whichever it names. */                                                             \
  CALL(int, open_write, (const char* host_path), true)                                        \
  /* The first length bytes of fd mapped for reading (and for stores too when writable, fd */ \
  /* then open for writing) and shared with every user of the file, or nullptr. */            \
  CALL(unsigned char*, map_shared, (int fd, int64_t length, bool writable), false)            \
  CALL(void, unmap, (const unsigned char* map, int64_t length), true)                         \
  /* A byte-range lock of the open file description (length 0: to the end of the file). */    \
  /* With wait, it waits for the range until it is had or a signal ends the wait (EINTR). */  \
  CALL(int, lock, (int fd, SysLock kind, bool wait, uint32_t start, uint32_t length), true)   \
  /* from gets the name to: replacing a file there, or refusing one (EEXIST; EINVAL or */     \
  /* ENOSYS where the file system cannot refuse). */                                          \
  CALL(int, rename, (const char* from, const char* to, bool replace), true)                   \
  /* A second name, never replacing one. */                                                   \
  CALL(int, link, (const char* from, const char* to), true)                                   \
  CALL(int, unlink, (const char* host_path), true)                                            \
  CALL(int, truncate, (int fd, int64_t length), true)                                         \
  /* The file's times of last write and change set to now, as a write would set them. */      \
  CALL(int, touch, (int fd), true)                                                            \
  /* Of the open file: 0, or -1. */                                                           \
  CALL(int, facts, (int fd, SysFileFacts* facts), true)                                       \
  /* Of the file a path names, following a symbolic link there or not: 0, or -1. */           \
  CALL(int, path_facts, (const char* host_path, bool follow, SysFileFacts* facts), true)      \
  /* A queue of file system events (inotify) that never waits: its descriptor, or -1. A */    \
  /* test table whose entry fails it makes every program run without one, as on a file */     \
  /* system that cannot give one. The queue is closed by close. */                            \
  CALL(int, changes_open, (), true)                                                           \
  /* Adds to the queue the events (inotify's) of the file or directory: the watch's */        \
  /* number, or -1. */                                                                        \
  CALL(int, changes_add, (int queue, const char* host_path, uint32_t events), true)           \
  CALL(int, changes_remove, (int queue, int watch), true)                                     \
  /* Bytes of events waiting, 0 for none; or -1. */                                           \
  CALL(int64_t, changes_pending, (int queue), true)                                           \
  /* -1 when none wait. */                                                                    \
  CALL(int64_t, changes_read, (int queue, void* buffer, uint32_t count), true)                \
  /* A ring of completions that the kernel posts into this program's memory (io_uring, no */  \
  /* submission thread), mapped into ring: 0, or -1 where none can be had (an old kernel, */  \
  /* io_uring disabled by sysctl or refused by seccomp). A test table whose entry fails it */ \
  /* makes every watch ask its queue by a call. */                                            \
  CALL(int, ring_open, (uint32_t entries, SysRing * ring), true)                              \
  /* Submits the submit entries written into the ring and posts what completed: how many */   \
  /* were taken, or -1. Never waits. */                                                       \
  CALL(int, ring_enter, (const SysRing* ring, uint32_t submit), true)                         \
  CALL(void, ring_close, (SysRing * ring), true)

// A completion ring as ring_open maps it: the submission side, where this program writes
// entries and moves the tail, and the completion side, where the kernel writes entries and
// moves the tail, and this program moves the head once it has read them. fd -1: none.
struct SysRing {
  int fd;
  uint32_t* sq_tail;
  uint32_t sq_mask;
  uint32_t* sq_array;
  unsigned char* sqes;       // submission entries (64 bytes each)
  const uint32_t* sq_flags;  // the kernel's flags of the ring (completions held back)
  const uint32_t* cq_tail;   // moved by the kernel
  uint32_t* cq_head;         // moved by this program
  uint32_t cq_mask;
  const unsigned char* cqes;  // completion entries (16 bytes each)
  unsigned char* maps[3];     // what ring_close unmaps
  uint64_t map_sizes[3];
};

#define ZEBLIN_SYS_CALL_FIELD(result, name, parameters, passes) result(*name) parameters = nullptr;
struct SysCalls {
  ZEBLIN_SYS_CALLS(ZEBLIN_SYS_CALL_FIELD)
};
#undef ZEBLIN_SYS_CALL_FIELD

// The table in force.
const SysCalls& sys_calls();

// The operating system's own calls, for a test table to pass through to.
const SysCalls& sys_calls_real();

// Puts a table in force (nullptr: the real one) and returns the one it replaces. The table
// must outlive its use.
const SysCalls* sys_calls_install(const SysCalls* calls);

// The error number of the last failed call, and a way for a test table to set one.
int sys_last_error();
void sys_set_last_error(int error);
