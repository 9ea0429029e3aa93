// The real system calls behind the fault seam.
#include "platform/sys_seam.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/io_uring.h>
#include <stdio.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {

// Opens with O_NONBLOCK, so that neither a FIFO nor a device can make the open wait, and
// keeps the descriptor only for a regular file. A regular file ignores O_NONBLOCK.
int open_regular(const char* host_path, int flags, mode_t mode) {
  int fd;
  do {
    fd = open(host_path, flags | O_NONBLOCK | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
  int error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  close(fd);
  // Set after the close, which may change errno itself: a caller that reads errno finds why the
  // file was refused, EISDIR for a directory and EINVAL for a FIFO or a device.
  errno = error;
  return -1;
}

int real_open_rw(const char* host_path) {
  return open_regular(host_path, O_RDWR, 0);
}

int real_create(const char* host_path, bool exclusive) {
  // Ordinary attributes: the umask decides.
  return open_regular(host_path, O_RDWR | O_CREAT | (exclusive ? O_EXCL : O_TRUNC), 0666);
}

// May give fewer bytes than count, and 0 at the end of the file; only an interrupted call is
// repeated. The descriptor's own file position neither matters nor moves.
int64_t real_read_at(int fd, void* buffer, uint32_t count, int64_t place) {
  ssize_t n;
  do {
    n = pread(fd, buffer, count, static_cast<off_t>(place));
  } while (n < 0 && errno == EINTR);
  return n;
}

// A short write comes back as its count and is not completed here: write_all goes on from where it
// stopped.
int64_t real_write_at(int fd, const void* buffer, uint32_t count, int64_t place) {
  ssize_t n;
  do {
    n = pwrite(fd, buffer, count, static_cast<off_t>(place));
  } while (n < 0 && errno == EINTR);
  return n;
}

int real_close(int fd) {
  return close(fd);
}  // never retried: the descriptor is gone

void real_pause_ms(uint32_t milliseconds) {
  // 1500 milliseconds become 1 second and 500000000 nanoseconds; the remainder keeps the second
  // field below the 1000000000 that nanosleep refuses.
  struct timespec left = {static_cast<time_t>(milliseconds / 1000),
                          static_cast<long>(milliseconds % 1000) * 1000000L};
  // An interrupted sleep leaves the unslept time in left, so the next turn sleeps only the rest
  // and signals do not lengthen the pause by whole repeats.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

int real_open_read(const char* host_path) {
  return open_regular(host_path, O_RDONLY, 0);
}

int real_open_write(const char* host_path) {
  // No O_TRUNC: the old text must stand until rewrite_in_place has its lock and has written over
  // it. A symbolic link as the last part of the path makes the open fail.
  return open_regular(host_path, O_WRONLY | O_CREAT | O_NOFOLLOW, 0644);
}

unsigned char* real_map_shared(int fd, int64_t length, bool writable) {
  if (length <= 0) return nullptr;
  int protection = writable ? PROT_READ | PROT_WRITE : PROT_READ;
  void* map = mmap(nullptr, static_cast<size_t>(length), protection, MAP_SHARED, fd, 0);
  // mmap reports failure as MAP_FAILED, which is not null, so it is turned into the nullptr that
  // callers test for.
  return map == MAP_FAILED ? nullptr : static_cast<unsigned char*>(map);
}

void real_unmap(const unsigned char* map, int64_t length) {
  if (map != nullptr) munmap(const_cast<unsigned char*>(map), static_cast<size_t>(length));
}

// The lock belongs to the open file description, so closing another descriptor of the same file,
// opened separately, does not drop it, as it would a classic fcntl lock. A shared lock needs fd
// open for reading, an exclusive one for writing. EINTR is not retried here, unlike in the
// transfers, so a signal can end a wait.
int real_lock(int fd, SysLock kind, bool wait, uint32_t start, uint32_t length) {
  struct flock lock;
  memset(&lock, 0, sizeof(lock));
  lock.l_type = kind == SysLock::unlock ? F_UNLCK : kind == SysLock::shared ? F_RDLCK : F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(start);
  lock.l_len = static_cast<off_t>(length);
  lock.l_pid = 0;  // required for OFD locks
  return fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock);
}

int real_rename(const char* from, const char* to, bool replace) {
  // The kernel checks for an existing name and renames in one step, so no file can appear under
  // the name between the two.
  return renameat2(AT_FDCWD, from, AT_FDCWD, to, replace ? 0 : RENAME_NOREPLACE);
}

int real_link(const char* from, const char* to) {
  return linkat(AT_FDCWD, from, AT_FDCWD, to, 0);
}

int real_unlink(const char* host_path) {
  return unlink(host_path);
}

int real_truncate(int fd, int64_t length) {
  int result;
  do {
    result = ftruncate(fd, static_cast<off_t>(length));
  } while (result != 0 && errno == EINTR);
  return result;
}

int real_touch(int fd) {
  return futimens(fd, nullptr);
}

void facts_of(const struct stat& st, SysFileFacts* facts) {
  facts->device = st.st_dev;
  facts->inode = st.st_ino;
  facts->length = st.st_size;
  // Widened before the multiplication, so that the product is 64 bits whatever the width of
  // time_t: 2 s and 5 ns give 2000000005.
  facts->modified_ns = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  facts->changed_ns = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
  facts->regular = S_ISREG(st.st_mode);
  facts->link = S_ISLNK(st.st_mode);
}

int real_facts(int fd, SysFileFacts* facts) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  facts_of(st, facts);
  return 0;
}

int real_path_facts(const char* host_path, bool follow, SysFileFacts* facts) {
  struct stat st;
  if ((follow ? stat(host_path, &st) : lstat(host_path, &st)) != 0) return -1;
  facts_of(st, facts);
  return 0;
}

int real_changes_open() {
  return inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

int real_changes_add(int queue, const char* host_path, uint32_t events) {
  // Adding a file the queue already watches gives the same watch number again, and the new events
  // replace the old ones.
  return inotify_add_watch(queue, host_path, events);
}

int real_changes_remove(int queue, int watch) {
  return inotify_rm_watch(queue, watch);
}

int64_t real_changes_pending(int queue) {
  int bytes = 0;
  return ioctl(queue, FIONREAD, &bytes) == 0 ? bytes : -1;
}

// Gives whole events only: a buffer too small for the next one fails with EINVAL rather than
// receiving part of it.
int64_t real_changes_read(int queue, void* buffer, uint32_t count) {
  ssize_t n;
  do {
    n = read(queue, buffer, count);
  } while (n < 0 && errno == EINTR);
  return n;
}

// Passes over parts never mapped and clears each pointer, so it serves a ring opened only part-way
// and may run twice.
void unmap_ring(SysRing* ring) {
  for (int i = 0; i < 3; ++i) {
    if (ring->maps[i] != nullptr) munmap(ring->maps[i], static_cast<size_t>(ring->map_sizes[i]));
    ring->maps[i] = nullptr;
  }
}

unsigned char* map_ring_part(int fd, size_t size, off_t part) {
  void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, part);
  return map == MAP_FAILED ? nullptr : static_cast<unsigned char*>(map);
}

void real_ring_close(SysRing* ring) {
  unmap_ring(ring);
  if (ring->fd >= 0) close(ring->fd);
  memset(ring, 0, sizeof(*ring));
  // The memset left 0 here, which is a real descriptor; without -1 a second close of the ring
  // would close standard input.
  ring->fd = -1;
}

// No flags: no submission thread, and the kernel posts a completion from the task that
// submitted the request, interrupting it where it runs (its default notice), so that the
// completion is in memory before that task next returns to user space from any call or
// interrupt. A kernel that would drop completions when the ring is full gives no ring.
int real_ring_open(uint32_t entries, SysRing* ring) {
  memset(ring, 0, sizeof(*ring));
  ring->fd = -1;
  struct io_uring_params params;
  memset(&params, 0, sizeof(params));
  int fd = static_cast<int>(syscall(__NR_io_uring_setup, entries, &params));
  if (fd < 0) return -1;
  ring->fd = fd;
  if ((params.features & IORING_FEAT_NODROP) == 0) {
    real_ring_close(ring);
    errno = ENOSYS;
    return -1;
  }
  // Sizes come from the counts the kernel granted in params, which may be larger than the entries
  // asked for. Each ring ends with its array, so its size is the array's offset plus the array: 8
  // submission entries add 32 bytes to sq_off.array.
  size_t sq_size = params.sq_off.array + params.sq_entries * sizeof(uint32_t);
  size_t cq_size = params.cq_off.cqes + params.cq_entries * sizeof(struct io_uring_cqe);
  const bool single = (params.features & IORING_FEAT_SINGLE_MMAP) != 0;
  // With a single mapping both rings lie in one area, which must reach the end of the longer; cq
  // then stays equal to sq and maps[1] stays null, so nothing is unmapped twice.
  if (single && cq_size > sq_size) sq_size = cq_size;
  unsigned char* sq = map_ring_part(fd, sq_size, IORING_OFF_SQ_RING);
  ring->maps[0] = sq;
  ring->map_sizes[0] = sq_size;
  unsigned char* cq = sq;
  if (sq != nullptr && !single) {
    cq = map_ring_part(fd, cq_size, IORING_OFF_CQ_RING);
    ring->maps[1] = cq;
    ring->map_sizes[1] = cq_size;
  }
  const size_t sqes_size = params.sq_entries * sizeof(struct io_uring_sqe);
  // A failed earlier part leaves sqes null too, so the one test below catches a failure of any of
  // the three mappings.
  unsigned char* sqes = cq != nullptr ? map_ring_part(fd, sqes_size, IORING_OFF_SQES) : nullptr;
  ring->maps[2] = sqes;
  ring->map_sizes[2] = sqes_size;
  if (sqes == nullptr) {
    real_ring_close(ring);
    return -1;
  }
  // The heads, tails and flags change while the ring is used and are kept as pointers into the
  // shared memory; the masks are fixed and are copied. A mask turns a running position into a
  // slot: with 8 entries it is 7, and position 9 falls in slot 1.
  ring->sq_tail = reinterpret_cast<uint32_t*>(sq + params.sq_off.tail);
  ring->sq_mask = *reinterpret_cast<uint32_t*>(sq + params.sq_off.ring_mask);
  ring->sq_array = reinterpret_cast<uint32_t*>(sq + params.sq_off.array);
  ring->sq_flags = reinterpret_cast<const uint32_t*>(sq + params.sq_off.flags);
  ring->sqes = sqes;
  ring->cq_tail = reinterpret_cast<const uint32_t*>(cq + params.cq_off.tail);
  ring->cq_head = reinterpret_cast<uint32_t*>(cq + params.cq_off.head);
  ring->cq_mask = *reinterpret_cast<uint32_t*>(cq + params.cq_off.ring_mask);
  ring->cqes = cq + params.cq_off.cqes;
  return 0;
}

int real_ring_enter(const SysRing* ring, uint32_t submit) {
  long n;
  do {
    // The 0 is the number of completions to wait for, so the call returns without waiting;
    // IORING_ENTER_GETEVENTS still has the kernel post those it held back.
    n = syscall(__NR_io_uring_enter, ring->fd, submit, 0, IORING_ENTER_GETEVENTS, nullptr, 0);
  } while (n < 0 && errno == EINTR);
  return static_cast<int>(n);
}

#define ZEBLIN_REAL_ENTRY(result, name, parameters, passes) .name = real_##name,
const SysCalls kReal = {ZEBLIN_SYS_CALLS(ZEBLIN_REAL_ENTRY)};
#undef ZEBLIN_REAL_ENTRY

// The table in force: the one installed, with the real call wherever it has none.
SysCalls merged = kReal;
// Kept apart from merged so that sys_calls_install can return the very pointer it was given, for a
// test to put back later.
const SysCalls* installed = &kReal;

}  // namespace

// The reference stays good across an install, which rewrites merged in place: a caller that holds
// it sees the new table.
const SysCalls& sys_calls() {
  return merged;
}
const SysCalls& sys_calls_real() {
  return kReal;
}

const SysCalls* sys_calls_install(const SysCalls* calls) {
  const SysCalls* previous = installed;
  installed = calls != nullptr ? calls : &kReal;
  // A copy: entries changed in the caller's table afterwards have no effect until it is installed
  // again. These are plain writes, so no other thread may be making calls through the table
  // meanwhile.
  merged = *installed;
// Fills the null entries whose passes is true. map_shared has false and stays null when a table
// omits it, so its callers must test the pointer before calling.
#define ZEBLIN_PASS_THROUGH(result, name, parameters, passes) \
  if (passes && merged.name == nullptr) merged.name = kReal.name;
  ZEBLIN_SYS_CALLS(ZEBLIN_PASS_THROUGH)
#undef ZEBLIN_PASS_THROUGH
  return previous;
}

// errno belongs to the calling thread and may be changed by the next call, so it is read straight
// after the failure.
int sys_last_error() {
  return errno;
}
void sys_set_last_error(int error) {
  errno = error;
}
