// A live zeblin on a pseudo-terminal: poll its outputs, feed the terminal's into libvterm.
#include "tests/support/live_run.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace zeblin_test {

namespace {

// Read from the monotonic clock, so a change of the system's date or time cannot stretch or cut
// short a deadline.
long long now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

}  // namespace

LiveRun::LiveRun(const RunSpec& job) : screen_(job.rows, job.cols) {
  pid_ = start_on_terminal(job, &master_, &out_, &err_fd_);
}

LiveRun::~LiveRun() {
  // Once finish() has collected the child, the system may give its process id to another process,
  // so it must no longer be signalled or waited for.
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {master_, out_, err_fd_}) {
    if (fd >= 0) close(fd);
  }
}

int LiveRun::paintings() const {
  int count = 0;
  for (size_t at = tty_.find("\x1b[H\x1b[2J"); at != std::string::npos;
       at = tty_.find("\x1b[H\x1b[2J", at + 1)) {
    ++count;
  }
  return count;
}

bool LiveRun::pump(int ms) {
  // A source that has closed is -1 here; poll() passes over negative descriptors and leaves their
  // revents at 0.
  struct pollfd fds[3] = {{master_, POLLIN, 0}, {out_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  if (poll(fds, 3, ms) <= 0) return master_ >= 0;
  std::string* sinks[3] = {&tty_, &out_text_, &err_};
  int* sources[3] = {&master_, &out_, &err_fd_};
  for (int i = 0; i < 3; ++i) {
    if (*sources[i] < 0 || fds[i].revents == 0) continue;
    char chunk[8192];
    ssize_t n = read(*sources[i], chunk, sizeof chunk);
    if (n > 0) {
      sinks[i]->append(chunk, static_cast<size_t>(n));
      if (i == 0) screen_.feed(std::string_view(chunk, static_cast<size_t>(n)));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      close(*sources[i]);  // EOF, or EIO once the child's terminal is gone
      *sources[i] = -1;
    }
  }
  return master_ >= 0;
}

bool LiveRun::wait_for(const std::function<bool(const VtermScreen&)>& done, int ms) {
  long long deadline = now_ms() + ms;
  for (;;) {
    // Checked before reading, so a condition that already holds succeeds even with ms at 0.
    if (done(screen_)) return true;
    long long left = deadline - now_ms();
    if (left <= 0) return false;
    if (!pump(static_cast<int>(left < 50 ? left : 50)) && !done(screen_)) {
      return false;  // the terminal closed: nothing more will come
    }
  }
}

void LiveRun::read_for(int ms) {
  long long deadline = now_ms() + ms;
  // pump() returns as soon as something arrives, so the time left is worked out anew on each
  // round.
  for (long long left = ms; left > 0; left = deadline - now_ms()) {
    if (!pump(static_cast<int>(left))) {
      usleep(static_cast<useconds_t>(left) * 1000);  // nothing more to read: just wait
      return;
    }
  }
}

void LiveRun::resize(int rows, int cols) {
  // Drain first, so that what was painted at the old size lands on the old screen.
  read_for(50);
  // Nothing is read between this and the ioctl, so what the child paints in answer to SIGWINCH
  // lands on a screen of the new size.
  screen_.resize(rows, cols);
  struct winsize size = {};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(cols);
  if (ioctl(master_, TIOCSWINSZ, &size) != 0) ADD_FAILURE() << "TIOCSWINSZ failed";
}

void LiveRun::send(int signo) {
  if (pid_ > 0 && !reaped_) kill(pid_, signo);
}

void LiveRun::interrupt() {
  if (pid_ > 0 && !reaped_) kill(-pid_, SIGINT);
}

int LiveRun::finish(int ms) {
  long long deadline = now_ms() + ms;
  int status = 0;
  // The output is read while waiting, since a child that fills a pipe or the terminal's buffer
  // would block in its write and not exit.
  while (!reaped_) {
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      reaped_ = true;
      break;
    }
    long long left = deadline - now_ms();
    if (left <= 0) return -1;
    if (!pump(static_cast<int>(left < 20 ? left : 20))) usleep(5000);
  }
  while (pump(0)) {
  }
  // Bytes written just before the exit can still sit in the pipes. A silence of 100 ms ends the
  // loop too, for a process that inherited a pipe may hold it open after the child is gone.
  while (out_ >= 0 || err_fd_ >= 0) {
    struct pollfd fds[2] = {{out_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (poll(fds, 2, 100) <= 0) break;
    pump(0);
  }
  if (WIFSIGNALED(status)) term_signal_ = WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

long long LiveRun::cpu_ns() const {
  std::ifstream stat("/proc/" + std::to_string(pid_) + "/schedstat");
  long long on_cpu = -1;
  if (!(stat >> on_cpu)) return -1;
  return on_cpu;
}

long long LiveRun::wakeups() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    long long n = 0;
    // The match starts at the line's first character, so nonvoluntary_ctxt_switches is not taken
    // for this line.
    if (sscanf(line.c_str(), "voluntary_ctxt_switches: %lld", &n) == 1) return n;
  }
  return -1;
}

std::function<bool(const VtermScreen&)> shows(int col, int row, const std::string& text) {
  return [=](const VtermScreen& screen) {
    // Rows and columns count from 1: on 80 columns, a text of 6 bytes at col 75 ends at 80 and
    // fits; at col 76 the answer is false without reading the screen.
    return row <= screen.rows() && col + static_cast<int>(text.size()) - 1 <= screen.cols() &&
           screen.text(col, row, static_cast<int>(text.size())) == text;
  };
}

}  // namespace zeblin_test
