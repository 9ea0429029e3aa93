// time(), localtime_r() and mktime(): every conversion goes through the same rule.
#include "platform/clock.h"

#include <stdlib.h>
#include <time.h>

namespace {

// With TZ unset the C library looks at /etc/localtime again on every conversion. Naming
// that same file once makes it load the zone a single time; the rule does not change.
void settle_zone() {
  static bool settled = false;
  if (settled) return;
  settled = true;
  setenv("TZ", ":/etc/localtime", 0);
  tzset();
}

}  // namespace

int64_t clock_now() {
  settle_zone();
  return static_cast<int64_t>(time(nullptr));
}

bool moment_to_local(int64_t moment, LocalTime* local) {
  settle_zone();
  static_assert(sizeof(time_t) >= sizeof(int64_t), "moments need a 64-bit time_t");
  time_t t = static_cast<time_t>(moment);
  struct tm tm;
  if (localtime_r(&t, &tm) == nullptr) return false;
  local->year = tm.tm_year + 1900;
  local->month = tm.tm_mon;
  local->day = tm.tm_mday;
  local->hour = tm.tm_hour;
  local->minute = tm.tm_min;
  local->second = tm.tm_sec;
  local->weekday = tm.tm_wday;
  return true;
}

int64_t local_to_moment(int year, int month, int day, int hour, int minute, int second) {
  settle_zone();
  struct tm tm = {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;  // let the rule decide whether daylight saving time is in force
  return static_cast<int64_t>(mktime(&tm));
}

int64_t clock_now_ms() {
  struct timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return clock_now() * 1000;
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int64_t clock_elapsed_ms() {
  struct timespec now;
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return clock_now_ms();
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
