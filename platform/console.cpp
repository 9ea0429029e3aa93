// Console output on /dev/tty with VT sequences and code page 437 glyphs.
//
// The PC console was an 80x25 screen, and the host's screen is laid out for it. So this
// layer keeps that screen itself, whatever the terminal's size: its own cursor, text that
// passes column 80 going on at column 1 of the next row, a line feed moving one row down
// in the same column, the screen scrolling when the cursor passes row 25. Each cell is
// drawn on the terminal at its own place when the terminal shows that place, and not at
// all when it does not: a terminal smaller than 80x25 shows the part that fits, a larger
// one the screen in its top-left corner and nothing past column 80 or row 25. Every glyph
// is placed by an explicit cursor move unless it follows the last one on the same row, and
// autowrap is off while the screen is drawn, so the terminal never wraps or scrolls on its
// own; it is on again when the output is delivered.
//
// Until the first clear or goto the console's cursor is wherever the terminal's is (the
// library's error report in a tool that never clears): text then goes at the terminal's
// cursor, a line feed moving one line down in the same column.
#include "platform/console.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "platform/code_page.h"

namespace {

// PC colour (low three bits) to ANSI colour index.
constexpr int kAnsiIndex[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr int kColumns = 80;  // the PC console's screen
constexpr int kRows = 25;
constexpr int kNoColour = -1;  // no colour set yet: the terminal's own

// One cell of the 80x25 screen, kept so that a scroll can draw the screen again.
struct Cell {
  unsigned char byte;
  int16_t colour;
};
constexpr Cell kBlank = {' ', kNoColour};

struct Console {
  bool opened = false;
  int fd = -1;  // -1: no terminal, output is dropped
  bool utf8 = false;
  int term_columns = kColumns;  // the terminal's window
  int term_rows = kRows;
  bool placed = false;  // the cursor below is known (a clear or goto came)
  int column = 1;       // the console's cursor on the 80x25 screen
  int row = 1;
  int term_column = 0;  // where the terminal's cursor is, 0 when not known
  int term_row = 0;
  int16_t colour = kNoColour;  // set by console_colour
  int16_t pen = kNoColour;     // the colour the terminal writes in now
  bool autowrap_off = false;
  int length = 0;  // of the output in buffer
};

// Set up by the compiler, not at start-up. The screen's cells and the output buffer lie
// apart, untouched (and unpaged) in a run without a terminal, which draws nothing.
constinit Console console;
Cell cells[kRows][kColumns];  // blanks from the terminal's opening on
char buffer[16384];

void take_size() {
  struct winsize size;
  if (ioctl(console.fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    console.term_columns = size.ws_col;
    console.term_rows = size.ws_row;
  }
}

void open_console() {
  if (console.opened) return;
  console.opened = true;
  console.fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (console.fd < 0) return;
  for (auto& row : cells) {
    for (Cell& cell : row) cell = kBlank;
  }
  take_size();
  console.utf8 = locale_is_utf8();
}

void write_out() {
  for (int done = 0; done < console.length;) {
    ssize_t n = write(console.fd, buffer + done, console.length - done);
    if (n <= 0) break;
    done += static_cast<int>(n);
  }
  console.length = 0;
}

void put(const char* bytes, int n) {
  if (console.fd < 0) return;
  if (console.length + n > static_cast<int>(sizeof(buffer))) write_out();
  for (int i = 0; i < n; ++i) buffer[console.length++] = bytes[i];
}

void put_number(int value) {
  char digits[12];
  int n = snprintf(digits, sizeof(digits), "%d", value);
  put(digits, n);
}

void put_glyph(unsigned char byte) {
  if (!console.utf8) {
    char c = byte >= 32 && byte < 127 ? static_cast<char>(byte) : '?';
    put(&c, 1);
    return;
  }
  char out[3];
  int length = cp437_utf8(byte, out);
  put(out, length);
}

// Foreground only, never the background: 30+c or the bright 90+c, blink on or off.
void put_colour(int16_t colour) {
  if (colour == kNoColour) {
    put("\x1b[39;25m", 8);  // the terminal's own colour, as before the first colour
  } else {
    int index = kAnsiIndex[colour & 7];
    put("\x1b[", 2);
    put_number((colour & 8) ? 90 + index : 30 + index);
    put((colour & 0x80) ? ";5m" : ";25m", (colour & 0x80) ? 3 : 4);
  }
  console.pen = colour;
}

void move_terminal_cursor(int column, int row) {
  put("\x1b[", 2);
  put_number(row);
  put(";", 1);
  put_number(column);
  put("H", 1);
  console.term_column = column;
  console.term_row = row;
}

bool shown(int column, int row) {
  return column <= console.term_columns && row <= console.term_rows;
}

// Draws one cell of the screen on the terminal, where the terminal shows it.
void draw_cell(int column, int row) {
  if (!shown(column, row)) return;
  const Cell& cell = cells[row - 1][column - 1];
  if (!console.autowrap_off) {
    put("\x1b[?7l", 5);
    console.autowrap_off = true;
  }
  if (console.term_column != column || console.term_row != row) move_terminal_cursor(column, row);
  if (console.pen != cell.colour) put_colour(cell.colour);
  put_glyph(cell.byte);
  // In the last column the terminal's cursor stays put; elsewhere it moves one on.
  console.term_column = column < console.term_columns ? column + 1 : 0;
}

// The PC's screen moved up a row when the cursor passed its bottom: so does this one,
// and the terminal shows it again.
void scroll_screen() {
  memmove(cells[0], cells[1], sizeof(cells[0]) * (kRows - 1));
  for (Cell& cell : cells[kRows - 1]) cell = kBlank;
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) draw_cell(column, row);
  }
  if (console.pen != console.colour) put_colour(console.colour);
}

void line_feed() {
  if (console.row < kRows) {
    ++console.row;
  } else {
    scroll_screen();
  }
}

void place() {
  if (console.placed) return;
  console.placed = true;
  console.column = 1;
  console.row = 1;
  console.term_column = 0;
  console.term_row = 0;
}

}  // namespace

