// Upload and download totals, the download ratio and the trip ratio of QUAVEL.BBS.
#pragma once

#include <cstdint>

constexpr int kRatioRoom = 32;
constexpr int kTripLineRoom = 100;  // QUAVEL.BBS lines: at most 99 characters
constexpr int kLevelFieldRoom = 5;  // fields 1 and 2: at most 4 characters
constexpr int kTripTextRoom = 20;   // fields 3 and 4: at most 19 characters

// The four fields of one QUAVEL.BBS line: split at "|", a run of "|" counting as one;
// the line end stays with the last field the line holds.
struct TripRatioLine {
  char first_level[kLevelFieldRoom] = "";
  char second_level[kLevelFieldRoom] = "";
  char kilobytes[kTripTextRoom] = "";
  char ratio[kTripTextRoom] = "";
};

struct TripRatio {
  bool table_opened = false;
  bool matched = false;
  TripRatioLine line;
};

// "%u:0", "0:%u", "%2.1f:1" or "1:%2.1f": downloads on the left, uploads on the right.
void ratio_text(uint16_t uploads_kb, uint16_t downloads_kb, char text[kRatioRoom]);

void split_trip_ratio_line(const char* line, TripRatioLine* fields);

// The first line of QUAVEL.BBS whose first or second field starts with access_level.
TripRatio find_trip_ratio(const char* host_directory, char access_level);
