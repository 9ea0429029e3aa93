// recfile's progress line: a batch that runs longer than a second shows what it has done and
// its rate on standard error when that is a terminal, redrawn in place and erased at the end;
// nothing when standard error is not a terminal, or when the batch is quick.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/record_fixture.h"

namespace {

using record_test::SetFolder;

struct Watched {
  std::string terminal;  // what reached the terminal of standard error
  int status = -1;
};

// Runs a batch with standard error on a pseudo-terminal, or in the file error_file when one
// is named (standard output to /dev/null), feeding it first_part, then after pause_ms the
// rest.
Watched run_batch(const std::string& dir, const std::string& first_part, const std::string& rest,
                  int pause_ms, const std::string& error_file = "") {
  Watched watched;
  int input[2];
  if (pipe(input) != 0) return watched;
  int master = -1;
  pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  if (child < 0) return watched;
  if (child == 0) {
    dup2(input[0], 0);
    close(input[0]);
    close(input[1]);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    if (!error_file.empty()) dup2(open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    execl(RECFILE_BIN, RECFILE_BIN, dir.c_str(), "USER", "--batch", nullptr);
    _exit(127);
  }
  close(input[0]);
  auto feed = [&](const std::string& bytes) {
    if (!bytes.empty() && write(input[1], bytes.data(), bytes.size()) < 0) ADD_FAILURE();
  };
  auto drain = [&](int wait_ms) {
    pollfd p = {master, POLLIN, 0};
    char buffer[4096];
    while (poll(&p, 1, wait_ms) > 0) {
      ssize_t n = read(master, buffer, sizeof(buffer));
      if (n <= 0) break;
      watched.terminal.append(buffer, static_cast<size_t>(n));
    }
  };
  feed(first_part);
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(pause_ms);
  drain(pause_ms);  // returns early when no terminal is left open in the child
  std::this_thread::sleep_until(until);
  feed(rest);
  close(input[1]);
  drain(2000);
  int raw = 0;
  waitpid(child, &raw, 0);
  drain(0);
  close(master);
  watched.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return watched;
}

std::string finds(int n) {
  std::string lines;
  for (int i = 0; i < n; ++i) lines += "find\tNOBODY\n";
  return lines;
}

TEST(RecfileProgress, ALongBatchShowsItsProgressOnTheTerminalAndErasesIt) {
  SetFolder set;
  record_test::run_tool({set.tree.dir(), "USER", "create"});
  Watched w = run_batch(set.tree.dir(), "open\n" + finds(20), finds(5) + "close\n", 1300);
  EXPECT_EQ(w.status, 0);
  size_t line = w.terminal.find("\rrecfile: ");
  ASSERT_NE(line, std::string::npos) << w.terminal;
  EXPECT_NE(w.terminal.find(" lines, ", line), std::string::npos) << w.terminal;
  EXPECT_NE(w.terminal.find(" lines/s\x1b[K", line), std::string::npos) << w.terminal;
  // Erased before the summary of the 25 failed finds, which stands on a line of its own.
  size_t summary = w.terminal.find("recfile: 25 of 27 lines failed");
  ASSERT_NE(summary, std::string::npos) << w.terminal;
  EXPECT_EQ(w.terminal.rfind("\r\x1b[K", summary), summary - 4) << w.terminal;
}

TEST(RecfileProgress, AQuickBatchShowsNone) {
  SetFolder set;
  record_test::run_tool({set.tree.dir(), "USER", "create"});
  Watched w = run_batch(set.tree.dir(), "open\n", "close\n", 0);
  EXPECT_EQ(w.status, 0);
  EXPECT_EQ(w.terminal, "");
}

TEST(RecfileProgress, NoneWhenStandardErrorIsNoTerminal) {
  SetFolder set;
  record_test::run_tool({set.tree.dir(), "USER", "create"});
  const std::string errors = set.tree.path("errors");
  Watched w = run_batch(set.tree.dir(), "open\n" + finds(2), "close\n", 1300, errors);
  EXPECT_EQ(w.status, 0);
  EXPECT_EQ(w.terminal, "");
  EXPECT_EQ(set.tree.read("errors"),
            "recfile: 2 of 4 lines failed (0 unusable, 2 with a failure result); the first is "
            "line 2\n");
}

}  // namespace
