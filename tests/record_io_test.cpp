// The steps every operation shares, through the fault seam: retrying transfers, creation
// that retries only what may pass, and the console report of a failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/fd_file.h"
#include "recfile/record_file_internal.h"
#include "tests/support/record_fixture.h"
#include "tests/support/vterm_screen.h"

namespace {

using record_test::Call;
using record_test::FaultSeam;
using record_test::Handle;
using record_test::SetFolder;

// --- retrying transfers

struct TransferFile {
  SetFolder set;
  int fd = -1;
  TransferFile(size_t length) {
    set.tree.write("T.BIN", std::string(length, 'x'));
    fd = fd_open_existing((set.tree.dir() + "/T.BIN").c_str());
  }
  ~TransferFile() { fd_close(fd); }
};

TEST(RecordTransfer, ReadRetriesFailuresAndShortReads) {
  const struct {
    const char* what;
    int fail_first, fail_times;  // reads that fail
    int short_first, short_times;
    uint32_t short_bytes;
    int16_t count;
    size_t file_length;
    int16_t result;
    int reads;
    int pauses;
  } kCases[] = {
      {"clean, two chunks", 0, 0, 0, 0, 0, 1000, 4096, 1000, 2, 0},
      {"three failures", 1, 3, 0, 0, 0, 600, 4096, 600, 5, 3},
      {"every read fails", 1, 1000, 0, 0, 0, 100, 4096, -1, 21, 20},
      {"twenty failures then success", 1, 20, 0, 0, 0, 100, 4096, 100, 21, 20},
      {"failures spread over chunks", 1, 10, 12, 11, 0, 1000, 4096, -1, 22, 20},
      {"short reads go on", 0, 0, 1, 3, 100, 700, 4096, 700, 4, 0},
      {"more than the file holds", 0, 0, 0, 0, 0, 1000, 300, 300, 2, 0},
      {"nothing asked", 0, 0, 0, 0, 0, 0, 300, 0, 0, 0},
  };
  for (const auto& c : kCases) {
    TransferFile file(c.file_length);
    FaultSeam seam;
    if (c.fail_times > 0) seam.fail(Call::read, c.fail_first, c.fail_times, EIO);
    if (c.short_times > 0) {
      if (c.short_bytes > 0) {
        seam.shorten(Call::read, c.short_first, c.short_times, c.short_bytes);
      } else {
        seam.fail(Call::read, c.short_first, c.short_times, EIO);
      }
    }
    char buffer[1200] = {};
    EXPECT_EQ(recfile::read_retrying(file.fd, 0, buffer, c.count), c.result) << c.what;
    EXPECT_EQ(seam.calls(Call::read), c.reads) << c.what;
    EXPECT_EQ(seam.pauses(), c.pauses) << c.what;
    for (uint32_t ms : seam.pause_log) EXPECT_EQ(ms, 500u) << c.what;
    if (c.result > 0) {
      EXPECT_EQ(std::string(buffer, c.result), std::string(c.result, 'x'));
    }
  }
}

TEST(RecordTransfer, ReadChunksAreAtMost512AtTheRightPlaces) {
  TransferFile file(3000);
  FaultSeam seam;
  seam.shorten(Call::read, 2, 1, 12);
  char buffer[1200];
  ASSERT_EQ(recfile::read_retrying(file.fd, 100, buffer, 1200), 1200);
  const int64_t places[] = {100, 612, 624, 1136};
  const uint32_t counts[] = {512, 512, 512, 164};
  ASSERT_EQ(seam.log.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(seam.log[i].place, places[i]);
    EXPECT_EQ(seam.log[i].count, counts[i]);
  }
}

TEST(RecordTransfer, WriteRetriesAndCountsFailuresForTheWholeCall) {
  const struct {
    const char* what;
    int fail_first, fail_times;
    int16_t count;
    int16_t result;
    int writes;
    int pauses;
  } kCases[] = {
      {"clean", 0, 0, 1000, 1000, 2, 0},
      {"five failures", 1, 5, 1000, 1000, 7, 5},
      {"always failing", 1, 1000, 10, -1, 21, 20},
  };
  for (const auto& c : kCases) {
    TransferFile file(0);
    FaultSeam seam;
    if (c.fail_times > 0) seam.fail(Call::write, c.fail_first, c.fail_times, EIO);
    std::string bytes(static_cast<size_t>(c.count), 'w');
    EXPECT_EQ(recfile::write_retrying(file.fd, 0, bytes.data(), c.count), c.result) << c.what;
    EXPECT_EQ(seam.calls(Call::write), c.writes) << c.what;
    EXPECT_EQ(seam.pauses(), c.pauses) << c.what;
    if (c.result > 0) {
      EXPECT_EQ(file.set.tree.read("T.BIN"), bytes);
    }
  }
  TransferFile file(0);
  FaultSeam seam;
  seam.shorten(Call::write, 1, 1, 100);
  std::string bytes(600, 'v');
  EXPECT_EQ(recfile::write_retrying(file.fd, 0, bytes.data(), 600), 600);
  EXPECT_EQ(seam.calls(Call::write), 2) << "100, then the other 500 in one chunk";
  EXPECT_EQ(file.set.tree.read("T.BIN"), bytes);
}

// --- creation and the report

// The tests that make a report in this process give the handle a report of its own: the
// console, opened once a process, stays unopened for the children below that report on one.
void keep_block(void* context, const char* block) {
  static_cast<std::vector<std::string>*>(context)->push_back(block);
}

TEST(RecordCreate, RetriesOnlyWhatMayPass) {
  const struct {
    const char* what;
    int error;
    int fail_times;
    int fd_expected;  // 1: a descriptor, -1: none
    int creates;
    int one_second_pauses;
    int reports;
  } kCases[] = {
      {"held a moment", EBUSY, 3, 1, 4, 3, 0},
      {"would block a moment", EAGAIN, 2, 1, 3, 2, 0},
      {"held for good", EBUSY, 1000, -1, 32, 31, 1},
      {"no directory", ENOENT, 1000, -1, 1, 0, 1},
      {"no descriptors", EMFILE, 1000, -1, 1, 0, 1},
      // Waiting changes none of these: each fails at once, not after 31 seconds.
      {"no permission", EACCES, 1000, -1, 1, 0, 1},
      {"not permitted", EPERM, 1000, -1, 1, 0, 1},
      {"a read-only file system", EROFS, 1000, -1, 1, 0, 1},
      {"a full disk", ENOSPC, 1000, -1, 1, 0, 1},
      {"over quota", EDQUOT, 1000, -1, 1, 0, 1},
  };
  for (const auto& c : kCases) {
    SetFolder set;
    FaultSeam seam;
    seam.fail(Call::create, 1, c.fail_times, c.error);
    std::string path = set.tree.dir() + "/NEW.NDX";
    Handle h(set.tree.dir(), 0);
    std::vector<std::string> blocks;
    record_file_on_error_report(h.get(), keep_block, &blocks);
    int fd = recfile::create_retrying(h.get(), path.c_str());
    EXPECT_EQ(fd >= 0 ? 1 : -1, c.fd_expected) << c.what;
    if (fd >= 0) fd_close(fd);
    EXPECT_EQ(seam.calls(Call::create), c.creates) << c.what;
    int seconds = 0;
    for (uint32_t ms : seam.pause_log) seconds += ms == 1000;
    EXPECT_EQ(seconds, c.one_second_pauses) << c.what;
    EXPECT_EQ(seam.pauses(), c.one_second_pauses) << c.what << ": no other pause";
    EXPECT_EQ(static_cast<int>(blocks.size()), c.reports) << c.what;
  }
}

// Runs body in a child without a terminal, where a report goes to standard error: what the
// child wrote there; *status its exit status, or -1 when it did not exit.
std::string stderr_of_child(const std::function<int()>& body, int* status) {
  *status = -1;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    dup2(pipe_fds[1], 2);
    _exit(body());
  }
  close(pipe_fds[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof(buffer))) > 0;) text.append(buffer, n);
  close(pipe_fds[0]);
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  if (WIFEXITED(wait_status)) *status = WEXITSTATUS(wait_status);
  return text;
}

