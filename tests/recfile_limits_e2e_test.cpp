// recfile under a file size limit (ulimit -f), for real: the insertion that would pass the
// limit fails at once with its reason on standard error, the batch goes on and exits 1, the
// process is not ended by the limit's signal, and no record, whole or torn, stays behind.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/support/record_fixture.h"
#include "tests/support/run_program.h"

namespace {

using record_test::run_tool;
using record_test::SetFolder;

// recfile with these arguments under a limit of blocks 512-byte blocks, reading input.
zeblin_test::RunResult run_limited(int blocks, const std::string& arguments,
                                   const std::string& input_path) {
  zeblin_test::RunSpec spec;
  spec.binary = "/bin/sh";
  spec.fake_time = "";
  spec.args = {"-c",
               "ulimit -f " + std::to_string(blocks) + " && exec \"$0\" " + arguments + " < '" +
                   input_path + "'",
               RECFILE_BIN};
  return zeblin_test::run_plain(spec);
}

TEST(RecfileLimits, AnInsertionPastTheFileSizeLimitFailsAndTheBatchGoesOn) {
  const struct {
    const char* name;
    int records;  // in the set before, record 0 included
    int blocks;   // the limit
  } kCases[] = {
      // 32 records are 5,632 bytes, 11 blocks: the next one starts at the limit.
      {"at the limit", 32, 11},
      // 2 records are 352 bytes; the limit of one block lets 160 bytes of the next go.
      {"across the limit: a torn record", 2, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SetFolder set;
    const std::string dir = set.tree.dir();
    std::string fill = "create\n";
    for (int n = 1; n < c.records; ++n) fill += "insert\tCALLER " + std::to_string(n) + "\n";
    ASSERT_EQ(run_tool({dir, "USER", "--batch"}, fill).status, 0);
    const std::string data = set.ctl();
    const std::string index = set.idx();
    ASSERT_EQ(data.size(), 176u * c.records);
    set.tree.write("input", "open\ninsert\tONE TOO MANY\nfind\tCALLER 1\nclose\n");
    const auto started = std::chrono::steady_clock::now();
    zeblin_test::RunResult run =
        run_limited(c.blocks, "'" + dir + "' USER --batch", set.tree.path("input"));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(run.term_signal, 0) << "not ended by SIGXFSZ";
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "0\n-1\n0\t1\n0\n");
    EXPECT_NE(run.err.find("recfile: line 2: the file size limit is reached\n"), std::string::npos)
        << run.err;
    EXPECT_LT(took, std::chrono::seconds(5)) << "no retries";
    EXPECT_TRUE(set.ctl() == data) << "no record, whole or torn, behind";
    EXPECT_TRUE(set.idx() == index);
    EXPECT_EQ(run_tool({dir, "USER", "check"}).out, "check: ok\n");
  }
}

// The command-line form says the same and exits 1.
TEST(RecfileLimits, TheCommandLineFormSaysWhy) {
  SetFolder set;
  const std::string dir = set.tree.dir();
  ASSERT_EQ(run_tool({dir, "USER", "create"}).status, 0);
  ASSERT_EQ(run_tool({dir, "USER", "insert", "FIRST"}).status, 0);
  set.tree.write("input", "");
  zeblin_test::RunResult run =
      run_limited(0, "'" + dir + "' USER insert SECOND", set.tree.path("input"));
  EXPECT_EQ(run.term_signal, 0);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, "-1\n");
  EXPECT_EQ(run.err, "recfile: the file size limit is reached\n");
  EXPECT_EQ(set.ctl().size(), 352u);
}

}  // namespace
