// The caller line of GTUSER.BBS and the caller number.
#pragma once

#include <cstdint>

constexpr int kTokenCount = 10;
constexpr int kTokenRoom = 120;       // a token of the caller line: at most 119 characters
constexpr int kDisplayNameRoom = 50;  // at most 49 characters
constexpr int kDteRateRoom = 10;      // at most 9 characters

// The caller line split into ten white-space-delimited tokens; token[0] is the first.
// Token 2 is the first name, 3 the last name (or the next field of a one-word name),
// 5 the DTE rate.
struct SessionLine {
  char token[kTokenCount][kTokenRoom] = {};
};

// Reads the first line of GTUSER.BBS in the host directory (at most 119 characters) into
// its tokens and builds the display name: the first name, and for a two-word name a
// blank and the last name. A missing or empty file gives empty tokens and a name of one
// blank.
void read_session_line(const char* host_directory, SessionLine* line,
                       char display_name[kDisplayNameRoom]);

// True when the second character of token 3 is an uppercase letter A to Z.
bool is_one_word_name(const SessionLine& line);

// For a one-word name, moves tokens 3 to 9 one place on and empties token 3.
void apply_one_word_shift(SessionLine* line);

// The DTE-rate token as the rest of the run holds it: token 5 cut to 9 characters.
void dte_rate_of(const SessionLine& line, char dte_rate[kDteRateRoom]);

// The first number in the caller-number file (record directory + file name), as "%ld"
// reads it; 0 when the file is missing or holds no number.
int32_t read_caller_number(const char* record_directory, const char* file_name);
