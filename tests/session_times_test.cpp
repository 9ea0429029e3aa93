// Session time accounting: the level line's limits, the logon moment, the next event of
// SCHEDULE.BBS and the logoff and minutes left that follow from them.
#include "status/session_times.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstring>
#include <string>
#include <tuple>

#include "platform/clock.h"
#include "tests/support/env_guard.h"
#include "tests/support/host_tree.h"

namespace {

using zeblin_test::EnvGuard;
using zeblin_test::HostTree;

// The test's own conversion of a local date and time, straight through the C library.
int64_t local_moment(int year, int month1, int day, int hour, int minute, int second = 0) {
  struct tm tm = {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month1 - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&tm));
}

// ---- the limits of the level line ----

struct LimitsCase {
  const char* name;
  const char* level_line;
  int32_t per_call;
  int32_t daily;
};

const LimitsCase kLimitsCases[] = {
    {"hours_and_minutes", "A [1:30,5,2:00]", 90, 120},
    {"with_line_end", "A [1:30,5,2:00]\n", 90, 120},
    {"colon_and_minutes", "A [:45]", 45, 1440},
    {"hours_alone_before_bracket", "A [2]", 120, 1440},
    {"hours_alone_before_line_end", "A [2]\n", 120, 1440},
    {"no_colon_takes_next_field_as_minutes", "A [90,5,2:00]", 5405, 0},
    {"empty_list", "A []", 0, 1440},
    {"no_bracket", "A 1:30,5,2:00", 1440, 1440},
    {"empty_line", "", 1440, 1440},
    {"no_closing_bracket", "A [1:30,5,2:00", 90, 120},
    {"one_field", "A [1:30]", 90, 1440},
    {"two_fields", "A [1:30,5]", 90, 1440},
    {"both_colon_minutes", "A [:45,5,:30]", 45, 30},
    {"text_before_list_ignored", "A 10:00,x,7:00 [1:00,0,3:00]", 60, 180},
    {"fields_after_the_third_ignored", "A [1:00,0,3:00,9:00] 5:00", 60, 180},
    {"negative_hours", "A [-1:30]", -30, 1440},
    {"minutes_over_sixty", "A [0:90,0,1:75]", 90, 135},
    // Hours and minutes keep their low 16 bits as signed numbers.
    {"hours_wrap_at_16_bits", "A [65537:00]", 60, 1440},
    {"minutes_wrap_at_16_bits", "A [0:65596]", 60, 1440},
    {"hours_wrap_negative", "A [40000:00]", -25536 * 60, 1440},
    // The reader's first token runs up to a "[" after the level character: with none
    // there it swallows the whole list.
    {"bracket_as_the_first_character", "[1:30,5,2:00]", 0, 0},
};

class ParseLimitsTest : public testing::TestWithParam<LimitsCase> {};

TEST_P(ParseLimitsTest, PerCallAndDaily) {
  const LimitsCase& c = GetParam();
  SessionLimits limits = parse_limits(c.level_line);
  EXPECT_EQ(limits.per_call_limit, c.per_call) << c.level_line;
  EXPECT_EQ(limits.daily_limit, c.daily) << c.level_line;
}

INSTANTIATE_TEST_SUITE_P(Table, ParseLimitsTest, testing::ValuesIn(kLimitsCases),
                         [](const testing::TestParamInfo<LimitsCase>& info) {
                           return std::string(info.param.name);
                         });

UserRecord record_with_logon(const char* date, const char* time);

// ---- logoff and minutes left ----

constexpr int32_t kNone = INT32_MIN;  // no next event
constexpr int64_t kBase = 629215500;  // any moment will do; offsets are what matter
// Each case also runs where its moments lie on both sides of 2038-01-19 03:14:07 UTC, the
// last moment of 32 bits, and in 2068.
constexpr int64_t kBases[] = {kBase, 2147483647 - 300, 3124223940};

struct SessionCase {
  const char* name;
  int32_t now;  // offsets in seconds from kBase
  int32_t logon;
  int32_t next_event;  // kNone: next_event_secs 0
  int32_t per_call;
  int32_t daily;
  uint16_t minutes_today;
  int32_t minutes_allowed;
  bool event_cut;
  int32_t logoff;
  int32_t minutes_left;
};

