// A complete host tree with one caller online, and the status screen it must show.
//
// The caller line names JOHN Smith at 2400; the user set (in DATA, named by LR) holds his
// record; the log (in LOGS, named by LO) answered at 2400/ARQ; his level B allows 90 minutes
// a call and 120 a day, of which he used 10; the schedule's 15:00 event cuts the call. With
// the clock at 14:05:10 on Saturday 9 December 1989 the screen below follows.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/support/host_tree.h"
#include "tests/support/user_set.h"
#include "tests/support/vterm_screen.h"

namespace zeblin_test {

// Colour slots of the sample GT.CNF: each PC colour different, so that a piece painted in
// the wrong slot shows.
constexpr int kSampleFg = 2;
constexpr int kSampleWf = 11;
constexpr int kSampleHf = 14;
constexpr int kSampleOf = 5;
constexpr int kSampleDu = 15;

constexpr const char* kSampleNow = "1989-12-09 14:05:10";

// Writes every host text file of the sample; the user set is made by the caller of this
// (MAKE_USER_SET_OR_SKIP(tree, "DATA", {sample_caller()})), so that a test can change it.
void write_sample_host(const HostTree& tree);
UserSpec sample_caller();

enum class Slot { kFg, kWf, kHf, kOf, kDu };
int sample_colour(Slot slot);

// One piece of text painted at a column and row in a colour slot.
struct Piece {
  int col;
  int row;
  std::string text;
  Slot slot;
};

// The pieces of the sample's screen, in painting order (title first).
std::vector<Piece> sample_pieces();

// The screen's rows 1-25 as text, trailing blanks removed, built from pieces.
std::vector<std::string> rows_from_pieces(const std::vector<Piece>& pieces, int rows = 25,
                                          int cols = 80);

// One row of text with each piece at its column, later pieces over earlier ones, trailing
// blanks removed.
std::string row_of(const std::vector<std::pair<int, std::string>>& placed);

// Checks a screen against the sample's: the text of every row, the colour of every piece
// (read in the given style) and the cursor left at column 1, row 12.
void expect_sample_screen(const VtermScreen& screen, ColourStyle style);

}  // namespace zeblin_test
