// Console and ANSI renderings of clear, goto, colour and text.
#include "status/output.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "platform/std_output.h"

namespace {

constexpr const char* kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// PC colour (low three bits) to the ANSI colour code of ANSI mode.
constexpr int kAnsiCode[8] = {0, 34, 32, 36, 31, 35, 33, 37};

// Writes value in decimal at p, as "%d" would; returns the end.
char* put_decimal(char* p, int value) {
  unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  if (value < 0) *p++ = '-';
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  while (n > 0) *p++ = digits[--n];
  return p;
}

}  // namespace

Output make_output(const RunSettings& settings) {
  Output out;
  out.ansi_mode = settings.ansi_mode;
  // NO_COLOR asks this terminal for no colour; /B output is for the caller's terminal.
  out.colour_on = !settings.monochrome && (settings.ansi_mode || !settings.no_color);
  out.colours = settings.colours;
  return out;
}

void out_clear(const Output& out) {
  if (out.silent) return;
  console_clear();  // in both modes: the console is cleared
}

void out_goto(const Output& out, int column, int row) {
  if (out.silent) return;
  if (!out.ansi_mode) {
    console_goto(column, row);
    return;
  }
  // Formatted by hand: a screen makes dozens of these, and a printf each is most of the
  // run's own work.
  char piece[26];  // ESC [, two numbers of up to 11 characters, ; and H
  char* p = piece;
  *p++ = '\x1b';
  *p++ = '[';
  p = put_decimal(p, static_cast<int16_t>(row));
  *p++ = ';';
  p = put_decimal(p, static_cast<int16_t>(column));
  *p++ = 'H';
  stdout_write(piece, static_cast<int>(p - piece));
}

void out_colour(const Output& out, int16_t colour) {
  if (out.silent || !out.colour_on) return;
  if (!out.ansi_mode) {
    console_colour(colour & 0x8F);
    return;
  }
  char piece[16];  // ESC [ 1 ; 37 m
  char* p = piece;
  *p++ = '\x1b';
  *p++ = '[';
  *p++ = (colour & 8) ? '1' : '0';
  *p++ = ';';
  p = put_decimal(p, kAnsiCode[colour & 7]);
  *p++ = 'm';
  stdout_write(piece, static_cast<int>(p - piece));
}

void out_text(const Output& out, const char* text) {
  if (out.silent) return;
  int length = static_cast<int>(strlen(text));
  if (out.ansi_mode) {
    stdout_write(text, length);
  } else {
    console_text(text, length);
  }
}

void out_format(const Output& out, const char* format, ...) {
  char piece[kPieceRoom];
  va_list args;
  va_start(args, format);
  vsnprintf(piece, sizeof(piece), format, args);
  va_end(args);
  out_text(out, piece);
}

void out_time_line(const Output& out, int row, const char* label, const LocalTime& time) {
  out_goto(out, 43, row);
  out_colour(out, out.colours.wf);
  out_format(out, "%9.9s ", label);
  out_colour(out, out.colours.du);
  out_format(out, "%2d:%02d ", time.hour, time.minute);
  out_colour(out, out.colours.wf);
  out_text(out, "on ");
  out_colour(out, out.colours.du);
  out_format(out, "%s %s %d, %04d", kDayNames[time.weekday % 7 < 0 ? 0 : time.weekday % 7],
             kMonthNames[time.month % 12 < 0 ? 0 : time.month % 12], time.day, time.year);
}
