// Hostile hosts end to end: directory texts longer than a DOS path, host files that are
// not regular files, a cache that is a link, standard descriptors closed, output nobody
// reads. Each run must end promptly, write nothing outside its own cache, and keep its
// exit status. No clock changes any of that, so zeblin runs as installed, on the real clock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/host_tree.h"
#include "tests/support/other_user.h"
#include "tests/support/run_program.h"
#include "tests/support/user_set.h"

namespace zeblin_test {
namespace {

// A caller line for JOHN Smith, a log that answered at rate, and (when with_set) his user
// record, all in the tree's folder `relative`. The set is made in a short folder and moved
// into place, so that making it does not depend on the tool's own limits.
void write_host(const HostTree& tree, const std::string& relative, const std::string& rate,
                bool with_set = true) {
  tree.write(relative + "/GTUSER.BBS", "1 JOHN Smith 0 2400 N Y 0 0 0\r\n");
  tree.write(relative + "/GT.LOG", "13:49:58 Modem ANSWER " + rate + "  V42bis\r\n");
  if (!with_set) return;
  std::string why;
  tree.remove("SETMAKER/USER.CTL");
  tree.remove("SETMAKER/USER.IDX");
  ASSERT_TRUE(make_user_set(tree, "SETMAKER", {UserSpec{"John Smith", {}}}, &why)) << why;
  for (const char* name : {"USER.CTL", "USER.IDX"}) {
    ASSERT_EQ(rename(tree.path(std::string("SETMAKER/") + name).c_str(),
                     tree.path(relative + "/" + name).c_str()),
              0);
  }
}

// A relative folder path that brings the tree's path to exactly `length` characters, in
// names of at most 100 characters (a name may not pass 255).
std::string padding_to(const HostTree& tree, size_t length, char fill) {
  size_t used = tree.dir().size() + 1;  // the tree and the slash after it
  EXPECT_GT(length, used + 1);
  std::string relative(length - used, fill);
  for (size_t at = 100; at + 1 < relative.size(); at += 101) relative[at] = '/';
  return relative;
}

// ---- directory texts of any length the system can open

// Each way of naming the host directory, with a text of 139 characters whose first 118
// name another host: that one must never be read nor written.
struct LongHostCase {
  const char* name;
  bool by_switch;  // /G, else GTPATH
  bool by_drive;   // the text starts with C: and ZEBLIN_DRIVE_C maps it onto the tree
};

class LongHostDirectoryTest : public testing::TestWithParam<LongHostCase> {};

TEST_P(LongHostDirectoryTest, IsUsedWholeAndNeverCut) {
  const LongHostCase& c = GetParam();
  HostTree tree;
  std::string decoy = padding_to(tree, 118, 'a');  // tree/decoy is 118 characters
  std::string host = decoy + "/" + std::string(20, 'b');
  write_host(tree, decoy, "9600");
  write_host(tree, host, "2400");

  std::string text = c.by_drive ? "C:\\" + host : tree.path(host);
  RunSpec job = zeblin_run_on_real_clock({"/B"});
  if (c.by_switch) {
    job.args.push_back("/G" + text);
  } else {
    job.env.push_back("GTPATH=" + text);
  }
  if (c.by_drive) job.env.push_back("ZEBLIN_DRIVE_C=" + tree.dir());
  RunResult r = run_plain(job);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 3) << show_bytes(r.out);  // 2400: the caller of the long directory
  EXPECT_NE(r.out.find("JOHN Smith"), std::string::npos);
  EXPECT_EQ(tree.read(host + "/ZEBLIN.BBS"), "2400");
  EXPECT_FALSE(tree.exists(decoy + "/ZEBLIN.BBS"));
}

INSTANTIATE_TEST_SUITE_P(Ways, LongHostDirectoryTest,
                         testing::Values(LongHostCase{"Switch", true, false},
                                         LongHostCase{"Gtpath", false, false},
                                         LongHostCase{"MappedDrive", true, true}),
                         [](const testing::TestParamInfo<LongHostCase>& info) {
                           return std::string(info.param.name);
                         });

// A record directory of 70 to 79 characters made every composed set path too long for the
// library; a longer one from GT.CNF works just as well.
TEST(LongRecordDirectoryTest, FindsTheCallerInARecordDirectoryOfAnyLength) {
  for (size_t length : {75, 79, 200}) {
    HostTree tree;
    std::string records = padding_to(tree, length, 'r');
    write_host(tree, "HOST", "2400", false);
    write_host(tree, records, "300");  // its log is not read: the log is in the host
    tree.write("HOST/GT.CNF", "LR=" + tree.path(records) + "\r\n");
    RunResult r = run_plain(zeblin_run_on_real_clock({"/B", "/G" + tree.path("HOST")}));
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 3) << "record directory of " << length << " characters";
  }
}

