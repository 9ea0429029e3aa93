// libvterm behind the VtermScreen interface.
#include "tests/support/vterm_screen.h"

#include <gtest/gtest.h>
#include <vterm.h>

namespace zeblin_test {

namespace {

// PC colour 0-7 in palette order: black, blue, green, cyan, red, magenta, brown, grey;
// zeblin writes them as 30 + this ANSI index.
constexpr int kPcToAnsiIndex[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Searches the table backwards: ANSI index 4 stands at position 1, so it gives PC colour 1, blue.
// An index outside 0-7 gives -1.
int pc_from_ansi_index(int index) {
  for (int pc = 0; pc < 8; ++pc) {
    if (kPcToAnsiIndex[pc] == index) return pc;
  }
  return -1;
}

// The lead byte takes the top bits and each following byte six more: U+2588 becomes E2 96 88.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Takes columns and rows from 1 and converts them to libvterm's zero-based position. A cell
// outside the screen fails the running test and leaves *out unset, so callers must check the
// result before reading it.
bool get_cell(VTermScreen* screen, int rows, int cols, int col, int row, VTermScreenCell* out) {
  if (col < 1 || col > cols || row < 1 || row > rows) {
    ADD_FAILURE() << "cell " << col << "," << row << " is outside the " << cols << "x" << rows
                  << " screen";
    return false;
  }
  VTermPos pos = {row - 1, col - 1};
  return vterm_screen_get_cell(screen, pos, out) != 0;
}

}  // namespace

int pc_from_ansi_code(int code) {
  if (code < 30 || code > 37) return -1;
  return pc_from_ansi_index(code - 30);
}

namespace {

int termprop_thunk(VTermProp prop, VTermValue* value, void* self) {
  // The value is a union whose valid member depends on prop, so boolean is read only after this
  // test.
  if (prop == VTERM_PROP_CURSORVISIBLE) {
    return VtermScreen::on_termprop_for(prop, value->boolean != 0, self);
  }
  return 1;
}

int pushline_thunk(int cols, const VTermScreenCell* cells, void* self) {
  return VtermScreen::on_pushline_for(cols, cells, self);
}

// The entries are positional and must keep the order of libvterm's struct. libvterm keeps the
// pointer rather than a copy, so the table has to outlive each screen.
const VTermScreenCallbacks kCallbacks = {
    nullptr, nullptr, nullptr, termprop_thunk, nullptr, nullptr, pushline_thunk, nullptr,
};

}  // namespace

VtermScreen::VtermScreen(int rows, int cols) : rows_(rows), cols_(cols) {
  vt_ = vterm_new(rows, cols);
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  // The object's address becomes the callbacks' user data, so it must not move while vt_ lives.
  // Registering before the reset lets the reset's cursor-visible report reach cursor_visible_.
  vterm_screen_set_callbacks(screen_, &kCallbacks, this);
  vterm_screen_reset(screen_, 1);
}

int VtermScreen::on_termprop_for(int prop, bool value, void* self) {
  if (prop == VTERM_PROP_CURSORVISIBLE) static_cast<VtermScreen*>(self)->cursor_visible_ = value;
  return 1;
}

int VtermScreen::on_pushline_for(int, const void*, void* self) {
  ++static_cast<VtermScreen*>(self)->lines_scrolled_off_;
  return 1;
}

void VtermScreen::resize(int rows, int cols) {
  // get_cell checks against these and row_text reads cols_ cells, so they must change together
  // with libvterm's size.
  rows_ = rows;
  cols_ = cols;
  vterm_set_size(vt_, rows, cols);
}

// Prints an X at the cursor and inspects that cell, so colour, bold or blink left on by earlier
// output shows up. The position is taken first because feeding moves the cursor. The X stays on
// the screen.
bool VtermScreen::writes_in_own_colours() {
  int col = cursor_col(), row = cursor_row();
  feed("X");
  return fg_index(col, row) == -1 && !blink(col, row) && !bold(col, row);
}

// On 25 by 80 the cursor goes to row 24, column 80: "a" fills that cell and "b" must land at
// column 1 of row 25. Starting one row above the last keeps the wrap from scrolling. Both letters
// stay on the screen.
bool VtermScreen::wraps_at_right_edge() {
  feed("\x1b[" + std::to_string(rows_ - 1) + ";" + std::to_string(cols_) + "Hab");
  return code_point(1, rows_) == U'b';
}

VtermScreen::~VtermScreen() {
  vterm_free(vt_);
}

void VtermScreen::feed(std::string_view bytes) {
  vterm_input_write(vt_, bytes.data(), bytes.size());
}

// Gives only the cell's first code point, while text() also keeps combining ones. An empty cell
// reads as a blank; 0 means the position was outside the screen.
char32_t VtermScreen::code_point(int col, int row) const {
  VTermScreenCell c;
  if (!get_cell(screen_, rows_, cols_, col, row, &c)) return 0;
  return c.chars[0] == 0 ? U' ' : static_cast<char32_t>(c.chars[0]);
}

// count is in cells, so the UTF-8 result may hold more bytes. Running past the right edge fails
// the test once and returns what was read up to there.
std::string VtermScreen::text(int col, int row, int count) const {
  std::string out;
  for (int i = 0; i < count; ++i) {
    VTermScreenCell c;
    if (!get_cell(screen_, rows_, cols_, col + i, row, &c)) break;
    if (c.chars[0] == 0) {
      out += ' ';
      continue;
    }
    for (int k = 0; k < VTERM_MAX_CHARS_PER_CELL && c.chars[k] != 0; ++k) {
      append_utf8(out, c.chars[k]);
    }
  }
  return out;
}

std::string VtermScreen::row_text(int row) const {
  std::string out = text(1, row, cols_);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Negative results differ: -1 is the default colour, -2 a colour that is not indexed, -3 a cell
// that could not be read.
int VtermScreen::fg_index(int col, int row) const {
  VTermScreenCell c;
  if (!get_cell(screen_, rows_, cols_, col, row, &c)) return -3;
  if (VTERM_COLOR_IS_DEFAULT_FG(&c.fg)) return -1;
  if (VTERM_COLOR_IS_INDEXED(&c.fg)) return c.fg.indexed.idx;
  return -2;
}

bool VtermScreen::bold(int col, int row) const {
  VTermScreenCell c;
  return get_cell(screen_, rows_, cols_, col, row, &c) && c.attrs.bold;
}

bool VtermScreen::blink(int col, int row) const {
  VTermScreenCell c;
  return get_cell(screen_, rows_, cols_, col, row, &c) && c.attrs.blink;
}

// PC colour 14 is read from index 3 plus bold in the kAnsi style, and from index 11 in the other:
// both give 6 + 8.
int VtermScreen::pc_colour(int col, int row, ColourStyle style) const {
  int index = fg_index(col, row);
  if (style == ColourStyle::kAnsi) {
    // Intensity 1 sets bold; intensity 0 is SGR 0, which also clears it. Colour code 0 is an
    // SGR reset too, so black shows as the default colour.
    int base = index == -1 ? 0 : (index >= 0 && index < 8 ? pc_from_ansi_index(index) : -1);
    // Must come before the bold bit is added, or an unknown colour in bold would give -1 + 8 = 7,
    // a valid grey.
    if (base < 0) return -1;
    return base + (bold(col, row) ? 8 : 0);
  }
  // Here the default colour, -1, has no PC colour and falls through to -1, whereas kAnsi reads it
  // as black.
  if (index >= 0 && index < 8) return pc_from_ansi_index(index);
  if (index >= 8 && index < 16) return pc_from_ansi_index(index - 8) + 8;
  return -1;
}

int VtermScreen::cursor_col() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.col + 1;
}

int VtermScreen::cursor_row() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.row + 1;
}

std::string VtermScreen::dump() const {
  std::string out;
  for (int row = 1; row <= rows_; ++row) {
    out += row_text(row);
    out += '\n';
  }
  return out;
}

}  // namespace zeblin_test