// The report made in such a child.
std::string report_in_child(const char* message, const char* path, int error) {
  int status = -1;
  std::string text = stderr_of_child(
      [&] {
        FaultSeam seam;  // instant pause
        errno = error;
        Handle h("", 0);
        recfile::report_error(h.get(), "RADO", message, path);
        return seam.pauses() == 1 && seam.pause_log[0] == 2000 ? 0 : 3;
      },
      &status);
  if (status != 0) text += "[no 2000 ms pause]";
  return text;
}

TEST(RecordReport, BlockLayout) {
  EXPECT_EQ(report_in_child("Unable to create: %s", "C:\\GT\\USER.NDX", ENOENT),
            "\n\nRADO: No such file or directory\nUnable to create: C:\\GT\\USER.NDX\n\n");
  EXPECT_EQ(report_in_child("Unable to close: %s", "A%sB", EBADF),
            "\n\nRADO: Bad file descriptor\nUnable to close: A%sB\n\n")
      << "a path is text, never a format";
}

// What a child writes on its controlling terminal, a pseudo-terminal of 80x25: the text
// before, as a program's own output (the terminal's line discipline puts a carriage return
// before each line feed), then the report.
std::string report_on_terminal(const std::string& before, const char* message, const char* path,
                               int error) {
  int master = -1;
  struct winsize size = {25, 80, 0, 0};
  pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return "forkpty failed";
  if (pid == 0) {
    if (write(1, before.data(), before.size()) != static_cast<ssize_t>(before.size())) _exit(4);
    FaultSeam seam;  // instant pause
    errno = error;
    Handle h("", 0);
    recfile::report_error(h.get(), "RADO", message, path);
    _exit(0);
  }
  std::string tty;
  char buffer[4096];
  for (ssize_t n; (n = read(master, buffer, sizeof(buffer))) > 0;) tty.append(buffer, n);
  close(master);  // EIO once the child's side is gone
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) tty += "[the child failed]";
  return tty;
}

