// zeblin --watch: the console screen stays up and stays true. It runs on a pseudo-terminal
// read through a terminal emulator while the test changes the host's files: a new caller is
// on the screen within a second, a burst of writes gives a few paintings, a file renamed
// over, a folder removed and made again, a file or folder that appears later, a new minute
// and a resize are all seen; each ending signal gives the terminal back; idle, it sleeps.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <time.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/host_tree.h"
#include "tests/support/live_run.h"
#include "tests/support/run_program.h"
#include "tests/support/sample_host.h"
#include "tests/support/user_set.h"
#include "tests/support/vterm_screen.h"

namespace zeblin_test {
namespace {

constexpr int kFirstPaintMs = 5000;  // a sanitized build starts slowly
constexpr int kSeenWithinMs = 1000;  // what the watch promises for a change

long long now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

UserSpec second_caller() {
  return {"Mary Jones",
          {{"logon_date", "12-09-89"},
           {"logon_time", "14:00"},
           {"city", "Portland, OR"},
           {"access_level", "A"}}};
}

RunSpec watch_run(const std::string& host, std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"--watch", "/G" + host};
  args.insert(args.end(), more.begin(), more.end());
  RunSpec job = zeblin_run(args);
  job.fake_time = kSampleNow;
  return job;
}

// Milliseconds from now until the screen shows text at col, row; -1 when not within ms.
long long ms_until(LiveRun& live, int col, int row, const std::string& text, int ms) {
  long long start = now_ms();
  if (!live.wait_for(shows(col, row, text), ms)) return -1;
  return now_ms() - start;
}

class Watch : public ::testing::Test {
 protected:
  void SetUp() override {
    write_sample_host(tree_);
    MAKE_USER_SET_OR_SKIP(tree_, "DATA", {sample_caller(), second_caller()});
  }
  // Starts the watch and waits for its first screen.
  void start(LiveRun& live) {
    ASSERT_TRUE(live.started());
    ASSERT_TRUE(live.wait_for(shows(4, 3, "Caller: JOHN Smith"), kFirstPaintMs))
        << live.screen().dump() << live.err();
    live.read_for(150);  // whatever else the first painting wrote
  }
  HostTree tree_;
};

// On the sample's faked clock every cell of the first screen is known; zeblin as installed
// (statically linked, its own inotify and signal handling) runs on the real clock, where
// the caller's rows are, and a minute's turn may paint once more.
TEST_F(Watch, PaintsTheRunsScreenAndANewCallerWithinASecond) {
  const std::string first_caller = tree_.read("GTUSER.BBS");
  for (bool faked : {true, false}) {
    SCOPED_TRACE(faked ? "faked clock" : "real clock, zeblin as installed");
    tree_.write("GTUSER.BBS", first_caller);
    tree_.remove("ZEBLIN.BBS");
    LiveRun live(faked ? watch_run(tree_.dir()) : on_real_clock(watch_run(tree_.dir())));
    start(live);
    if (faked) {
      expect_sample_screen(live.screen(), ColourStyle::kConsole);
      EXPECT_EQ(live.paintings(), 1);
    }
    EXPECT_FALSE(live.screen().cursor_visible()) << "hidden while the screen stands";
    EXPECT_EQ(tree_.read("ZEBLIN.BBS"), "2400") << "a painting is a run: it writes the cache";

    tree_.write("GTUSER.BBS", "1 Mary Jones 0 9600 N Y 0 0 0\r\n");
    long long took = ms_until(live, 4, 3, "Caller: Mary Jones", kSeenWithinMs);
    EXPECT_GE(took, 0) << "not seen within a second\n" << live.screen().dump();
    EXPECT_EQ(live.screen().text(6, 4, 18), "From: Portland, OR");
    EXPECT_EQ(live.screen().text(43, 7, 14), "DTE Rate: 9600");
    EXPECT_EQ(live.err(), "");
  }
}

TEST_F(Watch, ABurstOfAHundredWritesGivesAFewPaintings) {
  LiveRun live(watch_run(tree_.dir()));
  start(live);
  int before = live.paintings();
  // A host appending to its log line by line, a write every 3 ms: about a third of a second.
  FILE* log = fopen(tree_.path("LOGS/GT.LOG").c_str(), "ab");
  ASSERT_NE(log, nullptr);
  for (int i = 0; i < 100; ++i) {
    if (i == 99) {
      fputs("14:05:30 Modem ANSWER 9600/V32  LAPM\r\n", log);
    } else {
      fprintf(log, "14:05:%02d line %d of the burst\r\n", i % 60, i);
    }
    fflush(log);
    struct timespec pause = {0, 3 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  fclose(log);
  long long took = ms_until(live, 60, 7, "DCE Rate: 9600/V32", kSeenWithinMs);
  EXPECT_GE(took, 0) << live.screen().dump();
  live.read_for(700);  // any painting still to come
  int burst = live.paintings() - before;
  EXPECT_GE(burst, 1);
  EXPECT_LE(burst, 4) << "one painting per burst (or per 0.4 s of it), not per write";
  EXPECT_EQ(tree_.read("ZEBLIN.BBS"), "9600");
}

TEST_F(Watch, AFileRenamedOverTheOneItReads) {
  LiveRun live(watch_run(tree_.dir()));
  start(live);
  tree_.write("GTUSER.NEW", "1 Mary Jones 0 2400 N Y 0 0 0\r\n");
  ASSERT_EQ(rename(tree_.path("GTUSER.NEW").c_str(), tree_.path("GTUSER.BBS").c_str()), 0);
  EXPECT_GE(ms_until(live, 4, 3, "Caller: Mary Jones", kSeenWithinMs), 0) << live.screen().dump();
}

TEST_F(Watch, AFileOrFolderThatAppearsLaterCounts) {
  tree_.remove("QUAVEL.BBS");
  // The log directory that GT.CNF names does not exist yet.
  std::string config = tree_.read("GT.CNF");
  config.replace(config.find("/LOGS"), 5, "/NEWLOGS");
  tree_.write("GT.CNF", config);
  LiveRun live(watch_run(tree_.dir()));
  start(live);
  EXPECT_EQ(live.screen().row_text(7).substr(59), "DCE Rate:") << "no log yet";
  EXPECT_EQ(live.screen().text(41, 10, 11), "           ") << "no trip-ratio table yet";

  tree_.write("QUAVEL.BBS", "B|B|2000|4|\r\n");
  EXPECT_GE(ms_until(live, 41, 10, "Trip Ratio: 4:1 at 2000 kb", kSeenWithinMs), 0)
      << live.screen().dump();
  tree_.write("NEWLOGS/GT.LOG", "14:05:20 Modem ANSWER 14400  V32bis\r\n");
  EXPECT_GE(ms_until(live, 60, 7, "DCE Rate: 14400", kSeenWithinMs), 0) << live.screen().dump();
}

TEST_F(Watch, AHostFolderRemovedAndMadeAgain) {
  // The node's own folder holds its host files; the user set and log are shared beside it.
  const char* own[] = {"GT.CNF", "GTUSER.BBS", "GTPASSWD.BBS", "SCHEDULE.BBS", "QUAVEL.BBS"};
  std::map<std::string, std::string> kept;
  for (const char* name : own) {
    kept[name] = tree_.read(name);
    tree_.write(std::string("NODE1/") + name, kept[name]);
  }
  LiveRun live(watch_run(tree_.path("NODE1")));
  start(live);

  std::filesystem::remove_all(tree_.path("NODE1"));
  EXPECT_TRUE(live.wait_for(
      [](const VtermScreen& s) {
        return s.row_text(1) == "ZEBLIN: v1.10,  released" && s.row_text(3).empty();
      },
      kSeenWithinMs))
      << "without its files the run ends at the title\n"
      << live.screen().dump();

  tree_.make_dir("NODE1");
  for (const char* name : own) tree_.write(std::string("NODE1/") + name, kept[name]);
  EXPECT_GE(ms_until(live, 4, 3, "Caller: JOHN Smith", kSeenWithinMs), 0) << live.screen().dump();
  live.read_for(300);
  expect_sample_screen(live.screen(), ColourStyle::kConsole);
}

TEST_F(Watch, ANewMinuteIsPaintedWithTheTimeLeft) {
  RunSpec job = watch_run(tree_.dir());
  job.fake_time = "1989-12-09 14:05:57";  // about the minute's turn itself
  LiveRun live(job);
  start(live);
  EXPECT_EQ(live.screen().text(53, 4, 5), "14:05");
  EXPECT_EQ(live.screen().text(1, 8, 13), "Time Left: 50");
  EXPECT_GE(ms_until(live, 53, 4, "14:06", 5000), 0) << live.screen().dump();
  // The logoff is at 14:55:00: 49 whole minutes and a second from 14:05:59 on, so 50 left
  // until 14:06:00 and 49 from 14:06:01.
  long long took = ms_until(live, 1, 8, "Time Left: 49", 1500);
  EXPECT_GE(took, 0) << live.screen().dump();
  EXPECT_GE(took, 500) << "the minutes left turn a second after the minute";
}

TEST_F(Watch, AResizePaintsAtTheNewSize) {
  LiveRun live(watch_run(tree_.dir()));
  start(live);
  std::vector<std::string> want = rows_from_pieces(sample_pieces());
  int before = live.paintings();
  live.resize(12, 50);
  EXPECT_TRUE(live.wait_for([&](const VtermScreen&) { return live.paintings() > before; }, 1000));
  live.read_for(150);
  for (int row = 1; row <= 12; ++row) {
    std::string cut = want[row - 1].substr(0, 50);
    while (!cut.empty() && cut.back() == ' ') cut.pop_back();
    EXPECT_EQ(live.screen().row_text(row), cut) << row << "\n" << live.screen().dump();
  }
  before = live.paintings();
  live.resize(30, 100);
  EXPECT_TRUE(live.wait_for([&](const VtermScreen&) { return live.paintings() > before; }, 1000));
  live.read_for(150);
  for (int row = 1; row <= 30; ++row) {
    EXPECT_EQ(live.screen().row_text(row), row <= 25 ? want[row - 1] : "") << row;
  }
}

TEST_F(Watch, IdleItSleepsAndItsOwnWritesDoNotWakeIt) {
  LiveRun live(watch_run(tree_.dir()));
  start(live);
  live.read_for(300);
  long long cpu = live.cpu_ns();
  long long wakeups = live.wakeups();
  ASSERT_GE(cpu, 0) << "no /proc schedstat";
  // A file the run does not read changes; the cache the run itself wrote stays put.
  tree_.write("OTHER.TXT", "not a host file\r\n");
  live.read_for(2000);
  EXPECT_EQ(live.paintings(), 1) << "painted again with nothing of its own changed";
  EXPECT_LE(live.wakeups() - wakeups, 2) << "it woke while idle";
  EXPECT_LT(live.cpu_ns() - cpu, 5 * 1000 * 1000) << "CPU while idle (ns)";
}

TEST_F(Watch, TheCacheOnlyWithU) {
  tree_.write("ZEBLIN.BBS", "9600");
  LiveRun live(watch_run(tree_.dir(), {"/U"}));
  ASSERT_TRUE(live.wait_for(shows(60, 7, "DCE Rate: 9600"), kFirstPaintMs)) << live.screen().dump();
  std::map<std::string, std::string> before = snapshot(tree_);
  // Another run of the node rewrites the cache, as a run does: beside it, then renamed over.
  tree_.write("ZEBLIN.TMP", "14400");
  ASSERT_EQ(rename(tree_.path("ZEBLIN.TMP").c_str(), tree_.path("ZEBLIN.BBS").c_str()), 0);
  EXPECT_GE(ms_until(live, 60, 7, "DCE Rate: 14400", kSeenWithinMs), 0) << live.screen().dump();
  tree_.write("LOGS/GT.LOG", "14:05:20 Modem ANSWER 300\r\n");
  live.read_for(600);
  EXPECT_EQ(live.screen().text(60, 7, 15), "DCE Rate: 14400") << "the log is not read with /U";
  before["ZEBLIN.BBS"] = "14400";
  before["LOGS/GT.LOG"] = "14:05:20 Modem ANSWER 300\r\n";
  EXPECT_EQ(snapshot(tree_), before) << "/U writes nothing";
}

struct Ending {
  const char* name;
  int signo;
};

void PrintTo(const Ending& ending, std::ostream* out) {
  *out << ending.name;
}

class WatchEnding : public Watch, public ::testing::WithParamInterface<Ending> {};

TEST_P(WatchEnding, GivesTheTerminalBackAsItFoundIt) {
  LiveRun live(watch_run(tree_.dir()));
  start(live);
  ASSERT_FALSE(live.screen().cursor_visible());
  live.send(GetParam().signo);
  EXPECT_EQ(live.finish(2000), 0) << "ends with status 0, signal " << live.term_signal();
  EXPECT_EQ(live.err(), "");
  VtermScreen& screen = live.screen();
  std::vector<std::string> want = rows_from_pieces(sample_pieces());
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(screen.row_text(row), want[row - 1]) << row;
  EXPECT_TRUE(screen.cursor_visible());
  EXPECT_EQ(screen.cursor_col(), 1);
  EXPECT_EQ(screen.cursor_row(), 12) << "below the screen's text";
  EXPECT_TRUE(screen.writes_in_own_colours());
  EXPECT_TRUE(screen.wraps_at_right_edge()) << "autowrap on";
}

INSTANTIATE_TEST_SUITE_P(Signals, WatchEnding,
                         ::testing::Values(Ending{"SIGINT", SIGINT}, Ending{"SIGTERM", SIGTERM},
                                           Ending{"SIGHUP", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

// The process's state letter in /proc: 'T' while it is stopped.
char process_state(pid_t pid) {
  FILE* stat = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (stat == nullptr) return '?';
  char state = '?';
  if (fscanf(stat, "%*d (%*[^)]) %c", &state) != 1) state = '?';
  fclose(stat);
  return state;
}

// Ctrl-Z: the terminal is given back before the watch stops, and taken again (and the
// screen painted anew) when it is continued.
TEST_F(Watch, AStopGivesTheTerminalBackAndAContinuePaintsAgain) {
  LiveRun live(watch_run(tree_.dir()));
  start(live);
  live.send(SIGTSTP);
  EXPECT_TRUE(
      live.wait_for([&](const VtermScreen&) { return process_state(live.pid()) == 'T'; }, 2000))
      << "stopped";
  live.read_for(100);
  EXPECT_TRUE(live.screen().cursor_visible());
  EXPECT_EQ(live.screen().cursor_row(), 12);
  int before = live.paintings();
  live.send(SIGCONT);
  EXPECT_TRUE(live.wait_for([&](const VtermScreen&) { return live.paintings() > before; }, 1000));
  live.read_for(150);
  EXPECT_FALSE(live.screen().cursor_visible()) << "hidden again";
  expect_sample_screen(live.screen(), ColourStyle::kConsole);
}

// A screen ended at the title (no record) leaves the cursor on the row below it.
TEST(WatchEnd, BelowATitleOnlyScreen) {
  HostTree tree;
  LiveRun live(watch_run(tree.dir()));
  ASSERT_TRUE(live.wait_for(shows(1, 1, "ZEBLIN: v1.10"), kFirstPaintMs));
  live.read_for(150);
  live.send(SIGTERM);
  EXPECT_EQ(live.finish(2000), 0);
  EXPECT_EQ(live.screen().row_text(1), "ZEBLIN: v1.10,  released");
  EXPECT_EQ(live.screen().cursor_col(), 1);
  EXPECT_EQ(live.screen().cursor_row(), 2);
  EXPECT_TRUE(live.screen().cursor_visible());
}

// With no terminal to paint on, a standing screen would never be seen: it ends at once.
TEST(WatchEnd, NoTerminalNoWatch) {
  HostTree tree;
  write_sample_host(tree);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--watch", "/G" + tree.dir()},
        std::vector<std::string>{"--watch", "--nodes", tree.dir()}}) {
    RunSpec job = zeblin_run_on_real_clock(args);  // no run is made: no clock is read
    job.timeout_ms = 3000;
    RunResult r = run_plain(job);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "zeblin: cannot keep the screen up: there is no terminal to paint on\n");
    EXPECT_FALSE(tree.exists("ZEBLIN.BBS")) << "no run was made";
  }
}

// Whole arguments that do not go together: status 2, a line on standard error, nothing
// else (no console, no file).
TEST(WatchUsage, RefusedCombinations) {
  HostTree tree;
  write_sample_host(tree);
  const std::vector<std::vector<std::string>> cases = {
      {"--watch", "/B"},
      {"--watch", "/q"},
      {"-b", "--watch"},
      {"--watch", "--explain"},
      {"--explain", "--nodes", tree.dir()},
      {"--nodes"},
      {"--watch", "--nodes", "--watch"},
      {"/B", "--nodes", tree.dir()},
      {"/Q", "--watch", "--nodes", tree.dir()},
  };
  for (const auto& args : cases) {
    RunSpec job = zeblin_run_on_real_clock(args);
    job.env = {"GTPATH=" + tree.dir()};
    RunResult r = run_on_terminal(job);
    EXPECT_EQ(r.exit_status, 2) << args[0] << " " << args[1];
    EXPECT_EQ(r.err.rfind("zeblin: ", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.tty, "");
    EXPECT_FALSE(tree.exists("ZEBLIN.BBS"));
  }
  // A /B value or a directory after --nodes that looks like a switch is no switch.
  RunSpec nodes = zeblin_run({"--nodes", "/B", tree.dir()});
  RunResult r = run_on_terminal(nodes);
  EXPECT_EQ(r.exit_status, 0) << r.err;
}

}  // namespace
}  // namespace zeblin_test