const SessionCase kSessionCases[] = {
    // Logon 12:50, now 13:00, an event at 14:00 (next_event_secs 13:55).
    {"event_cuts_the_call", 600, 0, 3900, 1440, 1440, 0, 65, true, 3900, 56},
    {"no_limits_no_event", 600, 0, kNone, 1440, 1440, 0, 1440, false, 86400, 1431},
    {"daily_left_below_per_call", 600, 0, kNone, 90, 120, 60, 60, false, 3600, 51},
    {"today_above_daily", 600, 0, kNone, 90, 120, 200, -80, false, -4800, 0},
    {"all_of_a_day_used", 600, 0, kNone, 1440, 1440, 65535, -64095, false, -3845700, 0},
    {"event_far_ahead", 600, 0, 35700, 60, 1440, 0, 60, false, 3600, 51},
    {"event_exactly_at_the_limit", 600, 0, 3600, 60, 1440, 0, 60, false, 3600, 51},
    {"event_seconds_truncated", 600, 0, 3599, 60, 1440, 0, 59, true, 3540, 50},
    {"event_before_logon_truncates_toward_zero", 0, 90, 0, 60, 1440, 0, -1, true, 30, 1},
    // Event at now, logon ten minutes ago: the logoff lies before now.
    {"event_equal_to_now", 600, 0, 300, 1440, 1440, 0, 5, true, 300, 0},
    {"daily_limit_zero", 0, 0, kNone, 5405, 0, 30, -30, false, -1800, 0},
    {"59_seconds_left", 1, 0, kNone, 1, 1440, 0, 1, false, 60, 1},
    {"60_seconds_left", 0, 0, kNone, 1, 1440, 0, 1, false, 60, 2},
    {"61_seconds_left", 0, 1, kNone, 1, 1440, 0, 1, false, 61, 2},
    {"logoff_now", 60, 0, kNone, 1, 1440, 0, 1, false, 60, 1},
    {"59_seconds_past", 119, 0, kNone, 1, 1440, 0, 1, false, 60, 1},
    {"60_seconds_past", 120, 0, kNone, 1, 1440, 0, 1, false, 60, 0},
    {"119_seconds_past", 179, 0, kNone, 1, 1440, 0, 1, false, 60, 0},
    {"120_seconds_past", 180, 0, kNone, 1, 1440, 0, 1, false, 60, 0},
};

class ComputeSessionTimesTest : public testing::TestWithParam<SessionCase> {};

TEST_P(ComputeSessionTimesTest, AllowedLogoffAndMinutesLeft) {
  const SessionCase& c = GetParam();
  SessionLimits limits;
  limits.per_call_limit = c.per_call;
  limits.daily_limit = c.daily;
  for (int64_t base : kBases) {
    SCOPED_TRACE(base);
    int64_t next_event = c.next_event == kNone ? 0 : base + c.next_event;
    SessionTimes times;
    compute_session_times(base + c.now, base + c.logon, next_event, limits, c.minutes_today,
                          &times);
    EXPECT_EQ(times.minutes_allowed, c.minutes_allowed);
    EXPECT_EQ(times.event_cut, c.event_cut);
    EXPECT_EQ(times.logoff_secs - base, c.logoff);
    EXPECT_EQ(times.minutes_left, c.minutes_left);
    EXPECT_EQ(times.now_secs, base + c.now);
    EXPECT_EQ(times.logon_secs, base + c.logon);
    EXPECT_EQ(times.next_event_secs, next_event);
  }
}

