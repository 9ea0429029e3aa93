// Session time accounting: GTPASSWD.BBS limits, SCHEDULE.BBS events and the clock.
#include "status/session_times.h"

#include <cstring>

#include "platform/clock.h"
#include "platform/text_file.h"
#include "status/settings.h"
#include "status/text_util.h"

namespace {

// Minute counts wrap in 32 bits as the host's arithmetic did, instead of overflowing.
int32_t wrap(int64_t value) {
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

// The year of a logon date from the text after its second "-". Hosts write two digits, and
// today's hosts write them for years after 1999: one or two digits read as strptime's %y
// does, 69-99 in the 1900s and 00-68 in the 2000s. Any other number (three digits, a sign)
// is 1900 plus it, the year held in 16 bits.
uint16_t logon_year(const char* text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (is_white_space(*p)) ++p;
  int digits = 0;
  while (digits < 3 && p[digits] >= '0' && p[digits] <= '9') ++digits;
  if (digits == 1 || digits == 2) {
    int year = digits == 1 ? p[0] - '0' : (p[0] - '0') * 10 + (p[1] - '0');
    return static_cast<uint16_t>(year < 69 ? 2000 + year : 1900 + year);
  }
  return static_cast<uint16_t>(1900 + leading_number(text));
}

// The number in the text up to the first `end` character (or the whole text): a sign or
// digits behind that character belong to the next field, not to this one.
int32_t number_before(const char* text, char end) {
  char field[16];
  int n = 0;
  while (n < static_cast<int>(sizeof(field)) - 1 && text[n] != 0 && text[n] != end) {
    field[n] = text[n];
    ++n;
  }
  field[n] = 0;
  return leading_number(field);
}

bool is_ascii_letter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Reads tokens from the level line the way the host's limits are written: a run of
// delimiters is skipped, the token runs to the next delimiter, and reading goes on after
// that delimiter.
struct TokenReader {
  const char* line;
  int length;
  int position = 0;
};

struct Token {
  bool present = false;
  bool after_colon = false;  // directly preceded by a skipped ':'
  int32_t number = 0;
};

Token read_token(TokenReader* reader, const char* delimiters) {
  Token token;
  int start = reader->position;
  int p = start;
  while (p < reader->length && strchr(delimiters, reader->line[p]) != nullptr) ++p;
  if (p >= reader->length) {
    reader->position = reader->length;
    return token;
  }
  token.present = true;
  token.after_colon = p > start && reader->line[p - 1] == ':';
  char text[kLevelLineRoom];
  int n = 0;
  while (p < reader->length && strchr(delimiters, reader->line[p]) == nullptr) {
    if (n < kLevelLineRoom - 1) text[n++] = reader->line[p];
    ++p;
  }
  text[n] = 0;
  token.number = leading_number(text);
  reader->position = p < reader->length ? p + 1 : p;
  return token;
}

int32_t read_limit(TokenReader* reader) {
  Token first = read_token(reader, ":,");
  int16_t hours;
  int16_t minutes;
  if (first.after_colon) {
    hours = 0;
    minutes = static_cast<int16_t>(first.number);
  } else {
    hours = static_cast<int16_t>(first.number);
    minutes = static_cast<int16_t>(read_token(reader, ",]").number);
  }
  return static_cast<int32_t>(hours) * 60 + minutes;
}

}  // namespace

void find_level_line(const char* host_directory, char access_level,
                     char level_line[kLevelLineRoom]) {
  level_line[0] = 0;
  char path[kPathRoom];
  bool named = host_file_path(host_directory, "GTPASSWD.BBS", path, sizeof(path));
  TextFile file;
  if (!named || !text_open(&file, path)) return;
  char line[kLevelLineRoom];
  while (text_read_line(&file, line, sizeof(line))) {
    copy_text(level_line, kLevelLineRoom, line);  // no match: the last line serves
    if (line[0] == access_level) break;
  }
  text_close(&file);
}

// The clock's local date and time, converted back through the one zone rule that makes
// every other moment of the run: in the hour that occurs twice each autumn, now and the
// logon then carry the same offset.
int64_t read_clock() {
  int64_t raw = clock_now();
  LocalTime now;
  if (!moment_to_local(raw, &now)) return raw;
  return local_to_moment(now.year, now.month, now.day, now.hour, now.minute, now.second);
}

int64_t read_logon(const UserRecord& record) {
  char time_text[16];
  char date_text[16];
  user_text(record, UserText::logon_time, time_text, sizeof(time_text));
  user_text(record, UserText::logon_date, date_text, sizeof(date_text));

  const char* colon = strchr(time_text, ':');
  auto hour = static_cast<uint8_t>(number_before(time_text, ':') % 24);
  auto minute = static_cast<uint8_t>(colon ? leading_number(colon + 1) : 0);

  const char* dash1 = strchr(date_text, '-');
  const char* dash2 = dash1 ? strchr(dash1 + 1, '-') : nullptr;
  auto month = static_cast<uint8_t>(number_before(date_text, '-'));
  auto day = static_cast<uint8_t>(dash1 ? number_before(dash1 + 1, '-') : 0);
  uint16_t year = dash2 ? logon_year(dash2 + 1) : 1900;

  // Months outside 1 to 12 and years before 1970 are normalised by the C library.
  return local_to_moment(year, month - 1, day, hour, minute, 0);
}

int64_t read_schedule(const char* host_directory, int64_t now_secs) {
  LocalTime today;
  if (!moment_to_local(read_clock(), &today)) return 0;

  int64_t events[kEventRoom];
  int count = 0;
  char path[kPathRoom];
  bool named = host_file_path(host_directory, "SCHEDULE.BBS", path, sizeof(path));
  TextFile file;
  if (named && text_open(&file, path)) {
    char line[kScheduleLineRoom];
    // Event lines beyond the table's room are not read.
    while (count < kEventRoom && text_read_line(&file, line, sizeof(line))) {
      if (is_ascii_letter(static_cast<unsigned char>(line[0]))) continue;
      auto hour = static_cast<uint8_t>(leading_number(line) % 24);
      uint8_t minute = 0;
      if (const char* colon = strchr(line, ':')) {
        const char* p = colon + 1;
        while (*p == ' ' || *p == '-') ++p;
        char field[kScheduleLineRoom];
        int n = 0;
        while (p[n] != 0 && p[n] != ' ' && p[n] != '-') field[n] = p[n], ++n;
        field[n] = 0;
        minute = static_cast<uint8_t>(leading_number(field));
      }
      int64_t event = local_to_moment(today.year, today.month, today.day, hour, minute, 0);
      if (event < now_secs) event += 86400;
      events[count++] = event;
    }
    text_close(&file);
  }
  if (count == 0) return 0;
  int64_t best = now_secs + 86400;
  for (int i = 0; i < count; ++i) {
    if (events[i] < best) best = events[i];
  }
  return best - 300;
}

SessionLimits parse_limits(const char* level_line) {
  SessionLimits limits;
  int fields = 0;
  if (const char* open = strchr(level_line, '[')) {
    const char* close = strchr(open, ']');
    const char* end = close ? close : open + strlen(open);
    fields = 1;
    for (const char* p = open; p < end; ++p) fields += *p == ',';
  }
  TokenReader reader{level_line, static_cast<int>(strlen(level_line))};
  read_token(&reader, "[");  // the text before the list
  if (fields >= 1) limits.per_call_limit = read_limit(&reader);
  if (fields >= 2) read_token(&reader, ",]");
  if (fields >= 3) limits.daily_limit = read_limit(&reader);
  return limits;
}

void compute_session_times(int64_t now_secs, int64_t logon_secs, int64_t next_event_secs,
                           const SessionLimits& limits, uint16_t minutes_today,
                           SessionTimes* times) {
  times->now_secs = now_secs;
  times->logon_secs = logon_secs;
  times->next_event_secs = next_event_secs;
  times->event_cut = false;
  int32_t allowed = limits.per_call_limit;
  int32_t today_left = wrap(int64_t{limits.daily_limit} - minutes_today);
  if (today_left < allowed) allowed = today_left;
  if (next_event_secs != 0) {
    int32_t m = wrap((next_event_secs - logon_secs) / 60);
    if (m < allowed) {
      allowed = m;
      times->event_cut = true;
    }
  }
  times->minutes_allowed = allowed;
  times->logoff_secs = logon_secs + int64_t{allowed} * 60;
  int32_t left = wrap((times->logoff_secs - now_secs) / 60 + 1);
  times->minutes_left = left < 0 ? 0 : left;
}
