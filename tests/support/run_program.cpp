// Child processes for the end-to-end tests: fork, a session of the child's own, optional
// pseudo-terminal, pipes for the two output streams, and a deadline.
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "tests/support/env_guard.h"
#include "tests/support/other_user.h"

namespace zeblin_test {

namespace {

// libfaketime is preloaded directly rather than through the faketime wrapper: the wrapper
// makes a semaphore named after its own pid and fails ("sem_open: File exists", status 1)
// whenever an earlier wrapper of the same pid was killed before removing it, as the tests
// that kill a run at its deadline do. ld.so expands $LIB to the library directory.
constexpr const char* kFaketimeLibrary = "/usr/$LIB/faketime/libfaketime.so.1";

long long now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

struct ChildCommand {
  std::vector<std::string> argv;
  std::vector<std::string> envp;
};

// "YYYY-MM-DD hh:mm:ss" read as local time in the zone tz, or "@" and seconds since the
// epoch (for a local time that occurs twice), as seconds since the epoch.
bool local_moment(const std::string& text, const std::string& tz, time_t* out) {
  if (!text.empty() && text[0] == '@') {
    char* end = nullptr;
    *out = static_cast<time_t>(strtoll(text.c_str() + 1, &end, 10));
    return end != text.c_str() + 1 && *end == 0;
  }
  struct tm when = {};
  if (sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &when.tm_year, &when.tm_mon, &when.tm_mday,
             &when.tm_hour, &when.tm_min, &when.tm_sec) != 6) {
    return false;
  }
  when.tm_year -= 1900;
  when.tm_mon -= 1;
  when.tm_isdst = -1;  // the zone's own rule decides
  EnvGuard zone("TZ", tz.c_str());
  *out = mktime(&when);
  return *out != static_cast<time_t>(-1);
}

// The zeblin under test: as installed, unless the run fakes the clock, which libfaketime can
// do only to a program whose C library the loader binds.
std::string zeblin_for(const RunSpec& job) {
  return job.fake_time.empty() ? ZEBLIN_BIN : ZEBLIN_DYNAMIC_BIN;
}

ChildCommand command_for(const RunSpec& job) {
  ChildCommand c;
  std::string binary = job.binary.empty() ? zeblin_for(job) : job.binary;
  if (job.binary == ZEBLIN_BIN && !job.fake_time.empty()) {
    ADD_FAILURE() << "a faked clock cannot reach the installed zeblin: leave binary empty";
  }
  // Another user may not reach the checkout the binary was built in.
  c.argv.push_back(job.uid >= 0 ? program_for_other_users(binary) : binary);
  c.argv.insert(c.argv.end(), job.args.begin(), job.args.end());
  c.envp.push_back("PATH=/usr/local/bin:/usr/bin:/bin");
  c.envp.push_back("TZ=" + job.tz);
  c.envp.push_back("LC_ALL=" + job.locale);
  if (!job.fake_time.empty()) {
    time_t moment = 0;
    if (!local_moment(job.fake_time, job.tz, &moment)) {
      ADD_FAILURE() << "fake_time \"" << job.fake_time
                    << "\" is not YYYY-MM-DD hh:mm:ss or @seconds";
    }
    // An offset from the real clock: the faked clock runs on from the moment given.
    long long offset = static_cast<long long>(moment) - static_cast<long long>(time(nullptr));
    c.envp.push_back("FAKETIME=" + std::string(offset >= 0 ? "+" : "") + std::to_string(offset));
    c.envp.push_back(std::string("LD_PRELOAD=") + kFaketimeLibrary);
  }
  // faketime's preload comes before the sanitizer runtime of a sanitized build; that
  // order is harmless here, so let AddressSanitizer start anyway.
  c.envp.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  c.envp.insert(c.envp.end(), job.env.begin(), job.env.end());
  return c;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> p;
  for (auto& t : texts) p.push_back(t.data());
  p.push_back(nullptr);
  return p;
}

// In the child, after fork: only async-signal-safe calls until execve.
[[noreturn]] void exec_child(const RunSpec& job, std::vector<char*>& argv,
                             std::vector<char*>& envp) {
  if (!job.cwd.empty() && chdir(job.cwd.c_str()) != 0) _exit(126);
  for (int fd : job.closed) close(fd);
  if (job.uid >= 0) {
    gid_t gid = static_cast<gid_t>(job.uid);
    if (setgroups(1, &gid) != 0 || setgid(gid) != 0 || setuid(static_cast<uid_t>(job.uid)) != 0) {
      _exit(126);
    }
  }
  execve(argv[0], argv.data(), envp.data());
  _exit(127);
}

// Reads every source until it closes (or, for a pty master, reports EIO), the child is reaped
// and the deadline has not passed. sources[i] appends to *sinks[i].
void collect(pid_t pid, std::vector<int> sources, std::vector<std::string*> sinks,
             const RunSpec& job, RunResult& result) {
  long long deadline = now_ms() + job.timeout_ms;
  bool reaped = false;
  int status = 0;
  for (;;) {
    std::vector<struct pollfd> fds;
    for (int fd : sources) fds.push_back({fd, POLLIN, 0});
    bool open_left = false;
    for (int fd : sources) open_left |= fd >= 0;
    if (!open_left) break;
    long long left = deadline - now_ms();
    if (left <= 0) {
      result.timed_out = true;
      break;
    }
    int ready = poll(fds.data(), fds.size(), static_cast<int>(left < 100 ? left : 100));
    if (ready < 0 && errno != EINTR) break;
    for (size_t i = 0; i < sources.size(); ++i) {
      if (sources[i] < 0 || fds[i].revents == 0) continue;
      char chunk[4096];
      ssize_t n = read(sources[i], chunk, sizeof chunk);
      if (n > 0) {
        sinks[i]->append(chunk, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        close(sources[i]);  // EOF, or EIO once the last slave descriptor is gone
        sources[i] = -1;
      }
    }
    if (!reaped && waitpid(pid, &status, WNOHANG) == pid) reaped = true;
  }
  for (int fd : sources) {
    if (fd >= 0) close(fd);
  }
  if (!reaped) {
    // Wait out the rest of the deadline for the exit itself.
    while (!result.timed_out && waitpid(pid, &status, WNOHANG) == 0) {
      if (now_ms() >= deadline) {
        result.timed_out = true;
        break;
      }
      usleep(2000);
    }
    if (result.timed_out) {
      kill(-pid, SIGKILL);  // the child leads its own process group
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
  }
  if (result.timed_out) return;
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
}

bool open_pipe(int fds[2]) {
  return pipe2(fds, O_CLOEXEC) == 0;
}

}  // namespace

RunSpec zeblin_run(std::vector<std::string> args) {
  RunSpec job;
  job.args = std::move(args);
  return job;
}

RunSpec on_real_clock(RunSpec job) {
  job.fake_time.clear();
  return job;
}

RunSpec zeblin_run_on_real_clock(std::vector<std::string> args) {
  return on_real_clock(zeblin_run(std::move(args)));
}

RunResult run_plain(const RunSpec& job) {
  RunResult result;
  ChildCommand cmd = command_for(job);
  std::vector<char*> argv = pointers(cmd.argv);
  std::vector<char*> envp = pointers(cmd.envp);
  int out[2], err[2];
  if (!open_pipe(out)) return result;
  if (!open_pipe(err)) {
    close(out[0]);
    close(out[1]);
    return result;
  }
  // Closed before the child starts, so that its first write meets a pipe with no reader.
  if (job.unread_stdout) {
    close(out[0]);
    out[0] = -1;
  }
  int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_t pid = fork();
  if (pid == 0) {
    setsid();  // no controlling terminal: /dev/tty cannot be opened
    dup2(null_fd, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    exec_child(job, argv, envp);
  }
  close(out[1]);
  close(err[1]);
  if (null_fd >= 0) close(null_fd);
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << strerror(errno);
    if (out[0] >= 0) close(out[0]);
    close(err[0]);
    return result;
  }
  result.started = true;
  if (out[0] < 0) {
    collect(pid, {err[0]}, {&result.err}, job, result);
  } else {
    collect(pid, {out[0], err[0]}, {&result.out, &result.err}, job, result);
  }
  return result;
}

RunResult run_on_terminal(const RunSpec& job) {
  RunResult result;
  int master = -1, out = -1, err = -1;
  pid_t pid = start_on_terminal(job, &master, &out, &err);
  if (pid < 0) return result;
  result.started = true;
  collect(pid, {master, out, err}, {&result.tty, &result.out, &result.err}, job, result);
  return result;
}

int start_on_terminal(const RunSpec& job, int* master_out, int* out_out, int* err_out) {
  ChildCommand cmd = command_for(job);
  std::vector<char*> argv = pointers(cmd.argv);
  std::vector<char*> envp = pointers(cmd.envp);
  struct winsize size = {};
  size.ws_row = static_cast<unsigned short>(job.rows);
  size.ws_col = static_cast<unsigned short>(job.cols);
  struct termios raw;
  memset(&raw, 0, sizeof raw);
  cfmakeraw(&raw);  // the bytes arrive as written: no CR added to line feeds
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, &raw, &size) != 0) {
    ADD_FAILURE() << "openpty: " << strerror(errno);
    return -1;
  }
  fcntl(master, F_SETFD, FD_CLOEXEC);
  int out[2], err[2];
  if (!open_pipe(out) || !open_pipe(err)) {
    ADD_FAILURE() << "pipe: " << strerror(errno);
    close(master);
    close(slave);
    return -1;
  }
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);  // the pty becomes the controlling terminal, /dev/tty
    dup2(slave, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (slave > 2) close(slave);
    exec_child(job, argv, envp);
  }
  close(slave);
  close(out[1]);
  close(err[1]);
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << strerror(errno);
    close(master);
    close(out[0]);
    close(err[0]);
    return -1;
  }
  *master_out = master;
  *out_out = out[0];
  *err_out = err[0];
  return pid;
}

std::string show_bytes(const std::string& bytes) {
  std::string shown;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      shown += static_cast<char>(c);
    } else if (c == '\\') {
      shown += "\\\\";
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", c);
      shown += hex;
    }
  }
  return shown;
}

void expect_clean(const RunResult& r) {
  EXPECT_TRUE(r.started);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.term_signal, 0);
  EXPECT_EQ(r.err, "") << "standard error must stay empty";
}

}  // namespace zeblin_test
