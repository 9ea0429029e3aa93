// The recfile tool end to end: the output lines scripts rely on, both forms, usage errors,
// the human commands, and damaged sets that it must survive, report and repair.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "tests/support/record_fixture.h"

namespace {

using record_test::run_tool;
using record_test::SetFolder;

// "N7" and the like (built with snprintf: GCC 12 warns falsely on string + to_string here).
std::string numbered(const char* prefix, int n) {
  char text[32];
  snprintf(text, sizeof(text), "%s%d", prefix, n);
  return text;
}

std::string tabs(std::initializer_list<std::string> words) {
  std::string line;
  for (const std::string& w : words) line += (line.empty() ? "" : "\t") + w;
  return line + "\n";
}

TEST(RecfileTool, BatchOutputLines) {
  SetFolder set;
  std::string script = tabs({"find", "ABC"}) +  // nothing is implicit: the handle is closed
                       tabs({"create"}) + tabs({"insert", "ABC", "city=Paris"}) +
                       tabs({"insert", "abc"}) + "\n" +  // a blank line is skipped
                       tabs({"insert", "Two Words", "times_on=7", "number=99"}) +
                       tabs({"find", "abc"}) + tabs({"find", "TWO WORDS"}) +
                       tabs({"find", "TWO WORDS "}) + tabs({"find-number", "99", "0x3994"}) +
                       tabs({"mark", "ABC"}) + tabs({"find", "ABC"}) + tabs({"unmark", "ABC"}) +
                       tabs({"find", "ABC"}) + tabs({"rebuild"}) + tabs({"open"}) +
                       tabs({"close"}) + tabs({"close"}) + tabs({"open"}) + tabs({"find", "ABC"});
  auto run = run_tool({set.tree.dir(), "USER", "--batch"}, script);
  EXPECT_EQ(run.out,
            "-1\n"      // find on the closed handle
            "0\n"       // create
            "0\n"       // insert ABC
            "-1\n"      // abc is the same key
            "0\n"       // Two Words
            "0\t1\n"    // find abc: record 1
            "0\t2\n"    // find TWO WORDS
            "-1\n"      // a trailing blank is part of the key
            "-1\n"      // number 99 is record 2, not on ABC's sequence
            "0\n"       // mark
            "1\t1\n"    // found, marked
            "0\n"       // unmark
            "0\t1\n"    // live again
            "0\n"       // rebuild
            "3\n"       // open: already open
            "0\n"       // close
            "4\n"       // close: not open
            "0\n"       // open
            "0\t1\n");  // find after reopening
  // The six -1, 3 and 4 lines are failures: each says why with its line's number, the batch
  // sums them up, and they fail it as each would fail the command line.
  EXPECT_EQ(run.err,
            "recfile: line 1: the set is not open\n"
            "recfile: line 4: a live record has that name\n"
            "recfile: line 9: no record has that name\n"
            "recfile: line 10: no record with that number lies on that hash's sequence\n"
            "recfile: line 16: the set is open already\n"
            "recfile: line 18: the set is not open\n"
            "recfile: 6 of 20 lines failed (0 unusable, 6 with a failure result); the first is "
            "line 1\n");
  EXPECT_EQ(run.status, 1);
}

TEST(RecfileTool, CommandLineFormOpensAndCloses) {
  SetFolder set;
  const std::string dir = set.tree.dir();
  EXPECT_EQ(run_tool({dir, "USER", "create"}).out, "0\n");
  EXPECT_EQ(run_tool({dir, "USER", "create"}).out, "2\n");
  EXPECT_EQ(run_tool({dir, "USER", "insert", "ABC"}).out, "0\n");
  EXPECT_EQ(run_tool({dir + "/", "USER", "find", "abc"}).out, "0\t1\n") << "trailing slash";
  EXPECT_EQ(run_tool({dir, "user", "find", "abc"}).out, "0\t1\n") << "names are case blind";
  EXPECT_EQ(run_tool({dir, "USER", "find-number", "0", "14740"}).out, "0\t1\n");
  EXPECT_EQ(run_tool({dir, "USER", "append", "DEF"}).out, "0\n");
  EXPECT_EQ(run_tool({dir, "USER", "mark", "def"}).out, "0\n");
  EXPECT_EQ(run_tool({dir, "USER", "find", "DEF"}).out, "1\t2\n");
  EXPECT_EQ(run_tool({dir, "USER", "open"}).out, "3\n");
  EXPECT_EQ(run_tool({dir, "USER", "rebuild"}).out, "0\n");
  EXPECT_TRUE(set.tree.exists("USER.BAK"));
  EXPECT_EQ(run_tool({dir, "NONE", "find", "ABC"}).out, "-1\n");
}

TEST(RecfileTool, KindOne) {
  SetFolder set;
  std::string script = tabs({"create"}) + tabs({"insert", "seven", "7"}) +
                       tabs({"insert", "SEVEN", "7"}) + tabs({"append", "SEVEN", "8", "mark=2"}) +
                       tabs({"find", "SEVEN", "8"}) + tabs({"find", "seven", "7"}) +
                       tabs({"find", "SEVEN", "9"}) + tabs({"mark", "SEVEN"});
  auto run = run_tool({"--kind=1", set.tree.dir(), "NUMS", "--batch"}, script);
  EXPECT_EQ(run.out, "0\n0\n-1\n0\n2\t2\n0\t1\n-1\n-1\n");
  EXPECT_EQ(set.tree.read("NUMS.CTL").size(), 48u);
  auto list = run_tool({"--kind=1", set.tree.dir(), "NUMS", "list"});
  char hash[8];
  snprintf(hash, sizeof(hash), "0x%04X", record_test::hash_of("SEVEN"));
  EXPECT_EQ(list.out, std::string("1\t0\t7\t") + hash + "\n2\t2\t8\t" + hash + "\n");
}

TEST(RecfileTool, UnusableArgumentsExitTwoWithUsage) {
  SetFolder set;
  const std::string dir = set.tree.dir();
  ASSERT_EQ(run_tool({dir, "USER", "create"}).out, "0\n");
  const std::vector<std::vector<std::string>> kCases = {
      {},
      {dir, "USER"},
      {"--kind=2", dir, "USER", "find", "X"},
      {"--verbose", dir, "USER", "find", "X"},
      {dir, "USER", "explode"},
      {dir, "USER", "find"},
      {dir, "USER", "find", "A", "B"},
      {dir, "USER", "find-number", "12", "0x10000"},
      {dir, "USER", "find-number", "twelve", "1"},
      {dir, "USER", "insert", "X", "city"},
      {dir, "USER", "insert", "X", "colour=red"},
      {dir, "USER", "insert", "X", "times_on=70000"},
      {dir, "USER", "insert", "X", "city=" + std::string(31, 'c')},
      {dir, "USER", "insert", std::string(46, 'n')},
      {dir, "USER", "insert", "X", "@176=00"},
      {dir, "USER", "insert", "X", "@170=0011223344556677"},
      {dir, "USER", "insert", "X", "@10=abc"},
      // Bytes over the name, the record's key (bytes 1 to 46), would file the record under
      // a hash its name does not have.
      {dir, "USER", "insert", "X", "@1=41"},
      {dir, "USER", "insert", "X", "@46=00"},
      {dir, "USER", "insert", "X", "@40=0011223344556677"},
      {dir, "USER", "insert", "X", "@0=00112233"},
      {dir, "USER", "append", "X", "@2=41"},
      {dir, "USER", "insert", ""},  // an empty name
      {dir, "USER", "append", ""},
      {dir, "USER", "show"},
      {dir, "USER", "show", std::string(RF_KEY_SIZE, 'n')},
      {dir, "USER", "list", "extra"},
      {dir, "TOO_LONG_A_BASE_NAME", "find", "X"},
      {std::string(RF_PATH_SIZE, 'd'), "USER", "find", "X"},
      {dir, "USER", "--batch", "extra"},
  };
  for (const auto& args : kCases) {
    auto run = run_tool(args);
    std::string shown;
    for (const auto& a : args) shown += a.substr(0, 20) + " ";
    EXPECT_EQ(run.status, 2) << shown;
    EXPECT_EQ(run.out, "") << shown;
    EXPECT_NE(run.err.find("usage: recfile"), std::string::npos) << shown;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "one line: " << run.err;
    EXPECT_EQ(run.err.back(), '\n') << shown;
  }
  EXPECT_EQ(run_tool({dir, "USER", "find", "X"}).out, "-1\n") << "nothing was inserted";
}

// How many words a command takes, and on which kind of set, is checked the same way in both
// forms before anything runs, and the complaint names the words the command needs.
TEST(RecfileTool, ArgumentsAreCheckedAgainstEachCommandsUsage) {
  SetFolder set;
  const std::string dir = set.tree.dir();
  ASSERT_EQ(run_tool({dir, "USER", "create"}).out, "0\n");
  ASSERT_EQ(run_tool({"--kind=1", dir, "NUMS", "create"}).out, "0\n");
  const struct {
    int kind;
    std::vector<std::string> words;  // the command and its arguments
    const char* complaint;
    bool in_batch;  // the batch form takes the command
  } kCases[] = {
      {0, {"find"}, "find needs NAME", true},
      {0, {"find", "A", "B"}, "find needs NAME", true},
      {1, {"find", "K"}, "find needs KEY NUMBER", true},
      {1, {"find", "K", "1", "2"}, "find needs KEY NUMBER", true},
      {0, {"find-number", "1"}, "find-number needs NUMBER HASH", true},
      {0, {"insert"}, "insert needs NAME", true},
      {0, {"append"}, "append needs NAME", true},
      {1, {"append", "K"}, "append needs KEY NUMBER", true},
      {0, {"mark"}, "mark needs NAME", true},
      {0, {"unmark", "A", "B"}, "unmark needs NAME", true},
      {0, {"close", "now"}, "close takes no arguments", true},
      {0, {"rebuild", "now"}, "rebuild takes no arguments", true},
      {0, {"show"}, "show needs NAME", false},
      {0, {"list", "all"}, "list takes [--fields=F,F...] [--header]", false},
      {0, {"list", "--headers"}, "list takes [--fields=F,F...] [--header]", false},
      {0, {"search"}, "search needs TEXT and may take [--fields=F,F...] [--header]", false},
      {0,
       {"search", "A", "B"},
       "search needs TEXT and may take [--fields=F,F...] [--header]",
       false},
      {0, {"set", "A"}, "set needs NAME FIELD=VALUE", true},
      {0, {"rename", "A"}, "rename needs NAME NEWNAME", true},
      {1, {"set", "K", "city=X"}, "set is for sets of kind 0; this set is of kind 1", true},
      {0, {"reindex", "now"}, "reindex takes [--trim]", false},
      {0, {"reindex", "--trim", "now"}, "reindex takes [--trim]", false},
      {1, {"show", "K"}, "show is for sets of kind 0; this set is of kind 1", false},
  };
  for (const auto& c : kCases) {
    std::string shown;
    for (const std::string& w : c.words) shown += w + " ";
    SCOPED_TRACE(shown);
    std::vector<std::string> args = {c.kind == 0 ? "--kind=0" : "--kind=1", dir,
                                     c.kind == 0 ? "USER" : "NUMS"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    const std::string ctl = set.tree.read(c.kind == 0 ? "USER.CTL" : "NUMS.CTL");
    auto run = run_tool(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind(std::string("recfile: ") + c.complaint + "; usage: recfile", 0), 0u)
        << run.err;
    std::string line;
    for (const std::string& w : c.words) line += (line.empty() ? "" : "\t") + w;
    auto batch = run_tool({args[0], dir, args[2], "--batch"}, "open\n" + line + "\n");
    EXPECT_EQ(batch.out, "0\n");
    EXPECT_EQ(batch.status, 2);
    const std::string said =
        c.in_batch ? c.complaint : c.words[0] + " works only on the command line";
    EXPECT_EQ(batch.err.rfind("recfile: line 2: " + said + "\n", 0), 0u) << batch.err;
    EXPECT_EQ(set.tree.read(c.kind == 0 ? "USER.CTL" : "NUMS.CTL"), ctl);
  }
  // Unusable words are unusable whatever the set: one that will not open is no reason
  // to run the command.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {dir, "NONE", "show"}, {dir, "NONE", "list", "all"}, {dir, "NONE", "find"}}) {
    auto run = run_tool(args);
    EXPECT_EQ(run.status, 2) << args[2];
    EXPECT_NE(run.err.find("; usage: recfile"), std::string::npos) << run.err;
  }
}

// A set's files tell its kind, so that --kind may be left out for a set that exists, and a
// command given for the other kind is refused before it writes records of the wrong size.
TEST(RecfileTool, ASetsFilesTellItsKind) {
  enum class Harm { none, extra_record, header_count, no_index };
  const struct {
    const char* what;
    int kind;
    int records;
    Harm harm;
  } kCases[] = {
      {"a new set of short records", 1, 0, Harm::none},
      // 11 records of 16 bytes: the length of a new set of user records.
      {"ten short records", 1, 10, Harm::none},
      {"short records, one past the header's count", 1, 3, Harm::extra_record},
      {"short records, the header's count damaged", 1, 3, Harm::header_count},
      {"ten short records, the header's count damaged", 1, 10, Harm::header_count},
      {"eleven short records, no index", 1, 11, Harm::no_index},
      {"a new set of user records", 0, 0, Harm::none},
      {"user records, one past the header's count", 0, 3, Harm::extra_record},
      {"user records, the header's count damaged", 0, 3, Harm::header_count},
      {"user records, no index", 0, 3, Harm::no_index},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    SetFolder set;
    const std::string dir = set.tree.dir();
    const std::string kind = c.kind == 0 ? "--kind=0" : "--kind=1";
    const std::string other = c.kind == 0 ? "--kind=1" : "--kind=0";
    std::string script = tabs({"create"});
    for (int i = 1; i <= c.records; ++i) {
      script += c.kind == 0 ? tabs({"insert", numbered("CALLER ", i)})
                            : tabs({"insert", numbered("KEY", i), std::to_string(i)});
    }
    ASSERT_EQ(run_tool({kind, dir, "SET", "--batch"}, script).status, 0);
    std::string data = set.ctl("SET"), index = set.idx("SET");
    switch (c.harm) {
      case Harm::none:
        break;
      case Harm::extra_record:  // an insertion that stopped before its slot and header
        data += data.substr(data.size() - (c.kind == 0 ? 176 : 16));
        break;
      case Harm::header_count:
        index[2] = '\x77';
        break;
      case Harm::no_index:
        set.tree.remove("SET.IDX");
        break;
    }
    set.tree.write("SET.CTL", data);
    if (c.harm != Harm::no_index) set.tree.write("SET.IDX", index);

    const std::string refused = std::string("recfile: SET is a set of kind ") +
                                std::to_string(c.kind) + ", not of kind " +
                                std::to_string(1 - c.kind) + "; usage: recfile";
    for (const std::vector<std::string>& words :
         std::vector<std::vector<std::string>>{{"insert", "OOPS"},
                                               {"insert", "OOPS", "7"},
                                               {"find", "KEY1", "1"},
                                               {"list"},
                                               {"reindex"}}) {
      std::vector<std::string> args = {other, dir, "SET"};
      args.insert(args.end(), words.begin(), words.end());
      auto run = run_tool(args);
      EXPECT_EQ(run.status, 2) << words[0];
      EXPECT_EQ(run.out, "") << words[0];
      EXPECT_EQ(run.err.rfind(refused, 0), 0u) << run.err;
    }
    auto batch =
        run_tool({other, dir, "SET", "--batch"}, tabs({"open"}) + tabs({"insert", "OOPS"}));
    EXPECT_EQ(batch.status, 2);
    EXPECT_EQ(batch.out, "");
    EXPECT_EQ(batch.err.rfind(refused, 0), 0u) << batch.err;
    // Left out, --kind is what the files say: a kind-0 insertion's words do not fit a set of
    // short records.
    auto left_out = run_tool({dir, "SET", "insert", "OOPS"});
    if (c.kind == 1) {
      EXPECT_EQ(left_out.status, 2);
      EXPECT_EQ(left_out.err.rfind("recfile: insert needs KEY NUMBER; usage", 0), 0u)
          << left_out.err;
    }
    if (c.kind == 0 && c.harm != Harm::no_index) {
      EXPECT_EQ(left_out.out, "0\n") << left_out.err;
      data = set.ctl("SET");  // the record that went in, at its own size
    }
    EXPECT_EQ(set.ctl("SET"), data) << "no record of the wrong size went in";
    EXPECT_EQ(set.ctl("SET").size() % (c.kind == 0 ? 176 : 16), 0u);
  }
  // What the sets of both kinds answer with --kind left out.
  SetFolder set;
  const std::string dir = set.tree.dir();
  ASSERT_EQ(run_tool({"--kind=1", dir, "NUMS", "--batch"},
                     tabs({"create"}) + tabs({"insert", "SEVEN", "7"}))
                .status,
            0);
  ASSERT_EQ(run_tool({dir, "USER", "--batch"}, tabs({"create"}) + tabs({"insert", "ANN"})).status,
            0);
  EXPECT_EQ(run_tool({dir, "NUMS", "find", "seven", "7"}).out, "0\t1\n");
  EXPECT_EQ(run_tool({dir, "NUMS", "list"}).out.substr(0, 8), "1\t0\t7\t0x");
  EXPECT_EQ(run_tool({dir, "NUMS", "check"}).out, "check: ok\n");
  EXPECT_EQ(run_tool({dir, "USER", "find", "ann"}).out, "0\t1\n");
  EXPECT_EQ(run_tool({dir, "USER", "list"}).out, "1\t0\tANN\t\t\t0\n");
  // A set of one kind beside another does not make its neighbour's kind.
  EXPECT_EQ(run_tool({"--kind=1", dir, "NEW", "create"}).out, "0\n");
  EXPECT_EQ(run_tool({dir, "NEW", "insert", "K", "1"}).out, "0\n");
}

// The logon fields take only the forms a host writes; anything else is refused on one line
// that names the field, and nothing is written. @OFFSET=HEX still writes any bytes.
TEST(RecfileTool, LogonFieldsTakeOnlyTheHostsForms) {
  const struct {
    const char* field;
    const char* value;
    bool taken;
  } kCases[] = {
      {"logon_date", "12-09-89", true},   {"logon_date", "01-31-00", true},
      {"logon_date", "1-9-89", false},    {"logon_date", "13-09-89", false},
      {"logon_date", "00-09-89", false},  {"logon_date", "12-32-89", false},
      {"logon_date", "12-00-89", false},  {"logon_date", "12/09/89", false},
      {"logon_date", "12-09-189", false}, {"logon_date", "12-09-+9", false},
      {"logon_date", "", false},          {"logon_date", "ab-cd-ef", false},
      {"logon_time", "9:05", true},       {"logon_time", "23:59", true},
      {"logon_time", "00:00", true},      {"logon_time", "24:00", false},
      {"logon_time", "23:60", false},     {"logon_time", "23:75", false},
      {"logon_time", "9:5", false},       {"logon_time", "123:05", false},
      {"logon_time", "09.05", false},     {"logon_time", "", false},
      {"logon_time", " 9:05", false},
  };
  for (const char* command : {"insert", "append"}) {
    for (const auto& c : kCases) {
      SetFolder set;
      const std::string dir = set.tree.dir();
      ASSERT_EQ(run_tool({dir, "USER", "create"}).out, "0\n");
      std::string ctl = set.ctl(), idx = set.idx();
      std::string shown = std::string(command) + " " + c.field + "=" + c.value;
      auto run = run_tool({dir, "USER", command, "ANN", std::string(c.field) + "=" + c.value});
      if (c.taken) {
        EXPECT_EQ(run.status, 0) << shown << ": " << run.err;
        EXPECT_EQ(run.out, "0\n") << shown;
        auto show = run_tool({dir, "USER", "show", "ANN"});
        EXPECT_NE(show.out.find(std::string(c.field) + ": " + c.value + "\n"), std::string::npos)
            << shown << "\n"
            << show.out;
        continue;
      }
      EXPECT_EQ(run.status, 2) << shown;
      EXPECT_EQ(run.out, "") << shown;
      EXPECT_NE(run.err.find(c.field), std::string::npos) << shown << ": " << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "one line: " << run.err;
      EXPECT_TRUE(set.ctl() == ctl && set.idx() == idx) << shown << ": the set was written";
      // The batch form refuses the line the same way and goes on.
      auto batch =
          run_tool({dir, "USER", "--batch"},
                   tabs({"open"}) + tabs({command, "ANN", std::string(c.field) + "=" + c.value}) +
                       tabs({"find", "ANN"}));
      EXPECT_EQ(batch.out, "0\n-1\n") << shown;
      EXPECT_EQ(batch.status, 2) << shown;
      EXPECT_NE(batch.err.find("line 2: " + std::string(c.field)), std::string::npos)
          << shown << ": " << batch.err;
    }
  }
  // Raw bytes still go anywhere: the host may have written them, and zeblin reads them.
  SetFolder set;
  const std::string dir = set.tree.dir();
  ASSERT_EQ(run_tool({dir, "USER", "create"}).out, "0\n");
  auto raw = run_tool({dir, "USER", "insert", "ANN", "@56=32333a373500"});
  EXPECT_EQ(raw.status, 0) << raw.err;
  EXPECT_NE(run_tool({dir, "USER", "show", "ANN"}).out.find("logon_time: 23:75\n"),
            std::string::npos);
}

// A key longer than any the key field holds names no record: its command prints -1 like
// any other miss, so the output stays line for line with the input, and says why.
TEST(RecfileTool, KeysTooLongForTheFieldFindNothing) {
  SetFolder set;
  const std::string longer(85, 'A');
  std::string script = tabs({"create"}) + tabs({"insert", "ABC"}) + tabs({"find", longer}) +
                       tabs({"mark", longer}) + tabs({"unmark", longer}) + tabs({"find", "ABC"});
  auto run = run_tool({set.tree.dir(), "USER", "--batch"}, script);
  EXPECT_EQ(run.out, "0\n0\n-1\n-1\n-1\n0\t1\n");
  EXPECT_EQ(run.err,
            "recfile: line 3: a name holds at most 79 characters\n"
            "recfile: the reason of line 3 again for 2 more lines, the last line 5\n"
            "recfile: 3 of 6 lines failed (0 unusable, 3 with a failure result); the first is "
            "line 3\n");
  EXPECT_EQ(run.status, 1);
  auto single = run_tool({set.tree.dir(), "USER", "find", longer});
  EXPECT_EQ(single.out, "-1\n");
  EXPECT_EQ(single.err, "recfile: a name holds at most 79 characters\n");
  EXPECT_EQ(single.status, 1) << "not found";
}

TEST(RecfileTool, BatchSkipsUnusableLinesAndGoesOn) {
  SetFolder set;
  std::string script = tabs({"create"}) + tabs({"list"}) + tabs({"insert"}) +
                       tabs({"insert", "OK"}) + tabs({"frobnicate"}) + tabs({"find", "ok"});
  auto run = run_tool({set.tree.dir(), "USER", "--batch"}, script);
  EXPECT_EQ(run.out, "0\n0\n0\t1\n");
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("line 2"), std::string::npos);
  EXPECT_NE(run.err.find("line 3"), std::string::npos);
  EXPECT_NE(run.err.find("line 5"), std::string::npos);
}

