// recfile's manners: --help and --version, and the exit status of each command-line
// command, by which a script tells a failed command from one that did its work.
#include <gtest/gtest.h>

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

// A set whose largest table has no empty slot: an insertion of a new key has no place,
// and says so, where a refused duplicate says that it is one.
TEST(RecfileManners, FullTableSaysSo) {
  SetFolder set;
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

}  // namespace
