// The per-call script of the README's wiring section (examples/after-logon, as shipped): the
// README shows it as the file holds it, and run for a node it sends the caller the screen,
// leaves the speed for the host's batch file and, when the run ends with 255, the report of
// --explain for the sysop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/host_tree.h"
#include "tests/support/run_program.h"
#include "tests/support/sample_host.h"
#include "tests/support/user_set.h"

namespace zeblin_test {
namespace {

std::string source_file(const std::string& relative) {
  std::string text;
  FILE* file = fopen((std::string(ZEBLIN_SOURCE_DIR) + "/" + relative).c_str(), "rb");
  if (file == nullptr) return text;
  char chunk[4096];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, n);
  fclose(file);
  return text;
}

// The README's indented block that begins with the line given, its indent removed.
std::string readme_block(const std::string& first_line) {
  std::string readme = source_file("README.md");
  size_t at = readme.find("\n    " + first_line + "\n");
  if (at == std::string::npos) return "";
  std::string block;
  for (size_t line = at + 1; line < readme.size();) {
    size_t end = readme.find('\n', line);
    if (end == std::string::npos) end = readme.size();
    std::string text = readme.substr(line, end - line);
    if (text.empty()) {
      // A blank line inside the block, unless the block ends here.
      if (readme.compare(end + 1, 4, "    ") != 0) break;
    } else if (text.compare(0, 4, "    ") != 0) {
      break;
    }
    block += (text.empty() ? text : text.substr(4)) + "\n";
    line = end + 1;
  }
  return block;
}

TEST(Wiring, TheReadmeShowsTheScriptAsItIsShipped) {
  std::string shipped = source_file("examples/after-logon");
  ASSERT_FALSE(shipped.empty());
  EXPECT_EQ(readme_block("#!/bin/sh"), shipped);
}

class AfterLogon : public ::testing::Test {
 protected:
  void SetUp() override {
    write_sample_host(tree_);
    MAKE_USER_SET_OR_SKIP(tree_, "DATA", {sample_caller()});
    // Node 1's host directory is C:\GT\NODE1; its log and user set are the tree's.
    for (const char* name :
         {"GT.CNF", "GTUSER.BBS", "GTPASSWD.BBS", "SCHEDULE.BBS", "QUAVEL.BBS"}) {
      tree_.write(std::string("GT/NODE1/") + name, tree_.read(name));
    }
  }
  // The script finds zeblin on PATH: as installed on the real clock; on the sample's faked
  // clock the dynamically linked build, under the same name, since libfaketime reaches only
  // a program that the loader starts.
  RunResult after_logon(bool faked_clock) {
    RunSpec job;
    job.binary = "/bin/sh";
    job.args = {std::string(ZEBLIN_SOURCE_DIR) + "/examples/after-logon", "1"};
    std::string bin = ZEBLIN_BIN;
    std::string dir = bin.substr(0, bin.rfind('/'));
    if (faked_clock) {
      job.fake_time = kSampleNow;
      tree_.make_dir("bin");
      dir = tree_.path("bin");
      EXPECT_EQ(symlink(ZEBLIN_DYNAMIC_BIN, (dir + "/zeblin").c_str()), 0);
    } else {
      job.fake_time.clear();
    }
    job.env = {"ZEBLIN_DRIVE_C=" + tree_.dir(), "PATH=" + dir + ":/usr/bin:/bin"};
    return run_plain(job);
  }
  HostTree tree_;
};

TEST_F(AfterLogon, TheCallerSeesTheScreenAndTheHostGetsTheSpeed) {
  RunResult r = after_logon(true);
  expect_clean(r);
  EXPECT_EQ(r.exit_status, 0);
  RunSpec direct = zeblin_run({"/B", "/G" + tree_.path("GT/NODE1")});
  direct.fake_time = kSampleNow;
  RunResult screen = run_plain(direct);
  EXPECT_EQ(screen.exit_status, 3);
  EXPECT_EQ(show_bytes(r.out), show_bytes(screen.out)) << "the caller's screen is the run's";
  EXPECT_EQ(tree_.read("GT/NODE1/SPEED.BBS"), "fast\r\n");
  EXPECT_FALSE(tree_.exists("GT/NODE1/ZEBLIN.WHY"));
}

TEST_F(AfterLogon, NoUsableRecordLeavesTheReasonForTheSysop) {
  tree_.remove("DATA/USER.IDX");
  RunResult r = after_logon(false);
  expect_clean(r);
  EXPECT_EQ(tree_.read("GT/NODE1/SPEED.BBS"), "none\r\n");
  std::string why = tree_.read("GT/NODE1/ZEBLIN.WHY");
  EXPECT_EQ(why.rfind("zeblin --explain: ", 0), 0u) << why;
  EXPECT_NE(why.find("recfile " + tree_.path("DATA") + " USER reindex"), std::string::npos) << why;
  EXPECT_NE(why.find("exit status 255"), std::string::npos);
}

}  // namespace
}  // namespace zeblin_test
