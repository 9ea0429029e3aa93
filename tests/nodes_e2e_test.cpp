// zeblin --nodes DIR...: one line per node on the console, each node read as a run of it
// reads; a node without a usable caller says why; twenty lines at most, nothing scrolled
// off, no file written; with --watch the list stands and follows its nodes' files.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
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

// A node folder NODEn in the tree, sharing the tree's user set (DATA) and log (LOGS).
void write_node(const HostTree& tree, const std::string& node, const std::string& caller_line) {
  // Both paths lead out of the node's folder, so nodes made here differ only in their caller line:
  // a record or log changed in the tree changes what each of them shows.
  tree.write(node + "/GT.CNF", "LO=" + tree.dir() + "/LOGS\r\nLR=" + tree.dir() + "/DATA\r\n");
  tree.write(node + "/GTUSER.BBS", caller_line);
  // The first time in the brackets is the one the Time Left column counts from: level B has 1:30,
  // so a caller on since 13:50 has 90 - 15 = 75 minutes left at 14:05.
  tree.write(node + "/GTPASSWD.BBS", "B Member [1:30,5,2:00]\r\nA Guest [0:45,5,1:00]\r\n");
}

// Differs from the sample caller in level and logon time, so that a row built from the wrong
// record shows: level A's 45 minutes, less the 5 since 14:00, leave 40.
UserSpec mary() {
  return {"Mary Jones",
          {{"logon_date", "12-09-89"},
           {"logon_time", "14:00"},
           {"city", "Portland, OR"},
           {"access_level", "A"}}};
}

// The clock is held at the sample's moment because the expected rows carry fixed minutes left,
// which the real clock would change.
RunSpec nodes_run(std::vector<std::string> args) {
  RunSpec job = zeblin_run(args);
  job.fake_time = kSampleNow;
  return job;
}

// The node's line as the list paints it: fields at their columns, each cut to its width.
std::string node_row(int place, const std::string& node, const std::string& name,
                     const std::string& city, const std::string& level, const std::string& rate,
                     const std::string& left) {
  // Each width ends a column short of the next field: the node fills 4 to 12, the name 14 to 35,
  // the city 37 to 54, the rate 59 to 69. A width changed here must keep that gap. The level and
  // the time left are not cut, so a caller passes them as they appear, leading blanks included.
  char number[8];
  snprintf(number, sizeof number, "%2d", place);
  return row_of({{1, number},
                 {4, node.substr(0, 9)},
                 {14, name.substr(0, 22)},
                 {37, city.substr(0, 18)},
                 {56, level},
                 {59, rate.substr(0, 11)},
                 {71, left}});
}

// The reason takes the place of all the caller's fields, from column 14 on; 66 characters end it
// at column 79.
std::string reason_row(int place, const std::string& node, const std::string& reason) {
  char number[8];
  snprintf(number, sizeof number, "%2d", place);
  return row_of({{1, number}, {4, node.substr(0, 9)}, {14, reason.substr(0, 66)}});
}

// Every test starts with a fresh tree holding two known callers, JOHN Smith and Mary Jones; a test
// adds the node folders it needs.
class Nodes : public ::testing::Test {
 protected:
  void SetUp() override {
    write_sample_host(tree_);  // for its log and record folders
    MAKE_USER_SET_OR_SKIP(tree_, "DATA", {sample_caller(), mary()});
  }
  HostTree tree_;
};