// On a terminal that nothing has cleared the report starts where the terminal's cursor is,
// at the end of the last line written there, and each line feed moves one line down in the
// same column, as the PC's console did: a staircase from the cursor, not lines from column 1.
TEST(RecordReport, OnATerminalItStartsWhereTheLastLineEnded) {
  std::string tty = report_on_terminal("first line\nsecond, not ended", "Unable to create: %s",
                                       "C:\\GT\\U.NDX", ENOENT);
  zeblin_test::VtermScreen screen;
  screen.feed(tty);
  EXPECT_EQ(screen.row_text(1), "first line") << screen.dump();
  EXPECT_EQ(screen.row_text(2), "second, not ended");
  EXPECT_EQ(screen.row_text(3), "");
  EXPECT_EQ(screen.row_text(4), std::string(17, ' ') + "RADO: No such file or directory")
      << screen.dump();
  EXPECT_EQ(screen.row_text(5), std::string(48, ' ') + "Unable to create: C:\\GT\\U.NDX")
      << screen.dump();
  EXPECT_EQ(screen.row_text(6), "");
  EXPECT_EQ(screen.cursor_row(), 7);
  EXPECT_EQ(screen.cursor_col(), 78);
}

// A program that has its own place for the library's reports (a window, a log) gives the
// handle a report: the block comes to it whole, and the two-second pause, which is there for a
// person at the console, is not made. Without one, the console's report and its pause.
TEST(RecordReport, AHandleGivenAReportGetsTheBlockAndMakesNoPause) {
  SetFolder set;
  Handle h(set.tree.dir(), 0);
  ASSERT_EQ(h.call(RF_CREATE), 0);
  std::vector<std::string> blocks;
  record_file_on_error_report(h.get(), keep_block, &blocks);
  FaultSeam seam;
  seam.fail(Call::create, 1, 1000, ENOENT);
  EXPECT_EQ(h.call(RF_REBUILD), 0);
  EXPECT_EQ(h->failure, RF_FAILED_NOT_REPLACED);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0], "\n\nRADO: No such file or directory\nUnable to create: " + set.tree.dir() +
                           "\\USER.NDX\n\n");
  EXPECT_EQ(seam.pauses(), 0);

  // Given nullptr, the console's report and its pause again, in a child.
  int status = -1;
  const std::string text = stderr_of_child(
      [&] {
        record_file_on_error_report(h.get(), nullptr, nullptr);
        seam.reset_counts();
        if (h.call(RF_REBUILD) != 0) return 2;
        if (blocks.size() != 1) return 3;  // the report given before is the handle's no more
        return seam.pauses() == 1 && seam.pause_log[0] == 2000 ? 0 : 4;
      },
      &status);
  EXPECT_EQ(status, 0) << "2: not rebuilt, 3: a block to the old report, 4: no pause";
  EXPECT_EQ(text, blocks[0]);
}

TEST(RecordReport, CloseReportingReportsOnlyFailures) {
  SetFolder set;
  set.tree.write("F", "x");
  FaultSeam seam;
  int fd = fd_open_existing((set.tree.dir() + "/F").c_str());
  Handle h(set.tree.dir(), 0);
  std::vector<std::string> blocks;
  record_file_on_error_report(h.get(), keep_block, &blocks);
  EXPECT_TRUE(recfile::close_reporting(h.get(), fd, "F"));
  EXPECT_TRUE(blocks.empty());
  fd = fd_open_existing((set.tree.dir() + "/F").c_str());
  seam.fail(Call::close, 2, 1, EIO);
  EXPECT_FALSE(recfile::close_reporting(h.get(), fd, "F"));
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0], "\n\nRADO: Input/output error\nUnable to close: F\n\n");
}

// A lock request the system refuses outright (not a range held by another) is a lock not
// got: the operation writes nothing and says the set is busy; without locking none is asked.
TEST(RecordLocks, ARefusedLockIsAnOperationNotDone) {
  for (uint16_t locking : {1, 0}) {
    SCOPED_TRACE(locking);
    SetFolder set;
    record_test::Handle h(set.tree.dir(), 0);
    ASSERT_EQ(h.call(RF_CREATE), 0);
    ASSERT_EQ(h.insert("ABC"), 0);
    h->locking = locking;
    const std::string index = set.idx(), data = set.ctl();
    FaultSeam seam;
    seam.fail(Call::lock, 1, 100, EIO);
    EXPECT_EQ(h.insert("NEW ONE"), locking != 0 ? -1 : 0);
    EXPECT_EQ(h->failure, locking != 0 ? RF_FAILED_BUSY : RF_FAILED_NONE);
    EXPECT_EQ(seam.pauses(), 0) << "nothing to wait for";
    if (locking != 0) {
      EXPECT_EQ(seam.calls(Call::lock), 1);
      EXPECT_EQ(set.idx(), index);
      EXPECT_EQ(set.ctl(), data);
    } else {
      EXPECT_EQ(seam.calls(Call::lock), 0);
    }
  }
}

}  // namespace
