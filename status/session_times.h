// The times of the call in progress: now, logon, logoff, minutes left, the next event.
//
// Moments, and every sum or difference of them, are signed 64-bit seconds since 1970 UTC,
// so a call after 2038-01-19 03:14:07 UTC shows as it is. Durations are whole minutes in
// signed 32 bits, wrapping rather than overflowing as the host's did; division truncates
// toward zero.
#pragma once

#include <cstdint>

#include "status/user_record.h"

constexpr int kLevelLineRoom = 120;     // GTPASSWD.BBS lines: at most 119 characters
constexpr int kScheduleLineRoom = 100;  // SCHEDULE.BBS lines: at most 99 characters
constexpr int kEventRoom = 130;         // events read from SCHEDULE.BBS

struct SessionLimits {
  int32_t per_call_limit = 1440;
  int32_t daily_limit = 1440;
};

struct SessionTimes {
  int64_t now_secs = 0;
  int64_t logon_secs = 0;
  int64_t logoff_secs = 0;
  int32_t minutes_left = 0;
  int64_t next_event_secs = 0;  // 300 s before the next event; 0 when there is none
  int32_t minutes_allowed = 0;
  bool event_cut = false;  // the next event shortens the call
};

// The first line of GTPASSWD.BBS whose first character is access_level, else the file's
// last line, else the empty text.
void find_level_line(const char* host_directory, char access_level,
                     char level_line[kLevelLineRoom]);

int64_t read_clock();

// The logon moment from the record's logon_date (MM-DD-YY) and logon_time (HH:MM). A year
// of one or two digits is 2000-2068 for 0-68 and 1969-1999 for 69-99, as POSIX strptime's %y
// reads it; any other year number (three digits, a sign) is 1900 plus it.
int64_t read_logon(const UserRecord& record);

// The next event of SCHEDULE.BBS within 24 hours of now, less 300 seconds; 0 for none.
int64_t read_schedule(const char* host_directory, int64_t now_secs);

// The per-call and daily limits of the level line's bracket list [H:MM,x,H:MM].
SessionLimits parse_limits(const char* level_line);

void compute_session_times(int64_t now_secs, int64_t logon_secs, int64_t next_event_secs,
                           const SessionLimits& limits, uint16_t minutes_today,
                           SessionTimes* times);
