// A terminal screen for the end-to-end tests: what zeblin wrote (standard output in /B mode,
// the pseudo-terminal in console mode) is fed into libvterm, a real terminal emulator, and
// the tests look at the cells. Columns and rows are counted from 1, as on the status screen.
#pragma once

#include <string>
#include <string_view>

struct VTerm;
struct VTermScreen;

namespace zeblin_test {

// How zeblin sets colours, so that a cell's colour can be read back as a PC colour 0-15.
enum class ColourStyle {
  kAnsi,     // /B: ESC[<intensity>;<3x>m, intensity 1 meaning bright. Black is ESC[0;0m and
             // 8 is ESC[1;0m, whose 0 resets the bold again: both show as the default colour
  kConsole,  // console: ESC[3Xm for 0-7 and ESC[9Xm for the bright 8-15
};

class VtermScreen {
 public:
  explicit VtermScreen(int rows = 25, int cols = 80);
  ~VtermScreen();
  VtermScreen(const VtermScreen&) = delete;
  VtermScreen& operator=(const VtermScreen&) = delete;

  void feed(std::string_view bytes);
  // The window takes a new size, as a terminal's does when its user resizes it.
  void resize(int rows, int cols);

  int rows() const { return rows_; }
  int cols() const { return cols_; }

  // The cells' characters as UTF-8; an empty cell reads as a blank.
  std::string text(int col, int row, int count) const;
  // The whole row with its trailing blanks removed.
  std::string row_text(int row) const;
  // The character of one cell as a code point (0x20 for an empty cell).
  char32_t code_point(int col, int row) const;

  // The cell's foreground as the terminal holds it: -1 for the terminal's default colour,
  // else the palette index 0-255 (-2 for a direct RGB colour, which zeblin never sets).
  int fg_index(int col, int row) const;
  bool bold(int col, int row) const;
  bool blink(int col, int row) const;
  // The cell's colour read back as the PC colour zeblin set, -1 when the cell shows the
  // terminal's default colour where the style has no PC colour for it (console style), or
  // when the cell holds a colour that the style never produces.
  int pc_colour(int col, int row, ColourStyle style) const;

  int cursor_col() const;
  int cursor_row() const;
  bool cursor_visible() const { return cursor_visible_; }
  // Lines that went off the top of the window (scrolled away) since the screen was made.
  int lines_scrolled_off() const { return lines_scrolled_off_; }

  // What the terminal does with what comes next, each found by writing it (so the screen
  // changes): whether a character shows in the terminal's own colours, not blinking; and
  // whether text that passes the right edge goes on at the start of the next row.
  bool writes_in_own_colours();
  bool wraps_at_right_edge();

  // The whole screen, one line per row with trailing blanks removed: for failure messages.
  std::string dump() const;

  // libvterm's callbacks land here.
  static int on_termprop_for(int prop, bool value, void* self);
  static int on_pushline_for(int cols, const void* cells, void* self);

 private:
  int rows_;
  int cols_;
  VTerm* vt_;
  VTermScreen* screen_;
  bool cursor_visible_ = true;
  int lines_scrolled_off_ = 0;
};

// The PC colour for an ANSI colour code 30-37 (zeblin's table), -1 for any other code.
int pc_from_ansi_code(int code);

}  // namespace zeblin_test