// A set this user may read but not write: the reading commands work as on any set, a
// library write prints -1 and says why, reindex says that the data file will not open, and
// the files are untouched.
TEST(RecfileTool, ASetThatMayNotBeWrittenIsRead) {
  SetFolder set;
  const std::string dir = set.tree.dir();
  ASSERT_EQ(run_tool({dir, "USER", "create"}).out, "0\n");
  ASSERT_EQ(run_tool({dir, "USER", "insert", "Ann Lee", "city=Oslo"}).out, "0\n");
  const std::string index = set.idx(), data = set.ctl();
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  ASSERT_EQ(chmod((dir + "/USER.CTL").c_str(), 0444), 0);
  ASSERT_EQ(chmod((dir + "/USER.IDX").c_str(), 0444), 0);
  // In the set's folder, so that the folders above it need not be open to nobody.
  auto as_reader = [&](const std::vector<std::string>& args) {
    return run_tool(args, "", 20000, dir);
  };
  EXPECT_EQ(as_reader({".", "USER", "find", "ann lee"}).out, "0\t1\n");
  EXPECT_EQ(as_reader({".", "USER", "list"}).out, "1\t0\tAnn Lee\t\tOslo\t0\n");
  auto show = as_reader({".", "USER", "show", "ANN LEE"});
  EXPECT_EQ(show.status, 0);
  EXPECT_NE(show.out.find("city: Oslo\n"), std::string::npos) << show.out;
  auto check = as_reader({".", "USER", "check"});
  EXPECT_EQ(check.out, "check: ok\n");
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(as_reader({"--locking", ".", "USER", "find", "ann lee"}).out, "0\t1\n");
  for (const std::vector<std::string>& write :
       std::vector<std::vector<std::string>>{{".", "USER", "insert", "BOB"},
                                             {".", "USER", "mark", "ann lee"},
                                             {".", "USER", "rebuild"}}) {
    auto run = as_reader(write);
    EXPECT_EQ(run.out, "-1\n") << write[2];
    EXPECT_EQ(run.err, "recfile: the set is open for reading only\n") << write[2];
    EXPECT_EQ(run.status, 1) << write[2];
  }
  EXPECT_EQ(as_reader({".", "USER", "stats"}).status, 0);
  // reindex writes the index and may mark or cut the data file: it needs the data file open
  // for writing, and says why it will not open.
  auto reindex = as_reader({".", "USER", "reindex"});
  EXPECT_EQ(reindex.out, "");
  EXPECT_EQ(reindex.err, "recfile: the data file will not open: Permission denied\n");
  EXPECT_EQ(reindex.status, 1);
  EXPECT_TRUE(set.idx() == index && set.ctl() == data);
  EXPECT_FALSE(set.tree.exists("USER.NDX") || set.tree.exists("USER.BAK"));
}

