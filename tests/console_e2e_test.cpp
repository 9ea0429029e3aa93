// The status screen on the console: zeblin runs in a pseudo-terminal that is its controlling
// terminal, and what it wrote there is read back through a terminal emulator, cells and
// colours. Host text must show as code page 437 glyphs and never act on the terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/support/host_tree.h"
#include "tests/support/run_program.h"
#include "tests/support/sample_host.h"
#include "tests/support/user_set.h"
#include "tests/support/vterm_screen.h"

namespace zeblin_test {
namespace {

// What the terminal showed before the run: the run's clear must remove all of it.
const char kOldScreen[] = "old text\r\n\x1b[31mmore old text\x1b[10;40Hstill more\x1b[25;70Hlast";

RunSpec console_run(const HostTree& tree, std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"/G" + tree.dir()};
  args.insert(args.end(), more.begin(), more.end());
  RunSpec job = zeblin_run(args);
  job.fake_time = kSampleNow;
  return job;
}

TEST(ConsoleTest, TitleOnAClearedConsoleInConsoleColours) {
  HostTree tree;
  tree.write("GT.CNF", "OF=129 HF=10 FG=3");  // OF 1 blinking, HF 10, FG 3
  RunResult r = run_on_terminal(on_real_clock(console_run(tree)));
  expect_clean(r);
  EXPECT_EQ(r.out, "") << "console mode writes nothing on standard output";
  EXPECT_EQ(r.exit_status, 255);
  VtermScreen screen;
  screen.feed(kOldScreen);
  screen.feed(r.tty);
  EXPECT_EQ(screen.row_text(1), "ZEBLIN: v1.10,  released") << screen.dump();
  for (int row = 2; row <= 25; ++row) EXPECT_EQ(screen.row_text(row), "") << row;
  for (int col = 1; col <= 25; ++col) {
    bool version = col >= 10 && col <= 13;
    EXPECT_EQ(screen.pc_colour(col, 1, ColourStyle::kConsole), version ? 10 : 1) << col;
    EXPECT_EQ(screen.blink(col, 1), !version) << col;
    EXPECT_FALSE(screen.bold(col, 1)) << "console colours never use bold";
  }
  // The cursor stays where the title ended, and the terminal has its own colours back:
  // no longer OF's blinking blue, nor FG.
  EXPECT_EQ(screen.cursor_col(), 26);
  EXPECT_EQ(screen.cursor_row(), 1);
  EXPECT_TRUE(screen.writes_in_own_colours()) << "colours given back";
}

TEST(ConsoleTest, AnsiModeOnlyClearsTheConsole) {
  HostTree tree;
  RunResult r = run_on_terminal(on_real_clock(console_run(tree, {"/B"})));
  expect_clean(r);
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_EQ(r.out.substr(0, 16), "\x1b[0;37mZEBLIN: v") << show_bytes(r.out);
  VtermScreen screen;
  screen.feed(kOldScreen);
  screen.feed(r.tty);
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(screen.row_text(row), "") << screen.dump();
  EXPECT_EQ(screen.cursor_col(), 1);
  EXPECT_EQ(screen.cursor_row(), 1);
}

class ConsoleSampleTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ConsoleSampleTest, CompleteScreenCellForCell) {
  HostTree tree;
  write_sample_host(tree);
  MAKE_USER_SET_OR_SKIP(tree, "DATA", {sample_caller()});
  RunSpec job = console_run(tree);
  job.tz = GetParam();
  RunResult r = run_on_terminal(job);
  expect_clean(r);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.exit_status, 3);
  EXPECT_EQ(tree.read("ZEBLIN.BBS"), "2400");
  VtermScreen screen;
  screen.feed(kOldScreen);
  screen.feed(r.tty);
  expect_sample_screen(screen, ColourStyle::kConsole);
  EXPECT_TRUE(screen.writes_in_own_colours()) << "colours given back";
}

INSTANTIATE_TEST_SUITE_P(Zones, ConsoleSampleTest, ::testing::Values("EST5EDT", "UTC0"));

