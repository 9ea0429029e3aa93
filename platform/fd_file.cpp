// Descriptor files over POSIX, with DOS path texts mapped case blind.
#include "platform/fd_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "platform/dos_path.h"
#include "platform/file_trace.h"
#include "platform/mapping_guard.h"
#include "platform/sys_seam.h"

namespace {

// The path to open an existing file by; false (errno set) when there is none.
bool existing_path(const char* dos_path, char* out) {
  if (resolve_dos_path(dos_path, out, kHostPathMax)) return true;
  errno = out[0] == 0 ? ENAMETOOLONG : ENOENT;
  return false;
}

int open_by_dos_path(const char* dos_path, int (*open_host)(const char* host_path)) {
  char path[kHostPathMax];
  // The name as written first: the case-blind search only when that is not there.
  if (!dos_to_host_path(dos_path, path, sizeof(path))) {
    errno = ENAMETOOLONG;
    return -1;
  }
  int fd = open_host(path);
  if (fd >= 0 || errno != ENOENT) return fd;
  if (!existing_path(dos_path, path)) return -1;
  return open_host(path);
}

}  // namespace

int fd_open_existing(const char* dos_path) {
  int fd = open_by_dos_path(dos_path, sys_calls().open_rw);
  file_trace_note(dos_path, TracedUse::read, fd >= 0, fd >= 0 ? 0 : errno);
  return fd;
}

int fd_open_existing_read(const char* dos_path) {
  int fd = open_by_dos_path(dos_path, sys_calls().open_read);
  file_trace_note(dos_path, TracedUse::read, fd >= 0, fd >= 0 ? 0 : errno);
  return fd;
}

int fd_create_new(const char* dos_path) {
  char path[kHostPathMax];
  if (resolve_dos_path(dos_path, path, sizeof(path))) {
    errno = EEXIST;  // taken in some letter case, which DOS would call the same name
    return -1;
  }
  if (!dos_creation_path(dos_path, path, sizeof(path))) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return sys_calls().create(path, true);
}

int fd_create_truncate(const char* dos_path) {
  char path[kHostPathMax];
  if (!resolve_dos_path(dos_path, path, sizeof(path)) &&
      !dos_creation_path(dos_path, path, sizeof(path))) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return sys_calls().create(path, false);
}

int64_t fd_read_at(int fd, void* buffer, uint32_t count, int64_t place) {
  if (place < 0) {
    errno = EINVAL;
    return -1;
  }
  return sys_calls().read_at(fd, buffer, count, place);
}

int64_t fd_write_at(int fd, const void* buffer, uint32_t count, int64_t place) {
  if (place < 0) {
    errno = EINVAL;
    return -1;
  }
  return sys_calls().write_at(fd, buffer, count, place);
}

int64_t fd_length(int fd) {
  SysFileFacts facts;
  if (sys_calls().facts(fd, &facts) != 0) return -1;
  return facts.length;
}

int64_t fd_end(int fd) {
  off_t end = lseek(fd, 0, SEEK_END);
  return end < 0 ? -1 : static_cast<int64_t>(end);
}

namespace {

void stamp_of(const SysFileFacts& facts, FdStamp* stamp) {
  stamp->device = facts.device;
  stamp->inode = facts.inode;
  stamp->length = facts.length;
}

}  // namespace

int fd_stamp(int fd, FdStamp* stamp) {
  SysFileFacts facts;
  if (sys_calls().facts(fd, &facts) != 0) return -1;
  stamp_of(facts, stamp);
  return 0;
}

namespace {

unsigned char* map_guarded(int fd, int64_t length, bool writable) {
  if (sys_calls().map_shared == nullptr) return nullptr;
  unsigned char* map = sys_calls().map_shared(fd, length, writable);
  if (map != nullptr && !mapping_guard_add(map, length)) {
    sys_calls().unmap(map, length);  // unguarded, a cut file would kill the program
    return nullptr;
  }
  return map;
}

}  // namespace

const unsigned char* fd_map_shared(int fd, int64_t length) {
  return map_guarded(fd, length, false);
}

unsigned char* fd_map_writable(int fd, int64_t length) {
  return map_guarded(fd, length, true);
}

int fd_touch(int fd) {
  return sys_calls().touch(fd) == 0 ? 0 : -1;
}

int fd_truncate(int fd, int64_t length) {
  return sys_calls().truncate(fd, length) == 0 ? 0 : -1;
}

bool fd_map_cut(const unsigned char* map) {
  return mapping_cut(map);
}

bool fd_any_map_cut() {
  return mapping_any_cut();
}

bool fd_maps() {
  return sys_calls().map_shared != nullptr;
}

void fd_unmap(const unsigned char* map, int64_t length) {
  if (map != nullptr) mapping_guard_remove(map);
  sys_calls().unmap(map, length);
}

int fd_close(int fd) {
  return sys_calls().close(fd) == 0 ? 0 : -1;
}