// Minute counts keep their 32 bits: an event so far from the logon that its minutes pass 32
// bits wraps the way the host's count did, while the moments themselves stay exact.
TEST(ComputeSessionTimesTest, MinuteCountsWrapMomentsDoNot) {
  SessionLimits limits;  // 1440 and 1440
  const int64_t logon = kBase;
  // (2^32 + 30) minutes after the logon: the minute count wraps to 30, below the limit.
  const int64_t event = logon + ((int64_t{1} << 32) + 30) * 60;
  SessionTimes times;
  compute_session_times(logon + 600, logon, event, limits, 0, &times);
  EXPECT_TRUE(times.event_cut);
  EXPECT_EQ(times.minutes_allowed, 30);
  EXPECT_EQ(times.logoff_secs, logon + 1800);
  EXPECT_EQ(times.minutes_left, 21);
  // Now 2^32 minutes before the logon: the logoff lies 2^32 + 1440 minutes ahead, and the
  // minutes left wrap to 1440 + 1.
  compute_session_times(logon - (int64_t{1} << 32) * 60, logon, 0, limits, 0, &times);
  EXPECT_EQ(times.logoff_secs, logon + 86400);
  EXPECT_EQ(times.minutes_left, 1441);
}

// The event's minutes come from the whole difference of the moments: an event 2^31 + 60
// seconds after the logon is 35,791,395 minutes away, far past the limit, and does not cut
// the call (the seconds cut to 32 bits first would make it lie 35,791,393 minutes before).
TEST(ComputeSessionTimesTest, EventMinutesComeFromTheWholeDifference) {
  SessionLimits limits;  // 1440 and 1440
  for (int64_t base : kBases) {
    SCOPED_TRACE(base);
    const int64_t event = base + (int64_t{1} << 31) + 60;
    SessionTimes times;
    compute_session_times(base + 600, base, event, limits, 0, &times);
    EXPECT_FALSE(times.event_cut);
    EXPECT_EQ(times.minutes_allowed, 1440);
    EXPECT_EQ(times.logoff_secs, base + 86400);
    EXPECT_EQ(times.minutes_left, 1431);
    // And the other way: an event 2^31 + 60 seconds before the logon cuts it to minus that.
    compute_session_times(base + 600, base, base - (int64_t{1} << 31) - 60, limits, 0, &times);
    EXPECT_TRUE(times.event_cut);
    EXPECT_EQ(times.minutes_allowed, -35791395);
    EXPECT_EQ(times.logoff_secs, base - int64_t{35791395} * 60);
    EXPECT_EQ(times.minutes_left, 0);
  }
}

// A logon written with a three-digit year, 999, lies in 2899: the event today then cuts the
// call to minus some 478 million minutes, whose seconds pass 32 bits. The logoff is the
// logon plus all of them: the event itself, today.
TEST(ComputeSessionTimesTest, ALogonCenturiesAheadEndsTheCallAtTheEvent) {
  EnvGuard tz("TZ", "EST5EDT");
  const int64_t logon = read_logon(record_with_logon("12-09-999", "14:05"));
  ASSERT_EQ(logon, local_moment(2899, 12, 9, 14, 5));
  const int64_t now = local_moment(1989, 12, 9, 14, 5, 10);
  const int64_t event = local_moment(1989, 12, 9, 14, 55);  // 5 minutes before one at 15:00
  SessionTimes times;
  compute_session_times(now, logon, event, parse_limits("B [1:30,5,2:00]"), 10, &times);
  EXPECT_TRUE(times.event_cut);
  EXPECT_EQ(int64_t{times.minutes_allowed} * 60, event - logon);
  ASSERT_LT(int64_t{times.minutes_allowed} * 60, INT32_MIN)
      << "the seconds of the cut must pass 32 bits";
  EXPECT_EQ(times.logoff_secs, event);
  EXPECT_EQ(times.minutes_left, 50);
}

INSTANTIATE_TEST_SUITE_P(Table, ComputeSessionTimesTest, testing::ValuesIn(kSessionCases),
                         [](const testing::TestParamInfo<SessionCase>& info) {
                           return std::string(info.param.name);
                         });

// The limits of a real level line carried through to the allowed minutes.
TEST(ComputeSessionTimesTest, LevelLineThroughToAllowed) {
  SessionTimes times;
  compute_session_times(kBase, kBase, 0, parse_limits("A [1:30,5,2:00]"), 60, &times);
  EXPECT_EQ(times.minutes_allowed, 60);
  compute_session_times(kBase, kBase, 0, parse_limits("A [90,5,2:00]"), 25, &times);
  EXPECT_EQ(times.minutes_allowed, -25);
}

