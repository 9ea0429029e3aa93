// Several writers at once: recfile processes with --locking inserting into one set lose
// nothing, and a lock held by another process is waited for, within the bound.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/fd_file.h"
#include "platform/file_lock.h"
#include "tests/support/record_fixture.h"

namespace {

using record_test::Handle;
using record_test::make_kept_and_marked;
using record_test::run_tool;
using record_test::SetFolder;

// 8 writers of 600 keys each: enough to grow the table three times while they run.
constexpr int kWriters = 8;
constexpr int kKeysEach = 600;

std::string key(int writer, int n) {
  char text[32];
  snprintf(text, sizeof(text), "W%d-%d", writer, n);
  return text;
}

TEST(RecordConcurrency, LockingWritersLoseNoRecord) {
  SetFolder set;
  const std::string dir = set.tree.dir();
  ASSERT_EQ(run_tool({dir, "USER", "create"}).out, "0\n");
  std::vector<std::string> outputs(kWriters);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      std::string script = "open\n";
      for (int n = 0; n < kKeysEach; ++n) script += "insert\t" + key(w, n) + "\n";
      outputs[w] = run_tool({"--locking", dir, "USER", "--batch"}, script, 60000).out;
    });
  }
  for (std::thread& t : writers) t.join();
  std::string all_done = "0\n";
  for (int n = 0; n < kKeysEach; ++n) all_done += "0\n";
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(outputs[w], all_done) << "writer " << w;

  std::string finds = "open\n";
  for (int w = 0; w < kWriters; ++w) {
    for (int n = 0; n < kKeysEach; ++n) {
      finds += "find\t" + key(w, n) + "\n";
    }
  }
  std::string out = run_tool({dir, "USER", "--batch"}, finds).out;
  int hits = 0;
  for (size_t at = out.find("\n0\t"); at != std::string::npos; at = out.find("\n0\t", at + 1)) {
    ++hits;
  }
  EXPECT_EQ(hits, kWriters * kKeysEach) << "every key is found";
  EXPECT_EQ(set.ctl().size(), 176u * (kWriters * kKeysEach + 1)) << "no record twice";
  auto check = run_tool({dir, "USER", "check"});
  EXPECT_EQ(check.out, "check: ok\n");
  auto stats = run_tool({dir, "USER", "stats"});
  EXPECT_NE(stats.out.find("table_size: 8123\ncount: 4800\n"), std::string::npos) << stats.out;
}

// A child holds a range; the parent's request waits, and gives up after the bound. The
// margins are wide so that a busy machine, which may start the parent's wait late or wake
// it late, does not fail the test: the holder keeps the lock well past the parent's start,
// and past the bound in the second case.
TEST(RecordConcurrency, LockWaitsForTheHolderWithinTheBound) {
  SetFolder set;
  set.tree.write("L.CTL", std::string(176, '\0'));
  const std::string path = set.tree.dir() + "/L.CTL";
  const struct {
    const char* what;
    LockWait wait;  // tries x pause
    int hold_ms;    // how long the child keeps the lock
    int result;
    int at_least_ms;
    int at_most_ms;
  } kCases[] = {
      {"released while waiting", {20, 100}, 500, 0, 100, 2500},
      {"held past the bound", {3, 100}, 4000, -1, 250, 2500},
  };
  LockWait previous = file_lock_set_wait({3, 100});
  for (const auto& c : kCases) {
    file_lock_set_wait(c.wait);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
      int fd = fd_open_existing(path.c_str());
      file_lock(fd, 0, 176);
      char byte = 1;
      if (write(ready[1], &byte, 1) != 1) _exit(1);
      usleep(static_cast<useconds_t>(c.hold_ms) * 1000);
      _exit(0);
    }
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    close(ready[1]);
    int fd = fd_open_existing(path.c_str());
    auto start = std::chrono::steady_clock::now();
    int result = file_lock(fd, 0, 176);
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_GE(waited, c.at_least_ms) << c.what;
    EXPECT_LE(waited, c.at_most_ms) << c.what;
    EXPECT_EQ(file_lock(fd, 200, 10), 0) << c.what << ": another range is free";
    file_unlock(fd, 0, 176);
    fd_close(fd);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  file_lock_set_wait(previous);
}

