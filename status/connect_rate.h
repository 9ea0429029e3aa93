// The caller's connect (DCE) rate: from the tail of GT.LOG, or from the cache ZEBLIN.BBS.
#pragma once

#include <cstdint>

#include "status/settings.h"

constexpr int kRateRoom = 12;  // the rate text: at most 11 characters

struct ConnectRate {
  char text[kRateRoom] = "";
  int32_t number = 0;  // leading decimal number of the text, 0 when it has none
};

// Reads one log line the way the rate is found in it: the word after "ANSWER" and one
// more character. False when the line has no "ANSWER"; rate is then unchanged. The line
// is changed in place (cut at its first double blank from offset 12 on).
bool rate_from_log_line(char* line, char rate[kRateRoom]);

// Uppercases dte_rate in place, finds the rate and, unless /U, rewrites ZEBLIN.BBS.
ConnectRate find_connect_rate(char* dte_rate, const RunSettings& settings);

// The exit status for a rate number: 0, 300, 1200, 2400, 9600 give 0 to 4, others 5.
int exit_status_for_rate(int32_t rate_number);
