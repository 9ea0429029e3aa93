// The clock and the one time-zone rule (the C library's: TZ when set, else the system's).
//
// Moments are signed 64-bit counts of seconds since 1970-01-01 00:00:00 UTC (time_t), so a
// date past 2038-01-19 03:14:07 UTC is a moment like any other.
#pragma once

#include <cstdint>

struct LocalTime {
  int year = 0;   // e.g. 1989
  int month = 0;  // January 0
  int day = 0;    // day of the month, from 1
  int hour = 0;
  int minute = 0;
  int second = 0;
  int weekday = 0;  // Sunday 0
};

int64_t clock_now();

// A moment as a local date and time. False when the C library cannot convert it.
bool moment_to_local(int64_t moment, LocalTime* local);

// A local date and time as a moment. Fields outside their ranges are normalised the way
// mktime normalises them (minute 75 is 15 minutes into the next hour).
int64_t local_to_moment(int year, int month, int day, int hour, int minute, int second);

// The wall clock in milliseconds since 1970 (the same clock as clock_now), for waiting
// until a new minute begins.
int64_t clock_now_ms();
// Milliseconds on a clock that only moves on (not set back or forth with the wall clock),
// for measuring a wait.
int64_t clock_elapsed_ms();