void console_clear() {
  open_console();
  put("\x1b[H\x1b[2J", 7);
  place();
  console.column = 1;
  console.row = 1;
  console.term_column = 1;
  console.term_row = 1;
  if (console.fd < 0) return;  // nothing is drawn: the cells stay as they are
  for (auto& row : cells) {
    for (Cell& cell : row) cell = kBlank;
  }
}

void console_goto(int column, int row) {
  open_console();
  if (column < 1 || row < 1 || column > kColumns || row > kRows) return;
  place();
  console.column = column;
  console.row = row;
}

void console_colour(int pc_colour) {
  open_console();
  console.colour = static_cast<int16_t>(pc_colour & 0x8F);
  put_colour(console.colour);
}

void console_text(const char* text, int length) {
  open_console();
  for (int i = 0; i < length; ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (!console.placed) {
      if (console.pen != console.colour) put_colour(console.colour);
      if (byte == '\n') {
        put("\x1b"
            "D",
            2);  // index: one line down, same column, scrolling at the bottom
      } else {
        put_glyph(byte);
      }
      continue;
    }
    if (byte == '\n') {
      line_feed();
      continue;
    }
    cells[console.row - 1][console.column - 1] = Cell{byte, console.colour};
    draw_cell(console.column, console.row);
    if (++console.column > kColumns) {
      console.column = 1;
      line_feed();
    }
  }
}

void console_report(const char* text, int length) {
  open_console();
  if (console.fd < 0) {
    // No terminal: the report must not be lost.
    for (int done = 0; done < length;) {
      ssize_t n = write(2, text + done, length - done);
      if (n <= 0) break;
      done += static_cast<int>(n);
    }
    return;
  }
  console_text(text, length);
  console_flush();
}

void console_flush() {
  if (console.fd < 0) return;
  if (console.placed) {
    // The terminal's cursor goes to the console's, or to the nearest cell the terminal
    // shows, so that what is written next starts where the screen expects it.
    int column = console.column < console.term_columns ? console.column : console.term_columns;
    int row = console.row < console.term_rows ? console.row : console.term_rows;
    if (console.term_column != column || console.term_row != row) {
      move_terminal_cursor(column, row);
    }
  }
  if (console.autowrap_off) {
    put("\x1b[?7h", 5);
    console.autowrap_off = false;
  }
  // The terminal's own colour again, which changes no cell: what the shell or the next
  // program writes must not come out in ours.
  if (console.pen != kNoColour) put_colour(kNoColour);
  if (console.length > 0) write_out();
}

bool console_present() {
  open_console();
  return console.fd >= 0;
}

void console_take_size() {
  open_console();
  if (console.fd < 0) return;
  take_size();
  console.term_column = 0;  // where the terminal put its cursor is not known now
  console.term_row = 0;
}

void console_hide_cursor() {
  open_console();
  put("\x1b[?25l", 6);
  console_flush();
}

void console_release() {
  open_console();
  if (console.fd < 0) return;
  // Below the screen: the cursor's row when nothing stands below it (the status screen
  // closes on row 12, under its text), else the row after the last that holds text.
  int below = 1;
  for (int row = kRows; row >= 1; --row) {
    bool text = false;
    for (const Cell& cell : cells[row - 1]) text |= cell.byte != ' ';
    if (text) {
      below = row + 1;
      break;
    }
  }
  if (console.placed && console.row >= below) below = console.row;
  int row = below < kRows ? below : kRows;
  if (row > console.term_rows) row = console.term_rows;
  move_terminal_cursor(1, row);
  // Past the screen or the window: one line more, so that what follows has a row of its own.
  if (below > row) put("\n", 1);
  console.column = 1;
  console.row = row;
  console.placed = false;
  put("\x1b[?25h", 6);
  console_flush();
}