// NO_COLOR set and not empty paints the console as /M does; /B output keeps its colours,
// since the caller's own terminal reads it. An empty NO_COLOR counts as unset.
TEST(ConsoleTest, NoColorPaintsTheConsoleAsMonochrome) {
  HostTree tree;
  write_sample_host(tree);
  MAKE_USER_SET_OR_SKIP(tree, "DATA", {sample_caller()});
  auto with_no_color = [&](RunSpec job, const char* value) {
    if (value != nullptr) job.env.push_back(std::string("NO_COLOR=") + value);
    return job;
  };
  RunResult mono = run_on_terminal(console_run(tree, {"/M"}));
  RunResult colour = run_on_terminal(console_run(tree));
  expect_clean(mono);
  ASSERT_NE(mono.tty, colour.tty);
  for (const char* value : {"1", "0", "no"}) {
    RunResult r = run_on_terminal(with_no_color(console_run(tree), value));
    expect_clean(r);
    EXPECT_EQ(r.exit_status, 3);
    EXPECT_EQ(show_bytes(r.tty), show_bytes(mono.tty)) << "NO_COLOR=" << value;
    VtermScreen screen;
    screen.feed(r.tty);
    std::vector<std::string> want = rows_from_pieces(sample_pieces());
    for (int row = 1; row <= 25; ++row) {
      EXPECT_EQ(screen.row_text(row), want[row - 1]) << row;
      for (int col = 1; col <= 80; ++col) {
        EXPECT_EQ(screen.fg_index(col, row), -1) << col << "," << row;
        EXPECT_FALSE(screen.blink(col, row)) << col << "," << row;
      }
    }
  }
  RunResult empty = run_on_terminal(with_no_color(console_run(tree), ""));
  EXPECT_EQ(show_bytes(empty.tty), show_bytes(colour.tty)) << "an empty NO_COLOR is unset";
  RunResult ansi = run_plain(console_run(tree, {"/B"}));
  RunResult ansi_no_color = run_plain(with_no_color(console_run(tree, {"/B"}), "1"));
  expect_clean(ansi_no_color);
  EXPECT_EQ(show_bytes(ansi_no_color.out), show_bytes(ansi.out));
  EXPECT_NE(ansi_no_color.out.find("\x1b[1;36mFrom: "), std::string::npos);
}

// The console is given back after every run: what comes next on the same terminal (the
// shell's prompt, a NO_COLOR run, a run that ends at the title) is written in the
// terminal's own colours, and the give-back changes no cell of the screen. /B output is
// what it was, byte for byte: it ends in FG's colour, for the caller's terminal.
TEST(ConsoleTest, TheNextThingOnTheTerminalHasItsOwnColours) {
  HostTree tree;
  write_sample_host(tree);
  MAKE_USER_SET_OR_SKIP(tree, "DATA", {sample_caller()});
  RunResult colour = run_on_terminal(console_run(tree));
  expect_clean(colour);
  RunSpec no_color = console_run(tree);
  no_color.env.push_back("NO_COLOR=1");
  RunResult mono = run_on_terminal(no_color);
  expect_clean(mono);

  VtermScreen screen;
  screen.feed(colour.tty);
  expect_sample_screen(screen, ColourStyle::kConsole);  // every cell as painted
  screen.feed(mono.tty);
  std::vector<std::string> want = rows_from_pieces(sample_pieces());
  for (int row = 1; row <= 25; ++row) {
    EXPECT_EQ(screen.row_text(row), want[row - 1]) << row;
    for (int col = 1; col <= 80; ++col) {
      EXPECT_EQ(screen.fg_index(col, row), -1) << "NO_COLOR run at " << col << "," << row;
    }
  }
  EXPECT_TRUE(screen.writes_in_own_colours());

  RunResult ansi = run_plain(console_run(tree, {"/B"}));
  size_t closing = ansi.out.rfind("\x1b[12;1H");
  ASSERT_NE(closing, std::string::npos) << show_bytes(ansi.out);
  EXPECT_EQ(show_bytes(ansi.out.substr(closing)), show_bytes("\x1b[12;1H\x1b[0;32m"))
      << "/B ends as it always has, in FG (2, green)";
}

// Host text holding control bytes and bytes above 127: the city and the phone of the record.
const char kCity[] = "\x1b[2J\x1b[1;1HBOOM\x07\x01\x7f\x80\xe1\xb0\xdb";
const char kPhone[] = "  555\t12\r34\n";

struct GlyphCase {
  const char* locale;
  std::string city;   // as the cells must read, UTF-8
  std::string phone;  // likewise; its line feed moves the cursor and draws nothing
};