// A lock that another program holds past the wait is an operation not done: every
// operation that takes locks gives -1, says why, and writes nothing; once the lock is free
// the same operation works. A handle that takes no locks (the status display) is not held up.
// Finds take the data lock shared: another program's find does not hold them up, and holds
// up every write. Every program of the set takes the data lock first, so that the index lock
// after it could only be had by the holder of the data lock: nobody waits for it.
TEST(RecordConcurrency, AnOperationWithoutItsLockWritesNothingAndFails) {
  LockWait previous = file_lock_set_wait({2, 20});
  enum class Stops { everything, writes, nothing };
  const struct {
    const char* what;
    const char* file;
    uint32_t start, length;  // the range another descriptor holds
    bool shared;
    Stops stops;
  } kHeld[] = {
      {"the data lock", "USER.CTL", 0, 176, false, Stops::everything},
      {"the data lock, shared (a find)", "USER.CTL", 0, 176, true, Stops::writes},
      {"the index lock alone", "USER.IDX", 0, 6, false, Stops::nothing},
  };
  const struct {
    const char* what;
    std::function<int16_t(Handle&)> run;
    int16_t result_when_free;
    bool writes = true;
  } kOperations[] = {
      {"find", [](Handle& h) { return h.find("KEPT"); }, 0, false},
      {"find by number",
       [](Handle& h) {
         h->number = 0;
         h->number_hash = record_test::hash_of("KEPT");
         return h.call(RF_FIND_NUMBER);
       },
       0, false},
      {"insert", [](Handle& h) { return h.insert("NEW"); }, 0},
      {"append", [](Handle& h) { return h.insert("NEW", 0, RF_APPEND); }, 0},
      {"mark", [](Handle& h) { return h.mark("KEPT"); }, 0},
      {"unmark", [](Handle& h) { return h.mark("MARKED", RF_UNMARK); }, 0},
      {"rebuild", [](Handle& h) { return h.call(RF_REBUILD); }, 0},
  };
  for (const auto& held : kHeld) {
    for (const auto& op : kOperations) {
      SCOPED_TRACE(std::string(op.what) + " while another holds " + held.what);
      SetFolder set;
      ASSERT_TRUE(make_kept_and_marked(set));
      const std::string index = set.idx(), data = set.ctl();
      Handle h(set.tree.dir(), 0);
      h->locking = 1;
      ASSERT_EQ(h.call(RF_OPEN), 0);
      int holder = fd_open_existing((set.tree.dir() + "/" + held.file).c_str());
      ASSERT_GE(holder, 0);
      ASSERT_EQ(held.shared ? file_lock_shared(holder, held.start, held.length)
                            : file_lock(holder, held.start, held.length),
                0);
      const bool stopped =
          held.stops == Stops::everything || (held.stops == Stops::writes && op.writes);
      if (!stopped) {
        EXPECT_EQ(op.run(h), op.result_when_free) << "not held up";
        EXPECT_EQ(h->failure, RF_FAILED_NONE);
        fd_close(holder);
        continue;
      }
      EXPECT_EQ(op.run(h), -1);
      EXPECT_EQ(h->failure, RF_FAILED_BUSY);
      EXPECT_EQ(h->data_locked, 0) << "no lock is left recorded";
      EXPECT_EQ(h->index_locked, 0);
      EXPECT_TRUE(set.idx() == index) << "the index was written";
      EXPECT_TRUE(set.ctl() == data) << "the data file was written";
      EXPECT_FALSE(set.tree.exists("USER.NDX"));
      EXPECT_FALSE(set.tree.exists("USER.BAK"));
      {
        Handle reader(set.tree.dir(), 0);  // locking 0: never waits
        ASSERT_EQ(reader.call(RF_OPEN), 0);
        EXPECT_EQ(reader.find("KEPT"), 0);
      }

      ASSERT_EQ(file_unlock(holder, held.start, held.length), 0);
      EXPECT_EQ(op.run(h), op.result_when_free);
      EXPECT_EQ(h->failure, RF_FAILED_NONE);
      fd_close(holder);
    }
  }
  file_lock_set_wait(previous);
}

// recfile says so, and exits 1, when the set stays busy through the whole wait (the real
// one: ten seconds).
TEST(RecordConcurrency, RecfileSaysTheSetIsBusy) {
  SetFolder set;
  const std::string dir = set.tree.dir();
  ASSERT_EQ(run_tool({dir, "USER", "create"}).out, "0\n");
  const std::string index = set.idx(), data = set.ctl();
  int holder = fd_open_existing((dir + "/USER.CTL").c_str());
  ASSERT_EQ(file_lock(holder, 0, 176), 0);
  auto start = std::chrono::steady_clock::now();
  auto run = run_tool({"--locking", dir, "USER", "insert", "WAITED"}, "", 30000);
  auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start)
                    .count();
  EXPECT_GE(waited, 9500);
  EXPECT_LE(waited, 15000) << "one wait, not one per call";
  EXPECT_EQ(run.out, "-1\n");
  EXPECT_EQ(run.err, "recfile: the set is busy: another program held its lock past the wait\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(set.idx() == index && set.ctl() == data) << "nothing is written";
  fd_close(holder);
  EXPECT_EQ(run_tool({"--locking", dir, "USER", "insert", "WAITED"}).out, "0\n");
}

}  // namespace
