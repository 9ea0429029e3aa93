// Every byte value in every host text that reaches the console: the caller's names and the
// DTE rate of GTUSER.BBS, the city and phone of the user record, the rate word of GT.LOG
// and the kilobyte and ratio texts of QUAVEL.BBS. Each field is given, run after run, the
// byte values its file can hold in it (all but the file's own separators), and the console
// screen is read back through a terminal emulator: every cell holds the glyph of its byte
// in the colour of its slot, every other piece stands where the layout puts it, and the
// cursor and colour end at column 1, row 12 in FG. The line feed alone moves the cursor,
// one row down in the same column, as on the PC console. A byte that acted on the terminal
// would move text, change colour or end the screen early. Both builds of zeblin are run:
// the installed one carries its own copy of the C library's locale code.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/host_tree.h"
#include "tests/support/run_program.h"
#include "tests/support/sample_host.h"
#include "tests/support/user_set.h"
#include "tests/support/vterm_screen.h"

namespace zeblin_test {
namespace {

// Code page 437 as the PC showed it, 0x00 to 0xFF.
const char32_t kCp437[256] = {
    U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',
    U' ',      U'!',      U'"',      U'#',      U'$',      U'%',      U'&',      U'\'',
    U'(',      U')',      U'*',      U'+',      U',',      U'-',      U'.',      U'/',
    U'0',      U'1',      U'2',      U'3',      U'4',      U'5',      U'6',      U'7',
    U'8',      U'9',      U':',      U';',      U'<',      U'=',      U'>',      U'?',
    U'@',      U'A',      U'B',      U'C',      U'D',      U'E',      U'F',      U'G',
    U'H',      U'I',      U'J',      U'K',      U'L',      U'M',      U'N',      U'O',
    U'P',      U'Q',      U'R',      U'S',      U'T',      U'U',      U'V',      U'W',
    U'X',      U'Y',      U'Z',      U'[',      U'\\',     U']',      U'^',      U'_',
    U'`',      U'a',      U'b',      U'c',      U'd',      U'e',      U'f',      U'g',
    U'h',      U'i',      U'j',      U'k',      U'l',      U'm',      U'n',      U'o',
    U'p',      U'q',      U'r',      U's',      U't',      U'u',      U'v',      U'w',
    U'x',      U'y',      U'z',      U'{',      U'|',      U'}',      U'~',      U'\u2302',
    U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5', U'\u00E7',
    U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9',
    U'\u00FF', U'\u00D6', U'\u00DC', U'\u00A2', U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192',
    U'\u00E1', U'\u00ED', U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA',
    U'\u00BF', U'\u2310', U'\u00AC', U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB',
    U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556',
    U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B', U'\u2510',
    U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F',
    U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C', U'\u2567',
    U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',
    U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580',
    U'\u03B1', U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4',
    U'\u03A6', U'\u0398', U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229',
    U'\u2261', U'\u00B1', U'\u2265', U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248',
    U'\u00B0', U'\u2219', U'\u00B7', U'\u221A', U'\u207F', U'\u00B2', U'\u25A0', U'\u00A0',
};

// The byte values a field can hold: all but those its file uses to end or split it.
std::string bytes_except(const std::string& excluded) {
  std::string bytes;
  for (int c = 1; c < 256; ++c) {  // no text holds a zero byte: it ends the C text
    if (excluded.find(static_cast<char>(c)) == std::string::npos) bytes += static_cast<char>(c);
  }
  return bytes;
}

const std::string kWhite = std::string(" \t\n\v\f\r", 6);

struct Field {
  std::string bytes;  // every value it must carry
  size_t chunk;       // how many of them fit one run's field
  std::string take(size_t run) const {
    std::string part;
    for (size_t i = 0; i < chunk; ++i) part += bytes[(run * chunk + i) % bytes.size()];
    return part;
  }
  size_t runs() const { return (bytes.size() + chunk - 1) / chunk; }
};

// Caller-line tokens end at white space; Ctrl-Z ends the file. The last name starts "qq"
// so that the name counts as two words. A DTE rate shows 7 characters before "DCE Rate: "
// covers the rest. The rate word ends at a blank, and keeps the line end that follows it.
// Trip-ratio fields end at "|" and the line end.
const Field kFirstName{bytes_except(kWhite + "\x1a"), 12};
const Field kLastName{bytes_except(kWhite + "\x1a"), 10};
const Field kCity{bytes_except(""), 30};
const Field kPhone{bytes_except(""), 30};
const Field kDteRate{bytes_except(kWhite + "\x1a"), 7};
const Field kLogRate{bytes_except(std::string(" \n\r\x1a", 4)), 10};
const Field kKilobytes{bytes_except(std::string("|\n\r\x1a", 4)), 6};
const Field kRatio{bytes_except(std::string("|\n\r\x1a", 4)), 6};

struct RunValues {
  std::string first, last, city, phone, dte, rate, kilobytes, ratio;
};

RunValues values_of_run(size_t run) {
  RunValues v{kFirstName.take(run), "qq" + kLastName.take(run),
              kCity.take(run),      "P" + kPhone.take(run),
              kDteRate.take(run),   kLogRate.take(run),
              kKilobytes.take(run), kRatio.take(run)};
  // A DTE rate of LOCAL (in any case) would replace the log's rate; none of these is.
  std::string upper = v.dte;
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  EXPECT_NE(upper, "LOCAL");
  return v;
}

size_t run_count() {
  return std::max({kFirstName.runs(), kLastName.runs(), kCity.runs(), kPhone.runs(),
                   kDteRate.runs(), kLogRate.runs(), kKilobytes.runs(), kRatio.runs()});
}

// The sample screen with this run's values in place, as cells: painting order, later
// pieces over earlier ones.
struct Cell {
  char32_t glyph = U' ';
  int colour = -1;  // -1: nothing painted
};
using Grid = std::vector<std::vector<Cell>>;

// The glyphs of the bytes; a line feed stays a line feed, for the cursor to follow.
std::u32string glyphs(const std::string& bytes, bool utf8) {
  std::u32string out;
  for (unsigned char c : bytes) {
    if (c == '\n') {
      out += U'\n';
    } else if (utf8) {
      out += kCp437[c];
    } else {
      out += c >= 0x20 && c < 0x7F ? static_cast<char32_t>(c) : U'?';
    }
  }
  return out;
}

std::u32string ascii(const std::string& text) {
  return std::u32string(text.begin(), text.end());
}

Grid expected_screen(const RunValues& v, bool utf8) {
  std::vector<Piece> pieces = sample_pieces();
  Grid grid(26, std::vector<Cell>(81));
  int trip_col = 0;  // where the next piece of the trip ratio goes, once the ratio is known
  for (const Piece& p : pieces) {
    std::u32string text = ascii(p.text);
    int col = p.col;
    if (p.row == 3 && p.col == 12) text = glyphs(v.first + " " + v.last, utf8);
    if (p.row == 4 && p.col == 12) text = glyphs(v.city, utf8);
    if (p.row == 5 && p.col == 12) text = glyphs(v.phone, utf8);
    if (p.row == 7 && p.col == 53) text = glyphs(v.dte, utf8);
    if (p.row == 7 && p.col == 70) text = glyphs(v.rate + "\n", utf8);
    if (p.row == 10 && p.col >= 53) {
      if (p.col == 53) text = glyphs(v.ratio, utf8) + U":1";
      if (p.col == 60) text = glyphs(v.kilobytes, utf8);
      if (p.col != 53) col = trip_col;
      trip_col = col + static_cast<int>(text.size());  // these texts hold no line feed
    }
    int row = p.row;
    for (char32_t glyph : text) {
      if (glyph == U'\n') {
        ++row;  // one row down, the same column
        continue;
      }
      EXPECT_LE(col, 80) << "a test value runs past the window";
      EXPECT_LE(row, 25) << "a test value runs past the window";
      if (col <= 80 && row <= 25) grid[row][col] = {glyph, sample_colour(p.slot)};
      ++col;
    }
  }
  return grid;
}

void write_run_host(const HostTree& tree, const RunValues& v) {
  write_sample_host(tree);
  tree.write("GTUSER.BBS", "1 " + v.first + " " + v.last + " 0 " + v.dte + " N Y 0 0 0\r\n");
  tree.write("LOGS/GT.LOG", "13:49:58 Modem ANSWER " + v.rate + "\r\n13:50:04 logged on\r\n");
  tree.write("QUAVEL.BBS", "A|Z|500|2|\r\nB|B|" + v.kilobytes + "|" + v.ratio + "|\r\n");
}

// The cells whose text the clock sets: the time now and the time off (rows 4 and 6 from
// column 43), the time left and the schedule (row 8).
bool clock_sets(int col, int row) {
  return row == 8 || ((row == 4 || row == 6) && col >= 43);
}

// Each run twice: on the sample's faked clock every cell is known; zeblin as installed
// (statically linked, with its own copy of the locale code) runs on the real clock, where
// every cell but the clock's is.
struct Clock {
  const char* name;
  bool faked;
};
const Clock kClocks[] = {{"faked clock", true}, {"real clock, zeblin as installed", false}};

class TerminalSafetyTest : public ::testing::TestWithParam<const char*> {};

TEST_P(TerminalSafetyTest, EveryByteInEveryFieldStaysInItsCells) {
  const bool utf8 = std::string(GetParam()) == "C.UTF-8";
  size_t runs = run_count();
  for (size_t run = 0; run < runs; ++run) {
    RunValues v = values_of_run(run);
    HostTree tree;
    write_run_host(tree, v);
    UserSpec caller = sample_caller();
    caller.name = v.first + " " + v.last;
    for (auto& [field, value] : caller.fields) {
      if (field == "city") value = v.city;
      if (field == "phone") value = v.phone;
    }
    MAKE_USER_SET_OR_SKIP(tree, "DATA", {caller});

    for (const Clock& clock : kClocks) {
      SCOPED_TRACE("run " + std::to_string(run) + ", " + clock.name);
      RunSpec job = zeblin_run({"/G" + tree.dir()});
      job.fake_time = clock.faked ? kSampleNow : "";
      job.locale = GetParam();
      RunResult r = run_on_terminal(job);
      ASSERT_TRUE(r.started);
      ASSERT_FALSE(r.timed_out);
      ASSERT_EQ(r.term_signal, 0);
      ASSERT_EQ(r.err, "");  // a program that failed to start says so here
      ASSERT_TRUE(r.exit_status >= 0 && r.exit_status <= 5) << "status " << r.exit_status;

      VtermScreen screen;
      screen.feed(r.tty);
      Grid want = expected_screen(v, utf8);
      int wrong = 0;
      for (int row = 1; row <= 25 && wrong < 5; ++row) {
        for (int col = 1; col <= 80 && wrong < 5; ++col) {
          if (!clock.faked && clock_sets(col, row)) continue;
          const Cell& cell = want[row][col];
          char32_t shown = screen.code_point(col, row);
          bool ok = shown == cell.glyph;
          if (ok && cell.colour >= 0 && cell.glyph != U' ') {
            ok = screen.pc_colour(col, row, ColourStyle::kConsole) == cell.colour &&
                 !screen.blink(col, row);
          }
          if (!ok) {
            ++wrong;
            ADD_FAILURE() << "cell " << col << "," << row << ": U+" << std::hex
                          << static_cast<uint32_t>(shown) << " want U+"
                          << static_cast<uint32_t>(cell.glyph) << std::dec << ", colour "
                          << screen.pc_colour(col, row, ColourStyle::kConsole) << " want "
                          << cell.colour << "\n"
                          << screen.dump();
          }
        }
      }
      EXPECT_EQ(screen.cursor_col(), 1);
      EXPECT_EQ(screen.cursor_row(), 12);
      EXPECT_TRUE(screen.writes_in_own_colours()) << "colours given back";
      if (HasFatalFailure() || wrong > 0) return;
    }
  }
  std::printf("[ bytes    ] %zu runs in %s\n", runs, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Locales, TerminalSafetyTest, ::testing::Values("C.UTF-8", "C"),
                         [](const auto& info) {
                           return std::string(info.param[1] == '.' ? "Utf8" : "Ascii");
                         });

// Each field's byte list covers every value but its separators, so that the runs above
// reach all 256 values wherever a file can hold them.
TEST(TerminalSafetyTest, TheRunsCoverEveryByteEachFieldCanHold) {
  const Field* fields[] = {&kFirstName, &kLastName, &kCity,      &kPhone,
                           &kDteRate,   &kLogRate,  &kKilobytes, &kRatio};
  for (const Field* f : fields) {
    std::string seen;
    for (size_t run = 0; run < run_count(); ++run) seen += f->take(run);
    for (unsigned char c : f->bytes) {
      EXPECT_NE(seen.find(static_cast<char>(c)), std::string::npos) << static_cast<int>(c);
    }
  }
  EXPECT_EQ(kCity.bytes.size(), 255u);
  EXPECT_EQ(kFirstName.bytes.size(), 255u - 7u);
}

}  // namespace
}  // namespace zeblin_test