// A text longer than any path the system opens names nothing: no caller, no cache.
TEST(LongHostDirectoryTest, ATextTooLongForThePathLimitNamesNothing) {
  HostTree tree;
  std::string text = tree.dir() + "/" + std::string(5000, 'x');
  RunSpec job = zeblin_run_on_real_clock({"/B", "/G" + text});
  job.cwd = tree.dir();
  RunResult r = run_plain(job);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.term_signal, 0);
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_EQ(r.err, "");
}

TEST(RecfileLongDirectoryTest, WorksUpToThePathLimitAndSaysWhenItIsTooLong) {
  HostTree tree;
  std::string relative = padding_to(tree, 300, 'd');
  tree.make_dir(relative);
  std::string dir = tree.path(relative);
  bool ok = false;
  EXPECT_EQ(run_recfile({dir, "USER", "create"}, &ok), "0\n");
  EXPECT_EQ(run_recfile({dir, "USER", "insert", "Ann Example"}, &ok), "0\n");
  std::string found = run_recfile({dir, "USER", "find", "ANN EXAMPLE"}, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(found, "0\t1\n");

  RunSpec job;
  job.binary = RECFILE_BIN;
  job.fake_time.clear();
  job.args = {tree.dir() + "/" + std::string(4100, 'd'), "USER", "find", "ANN"};
  RunResult r = run_plain(job);
  EXPECT_EQ(r.out, "");  // no bare result for a set that cannot be named
  EXPECT_NE(r.err.find("too long"), std::string::npos) << r.err;
  EXPECT_NE(r.exit_status, 0);
}

// ---- host files that are not regular files

enum class Special { fifo, zero };  // a FIFO nobody writes; a link to /dev/zero

void make_special(const HostTree& tree, const std::string& relative, Special kind) {
  std::string path = tree.path(relative);
  unlink(path.c_str());
  if (kind == Special::fifo) {
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
  } else {
    ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0) << path;
  }
}

struct SpecialCase {
  const char* name;
  const char* file;  // in the host folder
  Special kind;
  std::vector<std::string> more;  // more switches
  int status;                     // as if the file could not be opened
};

class SpecialFileTest : public testing::TestWithParam<SpecialCase> {};

// A FIFO blocked the open for good, a device was read for good, a FIFO for USER.CTL cost
// seconds a slot. Each counts as a file that cannot be opened, and the run ends at once.
TEST_P(SpecialFileTest, CountsAsAFileThatCannotBeOpened) {
  const SpecialCase& c = GetParam();
  HostTree tree;
  write_host(tree, "HOST", "2400");
  make_special(tree, std::string("HOST/") + c.file, c.kind);
  RunSpec job = zeblin_run_on_real_clock({"/B", "/G" + tree.path("HOST")});
  job.args.insert(job.args.end(), c.more.begin(), c.more.end());
  job.timeout_ms = 3000;
  RunResult r = run_plain(job);
  ASSERT_FALSE(r.timed_out) << "the run hangs on " << c.file;
  EXPECT_EQ(r.exit_status, c.status);
  EXPECT_EQ(r.err, "");
}

const SpecialCase kSpecialCases[] = {
    {"ConfigFifo", "GT.CNF", Special::fifo, {}, 3},
    {"ConfigZero", "GT.CNF", Special::zero, {}, 3},
    {"CallerLineFifo", "GTUSER.BBS", Special::fifo, {}, 255},
    {"CallerLineZero", "GTUSER.BBS", Special::zero, {}, 255},
    {"CallerNumberFifo", "CALLS.BBS", Special::fifo, {}, 3},
    {"LevelsZero", "GTPASSWD.BBS", Special::zero, {}, 3},
    {"ScheduleFifo", "SCHEDULE.BBS", Special::fifo, {}, 3},
    {"ScheduleZero", "SCHEDULE.BBS", Special::zero, {}, 3},
    {"LogFifo", "GT.LOG", Special::fifo, {}, 0},
    {"LogZero", "GT.LOG", Special::zero, {}, 0},
    {"TripRatiosFifo", "QUAVEL.BBS", Special::fifo, {}, 3},
    {"CacheFifoRead", "ZEBLIN.BBS", Special::fifo, {"/U"}, 0},
    {"CacheZeroRead", "ZEBLIN.BBS", Special::zero, {"/U"}, 0},
    {"CacheFifoWritten", "ZEBLIN.BBS", Special::fifo, {}, 3},
    {"DataFileFifo", "USER.CTL", Special::fifo, {}, 255},
    {"DataFileZero", "USER.CTL", Special::zero, {}, 255},
    {"IndexFifo", "USER.IDX", Special::fifo, {}, 255},
    {"IndexZero", "USER.IDX", Special::zero, {}, 255},
};

