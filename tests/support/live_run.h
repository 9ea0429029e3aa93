// A zeblin that stays up (--watch, --nodes --watch), for the end-to-end tests of the live
// modes: it runs on a pseudo-terminal that is its controlling terminal, what it writes there
// is read as it comes and fed into a terminal screen, and the test changes host files and
// waits for the screen to show the change, resizes the terminal, sends signals and waits
// for the end. A run still up when the LiveRun goes away is killed.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "tests/support/run_program.h"
#include "tests/support/vterm_screen.h"

namespace zeblin_test {

class LiveRun {
 public:
  explicit LiveRun(const RunSpec& job);
  ~LiveRun();
  LiveRun(const LiveRun&) = delete;
  LiveRun& operator=(const LiveRun&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  VtermScreen& screen() { return screen_; }
  // Everything written to the terminal so far, to standard error and to standard output.
  const std::string& tty() const { return tty_; }
  const std::string& err() const { return err_; }
  const std::string& out() const { return out_text_; }
  // The paintings so far: each begins by clearing the screen.
  int paintings() const;

  // Reads what comes until done(screen) holds (true) or ms milliseconds pass (false).
  bool wait_for(const std::function<bool(const VtermScreen&)>& done, int ms);
  // Reads what comes for ms milliseconds.
  void read_for(int ms);
  // The terminal takes a new size (the child gets SIGWINCH), and so does the screen.
  void resize(int rows, int cols);
  void send(int signo);
  // Ctrl-C as the terminal gives it: SIGINT to the child's process group, which the child
  // leads (its session's foreground group), so a shell and the program it waits for get it.
  void interrupt();
  // Waits up to ms for the end, reading the rest of the output; the status it exited
  // with, or -1 (signalled, or still running after ms).
  int finish(int ms);
  int term_signal() const { return term_signal_; }

  // The child's time on a CPU so far (nanoseconds), and how often it has gone to sleep and
  // woken again (voluntary context switches): from /proc. -1 when not to be had.
  long long cpu_ns() const;
  long long wakeups() const;

 private:
  bool pump(int ms);  // reads for at most ms; false once the terminal is closed

  pid_t pid_ = -1;
  int master_ = -1;
  int out_ = -1;
  int err_fd_ = -1;
  bool reaped_ = false;
  int term_signal_ = 0;
  std::string tty_;
  std::string out_text_;
  std::string err_;
  VtermScreen screen_;
};

// The text at a screen's row, for wait_for: does row hold text, starting at col?
std::function<bool(const VtermScreen&)> shows(int col, int row, const std::string& text);

}  // namespace zeblin_test
