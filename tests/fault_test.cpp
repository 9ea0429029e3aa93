// Crashes in the middle of writing: a growth or a rebuild stopped at each of its steps, and
// a locking recfile writer killed with SIGKILL in the middle of a long batch.
//
// A stop is made in a child process that ends itself (_exit) just before the n-th step,
// where a step is any call the library makes below it: open, create, read, write and close
// through the fault seam, and the delete, link and rename of putting the new index in place
// (caught here by defining unlink, linkat and renameat2 in this program, which the platform
// layer's calls then reach). Whatever the step, the index name must name a complete index
// afterwards: the set opens and every record is found. No stop may leave a set without its
// index, or one that opens and has silently lost a record.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sys_seam.h"
#include "recfile/record_file.h"
#include "tests/support/record_fixture.h"

namespace {

using record_test::Handle;
using record_test::SetFolder;

// ---- steps below the library, and the stop

enum class Step { open, create, read, write, close, unlink, link, rename };

struct StopPlan {
  long stop_at = -1;         // the step before which the process ends; -1 never
  long taken = 0;            // steps so far
  std::vector<Step>* trace;  // steps seen, when counting
};
StopPlan plan;
constexpr int kStopped = 77;  // the exit status of a stopped child

void step(Step kind) {
  if (plan.trace != nullptr) plan.trace->push_back(kind);
  if (plan.stop_at >= 0 && plan.taken == plan.stop_at) _exit(kStopped);
  ++plan.taken;
}

int stop_open(const char* path) {
  step(Step::open);
  return sys_calls_real().open_rw(path);
}
int stop_create(const char* path, bool exclusive) {
  step(Step::create);
  return sys_calls_real().create(path, exclusive);
}
int64_t stop_read(int fd, void* buffer, uint32_t count, int64_t place) {
  step(Step::read);
  return sys_calls_real().read_at(fd, buffer, count, place);
}
int64_t stop_write(int fd, const void* buffer, uint32_t count, int64_t place) {
  step(Step::write);
  return sys_calls_real().write_at(fd, buffer, count, place);
}
int stop_close(int fd) {
  step(Step::close);
  return sys_calls_real().close(fd);
}
void no_pause(uint32_t) {}

int stop_open_read(const char* path) {
  step(Step::open);
  return sys_calls_real().open_read(path);
}

bool armed = false;  // the unlink and rename steps count only inside a planned operation

int stop_unlink(const char* path) {
  if (armed) step(Step::unlink);
  return sys_calls_real().unlink(path);
}
int stop_link(const char* from, const char* to) {
  if (armed) step(Step::link);
  return sys_calls_real().link(from, to);
}
int stop_rename(const char* from, const char* to, bool replace) {
  if (armed) step(Step::rename);
  return sys_calls_real().rename(from, to, replace);
}

const SysCalls kStopCalls = {.open_rw = stop_open,
                             .create = stop_create,
                             .read_at = stop_read,
                             .write_at = stop_write,
                             .close = stop_close,
                             .pause_ms = no_pause,
                             .open_read = stop_open_read,
                             .rename = stop_rename,
                             .link = stop_link,
                             .unlink = stop_unlink};

}  // namespace