INSTANTIATE_TEST_SUITE_P(Files, SpecialFileTest, testing::ValuesIn(kSpecialCases),
                         [](const testing::TestParamInfo<SpecialCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(SpecialFileTest, RecfileCannotOpenASetOfSpecialFiles) {
  for (Special kind : {Special::fifo, Special::zero}) {
    HostTree tree;
    write_host(tree, "HOST", "2400");
    make_special(tree, "HOST/USER.CTL", kind);
    RunSpec job;
    job.binary = RECFILE_BIN;
    job.fake_time.clear();
    job.timeout_ms = 3000;
    job.args = {tree.path("HOST"), "USER", "find", "JOHN SMITH"};
    RunResult r = run_plain(job);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, "-1\n");
    job.args = {tree.path("HOST"), "USER", "list"};
    r = run_plain(job);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 1);
  }
}

// ---- the cache in a host directory the run may not write

// The runs that write the cache go as another user (nobody) in a host directory of root's,
// so that no temporary file can be made beside the cache: root would be let in anyway.
int writer_uid() {
  return geteuid() == 0 ? kNobody : -1;
}

// The tree readable by all, and HOST (already written) read-only to the writer.
void make_host_read_only(const HostTree& tree) {
  ASSERT_EQ(chmod(tree.dir().c_str(), 0755), 0);
  ASSERT_EQ(chmod(tree.path("HOST").c_str(), 0555), 0);
}