class ConsoleGlyphTest : public ::testing::TestWithParam<GlyphCase> {};

TEST_P(ConsoleGlyphTest, HostTextIsShownNeverObeyed) {
  HostTree tree;
  write_sample_host(tree);
  UserSpec user = sample_caller();
  for (auto& [field, value] : user.fields) {
    if (field == "city") value = kCity;
    if (field == "phone") value = kPhone;
  }
  MAKE_USER_SET_OR_SKIP(tree, "DATA", {user});
  RunSpec job = console_run(tree);
  job.locale = GetParam().locale;
  RunResult r = run_on_terminal(job);
  expect_clean(r);
  EXPECT_EQ(r.exit_status, 3);
  EXPECT_EQ(r.tty.find(kCity), std::string::npos) << "raw host bytes reached the terminal";
  VtermScreen screen;
  screen.feed(r.tty);
  std::vector<std::string> want = rows_from_pieces(sample_pieces());
  // Only the two fields differ from the sample; everything else, the title included (which
  // an obeyed ESC[2J would have erased), stands where it stood.
  want[3] = row_of({{6, "From: "}, {43, "Time Now: 14:05 on Sat Dec 9, 1989"}});
  want[4] = row_of({{5, "Phone: "}, {43, " Time ON: 13:50 on Sat Dec 9, 1989"}});
  for (int row = 1; row <= 25; ++row) {
    if (row == 4 || row == 5) continue;
    EXPECT_EQ(screen.row_text(row), want[row - 1]) << "row " << row << "\n" << screen.dump();
  }
  EXPECT_EQ(screen.text(1, 4, 11), "     From: ");
  EXPECT_EQ(screen.text(12, 4, 21), GetParam().city) << screen.dump();
  EXPECT_EQ(screen.text(33, 4, 10), std::string(10, ' '));
  EXPECT_EQ(screen.text(43, 4, 34), "Time Now: 14:05 on Sat Dec 9, 1989");
  EXPECT_EQ(screen.text(1, 5, 11), "    Phone: ");
  EXPECT_EQ(screen.text(12, 5, 10), GetParam().phone) << screen.dump();
  EXPECT_EQ(screen.text(22, 5, 21), std::string(21, ' '));
  for (int col = 12; col < 33; ++col) {
    EXPECT_EQ(screen.pc_colour(col, 4, ColourStyle::kConsole), kSampleDu) << col;
    EXPECT_FALSE(screen.blink(col, 4)) << col;
  }
  EXPECT_EQ(screen.cursor_col(), 1);
  EXPECT_EQ(screen.cursor_row(), 12);
}

INSTANTIATE_TEST_SUITE_P(
    Locales, ConsoleGlyphTest,
    ::testing::Values(
        GlyphCase{"C.UTF-8", "\u2190[2J\u2190[1;1HBOOM\u2022\u263a\u2302\u00c7\u00df\u2591\u2588",
                  "555\u25cb12\u266a34 "},
        GlyphCase{"C", "?[2J?[1;1HBOOM???????", "555?12?34 "}),
    [](const auto& info) { return std::string(info.param.locale[1] == '.' ? "Utf8" : "Ascii"); });

TEST(AnsiTextTest, HostTextPassesThroughUnchanged) {
  HostTree tree;
  write_sample_host(tree);
  UserSpec user = sample_caller();
  for (auto& [field, value] : user.fields) {
    if (field == "city") value = kCity;
  }
  MAKE_USER_SET_OR_SKIP(tree, "DATA", {user});
  RunResult r = run_plain(on_real_clock(console_run(tree, {"/B"})));
  expect_clean(r);
  // WF 11 and DU 15 of the sample: the city's bytes follow its colour exactly as stored.
  EXPECT_NE(r.out.find(std::string("\x1b[4;6H\x1b[1;36mFrom: \x1b[1;37m") + kCity + "\x1b[5;5H"),
            std::string::npos)
      << show_bytes(r.out);
}

// A host whose values carry line ends and run past column 80: the rate text 9600 keeps the
// log line's end, the trip ratio's ratio text ends the QUAVEL.BBS line and so carries its
// line end, and the kilobyte text behind it runs past column 80.
void write_line_end_host(const HostTree& tree) {
  write_sample_host(tree);
  tree.write("LOGS/GT.LOG", "13:49:58 Modem ANSWER 9600\r\n");
  tree.write("QUAVEL.BBS", "A|Z|500|2|\r\nB|B|1234567890123456789|33333333333333333\r\n");
}