namespace {

std::string user(int n) {
  return "USER " + std::to_string(n);
}

uint8_t mark_to_write = 0;  // what update_ann writes in the record's mark

// A set to be stopped in, as file contents.
struct Template {
  std::string index, data, backup;                        // backup empty: no .BAK file
  std::vector<std::pair<std::string, int16_t>> expected;  // key, find result once done
};

void write_template(const SetFolder& set, const Template& t) {
  set.write_set(t.index, t.data);
  if (!t.backup.empty()) set.tree.write("USER.BAK", t.backup);
}

// Runs the operation under the plan; in a child when stop_at >= 0.
using Operation = void (*)(Handle& h);

std::vector<Step> count_steps(const Template& t, Operation operation) {
  SetFolder set;
  write_template(set, t);
  std::vector<Step> trace;
  Handle h(set.tree.dir(), 0);
  EXPECT_EQ(h.call(RF_OPEN), 0);
  const SysCalls* previous = sys_calls_install(&kStopCalls);
  plan = StopPlan{-1, 0, &trace};
  armed = true;
  operation(h);
  armed = false;
  plan = StopPlan{-1, 0, nullptr};
  sys_calls_install(previous);
  return trace;
}

// Returns the child's exit status: kStopped when it stopped, 0 when the operation ended.
int run_stopped_at(const SetFolder& set, const Template& t, Operation operation, long stop_at) {
  write_template(set, t);
  pid_t pid = fork();
  if (pid == 0) {
    Handle h(set.tree.dir(), 0);
    if (h.call(RF_OPEN) != 0) _exit(3);
    sys_calls_install(&kStopCalls);
    plan = StopPlan{stop_at, 0, nullptr};
    armed = true;
    operation(h);
    _exit(0);  // no destructors: a stopped program runs none either
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every key of the template is found with its result in the set in this folder.
::testing::AssertionResult all_found(const std::string& dir, const Template& t,
                                     const std::set<std::string>& may_be_missing) {
  Handle h(dir, 0);
  if (h.call(RF_OPEN) != 0) return ::testing::AssertionFailure() << "the set does not open";
  for (const auto& [key, result] : t.expected) {
    int16_t r = h.find(key);
    if (r == result) continue;
    if (r == -1 && may_be_missing.count(key) != 0) continue;
    return ::testing::AssertionFailure() << key << " gave " << r << ", not " << result;
  }
  return ::testing::AssertionSuccess();
}

// The steps worth stopping before: every one while there are few (growth and rebuild make
// a score or so), and of a long run every step that is not a transfer and its neighbours,
// the first and last steps, and every 40th transfer in between.
constexpr long kStopAtEveryStep = 200;

std::vector<long> stop_points(const std::vector<Step>& trace) {
  std::set<long> points;
  long n = static_cast<long>(trace.size());
  if (n <= kStopAtEveryStep) {
    std::vector<long> all;
    for (long i = 0; i <= n; ++i) all.push_back(i);  // n: after the last step
    return all;
  }
  for (long i = 0; i < n; ++i) {
    bool transfer = trace[i] == Step::read || trace[i] == Step::write;
    if (!transfer || i % 40 == 0 || i < 3 || i > n - 4) {
      for (long j = i - 1; j <= i + 1; ++j) {
        if (j >= 0 && j <= n) points.insert(j);
      }
    }
  }
  points.insert(n);  // after the last step: the operation has ended
  return {points.begin(), points.end()};
}

// Stops the operation before each chosen step and judges what it left; *steps is the number
// of steps the operation made.
void stop_everywhere(const Template& t, Operation operation, const std::string& new_key,
                     size_t* steps) {
  std::vector<Step> trace = count_steps(t, operation);
  *steps = trace.size();
  // Growth and rebuild move whole tables in one transfer each: a score of steps or fewer.
  ASSERT_GT(trace.size(), 5u) << "the operation made hardly any calls";
  // The steps that put the new index in place, in this order, once each.
  std::vector<Step> placing;
  long linked_at = -1;
  for (long i = 0; i < static_cast<long>(trace.size()); ++i) {
    Step s = trace[static_cast<size_t>(i)];
    if (s == Step::unlink || s == Step::link || s == Step::rename) placing.push_back(s);
    if (s == Step::link) linked_at = i;
  }
  EXPECT_EQ(placing, (std::vector<Step>{Step::unlink, Step::link, Step::rename}))
      << "delete the old backup, link the index to the backup name, rename the new one over it";
  int opened = 0, reindexed = 0, between = 0;
  for (long stop_at : stop_points(trace)) {
    SCOPED_TRACE("stopped before step " + std::to_string(stop_at) + " of " +
                 std::to_string(trace.size()));
    SetFolder set;
    int status = run_stopped_at(set, t, operation, stop_at);
    ASSERT_TRUE(status == kStopped || status == 0) << "child status " << status;
    // The insertion that starts a growth is done only once it returns; until then its own
    // key may be missing, never another.
    std::set<std::string> may_be_missing;
    if (status == kStopped && !new_key.empty()) may_be_missing.insert(new_key);

    ASSERT_TRUE(set.tree.exists("USER.IDX")) << "the set has lost its index";
    EXPECT_TRUE(all_found(set.tree.dir(), t, may_be_missing));
    ++opened;
    if (stop_at == linked_at + 1) {
      // Between the link and the rename: the old index under both names, the new one
      // complete beside it.
      ++between;
      EXPECT_TRUE(set.tree.read("USER.BAK") == set.tree.read("USER.IDX"));
      EXPECT_EQ(set.tree.read("USER.IDX").size(), t.index.size()) << "still the old index";
      EXPECT_TRUE(set.tree.exists("USER.NDX"));
    }
    // What a stop leaves that a clean run does not (a record no slot names yet, a new index
    // left over) check reports and reindex mends; anything else must check clean as it stands.
    record_test::ToolRun check = record_test::run_tool({set.tree.dir(), "USER", "check"});
    if (check.status != 0) {
      ++reindexed;
      EXPECT_EQ(record_test::run_tool({set.tree.dir(), "USER", "reindex"}).status, 0);
      check = record_test::run_tool({set.tree.dir(), "USER", "check"});
      EXPECT_EQ(check.status, 0) << check.out;
      EXPECT_TRUE(all_found(set.tree.dir(), t, may_be_missing)) << "after reindex";
    }
  }
  EXPECT_EQ(between, 1) << "no stop fell between the link and the rename";
  std::printf("[ stopped  ] %zu steps, %d stops: all opened, %d of them mended by reindex\n",
              trace.size(), opened, reindexed);
}

// The number README gives for this test between the two texts, so that its figures are the
// test's own; 0 when the text is not there.
size_t readme_figure(const std::string& before, const std::string& after) {
  std::ifstream file(std::string(ZEBLIN_SOURCE_DIR) + "/README.md");
  std::stringstream text;
  text << file.rdbuf();
  // The README is wrapped: any run of blanks and line ends is one space.
  std::string flat;
  for (char c : text.str()) {
    bool blank = c == ' ' || c == '\n';
    if (!blank || (!flat.empty() && flat.back() != ' ')) flat += blank ? ' ' : c;
  }
  size_t at = flat.find(before);
  if (at == std::string::npos) return 0;
  size_t from = at + before.size();
  size_t to = flat.find(after, from);
  if (to == std::string::npos) return 0;
  return static_cast<size_t>(strtoul(flat.substr(from, to - from).c_str(), nullptr, 10));
}

// 377 users: the next insertion brings count to 378 and grows 503 slots to 2017. Three of
// them marked and one place reused, so that growth has marked slots to carry and a
// reused one to drop. An old backup lies beside the set, for the delete step.
Template growth_template() {
  SetFolder set;
  Handle h(set.tree.dir(), 0);
  EXPECT_EQ(h.call(RF_CREATE), 0);
  for (int n = 1; n <= 376; ++n) EXPECT_EQ(h.insert(user(n), 0, RF_APPEND), 0);
  for (int n : {5, 50, 300}) EXPECT_EQ(h.mark(user(n)), 0);
  EXPECT_EQ(h.insert("TAKES A MARKED PLACE"), 0);
  EXPECT_EQ(h.insert(user(377), 0, RF_APPEND), 0);
  Template t;
  t.index = set.idx();
  t.data = set.ctl();
  t.backup = t.index.substr(0, 600);  // an older backup, of no use any more
  Handle look(set.tree.dir(), 0);
  EXPECT_EQ(look.call(RF_OPEN), 0);
  std::vector<std::string> keys = {"TAKES A MARKED PLACE", "GROWS THE INDEX"};
  for (int n = 1; n <= 377; ++n) keys.push_back(user(n));
  for (const std::string& key : keys) {
    int16_t r = look.find(key);
    t.expected.push_back({key, key == "GROWS THE INDEX" ? int16_t{0} : r});
  }
  return t;
}

TEST(StoppedWrites, GrowthStoppedAtEachStep) {
  Template t = growth_template();
  ASSERT_EQ(record_test::word_at(t.index, 2), 377);
  size_t steps = 0;
  stop_everywhere(
      t, [](Handle& h) { h.insert("GROWS THE INDEX", 0, RF_APPEND); }, "GROWS THE INDEX", &steps);
  EXPECT_EQ(readme_figure("growth stopped before each of its ", " steps"), steps)
      << "README gives another count of growth's steps";
}

TEST(StoppedWrites, RebuildStoppedAtEachStep) {
  SetFolder set;
  Handle h(set.tree.dir(), 0);
  ASSERT_EQ(h.call(RF_CREATE), 0);
  for (int n = 1; n <= 120; ++n) ASSERT_EQ(h.insert(user(n)), 0);
  for (int n : {3, 60, 90}) ASSERT_EQ(h.mark(user(n)), 0);
  ASSERT_EQ(h.insert("REUSES A PLACE"), 0);
  Template t;
  t.index = set.idx();
  t.data = set.ctl();
  t.backup = t.index;  // the backup of an earlier rebuild
  t.expected.push_back({"REUSES A PLACE", h.find("REUSES A PLACE")});
  for (int n = 1; n <= 120; ++n) t.expected.push_back({user(n), h.find(user(n))});
  size_t steps = 0;
  stop_everywhere(
      t, [](Handle& handle) { handle.call(RF_REBUILD); }, "", &steps);
  EXPECT_EQ(readme_figure("rebuild before each of its ", " "), steps)
      << "README gives another count of rebuild's steps";
}

// Where the file system has no hard links (FAT), the backup is a copy of the old index; a
// link refused for another reason leaves the old index in use and the new one on disk.
TEST(StoppedWrites, WithoutHardLinksTheBackupIsACopy) {
  const struct {
    int error;
    bool replaced;
  } kCases[] = {{EPERM, true}, {EOPNOTSUPP, true}, {EIO, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(strerror(c.error));
    SetFolder set;
    Handle h(set.tree.dir(), 0);
    ASSERT_EQ(h.call(RF_CREATE), 0);
    for (int n = 1; n <= 30; ++n) ASSERT_EQ(h.insert(user(n)), 0);
    ASSERT_EQ(h.mark(user(7)), 0);
    ASSERT_EQ(h.insert("TAKES 7"), 0);
    const std::string old = set.idx();
    {
      record_test::FaultSeam seam;  // the link refused, as such a file system refuses it
      seam.fail(record_test::Call::link, 1, 1, c.error);
      EXPECT_EQ(h.call(RF_REBUILD), 0);
      EXPECT_EQ(seam.calls(record_test::Call::link), 1);
    }
    EXPECT_EQ(h->failure, c.replaced ? RF_FAILED_NONE : RF_FAILED_NOT_REPLACED);
    if (c.replaced) {
      EXPECT_TRUE(set.bak() == old) << "the backup holds the old index";
      EXPECT_FALSE(set.idx() == old) << "the new index, without the reused slot";
      EXPECT_FALSE(set.tree.exists("USER.NDX"));
    } else {
      EXPECT_TRUE(set.idx() == old);
      EXPECT_FALSE(set.tree.exists("USER.BAK"));
      EXPECT_TRUE(set.tree.exists("USER.NDX"));
    }
    for (int n = 1; n <= 30; ++n) EXPECT_EQ(h.find(user(n)), n == 7 ? -1 : 0) << n;
    EXPECT_EQ(h.find("TAKES 7"), 0);
  }
}

// ---- faults that a retry gets past

// A growth or a rebuild whose transfers fail now and then, come back short, or whose new
// index is held by another program a moment, must write exactly the files a clean run
// writes, pausing 500 ms per failed transfer and a second per refused creation.
TEST(TransientFaults, GrowthAndRebuildWriteWhatACleanRunWrites) {
  using record_test::Call;
  using record_test::FaultSeam;
  const struct {
    const char* what;
    Call call;
    int back;  // the first failing call, counted back from the last of its kind (0: the last)
    int times;
    int error;       // 0: the transfers come back short instead
    uint32_t bytes;  // their length then
    uint32_t pause_ms;
  } kCases[] = {
      // The last read and write of either road are the whole tables', old and new.
      {"twenty reads of the table in a row fail", Call::read, 0, 20, EIO, 0, 500},
      {"reads fail here and there", Call::read, 1, 3, EAGAIN, 0, 500},
      {"five writes of the table fail", Call::write, 0, 5, EIO, 0, 500},
      {"every read comes back with 2 bytes", Call::read, 1 << 20, 1 << 30, 0, 2, 0},
      {"every write comes back with 1 byte", Call::write, 1 << 20, 1 << 30, 0, 1, 0},
      {"the new index is held three times", Call::create, 1 << 20, 3, EBUSY, 0, 1000},
  };
  struct Road {
    const char* what;
    Template set;
    Operation operation;
    std::set<std::string> not_inserted;
  } roads[] = {
      {"growth",
       growth_template(),
       [](Handle& h) { EXPECT_EQ(h.insert("GROWS THE INDEX", 0, RF_APPEND), 0); },
       {}},
      {"rebuild",
       growth_template(),
       [](Handle& h) { EXPECT_EQ(h.call(RF_REBUILD), 0); },
       {"GROWS THE INDEX"}},
  };
  for (Road& road : roads) {
    SetFolder clean;
    write_template(clean, road.set);
    int calls[static_cast<int>(Call::count_)] = {};
    {
      Handle h(clean.tree.dir(), 0);
      ASSERT_EQ(h.call(RF_OPEN), 0);
      FaultSeam counting;
      road.operation(h);
      for (Call call : {Call::read, Call::write, Call::create}) {
        calls[static_cast<int>(call)] = counting.calls(call);
      }
    }
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(road.what) + ": " + c.what);
      SetFolder set;
      write_template(set, road.set);
      Handle h(set.tree.dir(), 0);
      ASSERT_EQ(h.call(RF_OPEN), 0);
      int failures = 0;
      {
        FaultSeam seam;
        int first = calls[static_cast<int>(c.call)] - c.back;
        if (first < 1) first = 1;
        if (c.error != 0) {
          seam.fail(c.call, first, c.times, c.error);
        } else {
          seam.shorten(c.call, first, c.times, c.bytes);
        }
        road.operation(h);
        for (uint32_t ms : seam.pause_log) EXPECT_EQ(ms, c.pause_ms);
        failures = c.error != 0 ? c.times : 0;
        EXPECT_EQ(seam.pauses(), failures);
      }
      EXPECT_TRUE(set.idx() == clean.idx()) << "the index differs from a clean run's";
      EXPECT_TRUE(set.ctl() == clean.ctl()) << "the data file differs from a clean run's";
      EXPECT_TRUE(set.bak() == clean.bak()) << "the backup differs from a clean run's";
      EXPECT_FALSE(set.tree.exists("USER.NDX"));
      EXPECT_TRUE(all_found(set.tree.dir(), road.set, road.not_inserted));
    }
  }
}

// An open that fails once while a growth reopens the index: before the new table is
// written the handle keeps the index it has; after the renames it would keep the old index,
// now the backup, and its next insertion must still land in the set's index.
TEST(TransientFaults, AFailedReopenLosesNoLaterInsertion) {
  using record_test::Call;
  using record_test::FaultSeam;
  Template t = growth_template();
  // Growth opens twice: the index before it reads the table, and the new index after the
  // renames (the new table is written through the descriptor that created it).
  for (int failing_open = 1; failing_open <= 2; ++failing_open) {
    SCOPED_TRACE("open " + std::to_string(failing_open) + " of the growth fails");
    SetFolder set;
    write_template(set, t);
    Handle h(set.tree.dir(), 0);
    ASSERT_EQ(h.call(RF_OPEN), 0);
    {
      FaultSeam seam;
      seam.fail(Call::open, failing_open, 1, EMFILE);
      EXPECT_EQ(h.insert("GROWS THE INDEX", 0, RF_APPEND), 0);
      EXPECT_GE(seam.calls(Call::open), failing_open) << "the growth made fewer opens";
    }
    EXPECT_EQ(h.insert("INSERTED AFTERWARDS", 0, RF_APPEND), 0);
    EXPECT_EQ(h.insert("AND ONE MORE", 0, RF_APPEND), 0);
    EXPECT_EQ(h.call(RF_CLOSE), 0);
    Template after = t;
    after.expected.push_back({"INSERTED AFTERWARDS", 0});
    after.expected.push_back({"AND ONE MORE", 0});
    EXPECT_TRUE(all_found(set.tree.dir(), after, {}));
  }
}

// ---- a locking writer killed in the middle of a batch

struct Writer {
  pid_t pid = -1;
  int out = -1;
};

Writer start_writer(const std::string& dir, const std::string& script) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    setsid();
    execl(RECFILE_BIN, RECFILE_BIN, "--locking", dir.c_str(), "USER", "--batch",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  // The whole script fits the pipe; the writer reads it at its own pace.
  fcntl(in[1], F_SETPIPE_SZ, 1 << 20);
  for (size_t done = 0; done < script.size();) {
    ssize_t n = write(in[1], script.data() + done, script.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(in[1]);
  return {pid, out[0]};
}

// Reads result lines until `lines` have come or the writer ends; returns them.
std::vector<std::string> read_lines(int fd, size_t lines) {
  std::vector<std::string> got;
  std::string partial;
  char buffer[4096];
  while (got.size() < lines) {
    ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n <= 0) break;
    partial.append(buffer, static_cast<size_t>(n));
    for (size_t end; (end = partial.find('\n')) != std::string::npos;) {
      got.push_back(partial.substr(0, end));
      partial.erase(0, end + 1);
    }
  }
  return got;
}

// ---- a record changed in place, stopped at each step

// ANN SMITH among 60 users, with bytes of the host's in no field; BOB marked.
Template change_template() {
  SetFolder set;
  Handle h(set.tree.dir(), 0);
  EXPECT_EQ(h.call(RF_CREATE), 0);
  for (int n = 1; n <= 30; ++n) EXPECT_EQ(h.insert(user(n)), 0);
  memset(h->record, 0, 176);
  memcpy(h->record + 1, "Ann Smith", 9);
  h->record[70] = 0x5A;
  snprintf(h->key, sizeof(h->key), "Ann Smith");
  EXPECT_EQ(h.call(RF_INSERT), 0);
  EXPECT_EQ(h.insert("BOB"), 0);
  EXPECT_EQ(h.mark("BOB"), 0);
  for (int n = 31; n <= 60; ++n) EXPECT_EQ(h.insert(user(n), 0, RF_APPEND), 0);
  Template t;
  t.index = set.idx();
  t.data = set.ctl();
  t.expected.push_back({"BOB", 1});
  for (int n = 1; n <= 60; ++n) t.expected.push_back({user(n), 0});
  return t;
}

// The places in the trace of its writes, in order.
std::vector<long> write_steps(const std::vector<Step>& trace) {
  std::vector<long> writes;
  for (long i = 0; i < static_cast<long>(trace.size()); ++i) {
    if (trace[static_cast<size_t>(i)] == Step::write) writes.push_back(i);
  }
  return writes;
}

// The faults check reports for the set in dir (its status 0 when there are none).
record_test::ToolRun check_set(const std::string& dir) {
  return record_test::run_tool({dir, "USER", "check"});
}

void rename_ann(Handle& h) {
  snprintf(h->key, sizeof(h->key), "ann smith");
  record_file_rename(h.get(), "Ann Jones");
}

// A rename stopped before each of its steps leaves the record found by exactly one of its
// two names, at its place: the old one until the record is written, the new one after. The
// set checks clean before the first write and after the last; between them check names what
// is amiss and reindex mends it, the record still found by the name it had then.
TEST(StoppedWrites, RenameStoppedAtEachStep) {
  Template t = change_template();
  std::vector<Step> trace = count_steps(t, rename_ann);
  std::vector<long> writes = write_steps(trace);
  ASSERT_EQ(writes.size(), 3u) << "new slot, record, old slot";
  uint32_t place = 0;
  {
    SetFolder set;
    write_template(set, t);
    Handle h(set.tree.dir(), 0);
    ASSERT_EQ(h.call(RF_OPEN), 0);
    ASSERT_EQ(h.find("ANN SMITH"), 0);
    place = h->record_pos;
  }
  for (long stop_at = 0; stop_at <= static_cast<long>(trace.size()); ++stop_at) {
    SCOPED_TRACE("stopped before step " + std::to_string(stop_at) + " of " +
                 std::to_string(trace.size()));
    SetFolder set;
    int status = run_stopped_at(set, t, rename_ann, stop_at);
    ASSERT_TRUE(status == kStopped || status == 0) << "child status " << status;
    const bool renamed = stop_at > writes[1];  // the record has its new name
    const bool clean = stop_at <= writes[0] || stop_at > writes[2];
    const char* name = renamed ? "ANN JONES" : "ANN SMITH";
    const char* other = renamed ? "ANN SMITH" : "ANN JONES";
    for (int pass = 0; pass < 2; ++pass) {  // as the stop left it, and after any reindex
      Handle h(set.tree.dir(), 0);
      ASSERT_EQ(h.call(RF_OPEN), 0);
      EXPECT_EQ(h.find(name), 0) << name << (pass == 0 ? "" : " after reindex");
      EXPECT_EQ(h->record_pos, place);
      EXPECT_EQ(h.find(other), -1) << other << (pass == 0 ? "" : " after reindex");
      EXPECT_TRUE(all_found(set.tree.dir(), t, {}));
      record_test::ToolRun check = check_set(set.tree.dir());
      if (pass == 1 || clean) {
        EXPECT_EQ(check.status, 0) << check.out;
        break;
      }
      EXPECT_EQ(check.status, 1) << "check names the half-done rename";
      EXPECT_EQ(record_test::run_tool({set.tree.dir(), "USER", "reindex"}).status, 0);
    }
  }
  std::printf("[ stopped  ] rename: %zu steps, each stopped before\n", trace.size());
}

void update_ann(Handle& h) {
  snprintf(h->key, sizeof(h->key), "ANN SMITH");
  if (h.call(RF_FIND) != 0) return;
  h->record[134] = 'C';
  h->record[66] = 93;
  h->record[0] = mark_to_write;
  record_file_update(h.get(), nullptr);
}

// A change in place stopped before each of its steps leaves the old record or the new
// one, never a mix, at the same place. A change that marks the record writes its slot after
// it; between the two, check names the slot and reindex mends it.
TEST(StoppedWrites, UpdateStoppedAtEachStep) {
  Template t = change_template();
  for (uint8_t mark : {0, 1}) {
    SCOPED_TRACE(mark == 0 ? "fields changed" : "marked too");
    mark_to_write = mark;
    std::vector<Step> trace = count_steps(t, update_ann);
    std::vector<long> writes = write_steps(trace);
    ASSERT_EQ(writes.size(), mark == 0 ? 1u : 2u);
    std::string old_record, new_record;
    uint32_t place = 0;
    {
      SetFolder set;
      write_template(set, t);
      Handle h(set.tree.dir(), 0);
      ASSERT_EQ(h.call(RF_OPEN), 0);
      update_ann(h);
      ASSERT_EQ(h.find("ANN SMITH"), mark);
      place = h->record_pos;
      old_record = t.data.substr(place, 176);
      new_record = set.ctl().substr(place, 176);
      ASSERT_NE(old_record, new_record);
    }
    for (long stop_at = 0; stop_at <= static_cast<long>(trace.size()); ++stop_at) {
      SCOPED_TRACE("stopped before step " + std::to_string(stop_at));
      SetFolder set;
      int status = run_stopped_at(set, t, update_ann, stop_at);
      ASSERT_TRUE(status == kStopped || status == 0) << "child status " << status;
      const bool written = stop_at > writes[0];
      EXPECT_TRUE(set.ctl().substr(place, 176) == (written ? new_record : old_record));
      EXPECT_EQ(set.ctl().size(), t.data.size());
      EXPECT_TRUE(all_found(set.tree.dir(), t, {}));
      record_test::ToolRun check = check_set(set.tree.dir());
      const bool half_marked = mark != 0 && written && stop_at <= writes[1];
      EXPECT_EQ(check.status, half_marked ? 1 : 0) << check.out;
      if (half_marked) {
        EXPECT_EQ(record_test::run_tool({set.tree.dir(), "USER", "reindex"}).status, 0);
        EXPECT_EQ(check_set(set.tree.dir()).status, 0);
        Handle h(set.tree.dir(), 0);
        ASSERT_EQ(h.call(RF_OPEN), 0);
        EXPECT_EQ(h.find("ANN SMITH"), 1) << "the record says marked: reindex takes its word";
      }
    }
  }
}

TEST(KilledWriter, EveryInsertionReportedDoneIsFound) {
  constexpr int kKeys = 2200;  // past both growths, at 378 and at 1513 records
  std::string script = "open\n";
  for (int n = 0; n < kKeys; ++n) script += "insert\tKILLED " + std::to_string(n) + "\n";
  // Kill after this many reported results: before, at and after each growth, and late.
  const size_t kKillAfter[] = {1, 100, 377, 378, 379, 700, 1512, 1513, 1514, 2000};
  int repaired = 0;
  for (size_t kill_after : kKillAfter) {
    SCOPED_TRACE("killed after " + std::to_string(kill_after) + " results");
    SetFolder set;
    {
      Handle h(set.tree.dir(), 0);
      ASSERT_EQ(h.call(RF_CREATE), 0);
    }
    Writer w = start_writer(set.tree.dir(), script);
    ASSERT_GT(w.pid, 0);
    std::vector<std::string> lines = read_lines(w.out, kill_after + 1);
    kill(w.pid, SIGKILL);
    // What was printed before the kill landed counts as reported too.
    std::vector<std::string> more = read_lines(w.out, kKeys + 1);
    lines.insert(lines.end(), more.begin(), more.end());
    close(w.out);
    int status = 0;
    waitpid(w.pid, &status, 0);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "0") << "open";

    // Killed anywhere, in a growth too, the set keeps an index under its name.
    ASSERT_TRUE(set.tree.exists("USER.IDX")) << "the set has lost its index";
    if (set.tree.exists("USER.NDX")) ++repaired;  // a growth was cut short: nothing to mend
    Handle h(set.tree.dir(), 0);
    ASSERT_EQ(h.call(RF_OPEN), 0);
    int reported = 0;
    for (size_t i = 1; i < lines.size(); ++i) {
      if (lines[i] != "0") continue;
      ++reported;
      std::string key = "KILLED " + std::to_string(i - 1);
      EXPECT_EQ(h.find(key), 0) << key << " was reported inserted";
    }
    EXPECT_GE(reported, static_cast<int>(kill_after));
  }
  std::printf("[ killed   ] %zu kills, %d in a growth\n",
              sizeof(kKillAfter) / sizeof(kKillAfter[0]), repaired);
  EXPECT_EQ(readme_figure("killed with SIGKILL at ", " points"),
            sizeof(kKillAfter) / sizeof(kKillAfter[0]))
      << "README gives another count of kills";
}

// Eight locking writers killed at once, and each insertion that did not say 0 tried again by
// the caller, as it must: an insertion killed after its record and before its slot leaves a
// record of the key that the retry then writes again. After reindex every key has one live
// record, the one a find gives: the retry's where it was made, the first one's where it said
// 0, and check passes.
TEST(KilledWriter, InsertionsTriedAgainAfterEightKillsKeepOneRecordEach) {
  constexpr int kWriters = 8;
  constexpr int kKeys = 3000;  // each; more than are done before the kill
  constexpr int kRounds = 7;
  auto key = [](int w, int n) {
    char text[32];
    snprintf(text, sizeof(text), "W%d %d", w, n);
    return std::string(text);
  };
  int rounds_with_duplicates = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    SetFolder set;
    {
      Handle h(set.tree.dir(), 0);
      ASSERT_EQ(h.call(RF_CREATE), 0);
    }
    std::vector<Writer> writers;
    for (int w = 0; w < kWriters; ++w) {
      std::string script = "open\n";
      for (int n = 0; n < kKeys; ++n) script += "insert\t" + key(w, n) + "\tcity=FIRST\n";
      writers.push_back(start_writer(set.tree.dir(), script));
      ASSERT_GT(writers.back().pid, 0);
    }
    std::vector<std::vector<std::string>> lines(kWriters);
    lines[0] = read_lines(writers[0].out, static_cast<size_t>(40 + 60 * round));
    for (const Writer& w : writers) kill(w.pid, SIGKILL);
    for (int w = 0; w < kWriters; ++w) {
      std::vector<std::string> more = read_lines(writers[w].out, kKeys + 1);
      lines[w].insert(lines[w].end(), more.begin(), more.end());
      close(writers[w].out);
      int status = 0;
      waitpid(writers[w].pid, &status, 0);
    }

    // The caller tries again each insertion that was not acknowledged.
    std::set<std::string> retried;
    {
      Handle h(set.tree.dir(), 0);
      ASSERT_EQ(h.call(RF_OPEN), 0);
      for (int w = 0; w < kWriters; ++w) {
        for (int n = 0; n < kKeys; ++n) {
          size_t line = static_cast<size_t>(n) + 1;  // after the open's
          if (line < lines[w].size() && lines[w][line] == "0") continue;
          memset(h->record, 0, recfile::kLongRecordSize);
          memcpy(h->record + 1, key(w, n).c_str(), key(w, n).size());
          memcpy(h->record + recfile::kUserCity.offset, "SECOND", 6);
          snprintf(h->key, sizeof(h->key), "%s", key(w, n).c_str());
          int16_t r = h.call(RF_INSERT);
          // -1: the killed insertion was whole, only its answer was lost.
          ASSERT_TRUE(r == 0 || r == -1) << key(w, n) << ": " << r;
          if (r == 0) retried.insert(key(w, n));
        }
      }
    }
    record_test::ToolRun repair = record_test::run_tool({set.tree.dir(), "USER", "reindex"});
    ASSERT_EQ(repair.status, 0) << repair.err;
    if (repair.out.find("marked") != std::string::npos) ++rounds_with_duplicates;
    record_test::ToolRun check = record_test::run_tool({set.tree.dir(), "USER", "check"});
    EXPECT_EQ(check.out, "check: ok\n");

    Handle h(set.tree.dir(), 0);
    ASSERT_EQ(h.call(RF_OPEN), 0);
    for (int w = 0; w < kWriters; ++w) {
      for (int n = 0; n < kKeys; ++n) {
        ASSERT_EQ(h.find(key(w, n)), 0) << key(w, n);
        const char* city = reinterpret_cast<const char*>(h->record) + recfile::kUserCity.offset;
        EXPECT_STREQ(city, retried.count(key(w, n)) != 0 ? "SECOND" : "FIRST") << key(w, n);
      }
    }
  }
  std::printf("[ killed   ] %d rounds of %d writers, %d with a record left twice\n", kRounds,
              kWriters, rounds_with_duplicates);
  EXPECT_EQ(readme_figure("acknowledged; ", " locking writers killed at once"),
            static_cast<size_t>(kWriters))
      << "README gives another count of writers";
  EXPECT_EQ(readme_figure("locking writers killed at once, ", " rounds"),
            static_cast<size_t>(kRounds))
      << "README gives another count of rounds";
}

}  // namespace