TEST_F(Nodes, OneLinePerNodeOrWhyItHasNoCaller) {
  write_node(tree_, "NODE1", "1 JOHN Smith 0 2400 N\r\n");
  write_node(tree_, "NODE2", "2 Mary Jones 0 LOCAL N\r\n");
  write_node(tree_, "NODE3", "3 Nobody Known 0 2400 N\r\n");
  write_node(tree_, "NODE4", "4 JOHN SMITH 0 2400 N\r\n");  // capitals: the one-word JOHN
  tree_.make_dir("NODE5");                                  // no caller line
  write_node(tree_, "NODE7", "7 JOHN Smith 0 2400 N\r\n");
  // Has to follow write_node, which writes a GT.CNF of its own: this one replaces it and leaves
  // out the LR line that leads to the shared user set.
  tree_.write("NODE7/GT.CNF", "LO=" + tree_.dir() + "/LOGS\r\n");  // no user set there
  // Taken once all the nodes are in place and before the run, so that any difference found at the
  // end is the run's doing.
  std::map<std::string, std::string> before = snapshot(tree_);

  std::vector<std::string> args = {"--nodes"};
  // NODE6 is named but never made, while NODE5 exists and is empty: the two must give different
  // reasons.
  for (const char* node : {"NODE1", "NODE2", "NODE3", "NODE4", "NODE5", "NODE6", "NODE7"}) {
    args.push_back(tree_.path(node));
  }
  RunResult r = run_on_terminal(nodes_run(args));
  expect_clean(r);
  EXPECT_EQ(r.exit_status, 0);
  // The list is painted on the terminal, so nothing may reach standard output.
  EXPECT_EQ(r.out, "");
  VtermScreen screen;
  screen.feed(r.tty);
  EXPECT_EQ(screen.row_text(1),
            row_of({{1, "ZEBLIN: v1.10,  nodes"}, {43, "Time Now: 14:05 on Sat Dec 9, 1989"}}));
  EXPECT_EQ(screen.row_text(2), row_of({{1, " #"},
                                        {4, "Node"},
                                        {14, "Caller"},
                                        {37, "From"},
                                        {56, "Lv"},
                                        {59, "DCE Rate"},
                                        {71, "Time Left"}}));
  // NODE1's rate is not the 2400 of its caller line but the fuller text from the shared log; a
  // LOCAL caller keeps that word, whatever the log holds.
  const std::string rows[] = {
      node_row(1, "NODE1", "JOHN Smith", "Springfield, IL", "B", "2400/ARQ", "   75 min"),
      node_row(2, "NODE2", "Mary Jones", "Portland, OR", "A", "LOCAL", "   40 min"),
      reason_row(3, "NODE3", "no record has the name \"Nobody Known\""),
      reason_row(4, "NODE4", "no record has the name \"JOHN\" (read as a one-word name)"),
      reason_row(5, "NODE5", "no caller line: GTUSER.BBS is not there"),
      reason_row(6, "NODE6", "the host directory does not exist"),
      reason_row(7, "NODE7", "the user set cannot be opened: USER.IDX is not there"),
  };
  // Nodes start at row 3, below the title and the headings, so seven of them end at row 9 and the
  // rows from 10 on must be blank.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(screen.row_text(3 + i), rows[i]) << screen.dump();
  for (int row = 10; row <= 25; ++row) EXPECT_EQ(screen.row_text(row), "") << row;
  // Labels and reasons in WF (default 15), values in DU (default 15): the defaults, which
  // a node's GT.CNF does not change.
  EXPECT_EQ(screen.pc_colour(14, 3, ColourStyle::kConsole), 15);
  EXPECT_EQ(screen.pc_colour(1, 1, ColourStyle::kConsole), 7) << "the title in OF";
  EXPECT_EQ(screen.cursor_row(), 24);
  EXPECT_TRUE(screen.writes_in_own_colours());
  EXPECT_EQ(snapshot(tree_), before) << "no cache, no file written";
}

TEST_F(Nodes, DosAndLinuxFormsAndTheSwitchesBeforeThem) {
  write_node(tree_, "NODE1", "1 JOHN Smith 0 2400 N\r\n");
  write_node(tree_, "NODE2", "2 Mary Jones 0 2400 N\r\n");
  // Only NODE2 gets a cache, and its 9600 differs from the caller line's 2400, so the rate shown
  // tells where it was read. NODE1, without one, must show an empty rate.
  tree_.write("NODE2/ZEBLIN.BBS", "9600");  // the rate a run of node 2 left
  // /U: each node's rate from its own cache; /M: no colour at all.
  RunSpec job = nodes_run({"/U", "/M", "--nodes", tree_.path("NODE1"), "C:\\NODE2\\"});
  job.env = {"ZEBLIN_DRIVE_C=" + tree_.dir()};
  RunResult r = run_on_terminal(job);
  expect_clean(r);
  VtermScreen screen;
  screen.feed(r.tty);
  EXPECT_EQ(screen.row_text(3),
            node_row(1, "NODE1", "JOHN Smith", "Springfield, IL", "B", "", "   75 min"));
  EXPECT_EQ(screen.row_text(4),
            node_row(2, "NODE2", "Mary Jones", "Portland, OR", "A", "9600", "   40 min"));
  for (int col = 1; col <= 80; ++col) EXPECT_EQ(screen.fg_index(col, 3), -1) << col;
  // With /U the cache is only read: none is made for NODE1, and NODE2's keeps its content.
  EXPECT_FALSE(tree_.exists("NODE1/ZEBLIN.BBS"));
  EXPECT_EQ(tree_.read("NODE2/ZEBLIN.BBS"), "9600");
}

TEST_F(Nodes, TwentyFitTheScreenAndTheRestAreCounted) {
  write_node(tree_, "NODE", "1 JOHN Smith 0 2400 N\r\n");
  std::vector<std::string> args = {"--nodes"};
  // One folder given 25 times is enough, since a repeated node still gets a line and a number of
  // its own.
  for (int i = 0; i < 25; ++i) args.push_back(tree_.path("NODE"));
  RunResult r = run_on_terminal(nodes_run(args));
  expect_clean(r);
  VtermScreen screen;
  screen.feed(r.tty);
  EXPECT_EQ(screen.lines_scrolled_off(), 0);
  EXPECT_EQ(screen.text(1, 1, 13), "ZEBLIN: v1.10");
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(screen.row_text(3 + i), node_row(i + 1, "NODE", "JOHN Smith", "Springfield, IL", "B",
                                               "2400/ARQ", "   75 min"))
        << i;
  }
  // Twenty nodes fill rows 3 to 22, so the count of the remaining 25 - 20 = 5 falls on row 23.
  EXPECT_EQ(screen.row_text(23), "5 more nodes not shown: the list holds 20");
  EXPECT_EQ(screen.row_text(24), "");
  EXPECT_EQ(screen.row_text(25), "");
  EXPECT_EQ(screen.cursor_row(), 24);

  // Twenty exactly: no such line.
  args.resize(21);
  // The arguments are now --nodes and twenty paths, the most that fit without a count.
  RunResult twenty = run_on_terminal(nodes_run(args));
  VtermScreen full;
  full.feed(twenty.tty);
  EXPECT_EQ(full.row_text(23), "");
  EXPECT_EQ(full.lines_scrolled_off(), 0);
}

