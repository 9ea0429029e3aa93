// zeblin run end to end: switches, host directory, GT.CNF colour words, /M, /Q, exit
// statuses, and that nothing ever reaches standard error or crashes the run.
// No run here reads the clock (none has a usable user record, or it is quiet), so each one
// runs zeblin as installed, on the real clock.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/host_tree.h"
#include "tests/support/run_program.h"
#include "tests/support/vterm_screen.h"

namespace zeblin_test {
namespace {

// The title line in the default colours (OF 7, HF 15), and FG 7 set before exit 255.
const std::string kTitle = "\x1b[0;37mZEBLIN: v\x1b[1;37m1.10\x1b[0;37m,  released ";
const std::string kFgDefault = "\x1b[0;37m";

RunResult run_b(const HostTree& tree, std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"/B", "/G" + tree.dir()};
  args.insert(args.end(), more.begin(), more.end());
  return run_plain(zeblin_run_on_real_clock(args));
}

TEST(RunOrderTest, UnknownCallerGetsTheTitleAndTheFgColourOnly) {
  HostTree tree;  // no GT.CNF, no GTUSER.BBS, no USER set
  RunResult r = run_b(tree);
  expect_clean(r);
  EXPECT_EQ(r.out, kTitle + kFgDefault) << show_bytes(r.out);
  EXPECT_EQ(r.exit_status, 255);
}

// Each GT.CNF gives the title's colours OF, HF, OF, then FG before the exit with 255.
struct CnfCase {
  const char* name;
  std::string cnf;
  std::string out;
};

void PrintTo(const CnfCase& c, std::ostream* os) {
  *os << c.name;
}

class GtCnfColourTest : public ::testing::TestWithParam<CnfCase> {};

TEST_P(GtCnfColourTest, TitleColours) {
  HostTree tree;
  tree.write("GT.CNF", GetParam().cnf);
  RunResult r = run_b(tree);
  expect_clean(r);
  EXPECT_EQ(show_bytes(r.out), show_bytes(GetParam().out));
  EXPECT_EQ(r.exit_status, 255);
}

// How GT.CNF's words are read is settings_test's table, and how a colour number becomes an
// ANSI sequence output_test's; these rows prove the wiring from the file to the title's
// colours, and keep the one case neither table has.
const CnfCase kCnfCases[] = {
    {"Empty", "", kTitle + kFgDefault},
    {"AllThree", "OF=14 HF=9 FG=2",
     "\x1b[1;33mZEBLIN: v\x1b[1;34m1.10\x1b[1;33m,  released \x1b[0;32m"},
    {"OneCharacterWordHasNoKey", "O F G XOF=1", kTitle + kFgDefault},
};

INSTANTIATE_TEST_SUITE_P(Words, GtCnfColourTest, ::testing::ValuesIn(kCnfCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Switches: how each argument list shows on standard output, with OF 1 and HF 2 in GT.CNF.
struct SwitchCase {
  const char* name;
  std::vector<std::string> args;  // "/G<tree>" is added last
  std::string out;
};

const std::string kColourTitle =
    "\x1b[0;34mZEBLIN: v\x1b[0;32m1.10\x1b[0;34m,  released \x1b[0;37m";
const std::string kMonoTitle = "ZEBLIN: v1.10,  released ";

void PrintTo(const SwitchCase& c, std::ostream* os) {
  *os << c.name;
}

class SwitchTest : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchTest, OutputMode) {
  HostTree tree;
  tree.write("GT.CNF", "OF=1 HF=2\r\n");
  std::vector<std::string> args = GetParam().args;
  args.push_back("/G" + tree.dir());
  RunResult r = run_plain(zeblin_run_on_real_clock(args));
  expect_clean(r);
  EXPECT_EQ(show_bytes(r.out), show_bytes(GetParam().out));
  EXPECT_EQ(r.exit_status, 255);
}

// How a switch is told from other arguments is settings_test's table (find_switch and
// read_switches); these rows prove the wiring: /B to standard output, /M to no colour, and
// no /B to the console.
const SwitchCase kSwitchCases[] = {
    {"SlashUpper", {"/B"}, kColourTitle},
    {"Monochrome", {"/B", "/M"}, kMonoTitle},
    {"NoSlashIsNoSwitch", {"B"}, ""},
};

INSTANTIATE_TEST_SUITE_P(Arguments, SwitchTest, ::testing::ValuesIn(kSwitchCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RunOrderTest, MonochromeOnConsoleSetsNoColourEither) {
  HostTree tree;
  tree.write("GT.CNF", "OF=1 HF=2\r\n");
  RunResult r = run_on_terminal(zeblin_run_on_real_clock({"/M", "/G" + tree.dir()}));
  expect_clean(r);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.tty.find("\x1b[3"), std::string::npos) << show_bytes(r.tty);
  EXPECT_EQ(r.tty.find("\x1b[9"), std::string::npos) << show_bytes(r.tty);
  VtermScreen screen;
  screen.feed(r.tty);
  EXPECT_EQ(screen.row_text(1), "ZEBLIN: v1.10,  released");
  for (int col = 1; col <= 24; ++col) EXPECT_EQ(screen.fg_index(col, 1), -1) << col;
  EXPECT_EQ(r.exit_status, 255);
}

// The host directory: /G wins over GTPATH, GTPATH serves without /G, drive letters map
// through ZEBLIN_DRIVE_X, and names on disk are matched without regard to case.
TEST(HostDirectoryTest, GWinsOverGtpath) {
  HostTree a, b;
  a.write("GT.CNF", "OF=1");
  b.write("GT.CNF", "OF=2");
  RunSpec job = zeblin_run_on_real_clock({"/B", "/G" + b.dir()});
  job.env = {"GTPATH=" + a.dir()};
  RunResult r = run_plain(job);
  expect_clean(r);
  EXPECT_EQ(r.out.substr(0, 7), "\x1b[0;32m") << show_bytes(r.out);

  job = zeblin_run_on_real_clock({"/B"});
  job.env = {"GTPATH=" + a.dir()};
  r = run_plain(job);
  expect_clean(r);
  EXPECT_EQ(r.out.substr(0, 7), "\x1b[0;34m") << show_bytes(r.out);
}

TEST(HostDirectoryTest, DriveLetterAndCaseBlindNames) {
  HostTree tree;
  tree.write("Gt/gt.cnf", "OF=6");
  const std::string want = "\x1b[0;33mZEBLIN: v";
  for (std::string g : {"/GC:\\GT", "/GC:\\GT\\", "/Gc:\\gt"}) {
    RunSpec job = zeblin_run_on_real_clock({"/B", g});
    job.env = {"ZEBLIN_DRIVE_C=" + tree.dir()};
    RunResult r = run_plain(job);
    expect_clean(r);
    EXPECT_EQ(r.out.substr(0, want.size()), want) << g << ": " << show_bytes(r.out);
  }
}

// /Q: nothing at all on standard output or the console, exit 0, and the rate step still
// runs and rewrites ZEBLIN.BBS (unless /U).
TEST(QuietTest, WritesNothingAnywhereAndExitsZero) {
  HostTree tree;
  tree.write("GT.CNF", "OF=1 LO=" + tree.dir() + "/LOGS");
  tree.write("GTUSER.BBS", "1 JOHN Smith 0 2400 N\r\n");
  tree.write("LOGS/GT.LOG", "13:49:58 Modem ANSWER 2400/ARQ  V42bis\r\n");
  RunResult plain = run_plain(zeblin_run_on_real_clock({"/B", "/Q", "/G" + tree.dir()}));
  expect_clean(plain);
  EXPECT_EQ(plain.out, "");
  EXPECT_EQ(plain.exit_status, 0);
  EXPECT_EQ(tree.read("ZEBLIN.BBS"), "2400");

  tree.remove("ZEBLIN.BBS");
  RunResult console = run_on_terminal(zeblin_run_on_real_clock({"-q", "/G" + tree.dir()}));
  expect_clean(console);
  EXPECT_EQ(console.tty, "") << show_bytes(console.tty);
  EXPECT_EQ(console.out, "");
  EXPECT_EQ(console.exit_status, 0);
  EXPECT_EQ(tree.read("ZEBLIN.BBS"), "2400");

  RunResult ansi_on_console =
      run_on_terminal(zeblin_run_on_real_clock({"/Q", "/B", "/G" + tree.dir()}));
  expect_clean(ansi_on_console);
  EXPECT_EQ(ansi_on_console.tty, "") << show_bytes(ansi_on_console.tty);
  EXPECT_EQ(ansi_on_console.out, "");
}

TEST(QuietTest, LocalCallerCachesZero) {
  HostTree tree;
  tree.write("GTUSER.BBS", "1 JOHN Smith 0 local N\r\n");
  tree.write("GT.LOG", "13:49:58 Modem ANSWER 9600  V42bis\r\n");
  RunResult r = run_plain(zeblin_run_on_real_clock({"/Q", "/G" + tree.dir()}));
  expect_clean(r);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(tree.read("ZEBLIN.BBS"), "0");
}

TEST(QuietTest, WithUTheCacheIsLeftAlone) {
  HostTree tree;
  tree.write("GTUSER.BBS", "1 JOHN Smith 0 2400 N\r\n");
  tree.write("GT.LOG", "13:49:58 Modem ANSWER 9600  V42bis\r\n");
  tree.write("ZEBLIN.BBS", "1200");
  RunResult r = run_plain(zeblin_run_on_real_clock({"/Q", "/U", "/B", "/G" + tree.dir()}));
  expect_clean(r);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(tree.read("ZEBLIN.BBS"), "1200");
}

TEST(QuietTest, OneWordNameKeepsTheFifthWordAsDteRate) {
  // SMITH counts as the rest of a one-word name's line, but quiet mode never shifts: the
  // DTE rate is still the fifth word, here LOCAL, so the cache gets 0 and not the log's 9600.
  HostTree tree;
  tree.write("GTUSER.BBS", "1 JOHN SMITH 9600 LOCAL N\r\n");
  tree.write("GT.LOG", "13:49:58 Modem ANSWER 9600  V42bis\r\n");
  RunResult r = run_plain(zeblin_run_on_real_clock({"/Q", "/G" + tree.dir()}));
  expect_clean(r);
  EXPECT_EQ(tree.read("ZEBLIN.BBS"), "0");

  tree.write("GTUSER.BBS", "1 JOHN SMITH LOCAL 9600 N\r\n");
  r = run_plain(zeblin_run_on_real_clock({"/Q", "/G" + tree.dir()}));
  expect_clean(r);
  EXPECT_EQ(tree.read("ZEBLIN.BBS"), "9600");
}

// The log scan, seen through the cache file that a quiet run writes.
struct LogCase {
  const char* name;
  std::string log;
  std::vector<std::string> more_args;
  std::string cached;
};

void PrintTo(const LogCase& c, std::ostream* os) {
  *os << c.name;
}

std::string filler(size_t bytes) {
  std::string s;
  while (s.size() < bytes) s += "13:55:00 nothing to see here, just a long enough line\r\n";
  return s;
}

class LogScanTest : public ::testing::TestWithParam<LogCase> {};

TEST_P(LogScanTest, CachedRate) {
  HostTree tree;
  tree.write("GTUSER.BBS", "1 JOHN Smith 0 2400 N\r\n");
  tree.write("GT.LOG", GetParam().log);
  std::vector<std::string> args = {"/Q", "/G" + tree.dir()};
  args.insert(args.end(), GetParam().more_args.begin(), GetParam().more_args.end());
  RunResult r = run_plain(zeblin_run_on_real_clock(args));
  expect_clean(r);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(tree.read("ZEBLIN.BBS"), GetParam().cached);
}

// The scan itself (the word after ANSWER, the double blank, pieces of long lines, the
// window's bounds) is connect_rate_test's table; these rows prove the wiring: the log's
// directory, the cache a quiet run writes, an empty log, and /S choosing the window.
const LogCase kLogCases[] = {
    {"LastAnswerWins",
     "xxxxxxxxxxxx ANSWER 1200\r\nxxxxxxxxxxxx ANSWER 2400\r\nbye\r\n",
     {},
     "2400"},
    {"EmptyLog", "", {}, "0"},
    {"WindowSeesLine1000BytesBack", "xxxxxxxxxxxx ANSWER 1200\r\n" + filler(1000), {}, "1200"},
    {"ShortWindowDoesNot", "xxxxxxxxxxxx ANSWER 1200\r\n" + filler(1000), {"/S"}, "0"},
};

INSTANTIATE_TEST_SUITE_P(Logs, LogScanTest, ::testing::ValuesIn(kLogCases),
                         [](const auto& info) { return std::string(info.param.name); });

// No host file, however strange, crashes a run or makes it write to standard error.
struct HostileCase {
  const char* name;
  const char* file;
  std::string bytes;
};

std::string every_byte(int times) {
  std::string s;
  for (int t = 0; t < times; ++t) {
    for (int c = 0; c < 256; ++c) s += static_cast<char>(c);
  }
  return s;
}

void PrintTo(const HostileCase& c, std::ostream* os) {
  *os << c.name;
}

class HostileFileTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileFileTest, NeverCrashes) {
  HostTree tree;
  tree.write(GetParam().file, GetParam().bytes);
  for (const char* quiet : {"/Q", "/B"}) {
    RunResult r = run_plain(zeblin_run_on_real_clock({"/B", quiet, "/G" + tree.dir()}));
    expect_clean(r);
    EXPECT_EQ(r.exit_status, quiet[1] == 'Q' ? 0 : 255) << quiet;
  }
}

const HostileCase kHostileCases[] = {
    {"CnfEmpty", "GT.CNF", ""},
    {"CnfBlanksOnly", "GT.CNF", " \t\r\n\r\n \x0b\x0c"},
    {"CnfLongWord", "GT.CNF", std::string(10000, 'x')},
    {"CnfLongValue", "GT.CNF", "OF=" + std::string(10000, '7')},
    {"CnfLongNumber", "GT.CNF", "OF=" + std::string(300, '9') + " HF=-" + std::string(300, '9')},
    {"CnfWordsAroundTheLimit", "GT.CNF",
     "OF=" + std::string(116, '1') + " HF=" + std::string(117, '2') +
         " FG=" + std::string(118, '3')},
    {"CnfLongDirectories", "GT.CNF",
     "LO=" + std::string(5000, 'd') + " LR=C:\\" + std::string(5000, 'r')},
    {"CnfBinary", "GT.CNF", every_byte(8)},
    {"CnfNulBytes", "GT.CNF", std::string("OF=\0 HF=1\0\0 LR=\0x", 18)},
    {"CallerLineBinary", "GTUSER.BBS", every_byte(8)},
    {"CallerLineLong", "GTUSER.BBS", std::string(10000, 'A')},
    {"CallerLineLongWords", "GTUSER.BBS",
     std::string(200, 'a') + " " + std::string(300, 'B') + " " + std::string(400, 'c')},
    {"CallerLineManyWords", "GTUSER.BBS",
     [] {
       std::string s;
       for (int i = 0; i < 3000; ++i) s += "w ";
       return s;
     }()},
    {"CallerLineNoLineEnd", "GTUSER.BBS", "1 JOHN"},
    {"CallerNumberHuge", "CALLS.BBS", "99999999999999999999999"},
    {"CallerNumberBinary", "CALLS.BBS", every_byte(2)},
    {"LogBinary", "GT.LOG", every_byte(16)},
    {"LogAnswerLongWord", "GT.LOG", "xxxxxxxxxxxx ANSWER " + std::string(500, '9') + "\r\n"},
};

INSTANTIATE_TEST_SUITE_P(Files, HostileFileTest, ::testing::ValuesIn(kHostileCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zeblin_test