// What a growth or rebuild cut short can leave (and what one of an older program left: the
// index renamed away, the new one beside it): check names it and says how to repair it, and
// the repair it names works.
TEST(RecfileTool, CheckSaysHowToRepairAMissingIndexOrALeftoverNewIndex) {
  const std::string kMissing = "index: missing; reindex makes a new one from the data file\n";
  const std::string kLeftover =
      "new index (.NDX): left over from a growth or rebuild that did not finish; the index in "
      "use is complete: delete the .NDX file, or run rebuild or reindex, which replace it\n";
  const struct {
    const char* what;
    bool index, fresh, backup;  // which files the set has
    std::string faults;
    const char* repair;
  } kCases[] = {
      {"no index", false, false, false, kMissing, "reindex"},
      {"no index, its backup and the new one beside", false, true, true, kMissing + kLeftover,
       "reindex"},
      {"a new index left over", true, true, false, kLeftover, "rebuild"},
      {"a new index left over", true, true, true, kLeftover, "reindex"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.what) + ", repaired by " + c.repair);
    SetFolder set;
    const std::string dir = set.tree.dir();
    ASSERT_EQ(run_tool({dir, "USER", "create"}).out, "0\n");
    for (const char* name : {"ANN", "BOB", "CY"}) {
      ASSERT_EQ(run_tool({dir, "USER", "insert", name}).out, "0\n");
    }
    const std::string index = set.idx();
    if (c.fresh) set.tree.write("USER.NDX", index.substr(0, 1000));  // cut short
    if (c.backup) set.tree.write("USER.BAK", index);
    if (!c.index) set.tree.remove("USER.IDX");
    auto check = run_tool({dir, "USER", "check"});
    EXPECT_EQ(check.out, c.faults + "check: " + std::to_string(c.fresh + !c.index) + " fault" +
                             (c.fresh + !c.index == 1 ? "" : "s") + "\n");
    EXPECT_EQ(check.status, 1);
    auto repair = run_tool({dir, "USER", c.repair});
    EXPECT_EQ(repair.status, 0) << repair.err;
    EXPECT_EQ(run_tool({dir, "USER", "check"}).out, "check: ok\n");
    EXPECT_FALSE(set.tree.exists("USER.NDX"));
    for (const char* name : {"ann", "bob", "cy"}) {
      EXPECT_EQ(run_tool({dir, "USER", "find", name}).out.substr(0, 2), "0\t") << name;
    }
  }
}

