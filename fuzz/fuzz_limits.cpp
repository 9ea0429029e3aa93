// GTPASSWD.BBS: the level line of an access level, and the limits of its bracket list.
//
// The first input byte is the caller's access level, the rest the file. The limits are
// also read from the raw input taken as one line, and fed with fuzzed moments to the
// session-time arithmetic, which must wrap in 32 bits and never overflow.
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "status/session_times.h"

using namespace zeblin_fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  set_up();
  return 0;
}

namespace {

constexpr int32_t kLimitMin = -32768 * 60 - 32768;  // hours and minutes are 16-bit
constexpr int32_t kLimitMax = 32767 * 60 + 32767;

int32_t get32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                              (static_cast<uint32_t>(p[2]) << 16) |
                              (static_cast<uint32_t>(p[3]) << 24));
}

void check_limits(const char* line, const SessionLimits& limits) {
  FUZZ_CHECK(limits.per_call_limit >= kLimitMin && limits.per_call_limit <= kLimitMax);
  FUZZ_CHECK(limits.daily_limit >= kLimitMin && limits.daily_limit <= kLimitMax);
  const char* open = strchr(line, '[');
  if (open == nullptr) {
    FUZZ_CHECK(limits.per_call_limit == 1440 && limits.daily_limit == 1440);
    return;
  }
  const char* close = strchr(open, ']');
  size_t span = close != nullptr ? static_cast<size_t>(close - open) : strlen(open);
  int commas = 0;
  for (size_t i = 0; i < span; ++i) commas += open[i] == ',';
  if (commas < 2) FUZZ_CHECK(limits.daily_limit == 1440);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  char level = static_cast<char>(data[0]);
  write_file("GTPASSWD.BBS", data + 1, size - 1);

  char level_line[kLevelLineRoom];
  memset(level_line, 0x55, sizeof(level_line));
  find_level_line(workspace().host_dir_text.c_str(), level, level_line);
  FUZZ_CHECK(memchr(level_line, 0, sizeof(level_line)) != nullptr);
  SessionLimits limits = parse_limits(level_line);
  check_limits(level_line, limits);

  char raw[kLevelLineRoom];
  size_t n = size - 1 < sizeof(raw) - 1 ? size - 1 : sizeof(raw) - 1;
  memcpy(raw, data + 1, n);
  raw[n] = 0;
  SessionLimits raw_limits = parse_limits(raw);
  check_limits(raw, raw_limits);

  if (size >= 15) {
    const uint8_t* tail = data + size - 14;
    // Moments read unsigned, so that those past 2038 are among the ones tried.
    int64_t now = static_cast<uint32_t>(get32(tail));
    int64_t logon = static_cast<uint32_t>(get32(tail + 4));
    int64_t next_event = static_cast<uint32_t>(get32(tail + 8));
    uint16_t minutes_today = static_cast<uint16_t>(tail[12] | (tail[13] << 8));
    SessionTimes times;
    compute_session_times(now, logon, next_event, raw_limits, minutes_today, &times);
    FUZZ_CHECK(times.minutes_left >= 0);
    FUZZ_CHECK(times.minutes_allowed <= raw_limits.per_call_limit);
    if (times.event_cut) FUZZ_CHECK(next_event != 0);
    FUZZ_CHECK(times.logoff_secs == logon + int64_t{times.minutes_allowed} * 60);
  }
  check_no_descriptor_left();
  return 0;
}
