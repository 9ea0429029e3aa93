// The real system calls behind the fault seam.
#include "platform/sys_seam.h"

#include <errno.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

namespace {

int real_open_rw(const char* host_path) {
  int fd;
  do {
    fd = open(host_path, O_RDWR | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int real_open_read(const char* host_path) {
  int fd;
  do {
    fd = open(host_path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int real_create(const char* host_path, bool exclusive) {
  int flags = O_RDWR | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
  int fd;
  do {
    fd = open(host_path, flags, 0666);  // ordinary attributes: the umask decides
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int64_t real_read_at(int fd, void* buffer, uint32_t count, int64_t place) {
  ssize_t n;
  do {
    n = pread(fd, buffer, count, static_cast<off_t>(place));
  } while (n < 0 && errno == EINTR);
  return n;
}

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
  struct timespec left = {static_cast<time_t>(milliseconds / 1000),
                          static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

const SysCalls kReal = {real_open_rw, real_create,   real_read_at,  real_write_at,
                        real_close,   real_pause_ms, real_open_read};

const SysCalls* in_force = &kReal;

}  // namespace

const SysCalls& sys_calls() {
  return *in_force;
}
const SysCalls& sys_calls_real() {
  return kReal;
}

const SysCalls* sys_calls_install(const SysCalls* calls) {
  const SysCalls* previous = in_force;
  in_force = calls != nullptr ? calls : &kReal;
  return previous;
}

int sys_last_error() {
  return errno;
}
void sys_set_last_error(int error) {
  errno = error;
}
