// recfile's manners: --help and --version, and the exit status of each command-line
// command, by which a script tells a failed command from one that did its work.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>

#include "tests/support/record_fixture.h"

namespace {

using record_test::run_tool;
using record_test::SetFolder;

TEST(RecfileManners, HelpAndVersionGoToStandardOutput) {
  auto help = run_tool({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("usage: recfile", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("Exit status"), std::string::npos);
  auto version = run_tool({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "recfile " ZEBLIN_VERSION "\n");
  EXPECT_EQ(version.err, "");
  // After other options too; an unknown one is still unusable.
  EXPECT_EQ(run_tool({"--locking", "--version"}).out, "recfile " ZEBLIN_VERSION "\n");
  EXPECT_EQ(run_tool({"--nope"}).status, 2);
}

// Commands run one after another on one set: what each prints, its exit status, and the
// reason of every failure on standard error.
TEST(RecfileManners, CommandLineStatusFollowsTheLibrarysResult) {
  SetFolder set;
  const std::string dir = set.tree.dir();
  const std::string cannot_open = "recfile: cannot open the set USER in " + dir + "\n";
  struct Case {
    std::vector<std::string> args;  // after DIR
    const char* out;
    int status;
    std::string err;  // the reason on standard error
  };
  const Case cases[] = {
      {{"USER", "find", "ABC"}, "-1\n", 1, cannot_open},  // no set yet: not open
      {{"USER", "close"}, "4\n", 1, cannot_open},
      {{"USER", "open"}, "1\n", 1, cannot_open},
      {{"USER", "create"}, "0\n", 0, ""},
      {{"USER", "create"},
       "2\n",
       1,
       "recfile: the set's files exist already, or cannot be made\n"},  // an existing set
      {{"USER", "insert", "ABC"}, "0\n", 0, ""},
      {{"USER", "insert", "abc"}, "-1\n", 1, "recfile: a live record has that name\n"},
      {{"USER", "append", "GUARDED", "mark_guard=1"}, "0\n", 0, ""},
      {{"USER", "find", "abc"}, "0\t1\n", 0, ""},
      {{"USER", "find", "NOBODY"}, "-1\n", 1, "recfile: no record has that name\n"},
      {{"USER", "find-number", "0", "14740"}, "0\t1\n", 0, ""},
      {{"USER", "find-number", "1", "14740"},
       "-1\n",
       1,
       "recfile: no record with that number lies on that hash's sequence\n"},
      {{"USER", "mark", "ABC"}, "0\n", 0, ""},
      {{"USER", "find", "ABC"}, "1\t1\n", 0, ""},  // found, marked: still found
      {{"USER", "mark", "GUARDED"},
       "1\n",
       1,
       "recfile: the record is guarded (mark_guard is set): not marked\n"},
      {{"USER", "mark", "NOBODY"}, "-1\n", 1, "recfile: no record has that name\n"},
      {{"USER", "unmark", "ABC"}, "0\n", 0, ""},
      {{"USER", "unmark", "NOBODY"}, "-1\n", 1, "recfile: no record has that name\n"},
      {{"USER", "rebuild"}, "0\n", 0, ""},
      {{"USER", "open"}, "3\n", 0, ""},  // the tool opened it before the command
      {{"USER", "close"}, "0\n", 0, ""},
      {{"NONE", "rebuild"},
       "0\n",
       1,  // the library says 0 even so
       "recfile: rebuild put no new index in place; the old one stays\n"},
      {{"NONE", "mark", "ABC"}, "-1\n", 1, "recfile: cannot open the set NONE in " + dir + "\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {dir};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto run = run_tool(args);
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    EXPECT_EQ(run.out, c.out) << shown;
    EXPECT_EQ(run.status, c.status) << shown;
    EXPECT_EQ(run.err, c.err) << shown;
  }
  // Unusable arguments stay 2, whatever the set.
  EXPECT_EQ(run_tool({dir, "USER", "find"}).status, 2);
  EXPECT_EQ(run_tool({dir, "USER", "nope"}).status, 2);
}

// A set whose largest table has no empty slot, every record under a hash that no name of
// the tests has; its index.
std::string write_full_set(const SetFolder& set) {
  constexpr uint32_t kSlots = 32117;
  const uint16_t other_hash = static_cast<uint16_t>(record_test::hash_of("NEWCOMER") ^ 1);
  std::string index = record_test::empty_index(kSlots, kSlots);
  std::string data = record_test::long_record("");  // record 0
  for (uint32_t i = 0; i < kSlots; ++i) {
    record_test::put_slot(&index, i,
                          record_test::slot_bytes(0, 0, other_hash, static_cast<uint16_t>(i + 1)));
    data += record_test::long_record("SOMEONE", 0, other_hash);
  }
  set.write_set(index, data);
  return index;
}

// A set whose largest table has no empty slot: an insertion of a new key has no place,
// and says so, where a refused duplicate says that it is one.
TEST(RecfileManners, FullTableSaysSo) {
  SetFolder set;
  const std::string index = write_full_set(set);
  const std::string dir = set.tree.dir();
  for (const char* command : {"insert", "append"}) {
    auto run = run_tool({dir, "USER", command, "NEWCOMER"});
    EXPECT_EQ(run.out, "-1\n") << command;
    EXPECT_EQ(run.status, 1) << command;
    EXPECT_EQ(run.err, "recfile: the table is full: no place for another record (32117 slots)\n")
        << command;
  }
  EXPECT_EQ(set.idx(), index) << "a refused insertion changes nothing";

  SetFolder roomy;
  const std::string roomy_dir = roomy.tree.dir();
  run_tool({roomy_dir, "USER", "create"});
  run_tool({roomy_dir, "USER", "insert", "ABC"});
  auto duplicate = run_tool({roomy_dir, "USER", "insert", "ABC"});
  EXPECT_EQ(duplicate.out, "-1\n");
  EXPECT_EQ(duplicate.err, "recfile: a live record has that name\n");
}

// A batch fails as its lines would fail the command line: each line alone in a batch gives
// the status that the same command gives there, and its result line.
TEST(RecfileManners, ABatchsStatusFollowsItsLinesAsTheCommandLineDoes) {
  const std::vector<std::vector<std::string>> kCommands = {
      {"find", "ANN"},          {"find", "NOBODY"}, {"find-number", "0", "1"}, {"insert", "NEW"},
      {"insert", "ann"},        {"append", "ann"},  {"mark", "ANN"},           {"mark", "GUARDED"},
      {"mark", "NOBODY"},       {"unmark", "ANN"},  {"unmark", "NOBODY"},      {"rebuild"},
      {"insert", "X", "@1=41"},  // unusable
  };
  for (const auto& words : kCommands) {
    std::string shown, line;
    for (const std::string& w : words) {
      shown += w + " ";
      line += (line.empty() ? "" : "\t") + w;
    }
    SCOPED_TRACE(shown);
    std::string alone_out;
    int statuses[2] = {-1, -1};
    for (int form = 0; form < 2; ++form) {
      SetFolder set;
      const std::string dir = set.tree.dir();
      ASSERT_EQ(run_tool({dir, "USER", "--batch"},
                         "create\ninsert\tANN\nappend\tGUARDED\tmark_guard=1\nclose\n")
                    .status,
                0);
      if (form == 0) {
        std::vector<std::string> args = {dir, "USER"};
        args.insert(args.end(), words.begin(), words.end());
        auto run = run_tool(args);
        statuses[0] = run.status;
        alone_out = run.out;
      } else {
        auto run = run_tool({dir, "USER", "--batch"}, "open\n" + line + "\n");
        statuses[1] = run.status;
        EXPECT_EQ(run.out, "0\n" + alone_out);
      }
    }
    EXPECT_EQ(statuses[1], statuses[0]);
  }
}

// A batch's status is the highest of its lines', whatever order they come in: a line that
// fails after an unusable one leaves the 2.
TEST(RecfileManners, ABatchExitsWithTheHighestStatusOfItsLines) {
  SetFolder set;
  const std::string dir = set.tree.dir();
  ASSERT_EQ(run_tool({dir, "USER", "--batch"}, "create\ninsert\tANN\nclose\n").status, 0);
  set.tree.make_dir("USER.BAK");  // a rebuild puts no new index in place, and says so
  const std::string ok = "find\tANN\n", missed = "find\tNOBODY\n", said = "rebuild\n",
                    unusable = "frob\n";
  const struct {
    std::string lines;
    int status;
  } kCases[] = {
      {ok, 0},
      {missed, 1},
      {said, 1},
      {unusable, 2},
      {ok + missed + ok, 1},
      {unusable + ok, 2},
      {unusable + missed, 2},
      {unusable + said, 2},
      {missed + unusable, 2},
      {said + unusable + said + missed, 2},
  };
  for (const auto& c : kCases) {
    auto run = run_tool({dir, "USER", "--batch"}, "open\n" + c.lines);
    EXPECT_EQ(run.status, c.status) << c.lines;
  }
}

// A reason that many lines share is said once, at its first line, and the lines that
// followed it with the same reason are counted in one line before anything else is said.
TEST(RecfileManners, ABatchSaysARepeatedReasonOnceWithItsCount) {
  SetFolder set;
  write_full_set(set);
  const std::string dir = set.tree.dir();
  set.tree.make_dir("USER.BAK");  // a rebuild puts no new index in place
  std::string script = "open\n";
  for (int i = 0; i < 100; ++i) script += "insert\tNEWCOMER " + std::to_string(i) + "\n";
  script +=
      "frob\n"                         // line 102
      "insert\tLATE\ninsert\tLATER\n"  // 103, 104
      "rebuild\n"                      // 105: another reason
      "insert\tLAST\n"                 // 106
      "find-number\t1\t0\n";           // 107: not found, a reason of its own
  auto run = run_tool({dir, "USER", "--batch"}, script);
  const std::string full = "the table is full: no place for another record (32117 slots)";
  EXPECT_EQ(run.err,
            "recfile: line 2: " + full +
                "\n"
                "recfile: the reason of line 2 again for 99 more lines, the last line 101\n"
                "recfile: line 102: no command frob\n"
                "recfile: the reason of line 2 again for 2 more lines, the last line 104\n"
                "recfile: line 105: rebuild put no new index in place; the old one stays\n"
                "recfile: line 106: " +
                full +
                "\n"
                "recfile: line 107: no record with that number lies on that hash's sequence\n"
                "recfile: 106 of 107 lines failed (1 unusable, 105 with a failure result); the "
                "first is line 2\n");
  EXPECT_EQ(run.status, 2);
  std::string out = "0\n";
  for (int i = 0; i < 102; ++i) out += "-1\n";
  EXPECT_EQ(run.out, out + "0\n-1\n-1\n");
  // The same insertions alone fail the batch with 1.
  auto inserts = run_tool({dir, "USER", "--batch"}, "open\ninsert\tA\ninsert\tB\n");
  EXPECT_EQ(inserts.status, 1);
  EXPECT_EQ(inserts.err, "recfile: line 2: " + full +
                             "\nrecfile: the reason of line 2 again for 1 more line, the last "
                             "line 3\nrecfile: 2 of 3 lines failed (0 unusable, 2 with a failure "
                             "result); the first is line 2\n");
}

// Runs a shell command line; its exit status, standard error in *err.
int run_shell(const record_test::SetFolder& set, const std::string& command, std::string* err) {
  int raw = std::system((command + " 2>'" + set.tree.path("ERR") + "'").c_str());
  *err = set.tree.read("ERR");
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Results that could not be written, or commands that could not be read, are a failure the
// tool names: a status of 1 (2 stays 2) and the system's reason on standard error.
TEST(RecfileManners, OutputThatCannotBeWrittenAndInputThatCannotBeReadFail) {
  SetFolder set;
  const std::string dir = set.tree.dir();
  ASSERT_EQ(run_tool({dir, "USER", "create"}).status, 0);
  ASSERT_EQ(run_tool({dir, "USER", "insert", "ANN"}).status, 0);
  set.tree.write("LINES", "open\nfind\tANN\nfind\tANN\n");
  set.tree.write("UNUSABLE", "open\nfrob\nfind\tANN\n");
  set.tree.make_dir("FOLDER");
  const std::string tool = std::string("'") + RECFILE_BIN + "' ";
  const std::string set_args = "'" + dir + "' USER ";
  const std::string full = "recfile: cannot write standard output: No space left on device\n";
  const struct {
    const char* what;
    std::string command;
    int status;
    std::string err;
  } kCases[] = {
      {"list", tool + set_args + "list >/dev/full", 1, full},
      {"check", tool + set_args + "check >/dev/full", 1, full},
      {"show", tool + set_args + "show ANN >/dev/full", 1, full},
      {"find", tool + set_args + "find ANN >/dev/full", 1, full},
      {"help", tool + "--help >/dev/full", 1, full},
      {"a batch from a file",
       tool + set_args + "--batch <'" + set.tree.path("LINES") + "' >/dev/full", 1, full},
      {"a batch from a pipe",
       "cat '" + set.tree.path("LINES") + "' | " + tool + set_args + "--batch >/dev/full", 1, full},
      {"a batch with an unusable line",
       tool + set_args + "--batch <'" + set.tree.path("UNUSABLE") + "' >/dev/full", 2,
       "recfile: line 2: no command frob\n"
       "recfile: 1 of 3 lines failed (1 unusable, 0 with a failure result); the first is line 2\n" +
           full},
      {"a batch reading a folder", tool + set_args + "--batch <'" + set.tree.path("FOLDER") + "'",
       1, "recfile: cannot read standard input: Is a directory\n"},
  };
  for (const auto& c : kCases) {
    std::string err;
    EXPECT_EQ(run_shell(set, c.command, &err), c.status) << c.what;
    EXPECT_EQ(err, c.err) << c.what;
  }
  // The same with somewhere to write: no failure.
  std::string err;
  EXPECT_EQ(run_shell(set, tool + set_args + "--batch <'" + set.tree.path("LINES") + "' >/dev/null",
                      &err),
            0);
  EXPECT_EQ(err, "");
}

// A reader that goes away ends the tool by SIGPIPE, as it ends any filter, with no word.
// Where the caller has SIGPIPE ignored, the write fails instead and is said like any other.
TEST(RecfileManners, AReaderThatWentAwayEndsTheToolBySigpipe) {
  SetFolder set;
  const std::string dir = set.tree.dir();
  std::string script = "create\n";
  for (int i = 0; i < 5000; ++i) script += "append\tCALLER NUMBER " + std::to_string(i) + "\n";
  ASSERT_EQ(run_tool({dir, "USER", "--batch"}, script).status, 0);  // a list of 100 KB
  const std::string command =
      "bash -c '\"$0\" \"$1\" USER list | head -c 1 >/dev/null; "
      "exit ${PIPESTATUS[0]}' '" +
      std::string(RECFILE_BIN) + "' '" + dir + "'";
  std::string err;
  void (*before)(int) = signal(SIGPIPE, SIG_DFL);
  EXPECT_EQ(run_shell(set, command, &err), 128 + SIGPIPE);
  EXPECT_EQ(err, "");
  signal(SIGPIPE, SIG_IGN);
  EXPECT_EQ(run_shell(set, command, &err), 1);
  EXPECT_EQ(err, "recfile: cannot write standard output: Broken pipe\n");
  signal(SIGPIPE, before);
}

}  // namespace
