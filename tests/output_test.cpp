// The output layer in ANSI mode: the exact bytes that a caller's ANSI terminal receives.
#include "status/output.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/std_output.h"

namespace {

// Collects what the layer writes to standard output: fd 1 goes to a temporary file
// around the calls, and the buffered stream is flushed before it is read back.
class StdoutCapture {
 public:
  // Both buffers are emptied first, or bytes written before the capture would land in the file.
  StdoutCapture() {
    stdout_flush();
    fflush(stdout);
    // An array and not a pointer to a literal, because mkstemp writes the name it chose over the
    // X's.
    char name[] = "/tmp/zeblin-stdout-XXXXXX";
    file_ = mkstemp(name);
    EXPECT_GE(file_, 0);
    // The open descriptor keeps the file alive without its name, so nothing is left in /tmp even
    // if the test dies.
    unlink(name);
    saved_ = dup(1);
    dup2(file_, 1);
  }
  ~StdoutCapture() {
    // Standard output is put back even when a test leaves without calling finish; a saved_ of -1
    // says that it already has been.
    if (saved_ >= 0) finish();
    if (file_ >= 0) close(file_);
  }
  std::string finish() {
    // Must come before descriptor 1 is put back, or the bytes still buffered would go to the real
    // output and be missing from the result. Call finish once: it gives up the saved descriptor.
    stdout_flush();
    dup2(saved_, 1);
    close(saved_);
    saved_ = -1;
    std::string bytes;
    char chunk[4096];
    // Descriptor 1 shared this file's offset, which therefore stands at the end of what was
    // written.
    lseek(file_, 0, SEEK_SET);
    for (ssize_t n; (n = read(file_, chunk, sizeof(chunk))) > 0;) bytes.append(chunk, n);
    return bytes;
  }

