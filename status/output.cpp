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
  char piece[32];
  int n = snprintf(piece, sizeof(piece), "\x1b[%d;%dH", static_cast<int16_t>(row),
                   static_cast<int16_t>(column));
  stdout_write(piece, n);
}

void out_colour(const Output& out, int16_t colour) {
  if (out.silent || !out.colour_on) return;
  if (!out.ansi_mode) {
    console_colour(colour & 0x8F);
    return;
  }
  char piece[16];
  int n =
      snprintf(piece, sizeof(piece), "%c[%d;%dm", 27, (colour & 8) ? 1 : 0, kAnsiCode[colour & 7]);
  stdout_write(piece, n);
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