// Raw bytes around the name are still written: the mark before it, the fields after it.
TEST(RecfileTool, RawBytesBesideTheNameAreWritten) {
  SetFolder set;
  const std::string dir = set.tree.dir();
  ASSERT_EQ(run_tool({dir, "USER", "create"}).out, "0\n");
  EXPECT_EQ(run_tool({dir, "USER", "insert", "ANN", "@0=01", "@47=31"}).out, "0\n");
  EXPECT_EQ(run_tool({dir, "USER", "find", "ann"}).out, "1\t1\n");
  std::string data = set.ctl();
  ASSERT_EQ(data.size(), 352u);
  EXPECT_EQ(data[176 + 0], 1);
  EXPECT_EQ(data[176 + 47], '1');
  EXPECT_EQ(run_tool({dir, "USER", "check"}).out, "check: ok\n");
}

// Each line of a batch gives exactly one line: its result on standard output, or its
// complaint on standard error; a result that reports a failure is followed by its reason on
// standard error. A NUL byte makes its line unusable and nothing more; the complaints show
// the input's bytes as standard output shows them.
TEST(RecfileTool, EachBatchLineGivesOneLine) {
  SetFolder set;
  const std::string nul(1, '\0');
  const struct {
    std::string line;
    const char* out;  // nullptr: the line is unusable
    const char* err;  // its complaint, or the reason of a failure result
  } kLines[] = {
      {"create", "0", nullptr},
      {"insert\tA" + nul + "B", nullptr, "recfile: line 2: holds a NUL byte"},
      {"insert\tC", "0", nullptr},
      {nul, nullptr, "recfile: line 4: holds a NUL byte"},
      {"find\tC" + nul, nullptr, "recfile: line 5: holds a NUL byte"},
      {"find\tC", "0\t1", nullptr},
      {"fr\x1B[2J\xFFob\\", nullptr, "recfile: line 7: no command fr\\x1B[2J\\xFFob\\\\"},
      {"insert\t", nullptr, "recfile: line 8: a name must not be empty"},
      {"insert\tD\tcity=\x07", "0", nullptr},
      {"insert\tE\t@3=41", nullptr,
       "recfile: line 10: @3 would write over the name, the record's key (bytes 1 to 46)"},
      {"insert\tF\tco\x9Blour=red", nullptr, "recfile: line 11: no field co\\x9Blour"},
      {"find\tA", "-1", "recfile: line 12: no record has that name"},
      {"find\tB", "-1", "recfile: the reason of line 12 again for 1 more line, the last line 13"},
  };
  std::string script, out, err;
  for (const auto& l : kLines) {
    script += l.line + "\n";
    if (l.out != nullptr) out += std::string(l.out) + "\n";
    if (l.err != nullptr) err += std::string(l.err) + "\n";
  }
  // The batch ends with the sum of its failed lines: the 7 unusable and the 2 finds of -1.
  err +=
      "recfile: 9 of 13 lines failed (7 unusable, 2 with a failure result); the first is line 2\n";
  auto run = run_tool({set.tree.dir(), "USER", "--batch"}, script);
  EXPECT_EQ(run.out, out);
  EXPECT_EQ(run.err, err);
  EXPECT_EQ(run.status, 2);

  // Read from a file, with both streams in one file: each line's result or complaint
  // stands where its line stood, a reason right after its result, however the results are
  // written out.
  std::string both;
  for (const auto& l : kLines) {
    if (l.out != nullptr) both += std::string(l.out) + "\n";
    if (l.err != nullptr) both += std::string(l.err) + "\n";
  }
  both += err.substr(err.rfind("recfile: 9 of 13"));
  SetFolder again;
  again.tree.write("SCRIPT", script);
  std::string command = std::string(RECFILE_BIN) + " '" + again.tree.dir() + "' USER --batch <'" +
                        again.tree.path("SCRIPT") + "' >'" + again.tree.path("BOTH") + "' 2>&1";
  EXPECT_NE(std::system(command.c_str()), 0);
  EXPECT_EQ(again.tree.read("BOTH"), both);
}