// ---- the logon moment ----

UserRecord record_with_logon(const char* date, const char* time) {
  UserRecord record;
  std::memcpy(record.bytes + 47, date, std::strlen(date));
  std::memcpy(record.bytes + 56, time, std::strlen(time));
  return record;
}

struct LogonCase {
  const char* name;
  const char* date;
  const char* time;
  int64_t utc;  // the moment under UTC0
  int64_t est;  // the moment under EST5EDT
};

const LogonCase kLogonCases[] = {
    {"plain", "12-09-89", "14:05", 629215500, 629233500},
    {"minute_75_runs_into_the_next_day", "12-09-89", "23:75", 629252100, 629270100},
    {"hour_24_is_midnight", "12-09-89", "24:30", 629166600, 629184600},
    {"summer_time", "07-04-95", "09:30", 804850200, 804864600},
    {"start_of_1970", "01-01-70", "00:00", 0, 18000},
    {"single_digits", "1-1-70", "1:5", 3900, 21900},
    // Hour, minute, day and month keep their low 8 bits: 265 is 9, 268 is 12, 316 is 60.
    {"day_keeps_its_low_8_bits", "12-265-89", "14:05", 629215500, 629233500},
    {"month_keeps_its_low_8_bits", "268-09-89", "14:05", 629215500, 629233500},
    {"minute_keeps_its_low_8_bits", "12-09-89", "14:316", 629218800, 629236800},
    // Each field is read from its own text: an empty day is day 0 (30 November), not the
    // "-89" behind it, and a date that starts with "-" has month 0 (December before).
    {"empty_day_is_day_0", "12--89", "14:05", 628437900, 628455900},
    {"empty_month_is_month_0", "-12-89", "14:05", 597938700, 597956700},
    // Two-digit years as strptime's %y reads them: 00-68 in the 2000s, 69-99 in the 1900s.
    {"year_of_this_century", "12-22-26", "05:55", 1797918900, 1797936900},
    {"year_00_is_2000", "01-01-00", "00:00", 946684800, 946702800},
    {"year_68_is_2068", "12-31-68", "23:59", 3124223940, 3124241940},
    {"year_69_is_1969", "12-31-69", "19:00", -18000, 0},
    {"one_digit_year", "1-1-5", "1:5", 1104541500, 1104559500},
    {"past_2038", "04-26-39", "05:41", 2187409260, 2187423660},  // summer time in EST5EDT
    // Any other number is 1900 plus it.
    {"three_digits", "12-09-126", "14:05", 1796825100, 1796843100},
    {"three_digits_leading_zero", "12-09-089", "14:05", 629215500, 629233500},
    {"a_sign", "12-09-+26", "14:05", -1358934900, -1358916900},
    {"no_year_digits", "12-09-", "14:05", -2179389300, -2179371300},
};

class ReadLogonTest : public testing::TestWithParam<LogonCase> {};

