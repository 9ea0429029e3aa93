// The output layer: every character the screen shows passes through here.
//
// Console mode writes to the local console; ANSI mode (/B) writes the same screen to
// standard output, positions and colours as ANSI escape sequences.
#pragma once

#include "platform/clock.h"
#include "status/settings.h"

struct Output {
  bool silent = false;  // zeblin --explain: the screen is worked out but goes nowhere
  bool ansi_mode = false;
  bool colour_on = true;
  ColourSlots colours;
};

constexpr int kPieceRoom = 255;  // a prepared piece of text: at most 254 characters

Output make_output(const RunSettings& settings);

void out_clear(const Output& out);
void out_goto(const Output& out, int column, int row);
void out_colour(const Output& out, int16_t colour);
void out_text(const Output& out, const char* text);  // written as it stands, never a format

// "%9.9s " label in WF, then "%2d:%02d " in DU, "on " in WF and the date in DU, from
// column 43 of the row.
void out_time_line(const Output& out, int row, const char* label, const LocalTime& time);

// Formats one piece (at most 254 characters) and writes it whole.
void out_format(const Output& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
