// GT.LOG tail scan and the one-line rate cache ZEBLIN.BBS.
#include "status/connect_rate.h"

#include <cstdio>
#include <cstring>

#include "platform/text_file.h"
#include "status/text_util.h"

namespace {

constexpr int kLogLineRoom = 120;  // GT.LOG lines: at most 119 characters
constexpr int32_t kLogWindow = 2048;
constexpr int32_t kShortLogWindow = 512;

void scan_log(const RunSettings& settings, char rate[kRateRoom]) {
  char path[kPathRoom];
  bool named = host_file_path(settings.log_directory, "GT.LOG", path, sizeof(path));
  TextFile log;
  if (!named || !text_open(&log, path)) return;  // no log: the rate stays empty
  if (!text_seek_from_end(&log, settings.short_log ? kShortLogWindow : kLogWindow)) {
    text_rewind(&log);
  }
  char line[kLogLineRoom + 1];
  while (text_read_line(&log, line, kLogLineRoom)) rate_from_log_line(line, rate);
  text_close(&log);
}

void read_cache(const RunSettings& settings, char rate[kRateRoom]) {
  char path[kPathRoom];
  bool named = host_file_path(settings.host_directory, "ZEBLIN.BBS", path, sizeof(path));
  TextFile cache;
  // A run rewriting the cache in place holds it locked until it is whole again.
  if (!named || !text_open_locked(&cache, path)) return;
  char line[kLogLineRoom];
  while (text_read_line(&cache, line, sizeof(line))) {
    if (line[0] == '\n') continue;  // leading line ends are skipped
    line[strcspn(line, "\n")] = 0;
    copy_text(rate, kRateRoom, line);
    break;
  }
  text_close(&cache);
}

}  // namespace

bool rate_from_log_line(char* line, char rate[kRateRoom]) {
  int length = static_cast<int>(strlen(line));
  if (length > 12) {
    for (int i = 12; i + 1 < length; ++i) {
      if (line[i] == ' ' && line[i + 1] == ' ') {
        line[i] = 0;
        break;
      }
    }
  }
  const char* found = strstr(line, "ANSWER");
  if (found == nullptr) return false;
  int p = static_cast<int>(found - line) + 7;  // "ANSWER" and the one character behind it
  rate[0] = 0;
  if (p > length) return true;  // the start lies beyond the line as read
  while (p < length && line[p] == ' ') ++p;
  int n = 0;
  while (p < length && line[p] != ' ' && line[p] != 0) {
    if (n < kRateRoom - 1) rate[n++] = line[p];
    ++p;
  }
  rate[n] = 0;
  return true;
}

ConnectRate find_connect_rate(char* dte_rate, const RunSettings& settings) {
  ConnectRate result;
  for (char* p = dte_rate; *p != 0; ++p) {
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 32);
  }
  if (settings.rate_cache) {
    read_cache(settings, result.text);
  } else {
    scan_log(settings, result.text);
  }
  if (strcmp(dte_rate, "LOCAL") == 0) copy_text(result.text, kRateRoom, "LOCAL");
  result.number = leading_number(result.text);
  if (!settings.rate_cache) {
    char path[kPathRoom];
    char number[16];
    int n = snprintf(number, sizeof(number), "%ld", static_cast<long>(result.number));
    if (host_file_path(settings.host_directory, "ZEBLIN.BBS", path, sizeof(path))) {
      text_replace_file(path, number, n);  // the run does not depend on the write
    }
  }
  return result;
}

int exit_status_for_rate(int32_t rate_number) {
  switch (static_cast<uint16_t>(rate_number)) {
    case 0:
      return 0;
    case 300:
      return 1;
    case 1200:
      return 2;
    case 2400:
      return 3;
    case 9600:
      return 4;
    default:
      return 5;
  }
}
