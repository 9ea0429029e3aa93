// Runs a built binary the way the end-to-end tests need it: a chosen environment (TZ and
// LC_ALL always set, nothing inherited from the test's own environment), the clock set by
// libfaketime, standard output and standard error captured as bytes, and a timeout that kills
// the run, so that a hang fails the test instead of blocking the suite.
//
// Two modes. run_plain gives the child no controlling terminal at all (it starts a session
// of its own and holds no terminal descriptor), so /dev/tty cannot be opened and console
// output is dropped: the mode for /B runs. run_on_terminal makes a pseudo-terminal of the
// chosen size the child's controlling terminal and also captures everything written to it:
// the mode for the console screen.
#pragma once

#include <string>
#include <vector>

namespace zeblin_test {

struct RunSpec {
  std::string binary;             // empty: the zeblin under test (see zeblin_run)
  std::vector<std::string> args;  // argv[1..]
  std::string tz = "EST5EDT";
  std::string locale = "C.UTF-8";  // LC_ALL
  // Local date and time for libfaketime, read in tz, or "@" and seconds since the epoch;
  // empty runs on the real clock. Keep the seconds well inside the minute: the faked clock
  // keeps running and may start late.
  std::string fake_time = "1989-12-09 14:05:10";
  std::vector<std::string> env;  // more "NAME=value" entries (GTPATH, ZEBLIN_DRIVE_C...)
  std::string cwd;               // empty: the test's own working directory
  int timeout_ms = 10000;
  int rows = 25;  // window size of the pseudo-terminal
  int cols = 80;
  std::vector<int> closed;     // standard descriptors (0, 1, 2) the child starts without
  bool unread_stdout = false;  // run_plain: standard output is a pipe nobody reads any more
  int uid = -1;                // run as this user and group id (a root test only); -1: as is
};

struct RunResult {
  std::string out;       // standard output, bytes
  std::string err;       // standard error, bytes
  std::string tty;       // what was written to the pseudo-terminal (run_on_terminal only)
  int exit_status = -1;  // 0-255 when the child exited
  int term_signal = 0;   // the signal that ended it, else 0
  bool timed_out = false;
  bool started = false;  // false when the harness could not start the child at all
};

RunResult run_plain(const RunSpec& job);
RunResult run_on_terminal(const RunSpec& job);

// Starts the job as run_on_terminal does and returns at once: the child's pid (-1 when it
// did not start), the pty's master and the read ends of its standard output and error.
// The caller reads them, and reaps the child.
int start_on_terminal(const RunSpec& job, int* master, int* out, int* err);

// Convenience: the zeblin under test with these arguments, otherwise the defaults.
// The zeblin under test is zeblin as installed (statically linked) on the real clock; a run
// on a faked clock, as the defaults have it, takes the dynamically linked build of the same
// sources, the only one whose clock libfaketime can reach.
RunSpec zeblin_run(std::vector<std::string> args);

// The same run on the real clock, so on zeblin as installed: for a run whose outcome the
// clock cannot change (no usable record, /Q, an exit status, a cache, the files read).
RunSpec on_real_clock(RunSpec job);
RunSpec zeblin_run_on_real_clock(std::vector<std::string> args);

// A readable rendering of bytes for failure messages: printable ASCII as is, the rest as \xNN.
std::string show_bytes(const std::string& bytes);

// A run that started, ended by itself within its time and wrote nothing on standard error.
void expect_clean(const RunResult& r);

}  // namespace zeblin_test
