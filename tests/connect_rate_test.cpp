// The connect rate: one GT.LOG line read for its rate, the tail window of the log, the
// ZEBLIN.BBS cache, "LOCAL", and the exit status that the rate number selects.
#include "status/connect_rate.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <string>

#include "platform/file_lock.h"
#include "platform/sys_seam.h"
#include "tests/support/host_tree.h"

namespace {

using zeblin_test::HostTree;

// ---- one log line ----

struct LogLineCase {
  const char* name;
  const char* line;
  bool found;
  const char* rate;  // "OLD" when the line leaves the rate alone
};

// Every line begins with the 12 characters of date and time that the host writes.
const LogLineCase kLogLineCases[] = {
    {"worked_example", "12-09 14:05 ANSWER 2400/ARQ  V42BIS\n", true, "2400/ARQ"},
    {"double_blank_right_after_answer", "12-09 14:05 ANSWER  2400 baud\n", true, "2400"},
    {"one_char_then_double_blank", "12-09 14:05 ANSWER:  2400\n", true, ""},
    {"word_ends_at_the_cut", "12-09 14:05 ANSWER x  2400\n", true, "x"},
    {"double_blank_before_offset_12_not_cut", "12-09  4:05 ANSWER 1200 CONNECT\n", true, "1200"},
    {"double_blank_from_offset_11_not_cut", "12-09 14:05  ANSWER 2400 x\n", true, "2400"},
    {"double_blank_from_offset_12_cuts", "12-09 14:05   ANSWER 2400\n", false, "OLD"},
    {"answer_behind_the_cut", "12-09 14:05 Caller  ANSWER 2400\n", false, "OLD"},
    {"line_end_stays_with_the_word", "12-09 14:05 ANSWER 9600\n", true, "9600\n"},
    {"long_word_keeps_11", "12-09 14:05 ANSWER 14400/V42BIS/LAPM more\n", true, "14400/V42BI"},
    {"no_answer", "12-09 14:05 CONNECT 2400\n", false, "OLD"},
    {"answer_is_upper_case_only", "12-09 14:05 answer 2400\n", false, "OLD"},
    {"nothing_after_answer", "12-09 14:05 ANSWER", true, ""},
    {"only_a_line_end_after_answer", "12-09 14:05 ANSWER\n", true, ""},
    {"any_character_is_skipped", "12-09 14:05 ANSWER\t2400 x\n", true, "2400"},
    {"blanks_before_the_word_skipped", "ANSWER:  300", true, "300"},
    {"first_answer_counts", "12-09 14:05 ANSWERX ANSWER 2400\n", true, "ANSWER"},
    {"short_line", "ANSWER 300 A\n", true, "300"},
};

class RateFromLogLineTest : public testing::TestWithParam<LogLineCase> {};

TEST_P(RateFromLogLineTest, WordAfterAnswer) {
  const LogLineCase& c = GetParam();
  char line[128];
  std::strcpy(line, c.line);
  char rate[kRateRoom] = "OLD";
  EXPECT_EQ(rate_from_log_line(line, rate), c.found) << c.line;
  EXPECT_STREQ(rate, c.rate) << c.line;
}

INSTANTIATE_TEST_SUITE_P(Table, RateFromLogLineTest, testing::ValuesIn(kLogLineCases),
                         [](const testing::TestParamInfo<LogLineCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- the log, the cache and "LOCAL" ----

class ConnectRateTest : public testing::Test {
 protected:
  ConnectRateTest() {
    std::string host = dos_dir(tree_);
    std::strcpy(settings_.host_directory, host.c_str());
    std::strcpy(settings_.log_directory, host.c_str());
  }

  ConnectRate find(const char* dte_rate) {
    std::strcpy(dte_, dte_rate);
    return find_connect_rate(dte_, settings_);
  }

  std::set<std::string> entries() const {
    std::set<std::string> names;
    if (DIR* dir = opendir(tree_.dir().c_str())) {
      while (struct dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
          names.insert(e->d_name);
        }
      }
      closedir(dir);
    }
    return names;
  }

  HostTree tree_;
  RunSettings settings_;
  char dte_[120] = "";  // the room of a caller-line token
};

TEST_F(ConnectRateTest, LastAnswerLineWinsAndIsCached) {
  tree_.write("GT.LOG",
              "12-09 14:00 ANSWER 1200\n12-09 14:01 Logoff\n"
              "12-09 14:05 ANSWER 2400/ARQ  V42BIS\n12-09 14:06 Logged on\n");
  ConnectRate rate = find("2400");
  EXPECT_STREQ(rate.text, "2400/ARQ");
  EXPECT_EQ(rate.number, 2400);
  EXPECT_EQ(tree_.read("ZEBLIN.BBS"), "2400");
  EXPECT_EQ(entries(), (std::set<std::string>{"GT.LOG", "ZEBLIN.BBS"}));
}

TEST_F(ConnectRateTest, LogIsReadFromTheLogDirectory) {
  tree_.write("GT.LOG", "12-09 14:05 ANSWER 300 x\n");
  tree_.write("LOGS/GT.LOG", "12-09 14:05 ANSWER 9600 x\n");
  std::strcpy(settings_.log_directory, (dos_dir(tree_) + "LOGS\\").c_str());
  EXPECT_STREQ(find("9600").text, "9600");
  EXPECT_EQ(tree_.read("ZEBLIN.BBS"), "9600");
  EXPECT_FALSE(tree_.exists("LOGS/ZEBLIN.BBS"));
}

TEST_F(ConnectRateTest, LocalInAnyCaseOverridesTheLog) {
  for (const char* dte : {"local", "LOCAL", "LoCaL"}) {
    tree_.write("GT.LOG", "12-09 14:05 ANSWER 2400 x\n");
    ConnectRate rate = find(dte);
    EXPECT_STREQ(rate.text, "LOCAL") << dte;
    EXPECT_EQ(rate.number, 0);
    EXPECT_STREQ(dte_, "LOCAL");  // uppercased in place
    EXPECT_EQ(tree_.read("ZEBLIN.BBS"), "0");
  }
}

TEST_F(ConnectRateTest, DteRateIsUppercasedInPlace) {
  tree_.write("GT.LOG", "12-09 14:05 ANSWER 1200 x\n");
  ConnectRate rate = find("localx");
  EXPECT_STREQ(dte_, "LOCALX");
  EXPECT_STREQ(rate.text, "1200");  // not LOCAL
}

// The cache is the file the usual lookup finds: a zeblin.bbs that stands in another letter
// case is rewritten under its own name, and no second ZEBLIN.BBS appears.
TEST_F(ConnectRateTest, CacheInAnotherLetterCaseIsTheOneWritten) {
  tree_.write("GT.LOG", "12-09 14:05 ANSWER 9600 x\n");
  tree_.write("zeblin.bbs", "300");
  EXPECT_STREQ(find("9600").text, "9600");
  EXPECT_EQ(tree_.read("zeblin.bbs"), "9600");
  EXPECT_EQ(entries(), (std::set<std::string>{"GT.LOG", "zeblin.bbs"}));
}

TEST_F(ConnectRateTest, CacheOnlyTakesTheCacheAndLeavesItAlone) {
  tree_.write("GT.LOG", "12-09 14:05 ANSWER 9600 x\n");
  tree_.write("ZEBLIN.BBS", "2400\n");
  settings_.rate_cache = true;
  ConnectRate rate = find("2400");
  EXPECT_STREQ(rate.text, "2400");
  EXPECT_EQ(rate.number, 2400);
  EXPECT_EQ(tree_.read("ZEBLIN.BBS"), "2400\n");
  EXPECT_EQ(entries(), (std::set<std::string>{"GT.LOG", "ZEBLIN.BBS"}));
}

// A /U run that meets a rewrite in place holding the cache waits about a second for it, then
// goes on as with no cache: an empty rate, status 0. It never hangs on a host that stopped.
TEST_F(ConnectRateTest, ACacheHeldPastTheWaitReadsAsNoRate) {
  tree_.write("ZEBLIN.BBS", "2400");
  int writer = open(tree_.path("ZEBLIN.BBS").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(file_lock_whole(writer, true, LockWait{0, 0}), 0);
  settings_.rate_cache = true;
  auto start = std::chrono::steady_clock::now();
  ConnectRate rate = find("2400");
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  close(writer);
  EXPECT_STREQ(rate.text, "");
  EXPECT_EQ(rate.number, 0);
  EXPECT_GE(waited, 0.9);
  EXPECT_LT(waited, 3.0);
  EXPECT_EQ(tree_.read("ZEBLIN.BBS"), "2400");
}

struct CacheCase {
  const char* name;
  const char* cache;  // nullptr: no ZEBLIN.BBS
  const char* dte;
  const char* text;
  int32_t number;
};

const CacheCase kCacheCases[] = {
    {"as_written_without_line_end", "2400", "2400", "2400", 2400},
    {"leading_line_ends_skipped", "\n\r\n1200\n300\n", "2400", "1200", 1200},
    {"only_line_ends", "\n\n", "2400", "", 0},
    {"empty", "", "2400", "", 0},
    {"missing", nullptr, "2400", "", 0},
    {"zero_after_a_local_run", "0", "2400", "0", 0},
    {"local_again", "0", "Local", "LOCAL", 0},
    {"negative", "-300", "2400", "-300", -300},
    {"blanks_belong_to_the_text", "\n  2400 \n", "2400", "  2400 ", 2400},
};

class CacheOnlyTest : public ConnectRateTest, public testing::WithParamInterface<CacheCase> {};

TEST_P(CacheOnlyTest, RateTextFromTheCache) {
  const CacheCase& c = GetParam();
  if (c.cache != nullptr) tree_.write("ZEBLIN.BBS", c.cache);
  settings_.rate_cache = true;
  ConnectRate rate = find(c.dte);
  EXPECT_STREQ(rate.text, c.text);
  EXPECT_EQ(rate.number, c.number);
  EXPECT_EQ(tree_.exists("ZEBLIN.BBS"), c.cache != nullptr);  // never written with /U
  if (c.cache != nullptr) {
    EXPECT_EQ(tree_.read("ZEBLIN.BBS"), c.cache);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CacheOnlyTest, testing::ValuesIn(kCacheCases),
                         [](const testing::TestParamInfo<CacheCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(ConnectRateTest, NoLogGivesAnEmptyRateAndCachesZero) {
  tree_.write("ZEBLIN.BBS", "123456789\n");
  ConnectRate rate = find("2400");
  EXPECT_STREQ(rate.text, "");
  EXPECT_EQ(rate.number, 0);
  EXPECT_EQ(tree_.read("ZEBLIN.BBS"), "0");  // replaced whole
}

TEST_F(ConnectRateTest, CacheHoldsTheNumberNotTheText) {
  const struct {
    const char* log;
    const char* cache;
    int32_t number;
  } cases[] = {
      {"12-09 14:05 ANSWER 2400/ARQ x\n", "2400", 2400},
      {"12-09 14:05 ANSWER -300 x\n", "-300", -300},
      {"12-09 14:05 ANSWER FAX x\n", "0", 0},
      {"12-09 14:05 ANSWER 14400/V42BIS x\n", "14400", 14400},
      {"12-09 14:05 Logged on\n", "0", 0},
  };
  for (const auto& c : cases) {
    tree_.write("GT.LOG", c.log);
    EXPECT_EQ(find("2400").number, c.number) << c.log;
    EXPECT_EQ(tree_.read("ZEBLIN.BBS"), c.cache) << c.log;
  }
  EXPECT_EQ(entries(), (std::set<std::string>{"GT.LOG", "ZEBLIN.BBS"}));
}

// A directory where no temporary file can be made has the cache rewritten where it stands,
// and there the cut to length can fail after the new number went over the old one. The next
// run that takes the cache (/U) must still read the new rate: "2400" over "14400" once left
// "24000".
TEST_F(ConnectRateTest, ACacheRewrittenInPlaceWhoseCutFailedReadsAsTheNewRate) {
  for (const char* old : {"14400", "123456789\n", "57600\n\n300\n"}) {
    tree_.write("ZEBLIN.BBS", old);
    tree_.write("GT.LOG", "12-09 14:05 ANSWER 2400/ARQ x\n");
    SysCalls calls = {};
    calls.create = [](const char* path, bool exclusive) {
      if (!exclusive) return sys_calls_real().create(path, exclusive);
      sys_set_last_error(EACCES);
      return -1;
    };
    calls.truncate = [](int, int64_t) {
      sys_set_last_error(EIO);
      return -1;
    };
    const SysCalls* previous = sys_calls_install(&calls);
    int32_t logged = find("2400").number;
    sys_calls_install(previous);
    EXPECT_EQ(logged, 2400) << old;
    ASSERT_NE(tree_.read("ZEBLIN.BBS"), "2400") << old << ": the cut was not refused";

    settings_.rate_cache = true;
    ConnectRate cached = find("2400");
    settings_.rate_cache = false;
    EXPECT_STREQ(cached.text, "2400") << old;
    EXPECT_EQ(cached.number, 2400) << old;
  }
}

TEST_F(ConnectRateTest, CtrlZEndsTheLog) {
  tree_.write("GT.LOG",
              "12-09 14:00 ANSWER 1200 x\n\x1a"
              "12-09 14:05 ANSWER 2400 x\n");
  EXPECT_STREQ(find("2400").text, "1200");
}

TEST_F(ConnectRateTest, LogShorterThanTheWindowIsReadFromItsStart) {
  tree_.write("GT.LOG", "12-09 14:05 ANSWER 2400 x\n12-09 14:06 Logged on\n");
  EXPECT_STREQ(find("2400").text, "2400");
  settings_.short_log = true;
  EXPECT_STREQ(find("2400").text, "2400");
}

TEST_F(ConnectRateTest, LinesLongerThan119ComeInPieces) {
  // "ANSWER" cut in two by the piece boundary is not found.
  tree_.write("GT.LOG", std::string(116, 'x') + "ANSWER 2400\n");
  EXPECT_STREQ(find("2400").text, "");
  // A second piece that starts with "ANSWER" is a line of its own.
  tree_.write("GT.LOG", std::string(119, 'x') + "ANSWER 2400 x\n");
  EXPECT_STREQ(find("2400").text, "2400");
}

// Exactly n raw bytes of CR LF lines that hold neither "ANSWER" nor a double blank.
std::string filler(size_t n) {
  std::string text;
  while (n >= 50) {
    text += std::string(48, '.') + "\r\n";
    n -= 50;
  }
  if (n >= 2) text += std::string(n - 2, '.') + "\r\n";
  if (n == 1) text += "\n";
  return text;
}

TEST_F(ConnectRateTest, ShortWindowMissesALine1000BytesBeforeTheEnd) {
  std::string answer = "12-09 14:00 ANSWER 1200 CONNECT\r\n";
  std::string log = filler(1500) + answer + filler(1000 - answer.size());
  ASSERT_EQ(log.size(), 2500u);
  tree_.write("GT.LOG", log);
  EXPECT_STREQ(find("2400").text, "1200");
  settings_.short_log = true;
  EXPECT_STREQ(find("2400").text, "");
}

TEST_F(ConnectRateTest, LongWindowMissesALine2100BytesBeforeTheEnd) {
  std::string answer = "12-09 14:00 ANSWER 1200 CONNECT\r\n";
  tree_.write("GT.LOG", filler(100) + answer + filler(2100 - answer.size()));
  EXPECT_STREQ(find("2400").text, "");
}

// The window is counted in raw bytes, carriage returns included, and its first line is
// the tail of whatever line it starts in.
struct WindowCase {
  const char* name;
  bool short_log;
  size_t start_in_line;  // where in the ANSWER line the window starts
  const char* text;
};

const WindowCase kWindowCases[] = {
    {"short_window_before_answer", true, 18, "4800"}, {"short_window_at_answer", true, 24, "4800"},
    {"short_window_inside_answer", true, 25, ""},     {"long_window_at_answer", false, 24, "4800"},
    {"long_window_inside_answer", false, 25, ""},
};

class LogWindowTest : public ConnectRateTest, public testing::WithParamInterface<WindowCase> {};

TEST_P(LogWindowTest, StartsInTheMiddleOfALine) {
  const WindowCase& c = GetParam();
  std::string answer = "12-09 14:05 tail marker ANSWER 4800 BPS\r\n";
  ASSERT_EQ(answer.find("ANSWER"), 24u);
  size_t window = c.short_log ? 512 : 2048;
  std::string log = filler(3000) + answer + filler(window + c.start_in_line - answer.size());
  tree_.write("GT.LOG", log);
  settings_.short_log = c.short_log;
  EXPECT_STREQ(find("2400").text, c.text);
}

INSTANTIATE_TEST_SUITE_P(Table, LogWindowTest, testing::ValuesIn(kWindowCases),
                         [](const testing::TestParamInfo<WindowCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- the exit status ----

TEST(ExitStatusTest, ChosenByTheLowSixteenBits) {
  const struct {
    int32_t number;
    int status;
  } cases[] = {
      {0, 0},     {300, 1},  {1200, 2},  {2400, 3},  {9600, 4},        {600, 5},
      {14400, 5}, {-300, 5}, {67936, 3}, {65536, 0}, {65536 + 300, 1}, {-1, 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exit_status_for_rate(c.number), c.status) << c.number;
  }
}

TEST_F(ConnectRateTest, StatusFromTheRateText) {
  tree_.write("GT.LOG", "12-09 14:05 ANSWER 2400/ARQ x\n");
  EXPECT_EQ(exit_status_for_rate(find("2400").number), 3);
  EXPECT_EQ(exit_status_for_rate(find("LOCAL").number), 0);
  tree_.write("GT.LOG", "12-09 14:05 Logged on\n");
  EXPECT_EQ(exit_status_for_rate(find("2400").number), 0);
}

}  // namespace
