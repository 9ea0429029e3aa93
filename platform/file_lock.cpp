// Open-file-description locks that wait a bounded time.
//
// F_OFD_SETLKW waits in the kernel, which wakes a waiter as soon as the range is free;
// polling instead would leave waiters asleep while a busy writer takes the range again and
// again. A periodic SIGALRM breaks the wait into intervals, and each interruption counts as
// one try; a timer that fires before the wait begins is caught by the next period.
#include "platform/file_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/time.h>

#include "platform/sys_seam.h"

namespace {

LockWait library_wait = {20, 500};

void on_alarm(int) {}

int set_lock(int fd, int command, short type, uint32_t start, uint32_t length) {
  SysLock kind = type == F_UNLCK   ? SysLock::unlock
                 : type == F_RDLCK ? SysLock::shared
                                   : SysLock::exclusive;
  return sys_calls().lock(fd, kind, command == F_OFD_SETLKW, start, length);
}

struct Waiting {
  void (*call)(void* context);
  void* context;
};

int wait_for_lock(int fd, short type, uint32_t start, uint32_t length, LockWait bound,
                  Waiting waiting = {nullptr, nullptr}) {
  if (set_lock(fd, F_OFD_SETLK, type, start, length) == 0) return 0;
  if (errno != EAGAIN && errno != EACCES) return -1;
  if (bound.tries == 0 || bound.interval_ms == 0) return -1;
  if (waiting.call != nullptr) waiting.call(waiting.context);

  struct sigaction action;
  struct sigaction old_action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = on_alarm;  // no SA_RESTART: the alarm must end the wait
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGALRM, &action, &old_action) != 0) return -1;
  struct itimerval period;
  struct itimerval old_period;
  period.it_interval.tv_sec = bound.interval_ms / 1000;
  period.it_interval.tv_usec = static_cast<suseconds_t>(bound.interval_ms % 1000) * 1000;
  period.it_value = period.it_interval;
  setitimer(ITIMER_REAL, &period, &old_period);

  int result = -1;
  for (uint32_t tried = 0; tried < bound.tries;) {
    if (set_lock(fd, F_OFD_SETLKW, type, start, length) == 0) {
      result = 0;
      break;
    }
    if (errno != EINTR) break;
    ++tried;
    if (waiting.call != nullptr && tried < bound.tries) waiting.call(waiting.context);
  }

  struct itimerval off = {};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &old_action, nullptr);
  if (old_period.it_value.tv_sec != 0 || old_period.it_value.tv_usec != 0) {
    setitimer(ITIMER_REAL, &old_period, nullptr);
  }
  return result;
}

}  // namespace

int file_lock(int fd, uint32_t start, uint32_t length) {
  return wait_for_lock(fd, F_WRLCK, start, length, library_wait);
}

int file_lock_waiting(int fd, uint32_t start, uint32_t length, void (*waiting)(void* context),
                      void* context) {
  return wait_for_lock(fd, F_WRLCK, start, length, library_wait, Waiting{waiting, context});
}

int file_lock_shared(int fd, uint32_t start, uint32_t length) {
  return wait_for_lock(fd, F_RDLCK, start, length, library_wait);
}

int file_lock_whole(int fd, bool exclusive, LockWait wait) {
  return wait_for_lock(fd, exclusive ? F_WRLCK : F_RDLCK, 0, 0, wait);  // length 0: to the end
}

int file_unlock(int fd, uint32_t start, uint32_t length) {
  return set_lock(fd, F_OFD_SETLK, F_UNLCK, start, length) == 0 ? 0 : -1;
}

LockWait file_lock_set_wait(LockWait wait) {
  LockWait previous = library_wait;
  library_wait = wait;
  return previous;
}
