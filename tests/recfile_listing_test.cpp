// list and search: the fields asked for, in that order, a header when asked, and the
// records whose name holds a text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/record_fixture.h"

namespace {

using record_test::run_tool;
using record_test::run_tool_utf8;
using record_test::SetFolder;

// Builds the three-record set that the kind 0 tests read, and returns its folder. Record 1 has a
// value in each default column, record 2 is marked and leaves text fields empty, and record 3 has
// letters outside ASCII. The expected rows below spell out these numbers, marks and values, so a
// change here must be carried into them. Steps are checked with EXPECT because gtest's ASSERT
// macros can't be used in a function that returns a value.
std::string callers(SetFolder* set) {
  const std::string dir = set->tree.dir();
  EXPECT_EQ(run_tool({dir, "USER", "create"}).out, "0\n");
  EXPECT_EQ(run_tool({dir, "USER", "insert", "Ann Smith", "city=Duluth", "access_level=B",
                      "times_on=-3", "phone=555-1234"})
                .out,
            "0\n");
  EXPECT_EQ(run_tool({dir, "USER", "insert", "Bob Smithers", "uploads_kb=65535"}).out, "0\n");
  EXPECT_EQ(run_tool({dir, "USER", "mark", "Bob Smithers"}).out, "0\n");
  // This one goes through the UTF-8 runner so that é, í and á are converted to the code page;
  // under the C locale their UTF-8 bytes would be stored unchanged.
  EXPECT_EQ(run_tool_utf8({dir, "USER", "append", "José García", "city=Málaga"}).out, "0\n");
  return dir;
}

TEST(RecfileList, FieldsAndHeader) {
  SetFolder set;
  const std::string dir = callers(&set);
  // An empty field still keeps its place: Bob has no phone, so with phone first his row begins
  // with a TAB. A field named twice is printed twice.
  const struct {
    std::vector<std::string> options;
    const char* out;
  } kCases[] = {
      {{},
       "1\t0\tAnn Smith\tB\tDuluth\t-3\n2\t1\tBob Smithers\t\t\t0\n3\t0\tJosé "
       "García\t\tMálaga\t0\n"},
      {{"--header"},
       "record\tmark\tname\taccess_level\tcity\ttimes_on\n"
       "1\t0\tAnn Smith\tB\tDuluth\t-3\n2\t1\tBob Smithers\t\t\t0\n3\t0\tJosé "
       "García\t\tMálaga\t0\n"},
      {{"--fields=phone,name,record"},
       "555-1234\tAnn Smith\t1\n\tBob Smithers\t2\n\tJosé García\t3\n"},
      {{"--header", "--fields=uploads_kb"}, "uploads_kb\n0\n65535\n0\n"},
      {{"--fields=name,name"},
       "Ann Smith\tAnn Smith\nBob Smithers\tBob Smithers\nJosé García\tJosé García\n"},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> args = {dir, "USER", "list"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    auto run = run_tool_utf8(args);
    // The first case has no options, and options[0] on an empty vector would be undefined.
    EXPECT_EQ(run.out, c.out) << (c.options.empty() ? "" : c.options[0]);
    EXPECT_EQ(run.status, 0) << run.err;
  }
  auto hash = run_tool({dir, "USER", "list", "--fields=hash"});
  char expected[16];
  snprintf(expected, sizeof(expected), "0x%04X\n", record_test::hash_of("ANN SMITH"));
  // "0x", four hex digits and the line feed make 7 characters, exactly the first row. The expected
  // hash is taken from the upper-case name although the record was inserted as Ann Smith.
  EXPECT_EQ(hash.out.substr(0, 7), expected) << "the hash as show gives it";
  // An unknown field is unusable, and names the field.
  auto unknown = run_tool({dir, "USER", "list", "--fields=name,colour"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err.rfind("recfile: no field colour", 0), 0u) << unknown.err;
  EXPECT_EQ(run_tool({dir, "USER", "list", "--fields="}).status, 2);
}

TEST(RecfileList, KindOneTakesTheHeader) {
  SetFolder set;
  const std::string dir = set.tree.dir();
  ASSERT_EQ(run_tool({"--kind=1", dir, "NUMS", "create"}).out, "0\n");
  ASSERT_EQ(run_tool({"--kind=1", dir, "NUMS", "insert", "K", "7"}).out, "0\n");
  auto run = run_tool({"--kind=1", dir, "NUMS", "list", "--header"});
  // The header is 24 characters with its line feed, and "1\t" makes 26, so the row's mark, number
  // and hash are left unchecked.
  EXPECT_EQ(run.out.substr(0, 26), "record\tmark\tnumber\thash\n1\t");
  auto fields = run_tool({"--kind=1", dir, "NUMS", "list", "--fields=name"});
  EXPECT_EQ(fields.status, 2);
  EXPECT_EQ(fields.err.rfind("recfile: --fields is for sets of kind 0", 0), 0u) << fields.err;
}

TEST(RecfileSearch, NamesThatHoldTheText) {
  SetFolder set;
  const std::string dir = callers(&set);
  // Options may stand on either side of the text. "smith" finds both Smith and Smithers, while "H
  // S" finds nothing because no single name has an H followed by a space and an S.
  const struct {
    std::vector<std::string> words;
    const char* out;
    int status;
  } kCases[] = {
      {{"smith"}, "1\t0\tAnn Smith\tB\tDuluth\t-3\n2\t1\tBob Smithers\t\t\t0\n", 0},
      {{"SMITHERS", "--fields=record"}, "2\n", 0},
      {{"--header", "ann", "--fields=name"}, "name\nAnn Smith\n", 0},
      {{"í"}, "3\t0\tJosé García\t\tMálaga\t0\n", 0},
      {{"É"}, "", 1},  // not é: only a to z are folded
      {{"é g"}, "3\t0\tJosé García\t\tMálaga\t0\n", 0},
      {{"nobody"}, "", 1},
      {{"H S"}, "", 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.words[0]);
    std::vector<std::string> args = {dir, "USER", "search"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    auto run = run_tool_utf8(args);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.status, c.status);
    if (c.status == 1) {
      EXPECT_EQ(run.err, "recfile: no record's name holds that text\n");
    }
  }
  // É has a code page form, so searching for it merely finds nothing and exits 1; € has none, so
  // the text itself is refused with 2.
  auto none = run_tool_utf8({dir, "USER", "search", "€"});
  EXPECT_EQ(none.status, 2) << "no record can hold it";
  EXPECT_NE(none.err.find("U+20AC"), std::string::npos) << none.err;
}

}  // namespace