// The command-line form says unusable arguments safely too, and exits 1 when a rebuild put
// no new index in place (its line still shows the library's 0).
TEST(RecfileTool, CommandLineComplaintsAreSafeAndAFailedRebuildSaysSo) {
  SetFolder set;
  const std::string dir = set.tree.dir();
  ASSERT_EQ(run_tool({dir, "USER", "create"}).out, "0\n");
  auto odd = run_tool({dir, "USER",
                       "explo\x1B]0;owned\x07"
                       "de"});
  EXPECT_EQ(odd.err.rfind("recfile: no command explo\\x1B]0;owned\\x07de; usage: recfile", 0), 0u)
      << odd.err;
  EXPECT_EQ(odd.status, 2);
  auto missing = run_tool({dir + "/\x1B[31m", "USER", "list"});
  EXPECT_EQ(missing.err, "recfile: cannot open the set USER in " + dir + "/\\x1B[31m\n");
  EXPECT_EQ(missing.status, 1);

  ASSERT_EQ(run_tool({dir, "USER", "insert", "ANN"}).out, "0\n");
  const std::string index = set.idx();
  set.tree.make_dir("USER.BAK");  // the backup will not go
  auto rebuild = run_tool({dir, "USER", "rebuild"});
  EXPECT_EQ(rebuild.out, "0\n");
  EXPECT_EQ(rebuild.err, "recfile: rebuild put no new index in place; the old one stays\n");
  EXPECT_EQ(rebuild.status, 1);
  EXPECT_TRUE(set.idx() == index);
  ASSERT_EQ(rmdir(set.tree.path("USER.BAK").c_str()), 0);
  rebuild = run_tool({dir, "USER", "rebuild"});
  EXPECT_EQ(rebuild.out, "0\n");
  EXPECT_EQ(rebuild.err, "");
  EXPECT_EQ(rebuild.status, 0);
}

