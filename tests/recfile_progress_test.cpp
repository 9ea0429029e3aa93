// recfile's progress line: a batch or a reindex that runs longer than a second shows what it
// has done and its rate on standard error when that is a terminal, redrawn in place and
// erased at the end and before any other message; nothing when standard error is not a
// terminal, or when the work is quick.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_lock.h"
#include "tests/support/record_fixture.h"

namespace {

using record_test::SetFolder;

struct Watched {
  std::string terminal;  // what reached the terminal of standard error
  int status = -1;
};

// Reads what the terminal shows until wait_ms pass with nothing new, or no one holds it open.
void drain(int master, int wait_ms, std::string* into) {
  pollfd p = {master, POLLIN, 0};
  char buffer[4096];
  while (poll(&p, 1, wait_ms) > 0) {
    ssize_t n = read(master, buffer, sizeof(buffer));
    if (n <= 0) break;
    into->append(buffer, static_cast<size_t>(n));
  }
}

// Takes in what the child still writes to the terminal, then its exit status.
void finish_watching(pid_t child, int master, Watched* watched) {
  drain(master, 2000, &watched->terminal);
  int raw = 0;
  waitpid(child, &raw, 0);
  drain(master, 0, &watched->terminal);
  close(master);
  watched->status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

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
  feed(first_part);
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(pause_ms);
  drain(master, pause_ms, &watched.terminal);  // returns early when no terminal is left open
  std::this_thread::sleep_until(until);
  feed(rest);
  close(input[1]);
  finish_watching(child, master, &watched);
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
  EXPECT_EQ(w.status, 1);  // finds that find nothing, as on the command line
  size_t line = w.terminal.find("\rrecfile: ");
  ASSERT_NE(line, std::string::npos) << w.terminal;
  EXPECT_NE(w.terminal.find(" lines, ", line), std::string::npos) << w.terminal;
  EXPECT_NE(w.terminal.find(" lines/s\x1b[K", line), std::string::npos) << w.terminal;
  // Erased before the reason of the failed finds (said once, then counted) and before the
  // summary of the 25, each of which stands on a line of its own.
  auto own_line = [&](size_t at) {
    return at == 0 || w.terminal[at - 1] == '\n' ||
           (at >= 4 && w.terminal.compare(at - 4, 4, "\r\x1b[K") == 0);
  };
  size_t summary = w.terminal.find("recfile: 25 of 27 lines failed");
  ASSERT_NE(summary, std::string::npos) << w.terminal;
  EXPECT_TRUE(own_line(summary)) << w.terminal;
  EXPECT_EQ(w.terminal.find("\r\x1b[K", summary), std::string::npos) << "nothing after it";
  int reasons = 0;
  for (size_t at = w.terminal.find("recfile: line "); at != std::string::npos;
       at = w.terminal.find("recfile: line ", at + 1)) {
    ++reasons;
    EXPECT_TRUE(own_line(at)) << "at " << at << ":\n" << w.terminal;
    EXPECT_EQ(w.terminal.compare(w.terminal.find(": ", at + 14), 26, ": no record has that name\r"),
              0)
        << w.terminal.substr(at, 60);
  }
  EXPECT_EQ(reasons, 1);
  size_t again =
      w.terminal.find("recfile: the reason of line 2 again for 24 more lines, the last line 26");
  ASSERT_NE(again, std::string::npos) << w.terminal;
  EXPECT_TRUE(own_line(again)) << w.terminal;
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
  EXPECT_EQ(w.status, 1);
  EXPECT_EQ(w.terminal, "");
  EXPECT_EQ(set.tree.read("errors"),
            "recfile: line 2: no record has that name\n"
            "recfile: the reason of line 2 again for 1 more line, the last line 3\n"
            "recfile: 2 of 4 lines failed (0 unusable, 2 with a failure result); the first is "
            "line 2\n");
}

// ---- reindex

// Reads what the terminal shows until the moment until, or until no one holds it open.
void read_until(int master, std::chrono::steady_clock::time_point until, std::string* into) {
  char buffer[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return;
    ssize_t n = read(master, buffer, sizeof(buffer));
    if (n <= 0) return;
    into->append(buffer, static_cast<size_t>(n));
  }
}

// A set of two records, the first stored under a hash that is not its name's, so that
// reindex notes it on standard error.
void write_noted_set(const SetFolder& set) {
  set.write_set(record_test::empty_index(503),
                std::string(recfile::kLongRecordSize, '\0') +
                    record_test::long_record("JOHN SMITH", 0, 0x1234) +
                    record_test::long_record("ANN"));
}

std::string the_note() {
  char line[128];
  snprintf(line, sizeof(line),
           "recfile: record 1: stored hash 0x1234, indexed by its name's 0x%04X",
           record_test::hash_of("JOHN SMITH"));
  return line;
}

// Runs recfile --locking DIR USER reindex with standard output and standard error on a
// pseudo-terminal, or standard error in the file error_file when one is named, while another
// descriptor holds the whole data file locked for hold_ms (none when 0).
Watched run_reindex(const SetFolder& set, int hold_ms, const std::string& error_file = "") {
  Watched watched;
  int holder = -1;
  if (hold_ms > 0) {
    holder = open(set.tree.path("USER.CTL").c_str(), O_RDWR | O_CLOEXEC);
    if (holder < 0 || file_lock_whole(holder, true, LockWait{0, 0}) != 0) {
      ADD_FAILURE() << "the data file could not be locked";
      return watched;
    }
  }
  int master = -1;
  pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  if (child < 0) return watched;
  if (child == 0) {
    if (!error_file.empty()) dup2(open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    execl(RECFILE_BIN, RECFILE_BIN, "--locking", set.tree.dir().c_str(), "USER", "reindex",
          nullptr);
    _exit(127);
  }
  if (holder >= 0) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(hold_ms);
    read_until(master, until, &watched.terminal);  // the line comes while it waits
    std::this_thread::sleep_until(until);
    close(holder);  // the lock goes with the only descriptor of its open file
  }
  finish_watching(child, master, &watched);
  return watched;
}

// What a terminal was sent, cut into progress lines drawn ("\r...\x1b[K"), erasures
// ("\r\x1b[K") and everything else. A drawn line must be erased before anything else comes
// and before the end; what is left, the messages, must then read as lines of their own.
struct Pieces {
  std::vector<std::string> drawn;
  std::string messages;  // all but the drawn lines and their erasures
  bool erased_before_all_else = true;
};

Pieces cut_terminal(const std::string& terminal) {
  Pieces pieces;
  const std::string kErase = "\r\x1b[K";
  const std::string kDraw = "\rrecfile: reindex: ";
  bool shown = false;
  for (size_t at = 0; at < terminal.size();) {
    if (terminal.compare(at, kErase.size(), kErase) == 0) {
      shown = false;
      at += kErase.size();
    } else if (terminal.compare(at, kDraw.size(), kDraw) == 0) {
      size_t end = terminal.find("\x1b[K", at);
      if (end == std::string::npos) end = terminal.size();
      pieces.drawn.push_back(terminal.substr(at + 1, end - at - 1));
      shown = true;
      at = end + 3;
    } else {
      if (shown) pieces.erased_before_all_else = false;
      pieces.messages += terminal[at++];
    }
  }
  if (shown) pieces.erased_before_all_else = false;
  return pieces;
}

bool any_holds(const std::vector<std::string>& lines, const std::string& part) {
  for (const std::string& line : lines) {
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

// Held up by another program's lock, reindex says that it waits, then what it reads and
// indexes of how many records; the line goes before its note and before its result.
TEST(RecfileProgress, AReindexThatWaitsForTheLockShowsItOnTheTerminal) {
  SetFolder set;
  write_noted_set(set);
  Watched w = run_reindex(set, 1600);
  EXPECT_EQ(w.status, 0) << w.terminal;
  Pieces pieces = cut_terminal(w.terminal);
  EXPECT_TRUE(any_holds(pieces.drawn, "recfile: reindex: waiting for the set's lock (1 s)"))
      << w.terminal;
  EXPECT_TRUE(any_holds(pieces.drawn, " of 2 records read")) << w.terminal;
  EXPECT_TRUE(any_holds(pieces.drawn, " of 2 records indexed")) << w.terminal;
  EXPECT_TRUE(pieces.erased_before_all_else) << w.terminal;
  std::string table = set.tree.read("USER.IDX");
  char result[96];
  snprintf(result, sizeof(result), "reindex: 2 records in a table of %zu slots\r\n",
           table.size() / 6 - 1);
  EXPECT_EQ(pieces.messages, the_note() + "\r\n" + result) << w.terminal;
}

TEST(RecfileProgress, AQuickReindexShowsNone) {
  SetFolder set;
  write_noted_set(set);
  Watched w = run_reindex(set, 0);
  EXPECT_EQ(w.status, 0);
  EXPECT_EQ(w.terminal.find("\x1b[K"), std::string::npos) << w.terminal;
  EXPECT_EQ(w.terminal.rfind(the_note() + "\r\nreindex: 2 records in a table of ", 0), 0u)
      << w.terminal;
}

// Standard error in a file: the same long wait shows nothing, and the note stands alone.
TEST(RecfileProgress, AReindexShowsNoneWhenStandardErrorIsNoTerminal) {
  SetFolder set;
  write_noted_set(set);
  const std::string errors = set.tree.path("errors");
  Watched w = run_reindex(set, 1600, errors);
  EXPECT_EQ(w.status, 0);
  EXPECT_EQ(w.terminal.rfind("reindex: 2 records in a table of ", 0), 0u) << w.terminal;
  EXPECT_EQ(w.terminal.find("\x1b[K"), std::string::npos) << w.terminal;
  EXPECT_EQ(set.tree.read("errors"), the_note() + "\n");
}

}  // namespace