TEST_F(Nodes, LongFieldsAreCutToTheirColumns) {
  UserSpec long_one = {"Bartholomew Featherstonehaugh-Smythe",
                       {{"logon_date", "12-09-89"},
                        {"logon_time", "14:00"},
                        {"city", "Llanfairpwllgwyngyll, Anglesey"},
                        {"access_level", "B"}}};
  std::string why;
  // Inserted into the set that SetUp made, so the record has to carry what the row needs: the
  // level and logon time give 90 - 5 = 85 minutes.
  ASSERT_TRUE(user_set_command(tree_, "DATA",
                               {"insert", long_one.name, "city=" + long_one.fields[2].second,
                                "access_level=B", "logon_date=12-09-89", "logon_time=14:00"},
                               &why))
      << why;
  write_node(tree_, "A_VERY_LONG_NODE_NAME", "1 Bartholomew Featherstonehaugh-Smythe 0 2400 N\r\n");
  // Replaces the shared log, whose connect text becomes the rate: cut to 11 characters,
  // 115200/V42bis/LAPM shows as 115200/V42b.
  tree_.write("LOGS/GT.LOG", "14:00:00 Modem ANSWER 115200/V42bis/LAPM\r\n");
  RunResult r = run_on_terminal(
      nodes_run({"--nodes", tree_.path("A_VERY_LONG_NODE_NAME"), tree_.path("NOWHERE")}));
  expect_clean(r);
  VtermScreen screen;
  screen.feed(r.tty);
  EXPECT_EQ(screen.row_text(3),
            node_row(1, "A_VERY_LONG_NODE_NAME", "Bartholomew Featherstonehaugh-Smythe",
                     "Llanfairpwllgwyngyll, Anglesey", "B", "115200/V42b", "   85 min"))
      << screen.dump();
  // Nine characters of the name and then the blank in column 13 that parts it from the caller.
  EXPECT_EQ(screen.text(4, 3, 10), "A_VERY_LO ");
  EXPECT_EQ(screen.code_point(80, 3), U' ') << "column 80 stays free";
  EXPECT_EQ(screen.text(1, 4, 2), " 2") << "no line runs on into the next";
}

TEST_F(Nodes, WithWatchTheListFollowsItsNodes) {
  write_node(tree_, "NODE1", "1 JOHN Smith 0 2400 N\r\n");
  write_node(tree_, "NODE2", "2 Nobody Known 0 2400 N\r\n");
  LiveRun live(nodes_run({"--watch", "--nodes", tree_.path("NODE1"), tree_.path("NODE2")}));
  ASSERT_TRUE(live.started());
  // The first list must be up before any file changes; otherwise the new caller could be in the
  // first paint and nothing would show that the list follows its files.
  ASSERT_TRUE(live.wait_for(shows(14, 4, "no record has the name"), 5000)) << live.screen().dump();
  // Kept to show that a change in one node's file leaves the other node's line as it was.
  std::string first = live.screen().row_text(3);
  tree_.write("NODE2/GTUSER.BBS", "2 Mary Jones 0 2400 N\r\n");
  EXPECT_TRUE(live.wait_for(shows(14, 4, "Mary Jones"), 1000)) << live.screen().dump();
  EXPECT_EQ(live.screen().row_text(3), first);
  // Following works the other way too: a node that loses its caller line changes from a caller to
  // a reason.
  tree_.remove("NODE1/GTUSER.BBS");
  EXPECT_TRUE(live.wait_for(shows(14, 3, "no caller line"), 1000)) << live.screen().dump();
  // A signal is how the test ends the watch; the run must still exit with 0, show the cursor again
  // and leave it on row 24, as a single listing does.
  live.send(SIGTERM);
  EXPECT_EQ(live.finish(2000), 0);
  EXPECT_TRUE(live.screen().cursor_visible());
  EXPECT_EQ(live.screen().cursor_row(), 24);
  EXPECT_FALSE(tree_.exists("NODE1/ZEBLIN.BBS"));
  EXPECT_FALSE(tree_.exists("NODE2/ZEBLIN.BBS"));
}

}  // namespace
}  // namespace zeblin_test