namespace {

// The host paths of an existing file and of new_name (a bare name) beside it; false with
// errno set when there is no such file or new_name is not a bare name.
bool sibling_paths(const char* dos_path, const char* new_name, char* from, char* to) {
  if (!existing_path(dos_path, from)) return false;
  if (strchr(new_name, '/') != nullptr || strchr(new_name, '\\') != nullptr) {
    errno = EINVAL;  // REN takes a bare name
    return false;
  }
  const char* slash = strrchr(from, '/');
  int dir_length = slash == nullptr ? 0 : static_cast<int>(slash - from) + 1;
  int n = snprintf(to, kHostPathMax, "%.*s%s", dir_length, from, new_name);
  if (n < 0 || n >= kHostPathMax) {
    errno = ENAMETOOLONG;
    return false;
  }
  return true;
}

// A copy of from as the new file to, for a file system without hard links. A copy that
// cannot be made whole is removed again.
int copy_to_new(const char* from, const char* to) {
  int in = sys_calls().open_read(from);
  if (in < 0) return -1;
  int out = sys_calls().create(to, true);
  if (out < 0) {
    sys_calls().close(in);
    return -1;
  }
  char buffer[8192];
  bool whole = true;
  for (int64_t place = 0;;) {
    int64_t n = sys_calls().read_at(in, buffer, sizeof(buffer), place);
    if (n == 0) break;
    if (n < 0) {
      whole = false;
      break;
    }
    for (int64_t done = 0; whole && done < n;) {
      int64_t w =
          sys_calls().write_at(out, buffer + done, static_cast<uint32_t>(n - done), place + done);
      if (w <= 0) whole = false;
      done += w > 0 ? w : 0;
    }
    if (!whole) break;
    place += n;
  }
  sys_calls().close(in);
  if (sys_calls().close(out) != 0) whole = false;
  if (whole) return 0;
  int error = errno;
  sys_calls().unlink(to);
  errno = error;
  return -1;
}

}  // namespace

int fd_link_no_replace(const char* dos_path, const char* new_name) {
  char from[kHostPathMax];
  char to[kHostPathMax];
  if (!sibling_paths(dos_path, new_name, from, to)) return -1;
  char taken[kHostPathMax];
  if (find_existing_path(to, taken, sizeof(taken))) {
    errno = EEXIST;
    return -1;
  }
  if (sys_calls().link(from, to) == 0) return 0;
  if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK && errno != ENOSYS) return -1;
  return copy_to_new(from, to);  // FAT and the like, or hard links refused to this user
}

int fd_rename_over(const char* dos_path, const char* new_name) {
  char from[kHostPathMax];
  char to[kHostPathMax];
  if (!sibling_paths(dos_path, new_name, from, to)) return -1;
  // The file that has the name in another letter case is the one replaced, not left beside.
  char taken[kHostPathMax];
  const char* target = find_existing_path(to, taken, sizeof(taken)) ? taken : to;
  return sys_calls().rename(from, target, true) == 0 ? 0 : -1;
}

int fd_delete(const char* dos_path) {
  char path[kHostPathMax];
  if (!existing_path(dos_path, path)) return -1;
  return sys_calls().unlink(path) == 0 ? 0 : -1;
}

bool fd_file_exists(const char* dos_path) {
  char path[kHostPathMax];
  if (!resolve_dos_path(dos_path, path, sizeof(path))) return false;
  SysFileFacts facts;
  return sys_calls().path_facts(path, true, &facts) == 0 && facts.regular;
}

int fd_path_stamp(const char* dos_path, FdStamp* stamp) {
  char path[kHostPathMax];
  SysFileFacts named;
  bool found = dos_to_host_path(dos_path, path, sizeof(path)) &&
               sys_calls().path_facts(path, true, &named) == 0;
  if (!found && existing_path(dos_path, path)) {
    found = sys_calls().path_facts(path, true, &named) == 0;
  }
  if (!found) return -1;
  stamp_of(named, stamp);
  return 0;
}

namespace {

// What each error number the library meets means to it; any other is FdError::other.
constexpr struct {
  int error;
  FdError kind;
} kErrorKinds[] = {
    {0, FdError::none},
    {ENOENT, FdError::not_found},
    {ENOTDIR, FdError::not_found},
    {EMFILE, FdError::too_many_open},
    {ENFILE, FdError::too_many_open},
    {EAGAIN, FdError::may_pass},
    {EBUSY, FdError::may_pass},
    {ETXTBSY, FdError::may_pass},
    {EINTR, FdError::may_pass},
    {EACCES, FdError::refused},
    {EPERM, FdError::refused},
    {EROFS, FdError::refused},
    {ENOSPC, FdError::no_space},
    {EDQUOT, FdError::quota},
    {EFBIG, FdError::too_large},
};

}  // namespace

FdError fd_last_error() {
  const int error = errno;
  for (const auto& entry : kErrorKinds) {
    if (entry.error == error) return entry.kind;
  }
  return FdError::other;
}

const char* fd_error_text() {
  return strerror(errno);
}
