// The lower block's values: transfer ratio and the sysop's trip-ratio table.
#include "status/transfers.h"

#include <cstdio>

#include "platform/text_file.h"
#include "status/settings.h"
#include "status/text_util.h"

// Turns the caller's kilobyte totals into a ratio text, and finds the table line for an access
// level. find_trip_ratio reads the table line by line, has split_trip_ratio_line refill the same
// fields each time, and stops at the first match.
void ratio_text(uint16_t uploads_kb, uint16_t downloads_kb, char text[kRatioRoom]) {
  double up = uploads_kb;
  double down = downloads_kb;
  if (uploads_kb == 0) {
    // Tested first, so two zero totals give "0:0" and neither division below can have a zero
    // divisor.
    snprintf(text, kRatioRoom, "%u:0", static_cast<unsigned>(downloads_kb));
  } else if (downloads_kb == 0) {
    snprintf(text, kRatioRoom, "0:%u", static_cast<unsigned>(uploads_kb));
  } else if (downloads_kb > uploads_kb) {
    snprintf(text, kRatioRoom, "%2.1f:1", down / up);
  } else {
    // Equal totals land here: 100 and 100 give "1:1.0", while 120 up and 300 down give "2.5:1"
    // above.
    snprintf(text, kRatioRoom, "1:%2.1f", up / down);
  }
}

void split_trip_ratio_line(const char* line, TripRatioLine* fields) {
  *fields = TripRatioLine{};
  char* targets[4] = {fields->first_level, fields->second_level, fields->kilobytes, fields->ratio};
  const int rooms[4] = {kLevelFieldRoom, kLevelFieldRoom, kTripTextRoom, kTripTextRoom};
  const char* p = line;
  for (int f = 0; f < 4; ++f) {
    while (*p == '|') ++p;
    // The line ran out: the remaining fields keep the empty text of the reset.
    if (*p == 0) break;
    int n = 0;
    while (*p != 0 && *p != '|') {
      if (n < rooms[f] - 1) targets[f][n++] = *p;  // a longer field keeps its start
      ++p;
    }
    targets[f][n] = 0;
  }
}

TripRatio find_trip_ratio(const char* host_directory, char access_level) {
  TripRatio result;
  char path[kPathRoom];
  bool named = host_file_path(host_directory, "QUAVEL.BBS", path, sizeof(path));
  TextFile table;
  if (!named || !text_open(&table, path)) return result;
  result.table_opened = true;
  char line[kTripLineRoom];
  while (text_read_line(&table, line, sizeof(line))) {
    split_trip_ratio_line(line, &result.line);
    if (result.line.first_level[0] == access_level || result.line.second_level[0] == access_level) {
      result.matched = true;
      break;
    }
  }
  text_close(&table);
  // The last line split is still in result.line, so a failed search clears it; table_opened stays
  // true.
  if (!result.matched) result.line = TripRatioLine{};
  return result;
}
