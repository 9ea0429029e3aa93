// set and rename end to end: what they change and keep, what they refuse and why, in both
// forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/record_fixture.h"

namespace {

using record_test::run_tool;
using record_test::SetFolder;

// ANN (times_on 93, city Duluth, a byte of the host's at 70), BOB marked, CAROL guarded.
std::string callers(SetFolder* set) {
  const std::string dir = set->tree.dir();
  EXPECT_EQ(run_tool({dir, "USER", "create"}).out, "0\n");
  EXPECT_EQ(run_tool({dir, "USER", "insert", "Ann", "times_on=93", "city=Duluth", "access_level=B",
                      "@70=5A", "@160=C3"})
                .out,
            "0\n");
  EXPECT_EQ(run_tool({dir, "USER", "insert", "Bob"}).out, "0\n");
  EXPECT_EQ(run_tool({dir, "USER", "mark", "Bob"}).out, "0\n");
  EXPECT_EQ(run_tool({dir, "USER", "append", "Carol", "mark_guard=1"}).out, "0\n");
  return dir;
}

// set changes the fields it names and nothing else: times_on stays 93 when the level changes
// (mark then insert lost it), the record keeps its number, and the set checks clean.
TEST(RecfileSet, ChangesOnlyTheNamedFields) {
  SetFolder set;
  const std::string dir = callers(&set);
  const std::string before = set.ctl().substr(176, 176);
  const std::string index = set.idx();
  auto run = run_tool({dir, "USER", "set", "ann", "access_level=C", "minutes_today=0", "city=Ely"});
  EXPECT_EQ(run.out, "0\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  std::string expected = before;
  expected[134] = 'C';
  expected.replace(71, 31, std::string("Ely") + std::string(28, '\0'));  // the city's whole room
  EXPECT_TRUE(set.ctl().substr(176, 176) == expected) << "only those bytes";
  EXPECT_EQ(set.ctl().size(), 4u * 176);
  EXPECT_TRUE(set.idx() == index);
  const std::string show = run_tool({dir, "USER", "show", "ANN"}).out;
  EXPECT_EQ(show.rfind("record: 1\n", 0), 0u) << show;
  EXPECT_NE(show.find("\ntimes_on: 93\n"), std::string::npos) << show;
  EXPECT_EQ(run_tool({dir, "USER", "check"}).out, "check: ok\n");
  // Raw bytes go as insert writes them.
  EXPECT_EQ(run_tool({dir, "USER", "set", "ANN", "@70=00"}).out, "0\n");
  EXPECT_EQ(set.ctl()[176 + 70], 0);
}

// Each refusal prints the result line and one reason, and writes nothing; an unusable word
// prints no result and exits 2.
TEST(RecfileSet, RefusalsSayWhyAndWriteNothing) {
  const struct {
    std::vector<std::string> words;
    const char* out;
    int status;
    const char* err;  // the start of standard error
  } kCases[] = {
      {{"set", "NOBODY", "times_on=1"}, "-1\n", 1, "recfile: no record has that name\n"},
      {{"set", "BOB", "times_on=1"},
       "1\n",
       1,
       "recfile: the record with that name is marked: unmark it first\n"},
      {{"set", "ANN", "name=Anne"}, "", 2, "recfile: name: rename gives a record a new name;"},
      {{"set", "ANN", "mark=1"}, "", 2, "recfile: mark: mark and unmark change a record's mark;"},
      {{"set", "ANN", "hash=1"}, "", 2, "recfile: hash: the hash is the library's to write;"},
      {{"set", "ANN", "@3=41"}, "", 2, "recfile: @3 would write over the name"},
      {{"set", "ANN", "times_on=40000"},
       "",
       2,
       "recfile: times_on takes a whole number from -32768 to 32767, not 40000;"},
      {{"set", "ANN", "city=" + std::string(31, 'x')},
       "",
       2,
       "recfile: city holds at most 30 characters;"},
      {{"set", "ANN", "times_on=1", "colour=red"}, "", 2, "recfile: no field colour;"},
      {{"rename", "NOBODY", "X"}, "-1\n", 1, "recfile: no record has that name\n"},
      {{"rename", "BOB", "ROBERT"},
       "1\n",
       1,
       "recfile: the record with that name is marked: unmark it first\n"},
      {{"rename", "ANN", "carol"}, "2\n", 1, "recfile: a live record has the new name\n"},
      {{"rename", "ANN", "bob"}, "2\n", 1, "recfile: a marked record has the new name\n"},
      {{"rename", "ANN", ""}, "", 2, "recfile: a name must not be empty;"},
      {{"rename", "ANN", std::string(46, 'x')},
       "",
       2,
       "recfile: a name holds at most 45 characters;"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.words[0] + " " + c.words[1] + " " + c.words[2]);
    SetFolder set;
    const std::string dir = callers(&set);
    const std::string data = set.ctl(), index = set.idx();
    std::vector<std::string> args = {dir, "USER"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    auto run = run_tool(args);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
    EXPECT_TRUE(set.ctl() == data && set.idx() == index);
  }
}

TEST(RecfileRename, TheNewNameFindsTheRecordAndTheOldOneDoesNot) {
  SetFolder set;
  const std::string dir = callers(&set);
  const std::string before = set.ctl().substr(176, 176);
  auto run = run_tool({dir, "USER", "rename", "ann", "Ann Smith"});
  EXPECT_EQ(run.out, "0\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run_tool({dir, "USER", "find", "ANN"}).out, "-1\n");
  EXPECT_EQ(run_tool({dir, "USER", "find", "ann smith"}).out, "0\t1\n");
  const std::string after = set.ctl().substr(176, 176);
  EXPECT_EQ(after.substr(47, 154 - 47), before.substr(47, 154 - 47)) << "every other field";
  EXPECT_EQ(after.substr(156), before.substr(156));
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(run_tool({dir, "USER", "check"}).out, "check: ok\n");
  // The old name may be given again.
  EXPECT_EQ(run_tool({dir, "USER", "insert", "Ann"}).out, "0\n");
  EXPECT_EQ(run_tool({dir, "USER", "check"}).out, "check: ok\n");
}

// The batch form: one result line for each, and the reasons with their line numbers.
TEST(RecfileChange, BatchLines) {
  SetFolder set;
  const std::string dir = callers(&set);
  auto run = run_tool({"--locking", dir, "USER", "--batch"},
                      "open\n"
                      "set\tANN\ttimes_on=94\n"
                      "set\tNOBODY\ttimes_on=1\n"
                      "rename\tANN\tANNE\n"
                      "set\tANNE\ttimes_on=95\texpert=1\n"
                      "rename\tANNE\tCAROL\n"
                      "set\tANNE\tcolour=red\n"
                      "close\n");
  EXPECT_EQ(run.out, "0\n0\n-1\n0\n0\n2\n0\n");
  EXPECT_EQ(run.err,
            "recfile: line 3: no record has that name\n"
            "recfile: line 6: a live record has the new name\n"
            "recfile: line 7: no field colour\n"
            "recfile: 3 of 8 lines failed (1 unusable, 2 with a failure result); the first is "
            "line 3\n");
  EXPECT_EQ(run.status, 2);
  const std::string show = run_tool({dir, "USER", "show", "ANNE"}).out;
  EXPECT_NE(show.find("\ntimes_on: 95\n"), std::string::npos) << show;
  EXPECT_NE(show.find("\nexpert: 1\n"), std::string::npos) << show;
}

}  // namespace