TEST_P(ReadLogonTest, MomentUnderBothZones) {
  const LogonCase& c = GetParam();
  UserRecord record = record_with_logon(c.date, c.time);
  {
    EnvGuard tz("TZ", "UTC0");
    EXPECT_EQ(read_logon(record), c.utc);
  }
  {
    EnvGuard tz("TZ", "EST5EDT");
    EXPECT_EQ(read_logon(record), c.est);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ReadLogonTest, testing::ValuesIn(kLogonCases),
                         [](const testing::TestParamInfo<LogonCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- the clock and the zone rule ----

TEST(ClockTest, LocalDateAndTimeBothWays) {
  EnvGuard tz("TZ", "EST5EDT");
  // 2038-01-19 03:14:07 UTC is the last moment of 32 bits; the ones after it are moments too.
  EXPECT_EQ(local_to_moment(2038, 0, 18, 22, 14, 7), 2147483647);
  EXPECT_EQ(local_to_moment(2038, 0, 18, 22, 14, 8), 2147483648);
  EXPECT_EQ(local_to_moment(2068, 11, 31, 23, 59, 0), 3124241940);
  LocalTime late;
  ASSERT_TRUE(moment_to_local(2147483648 + 3600, &late));
  EXPECT_EQ(late.year, 2038);
  EXPECT_EQ(late.month, 0);
  EXPECT_EQ(late.day, 18);
  EXPECT_EQ(late.hour, 23);
  EXPECT_EQ(late.minute, 14);
  EXPECT_EQ(late.second, 8);
  EXPECT_EQ(late.weekday, 1);
  EXPECT_EQ(local_to_moment(1989, 11, 9, 14, 5, 0), 629233500);
  EXPECT_EQ(local_to_moment(1989, 11, 9, 23, 75, 0), 629270100);
  LocalTime t;
  ASSERT_TRUE(moment_to_local(629233500, &t));
  EXPECT_EQ(t.year, 1989);
  EXPECT_EQ(t.month, 11);
  EXPECT_EQ(t.day, 9);
  EXPECT_EQ(t.hour, 14);
  EXPECT_EQ(t.minute, 5);
  EXPECT_EQ(t.weekday, 6);
  ASSERT_TRUE(moment_to_local(804864600, &t));  // summer: four hours west
  EXPECT_EQ(t.hour, 9);
  EXPECT_EQ(t.minute, 30);
  EXPECT_EQ(t.weekday, 2);
}

TEST(ClockTest, ReadClockIsTheTimeNow) {
  int64_t before = time(nullptr);
  int64_t now = read_clock();
  int64_t after = time(nullptr);
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

// ---- the level line ----

struct LevelLineCase {
  const char* name;
  const char* file;  // nullptr: no GTPASSWD.BBS
  char level;
  const char* expected;
};

const LevelLineCase kLevelLineCases[] = {
    {"matching_line", "A [1:00]\nB [2:00]\nZ [9:00]\n", 'B', "B [2:00]\n"},
    {"first_match_wins", "B [1:00]\nB [2:00]\n", 'B', "B [1:00]\n"},
    {"no_match_takes_the_last_line", "A [1:00]\nB [2:00]\nZ [9:00]\n", 'Q', "Z [9:00]\n"},
    {"letter_case_counts", "A [1:00]\nB [2:00]\nZ [9:00]\n", 'b', "Z [9:00]\n"},
    {"last_line_without_line_end", "A [1:00]\nZ [9:00]", 'Q', "Z [9:00]"},
    {"empty_file", "", 'A', ""},
    {"no_file", nullptr, 'A', ""},
    {"carriage_returns_dropped", "A [1:00]\r\nB [2:00]\r\n", 'A', "A [1:00]\n"},
};

class FindLevelLineTest : public testing::TestWithParam<LevelLineCase> {};

TEST_P(FindLevelLineTest, LineOfTheLevel) {
  const LevelLineCase& c = GetParam();
  HostTree tree;
  if (c.file != nullptr) tree.write("GTPASSWD.BBS", c.file);
  char line[kLevelLineRoom];
  std::strcpy(line, "stale");
  find_level_line(dos_dir(tree).c_str(), c.level, line);
  EXPECT_STREQ(line, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, FindLevelLineTest, testing::ValuesIn(kLevelLineCases),
                         [](const testing::TestParamInfo<LevelLineCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(FindLevelLineTest, LongLinesAreCutTo119Characters) {
  HostTree tree;
  std::string long_line = "A [1:00]" + std::string(300, 'x') + "\n";
  tree.write("GTPASSWD.BBS", long_line);
  char line[kLevelLineRoom];
  find_level_line(dos_dir(tree).c_str(), 'A', line);
  EXPECT_EQ(std::string(line), long_line.substr(0, 119));
}

// ---- the schedule ----

constexpr int kNoEvent = -1;

struct ScheduleCase {
  const char* name;
  std::string file;  // "<none>": no SCHEDULE.BBS
  int hour;          // kNoEvent: next_event_secs 0
  int minute;
  int days_on;  // 1: the event falls tomorrow (86400 seconds on)
};

std::string repeat(const std::string& line, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += line;
  return text;
}

// Now is 13:00:00 today in every case.
const ScheduleCase kScheduleCases[] = {
    {"later_today", "14:00 backup\n", 14, 0, 0},
    {"letter_lines_skipped", "Event list\nremark: nightly\n02:00 - nightly maintenance\n", 2, 0, 1},
    {"earlier_moves_to_tomorrow", "09:00\n", 9, 0, 1},
    {"a_minute_earlier_moves_too", "12:59\n", 12, 59, 1},
    {"equal_to_now_stays", "13:00\n", 13, 0, 0},
    {"hour_24_is_midnight", "24:00\n", 0, 0, 1},
    {"hour_25", "25:10\n", 1, 10, 1},
    {"empty_line_is_midnight", "\n", 0, 0, 1},
    {"no_colon_is_midnight", "; weekly backup\n", 0, 0, 1},
    {"no_colon_hour_is_the_whole_line_mod_24", "1230\n", 6, 0, 1},
    {"earliest_within_a_day", "09:00\n14:00\n13:30\n", 13, 30, 0},
    {"now_beats_later", "14:00\n23:59\n13:00\n", 13, 0, 0},
    {"minute_75", "13:75\n", 14, 15, 0},
    {"blanks_and_dashes_before_minute", "14:- 30 backup\n", 14, 30, 0},
    {"dash_after_minute", "14:30-backup\n", 14, 30, 0},
    {"single_digits", "7:5\n", 7, 5, 1},
    {"leading_blanks", "  14:00\n", 14, 0, 0},
    {"carriage_returns", "Events\r\n14:00\r\n", 14, 0, 0},
    {"only_letter_lines", "backup at 14:00\nZ 15:00\n", kNoEvent, 0, 0},
    {"empty_file", "", kNoEvent, 0, 0},
    {"no_file", "<none>", kNoEvent, 0, 0},
    // A line longer than 99 characters comes in pieces; the second one is an event.
    {"long_line_in_pieces", "Backup" + std::string(93, 'x') + "14:00 tail\n", 14, 0, 0},
    {"event_table_holds_130", repeat("20:00\n", 130) + "14:00\n", 20, 0, 0},
    {"letter_lines_do_not_count", repeat("remark\n", 200) + "14:00\n", 14, 0, 0},
};

struct Today {
  int year, month1, day;
  bool operator==(const Today&) const = default;
};

Today today() {
  time_t t = time(nullptr);
  struct tm tm;
  localtime_r(&t, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

class ReadScheduleTest : public testing::TestWithParam<std::tuple<ScheduleCase, const char*>> {};

TEST_P(ReadScheduleTest, NextEventLessFiveMinutes) {
  const ScheduleCase& c = std::get<0>(GetParam());
  EnvGuard tz("TZ", std::get<1>(GetParam()));
  HostTree tree;
  if (c.file != "<none>") tree.write("SCHEDULE.BBS", c.file);

  // The schedule reads today's date from the clock itself; try again should midnight pass.
  for (int attempt = 0; attempt < 3; ++attempt) {
    Today day = today();
    int64_t now = local_moment(day.year, day.month1, day.day, 13, 0, 0);
    int64_t next = read_schedule(dos_dir(tree).c_str(), now);
    if (!(today() == day)) continue;
    if (c.hour == kNoEvent) {
      EXPECT_EQ(next, 0);
    } else {
      int64_t event = local_moment(day.year, day.month1, day.day, c.hour, c.minute);
      EXPECT_EQ(next, event + c.days_on * 86400 - 300);
    }
    return;
  }
  FAIL() << "the date kept changing";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadScheduleTest,
    testing::Combine(testing::ValuesIn(kScheduleCases), testing::Values("UTC0", "EST5EDT")),
    [](const testing::TestParamInfo<std::tuple<ScheduleCase, const char*>>& info) {
      std::string zone = std::get<1>(info.param);
      return std::string(std::get<0>(info.param).name) + "_" + (zone == "UTC0" ? "utc" : "est");
    });

}  // namespace