// The rows of that host's screen that differ from the sample's. A line feed moves the
// cursor one row down in the same column; text that passes column 80 goes on at column 1
// of the next row.
std::vector<std::string> line_end_rows() {
  std::vector<std::string> want = rows_from_pieces(sample_pieces());
  want[6] = row_of({{2, "Times On: 42"}, {43, "DTE Rate: 2400"}, {60, "DCE Rate: 9600"}});
  want[9] = row_of({{5, "Ratio: 1:3.0"}, {41, "Trip Ratio: 33333333333333333"}});
  want[10] = row_of({{70, ":1 at 12345"}});
  want[11] = "67890123456789 kb";
  return want;
}

// A city that carries 22 line feeds takes the cursor past row 25: the screen scrolls up a
// row, as the PC's did (and as the caller's terminal does with /B), and the pieces painted
// after it go to their places on the scrolled screen.
const char kScrollingCity[] = "S\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\nfield";

struct ScreenHost {
  const char* name;
  void (*write)(const HostTree&);
  const char* city;  // nullptr: the sample's
  int exit_status;
};

void PrintTo(const ScreenHost& host, std::ostream* os) {
  *os << host.name;
}

const ScreenHost kScreenHosts[] = {{"Sample", write_sample_host, nullptr, 3},
                                   {"LineEnds", write_line_end_host, nullptr, 4},
                                   {"Scrolls", write_sample_host, kScrollingCity, 3}};

UserSpec caller_of(const ScreenHost& host) {
  UserSpec user = sample_caller();
  for (auto& [field, value] : user.fields) {
    if (field == "city" && host.city != nullptr) value = host.city;
  }
  return user;
}

class ConsoleLineEndTest : public ::testing::TestWithParam<ScreenHost> {};

// A line feed in a painted value moves the console's cursor one row down in the same
// column, as ANSI mode's line feed does on the caller's terminal: the console shows the
// screen that /B gives, cell for cell and colour for colour.
TEST_P(ConsoleLineEndTest, ShowsTheScreenThatAnsiModeGives) {
  const ScreenHost& host = GetParam();
  HostTree tree;
  host.write(tree);
  MAKE_USER_SET_OR_SKIP(tree, "DATA", {caller_of(host)});
  RunResult console = run_on_terminal(console_run(tree));
  RunResult ansi = run_plain(console_run(tree, {"/B"}));
  expect_clean(console);
  expect_clean(ansi);
  EXPECT_EQ(console.exit_status, host.exit_status);
  EXPECT_EQ(ansi.exit_status, host.exit_status);
  VtermScreen on_console, on_ansi;
  on_console.feed(kOldScreen);
  on_console.feed(console.tty);
  on_ansi.feed(ansi.out);
  for (int row = 1; row <= 25; ++row) {
    EXPECT_EQ(on_console.row_text(row), on_ansi.row_text(row)) << row << "\n"
                                                               << on_console.dump() << "\n/B:\n"
                                                               << on_ansi.dump();
    for (int col = 1; col <= 80; ++col) {
      if (on_console.code_point(col, row) == U' ') continue;
      EXPECT_EQ(on_console.pc_colour(col, row, ColourStyle::kConsole),
                on_ansi.pc_colour(col, row, ColourStyle::kAnsi))
          << col << "," << row;
    }
  }
  if (host.write == write_line_end_host) {
    std::vector<std::string> want = line_end_rows();
    for (int row = 1; row <= 25; ++row) {
      EXPECT_EQ(on_console.row_text(row), want[row - 1]) << row << "\n" << on_console.dump();
    }
  }
  if (host.city == kScrollingCity) {
    EXPECT_EQ(on_console.row_text(1), "") << "the title scrolled away\n" << on_console.dump();
    EXPECT_EQ(on_console.text(6, 3, 7), "From: S") << "a row up";
    EXPECT_EQ(on_console.text(12, 25, 6), " field");
  }
  EXPECT_EQ(on_console.cursor_col(), 1);
  EXPECT_EQ(on_console.cursor_row(), 12);
  EXPECT_TRUE(on_console.writes_in_own_colours()) << "colours given back";
}