TEST(RecfileTool, ShowAndListShowTextSafely) {
  SetFolder set;
  const std::string dir = set.tree.dir();
  ASSERT_EQ(run_tool({dir, "USER", "create"}).out, "0\n");
  ASSERT_EQ(run_tool({dir, "USER", "insert", "Ann Lee", "city=Back\\slash", "phone=  555-1234",
                      "access_level=B", "times_on=-1", "expert=1", "logon_date=12-09-89",
                      "logon_time=14:05", "minutes_today=30", "uploads_kb=100", "upload_files=2",
                      "downloads_kb=300", "download_files=4", "number=77",
                      "@72=1B5B324A07"})  // ESC [ 2 J BEL inside the city
                .out,
            "0\n");
  auto show = run_tool({dir, "USER", "show", "ann lee"});
  EXPECT_EQ(show.status, 0);
  EXPECT_EQ(show.out,
            "record: 1\nmark: 0\nname: Ann Lee\nlogon_date: 12-09-89\nlogon_time: 14:05\n"
            "times_on: -1\nmark_guard: 0\nexpert: 1\ncity: B\\x1B[2J\\x07lash\n"
            "phone:   555-1234\naccess_level: B\nminutes_today: 30\nuploads_kb: 100\n"
            "upload_files: 2\ndownloads_kb: 300\ndownload_files: 4\nnumber: 77\n"
            "hash: 0x" +
                std::string([] {
                  char hex[8];
                  snprintf(hex, sizeof(hex), "%04X", record_test::hash_of("ANN LEE"));
                  return std::string(hex);
                }()) +
                "\n");
  auto list = run_tool({dir, "USER", "list"});
  EXPECT_EQ(list.out, "1\t0\tAnn Lee\tB\tB\\x1B[2J\\x07lash\t-1\n");
  auto missing = run_tool({dir, "USER", "show", "nobody"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(run_tool({dir, "NONE", "list"}).status, 1);
}

TEST(RecfileTool, Stats) {
  SetFolder set;
  std::string script = tabs({"create"});
  for (int i = 0; i < 10; ++i) script += tabs({"insert", numbered("N", i)});
  script += tabs({"mark", "N3"}) + tabs({"mark", "N4"}) + tabs({"insert", "TAKER"});
  ASSERT_EQ(run_tool({set.tree.dir(), "USER", "--batch"}, script).status, 0);
  auto stats = run_tool({set.tree.dir(), "USER", "stats"});
  EXPECT_EQ(stats.status, 0);
  EXPECT_NE(stats.out.find("table_size: 503\ncount: 10\nthreshold: 377\nempty: 492\n"
                           "live: 9\nmarked: 1\nreused: 1\nlongest_probe: "),
            std::string::npos)
      << stats.out;
  EXPECT_NE(stats.out.find("mean_probe: "), std::string::npos);
}

// Damage of the kinds disks and crashes make: the tool neither crashes nor hangs, check
// names the damage, and reindex makes a set that check passes with every record found.
TEST(RecfileTool, DamagedSetsAreSurvivedReportedAndRepaired) {
  enum class Damage { truncated, zero_length, zeroed, huge_count, past_end, all_occupied, flipped };
  const struct {
    const char* what;
    Damage damage;
    bool repairable;  // the records themselves are intact
  } kCases[] = {
      {"index cut in the table", Damage::truncated, true},
      {"index of zero length", Damage::zero_length, true},
      {"index zeroed", Damage::zeroed, true},
      {"header with a huge count", Damage::huge_count, true},
      {"record numbers past the end", Damage::past_end, true},
      {"every slot occupied", Damage::all_occupied, true},
      {"a flipped byte in a record's name", Damage::flipped, false},
  };
  const int kRecords = 30;
  for (const auto& c : kCases) {
    SetFolder set;
    const std::string dir = set.tree.dir();
    std::string script = tabs({"create"});
    for (int i = 1; i <= kRecords; ++i) script += tabs({"insert", numbered("USER ", i)});
    ASSERT_EQ(run_tool({dir, "USER", "--batch"}, script).status, 0);
    ASSERT_EQ(run_tool({dir, "USER", "check"}).out, "check: ok\n");
    std::string index = set.idx(), data = set.ctl();
    switch (c.damage) {
      case Damage::truncated:
        index.resize(6 * 200 + 3);
        break;
      case Damage::zero_length:
        index.clear();
        break;
      case Damage::zeroed:
        index.assign(index.size(), '\0');
        break;
      case Damage::huge_count:
        index[2] = '\xFF';
        index[3] = '\xFF';
        break;
      case Damage::past_end:
        for (size_t at = 6; at < index.size(); at += 6) {
          if (index[at + 4] != 0) index[at + 5] = '\x70';
        }
        break;
      case Damage::all_occupied:
        for (size_t at = 6; at < index.size(); at += 6) {
          if (index[at + 4] == 0 && index[at + 5] == 0)
            index.replace(at, 6, "\0\0\x11\x11\x01\0", 6);
        }
        break;
      case Damage::flipped:
        data[176 * 7 + 3] ^= 0x01;  // USER 7 becomes UDER 7 (a case flip would not count)
        break;
    }
    set.tree.write("USER.IDX", index);
    set.tree.write("USER.CTL", data);

    auto find = run_tool({dir, "USER", "find", "USER 12"}, "", 5000);
    EXPECT_NE(find.status, -1) << c.what << ": find ended";
    EXPECT_NE(run_tool({dir, "USER", "list"}, "", 5000).status, -1) << c.what;
    EXPECT_NE(run_tool({dir, "USER", "show", "USER 12"}, "", 5000).status, -1) << c.what;
    EXPECT_NE(run_tool({dir, "USER", "stats"}, "", 5000).status, -1) << c.what;
    auto check = run_tool({dir, "USER", "check"}, "", 5000);
    EXPECT_EQ(check.status, 1) << c.what << "\n" << check.out;

    auto repair = run_tool({dir, "USER", "reindex"});
    EXPECT_EQ(repair.status, 0) << c.what << repair.err;
    EXPECT_EQ(set.bak(), index) << c.what << ": the damaged index is kept as the backup";
    auto after = run_tool({dir, "USER", "check"});
    EXPECT_EQ(after.status, c.repairable ? 0 : 1) << c.what << "\n" << after.out;
    std::string finds;
    std::string expected;
    for (int i = 1; i <= kRecords; ++i) {
      if (c.damage == Damage::flipped && i == 7) continue;
      finds += tabs({"find", numbered("USER ", i)});
      expected += "0\t" + std::to_string(i) + "\n";
    }
    EXPECT_EQ(run_tool({dir, "USER", "--batch"}, tabs({"open"}) + finds).out, "0\n" + expected)
        << c.what;
  }
}

TEST(RecfileTool, ReindexBuildsTheSmallestSizeThatHoldsTheRecords) {
  SetFolder set;
  const std::string dir = set.tree.dir();
  std::string script = tabs({"create"});
  for (int i = 1; i <= 400; ++i) script += tabs({"append", numbered("R", i)});
  ASSERT_EQ(run_tool({dir, "USER", "--batch"}, script).status, 0);
  set.tree.write("USER.IDX", "");
  auto repair = run_tool({dir, "USER", "reindex"});
  EXPECT_EQ(repair.out, "reindex: 400 records in a table of 2017 slots\n");
  EXPECT_EQ(set.idx().size(), 6u * 2018);
  EXPECT_EQ(run_tool({dir, "USER", "check"}).out, "check: ok\n");
  set.tree.remove("USER.IDX");
  EXPECT_EQ(run_tool({dir, "USER", "reindex"}).status, 0) << "a missing index too";
  EXPECT_EQ(run_tool({dir, "USER", "find", "r399"}).out, "0\t399\n");
}

}  // namespace