 private:
  int file_ = -1;
  int saved_ = -1;
};

Output ansi_output(bool colour_on = true) {
  Output out;
  out.ansi_mode = true;
  out.colour_on = colour_on;
  return out;
}

struct ColourCase {
  int16_t colour;
  const char* sequence;
};

TEST(OutColourTest, AnsiSequenceForEveryPcColour) {
  // PC colours and ANSI colours count red and blue the other way round: PC 1 is blue, ANSI 34, and
  // PC 4 is red, ANSI 31. Bit 3 becomes the leading 1 for bright. Colours 0 and 8 end in 0, not
  // 30. Of higher values the low four bits count: 23 is 0x17 and gives 7, and -1 gives 15.
  const ColourCase cases[] = {
      {0, "\x1b[0;0m"},
      {1, "\x1b[0;34m"},
      {2, "\x1b[0;32m"},
      {3, "\x1b[0;36m"},
      {4, "\x1b[0;31m"},
      {5, "\x1b[0;35m"},
      {6, "\x1b[0;33m"},
      {7, "\x1b[0;37m"},
      {8, "\x1b[1;0m"},
      {9, "\x1b[1;34m"},
      {10, "\x1b[1;32m"},
      {11, "\x1b[1;36m"},
      {12, "\x1b[1;31m"},
      {13, "\x1b[1;35m"},
      {14, "\x1b[1;33m"},
      {15, "\x1b[1;37m"},
      // Only the low four bits count: blinking and higher bits are dropped.
      {0x8F, "\x1b[1;37m"},
      {0x80, "\x1b[0;0m"},
      {23, "\x1b[0;37m"},
      {-1, "\x1b[1;37m"},
  };
  for (const ColourCase& c : cases) {
    // A new capture for each case. finish has put standard output back by the time a failed
    // comparison prints its message, so the message is not swallowed.
    StdoutCapture capture;
    out_colour(ansi_output(), c.colour);
    EXPECT_EQ(capture.finish(), c.sequence) << "colour " << c.colour;
  }
}

TEST(OutColourTest, ColourOffWritesNothing) {
  StdoutCapture capture;
  Output out = ansi_output(false);
  for (int16_t colour : {0, 7, 8, 15}) out_colour(out, colour);
  EXPECT_EQ(capture.finish(), "");
}

TEST(OutGotoTest, RowFirstThenColumn) {
  StdoutCapture capture;
  Output out = ansi_output();
  // The arguments are column then row, while the sequence has the row first: 43, 4 becomes 4;43.
  out_goto(out, 43, 4);
  out_goto(out, 1, 12);
  out_goto(out, 70, 7);
  EXPECT_EQ(capture.finish(), "\x1b[4;43H\x1b[12;1H\x1b[7;70H");
}

// Each number as a signed 16-bit value in decimal, the widest included.
TEST(OutGotoTest, NumbersAtTheirEdges) {
  // Values beyond 16 bits wrap: 32768 becomes -32768, 65535 becomes -1, and 65536 + 80 becomes 80.
  // None is clamped to the screen.
  const struct {
    int column, row;
    const char* sequence;
  } cases[] = {
      {0, 0, "\x1b[0;0H"},
      {10, 9, "\x1b[9;10H"},
      {100, 99, "\x1b[99;100H"},
      {32767, 1000, "\x1b[1000;32767H"},
      {32768, -1, "\x1b[-1;-32768H"},
      {65535, -32768, "\x1b[-32768;-1H"},
      {65536 + 80, 65536 + 25, "\x1b[25;80H"},
  };
  for (const auto& c : cases) {
    StdoutCapture capture;
    out_goto(ansi_output(), c.column, c.row);
    EXPECT_EQ(capture.finish(), c.sequence) << c.column << "," << c.row;
  }
}

TEST(OutGotoTest, WrittenAlsoWithColourOff) {
  StdoutCapture capture;
  // The colour flag governs colour sequences only; without positions the layout would be lost.
  out_goto(ansi_output(false), 4, 3);
  EXPECT_EQ(capture.finish(), "\x1b[3;4H");
}

TEST(OutTextTest, WritesHostTextUnchangedAndNeverAsAFormat) {
  StdoutCapture capture;
  Output out = ansi_output();
  out_text(out, "100% %s %d %n");
  out_text(out, "\x1b[2J\x01\xb3\xff");
  out_text(out, "");
  EXPECT_EQ(capture.finish(), "100% %s %d %n\x1b[2J\x01\xb3\xff");
}

TEST(OutTextTest, FormattedPieceIsWrittenWhole) {
  StdoutCapture capture;
  Output out = ansi_output();
  out_format(out, "%d ", -1);
  // The percent sign comes from the argument, so the finished piece must not be read as a format a
  // second time.
  out_format(out, "%s:1", "3%");
  EXPECT_EQ(capture.finish(), "-1 3%:1");
}

TEST(OutTextTest, FormattedPieceIsCutAt254Characters) {
  StdoutCapture capture;
  // The 146 characters past the limit are dropped, not sent in a second piece.
  std::string long_value(400, 'v');
  out_format(ansi_output(), "%s", long_value.c_str());
  EXPECT_EQ(capture.finish(), std::string(254, 'v'));
}

TEST(OutClearTest, AnsiModeSendsNoClearingSequence) {
  StdoutCapture capture;
  out_clear(ansi_output());
  EXPECT_EQ(capture.finish(), "");
}

TEST(MakeOutputTest, TakesModeColourFlagAndSlotsFromTheSettings) {
  RunSettings settings;
  settings.ansi_mode = true;
  settings.monochrome = true;
  settings.colours.fg = 1;
  settings.colours.du = 2;
  Output out = make_output(settings);
  EXPECT_TRUE(out.ansi_mode);
  EXPECT_FALSE(out.colour_on);
  EXPECT_EQ(out.colours.fg, 1);
  EXPECT_EQ(out.colours.du, 2);
  // Monochrome turns colour off in either mode, so it has to be cleared before the effect of
  // no_color can be seen.
  settings.monochrome = false;
  EXPECT_TRUE(make_output(settings).colour_on);
  // NO_COLOR turns colour off on the console only: /B output is for the caller's terminal.
  settings.no_color = true;
  EXPECT_TRUE(make_output(settings).colour_on);
  settings.ansi_mode = false;
  EXPECT_FALSE(make_output(settings).colour_on);
  settings.no_color = false;
  EXPECT_TRUE(make_output(settings).colour_on);
}

// ---- time-and-date lines ----

LocalTime local(int year, int month, int day, int hour, int minute, int weekday) {
  // The month counts from 0 and the weekday from 0 for Sunday, while the year is written in full:
  // 1989, 11, 9 with weekday 6 is Sat Dec 9, 1989.
  LocalTime t;
  t.year = year;
  t.month = month;
  t.day = day;
  t.hour = hour;
  t.minute = minute;
  t.weekday = weekday;
  return t;
}

struct TimeLineCase {
  const char* name;
  int row;
  const char* label;
  LocalTime time;
  const char* expected;  // with WF = 12 (ESC[1;31m) and DU = 10 (ESC[1;32m)
};

// Macros, because only adjacent literals join into one string in the table below.
#define WF "\x1b[1;31m"
#define DU "\x1b[1;32m"

// The label takes nine columns: a shorter one is padded on the left and a longer one cut, so "Time
// Remaining:" gives "Time Rema". Hours are padded with a blank and minutes with a zero, as in "
// 9:03".
const TimeLineCase kTimeLineCases[] = {
    {"worked_example", 4, "Time Now:", local(1989, 11, 9, 14, 5, 6),
     "\x1b[4;43H" WF "Time Now: " DU "14:05 " WF "on " DU "Sat Dec 9, 1989"},
    {"short_label_and_hour_padded", 5, "Time ON:", local(1990, 0, 1, 9, 3, 1),
     "\x1b[5;43H" WF " Time ON: " DU " 9:03 " WF "on " DU "Mon Jan 1, 1990"},
    {"year_2000", 6, "Time OFF:", local(2000, 0, 1, 0, 0, 6),
     "\x1b[6;43H" WF "Time OFF: " DU " 0:00 " WF "on " DU "Sat Jan 1, 2000"},
    {"long_label_cut_to_nine", 4, "Time Remaining:", local(1999, 5, 30, 23, 59, 3),
     "\x1b[4;43H" WF "Time Rema " DU "23:59 " WF "on " DU "Wed Jun 30, 1999"},
    {"two_digit_day", 5, "Time ON:", local(2026, 11, 22, 2, 51, 2),
     "\x1b[5;43H" WF " Time ON: " DU " 2:51 " WF "on " DU "Tue Dec 22, 2026"},
};

#undef WF
#undef DU

class TimeLineTest : public testing::TestWithParam<TimeLineCase> {};

TEST_P(TimeLineTest, LabelTimeAndDateInTheirSlots) {
  const TimeLineCase& c = GetParam();
  Output out = ansi_output();
  out.colours.wf = 12;
  out.colours.du = 10;
  StdoutCapture capture;
  out_time_line(out, c.row, c.label, c.time);
  EXPECT_EQ(capture.finish(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, TimeLineTest, testing::ValuesIn(kTimeLineCases),
                         [](const testing::TestParamInfo<TimeLineCase>& info) {
                           // The name becomes part of the test's name, so it must be unique in the
                           // table and hold only letters, digits and underscores.
                           return std::string(info.param.name);
                         });

// The table's cases run under the suite name Table/TimeLineTest, so plain tests can use
// TimeLineTest without a clash.
TEST(TimeLineTest, ColourOffLeavesPositionAndText) {
  StdoutCapture capture;
  out_time_line(ansi_output(false), 4, "Time Now:", local(1989, 11, 9, 14, 5, 6));
  EXPECT_EQ(capture.finish(), "\x1b[4;43HTime Now: 14:05 on Sat Dec 9, 1989");
}

TEST(TimeLineTest, EveryDayAndMonthName) {
  const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Twelve months with i % 7 also go through all seven weekdays. The weekday is printed as given
  // and not worked out from the date: February 15, 1995 is expected as Mon, though it was a
  // Wednesday.
  for (int i = 0; i < 12; ++i) {
    StdoutCapture capture;
    out_time_line(ansi_output(false), 6, "Time OFF:", local(1995, i, 15, 12, 0, i % 7));
    std::string expected =
        std::string("\x1b[6;43HTime OFF: 12:00 on ") + days[i % 7] + " " + months[i] + " 15, 1995";
    EXPECT_EQ(capture.finish(), expected);
  }
}

}  // namespace