TEST(ReadOnlyHostTest, TheCacheIsNeverWrittenThroughALink) {
  HostTree tree(TreeReach::other_users);
  write_host(tree, "HOST", "2400", false);
  tree.write("OTHER/SHADOW", "root:secret\n");
  ASSERT_EQ(chmod(tree.path("OTHER/SHADOW").c_str(), 0666), 0);  // the writer could write it
  ASSERT_EQ(symlink(tree.path("OTHER/SHADOW").c_str(), tree.path("HOST/ZEBLIN.BBS").c_str()), 0);
  make_host_read_only(tree);
  RunSpec job = zeblin_run_on_real_clock({"/Q", "/G" + tree.path("HOST")});
  job.uid = writer_uid();
  RunResult r = run_plain(job);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 0);  // the run goes on without its cache
  EXPECT_EQ(tree.read("OTHER/SHADOW"), "root:secret\n");
  struct stat st;
  ASSERT_EQ(lstat(tree.path("HOST/ZEBLIN.BBS").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  chmod(tree.path("HOST").c_str(), 0755);  // so that the tree can be removed
}

// A cache the writer owns is rewritten in place, and a /U run meanwhile reads either the
// old rate or the new one, never an empty or partly written cache. (The rewrite used to
// truncate first: a reader saw it empty in about one try of eight.)
TEST(ReadOnlyHostTest, AReaderNeverSeesTheCacheRewrittenInPlaceHalfWay) {
  HostTree tree(TreeReach::other_users);
  write_host(tree, "HOST", "2400");
  tree.write("HOST/GT.CNF", "LO=L:\\\r\n");  // the log's drive differs from run to run
  tree.write("LOGA/GT.LOG", "13:49:58 Modem ANSWER 2400  V42bis\r\n");
  tree.write("LOGB/GT.LOG", "13:49:58 Modem ANSWER 14400  V42bis\r\n");
  tree.write("HOST/ZEBLIN.BBS", "2400");
  if (geteuid() == 0) {
    ASSERT_EQ(chown(tree.path("HOST/ZEBLIN.BBS").c_str(), kNobody, kNobody), 0);
  }
  make_host_read_only(tree);

  constexpr int kRounds = 40;
  std::thread writer([&tree] {
    for (int round = 0; round < kRounds; ++round) {
      RunSpec job = zeblin_run_on_real_clock({"/Q", "/G" + tree.path("HOST")});
      job.fake_time.clear();  // the harness sets TZ for a faked clock: not from two threads
      job.uid = writer_uid();
      job.env.push_back("ZEBLIN_DRIVE_L=" + tree.path(round % 2 == 0 ? "LOGB" : "LOGA"));
      RunResult r = run_plain(job);
      EXPECT_EQ(r.exit_status, 0);
    }
  });
  int empty = 0;
  for (int round = 0; round < kRounds; ++round) {
    RunSpec job = zeblin_run_on_real_clock({"/B", "/U", "/G" + tree.path("HOST")});
    job.fake_time.clear();
    RunResult r = run_plain(job);
    EXPECT_TRUE(r.exit_status == 3 || r.exit_status == 5) << "status " << r.exit_status;
    if (r.exit_status == 0) ++empty;
    if (r.exit_status == 5) {
      EXPECT_NE(r.out.find("14400"), std::string::npos);
    }
  }
  writer.join();
  EXPECT_EQ(empty, 0) << "reads of an empty cache in " << kRounds;
  std::string last = tree.read("HOST/ZEBLIN.BBS");
  EXPECT_TRUE(last == "2400" || last == "14400") << last;
  chmod(tree.path("HOST").c_str(), 0755);
}

// ---- standard descriptors closed, output nobody reads

// With standard output or error closed, the first file the tool opened took descriptor 1
// or 2, and the tool's own output went into the set.
TEST(ClosedDescriptorsTest, RecfileOutputNeverLandsInTheSet) {
  struct Case {
    std::vector<int> closed;
    std::vector<std::string> command;
  } const cases[] = {
      {{1}, {"find", "John Smith"}},
      {{2}, {"insert", "Ann", "colour=red"}},  // a complaint on standard error
      {{0, 1, 2}, {"find", "John Smith"}},
      {{1, 2}, {"insert", "Ann", "colour=red"}},
  };
  for (const Case& c : cases) {
    HostTree tree;
    write_host(tree, "HOST", "2400");
    std::string data = tree.read("HOST/USER.CTL");
    std::string index = tree.read("HOST/USER.IDX");
    RunSpec job;
    job.binary = RECFILE_BIN;
    job.fake_time.clear();
    job.args = {tree.path("HOST"), "USER"};
    job.args.insert(job.args.end(), c.command.begin(), c.command.end());
    job.closed = c.closed;
    RunResult r = run_plain(job);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(tree.read("HOST/USER.CTL"), data) << c.command[0];
    EXPECT_EQ(tree.read("HOST/USER.IDX"), index) << c.command[0];
    bool ok = false;
    EXPECT_EQ(run_recfile({tree.path("HOST"), "USER", "find", "John Smith"}, &ok), "0\t1\n");
  }
}

TEST(ClosedDescriptorsTest, ZeblinRunsAsWithThemOpen) {
  for (const std::vector<int>& closed :
       {std::vector<int>{1}, std::vector<int>{2}, std::vector<int>{0, 1, 2}}) {
    HostTree tree;
    write_host(tree, "HOST", "2400");
    std::string data = tree.read("HOST/USER.CTL");
    std::string index = tree.read("HOST/USER.IDX");
    RunSpec job = zeblin_run_on_real_clock({"/B", "/G" + tree.path("HOST")});
    job.closed = closed;
    RunResult r = run_plain(job);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 3);
    EXPECT_EQ(tree.read("HOST/ZEBLIN.BBS"), "2400");
    EXPECT_EQ(tree.read("HOST/USER.CTL"), data);
    EXPECT_EQ(tree.read("HOST/USER.IDX"), index);
    EXPECT_EQ(tree.read("HOST/GTUSER.BBS"), "1 JOHN Smith 0 2400 N Y 0 0 0\r\n");
  }
}

// zeblin /B | true ended by SIGPIPE (status 141), and a batch file lost the rate's status.
TEST(ClosedOutputTest, AnOutputNobodyReadsKeepsTheExitStatus) {
  HostTree tree;
  write_host(tree, "HOST", "2400");
  RunSpec job = zeblin_run_on_real_clock({"/B", "/G" + tree.path("HOST")});
  job.unread_stdout = true;
  RunResult r = run_plain(job);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.term_signal, 0);
  EXPECT_EQ(r.exit_status, 3);
  EXPECT_EQ(tree.read("HOST/ZEBLIN.BBS"), "2400");
}

}  // namespace
}  // namespace zeblin_test
