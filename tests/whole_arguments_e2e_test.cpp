// zeblin --help (or /?) and --version: answered on standard output with status 0, before any
// host file is read, and without a byte to the console; arguments that merely look alike are
// switches or ignored, as a host's run takes them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/host_tree.h"
#include "tests/support/run_program.h"
#include "tests/support/sample_host.h"
#include "tests/support/user_set.h"

namespace zeblin_test {
namespace {

TEST(WholeArguments, HelpAndVersionLeaveTheConsoleAndTheHostAlone) {
  HostTree tree;
  write_sample_host(tree);
  struct Case {
    std::vector<std::string> args;
    std::string starts;
  };
  const Case cases[] = {
      {{"--help"}, "usage: zeblin"},
      {{"--version"}, "zeblin " ZEBLIN_VERSION "\n"},
      {{"/B", "/G" + tree.dir(), "--help"}, "usage: zeblin"},    // anywhere among the switches
      {{"--version", "--help"}, "zeblin " ZEBLIN_VERSION "\n"},  // the first one counts
      {{"/?"}, "usage: zeblin"},                                 // as DOS programs are asked
      {{"/G" + tree.dir(), "-?"}, "usage: zeblin"},
      {{"/?", "--version"}, "usage: zeblin"},
  };
  for (const Case& c : cases) {
    RunSpec job = zeblin_run_on_real_clock(c.args);
    job.env = {"GTPATH=" + tree.dir()};
    RunResult r = run_on_terminal(job);
    EXPECT_EQ(r.exit_status, 0) << c.args[0];
    EXPECT_EQ(r.out.rfind(c.starts, 0), 0u) << show_bytes(r.out);
    EXPECT_EQ(r.tty, "") << "the console is not touched: " << show_bytes(r.tty);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(tree.exists("ZEBLIN.BBS")) << "nothing read, nothing written";
  }
  RunResult help = run_plain(zeblin_run_on_real_clock({"--help"}));
  EXPECT_EQ(run_plain(zeblin_run_on_real_clock({"/?"})).out, help.out) << "/? prints the same help";
  for (const char* word :
       {"/B", "/Cfile", "/Gdirectory", "/M", "/Q", "/S", "/U", "GTPATH", "ZEBLIN_DRIVE_X", "255",
        "--watch", "--nodes DIR", "--explain", "NO_COLOR", "/?"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  }
}

TEST(WholeArguments, LookalikesAreSwitchesOrIgnored) {
  HostTree tree;
  write_sample_host(tree);
  MAKE_USER_SET_OR_SKIP(tree, "DATA", {sample_caller()});
  RunResult plain = run_plain(zeblin_run({"/B", "/G" + tree.dir()}));
  ASSERT_NE(plain.exit_status, 255);
  for (const char* lookalike :
       {"--HELP", "--helpme", "-help", "--version=1", "-V", "/??", "/?x", "?", "/H"}) {
    RunResult r = run_plain(zeblin_run({"/B", "/G" + tree.dir(), lookalike}));
    EXPECT_EQ(r.exit_status, plain.exit_status) << lookalike;
    EXPECT_EQ(r.out, plain.out) << lookalike;
  }
}

}  // namespace
}  // namespace zeblin_test