INSTANTIATE_TEST_SUITE_P(Hosts, ConsoleLineEndTest, ::testing::ValuesIn(kScreenHosts),
                         [](const auto& info) { return std::string(info.param.name); });

// The goto sequences in what the console wrote, as column and row.
std::vector<std::pair<int, int>> gotos(const std::string& tty) {
  std::vector<std::pair<int, int>> found;
  for (size_t at = tty.find("\x1b["); at != std::string::npos; at = tty.find("\x1b[", at + 1)) {
    int row = 0, col = 0, used = 0;
    if (sscanf(tty.c_str() + at, "\x1b[%d;%dH%n", &row, &col, &used) == 2 && used > 0) {
      found.push_back({col, row});
    }
  }
  return found;
}

struct WindowCase {
  int cols;
  int rows;
};

void PrintTo(const WindowCase& w, std::ostream* os) {
  *os << w.cols << "x" << w.rows;
}

class ConsoleWindowTest : public ::testing::TestWithParam<std::tuple<ScreenHost, WindowCase>> {};

// The console keeps the PC's 80x25 screen whatever the terminal's size: a smaller terminal
// shows the part that fits, every drawn cell where the 80x25 screen has it and nothing else;
// a larger one shows the screen in its top-left corner and nothing past column 80 or row 25.
// The terminal autowraps again afterwards.
TEST_P(ConsoleWindowTest, ShowsTheCellsOfThe80x25Screen) {
  const ScreenHost& host = std::get<0>(GetParam());
  const WindowCase& window = std::get<1>(GetParam());
  HostTree tree;
  host.write(tree);
  MAKE_USER_SET_OR_SKIP(tree, "DATA", {caller_of(host)});
  RunResult full = run_on_terminal(console_run(tree));
  expect_clean(full);
  VtermScreen pc;  // 80x25
  pc.feed(kOldScreen);
  pc.feed(full.tty);

  RunSpec job = console_run(tree);
  job.cols = window.cols;
  job.rows = window.rows;
  RunResult r = run_on_terminal(job);
  expect_clean(r);
  EXPECT_EQ(r.exit_status, host.exit_status);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.tty.find('\n'), std::string::npos) << "a line feed reached the terminal";
  for (auto [col, row] : gotos(r.tty)) {
    EXPECT_TRUE(col >= 1 && row >= 1 && col <= std::min(80, window.cols) &&
                row <= std::min(25, window.rows))
        << "goto " << col << "," << row;
  }
  VtermScreen screen(window.rows, window.cols);
  screen.feed(kOldScreen);
  screen.feed(r.tty);
  int wrong = 0;
  for (int row = 1; row <= window.rows && wrong < 5; ++row) {
    for (int col = 1; col <= window.cols && wrong < 5; ++col) {
      bool inside = col <= 80 && row <= 25;
      char32_t want = inside ? pc.code_point(col, row) : U' ';
      bool same = screen.code_point(col, row) == want;
      if (same && inside && want != U' ') {
        same = screen.pc_colour(col, row, ColourStyle::kConsole) ==
                   pc.pc_colour(col, row, ColourStyle::kConsole) &&
               screen.blink(col, row) == pc.blink(col, row);
      }
      if (!same) {
        ++wrong;
        ADD_FAILURE() << "cell " << col << "," << row << "\n"
                      << screen.dump() << "\nthe 80x25 screen:\n"
                      << pc.dump();
      }
    }
  }
  // The cursor ends at column 1, row 12, or the nearest cell the terminal has.
  EXPECT_EQ(screen.cursor_col(), 1);
  EXPECT_EQ(screen.cursor_row(), std::min(12, window.rows));
  screen.feed("\x1b[1;1H" + std::string(window.cols + 1, 'W'));
  EXPECT_EQ(screen.code_point(1, 2), U'W') << "autowrap was left off";
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ConsoleWindowTest,
    ::testing::Combine(::testing::ValuesIn(kScreenHosts),
                       ::testing::Values(WindowCase{60, 20}, WindowCase{40, 10}, WindowCase{79, 25},
                                         WindowCase{120, 40}, WindowCase{80, 25},
                                         WindowCase{20, 5})),
    [](const auto& info) {
      const WindowCase& w = std::get<1>(info.param);
      return std::string(std::get<0>(info.param).name) + "_" + std::to_string(w.cols) + "x" +
             std::to_string(w.rows);
    });

}  // namespace
}  // namespace zeblin_test
