// The status screen on the console: zeblin runs in a pseudo-terminal that is its controlling
// terminal, and what it wrote there is read back through a terminal emulator, cells and
// colours. Host text must show as code page 437 glyphs and never act on the terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/host_tree.h"
#include "tests/support/run_program.h"
#include "tests/support/sample_host.h"
#include "tests/support/user_set.h"
#include "tests/support/vterm_screen.h"

namespace zeblin_test {
namespace {

void expect_clean(const RunResult& r) {
  EXPECT_TRUE(r.started);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.term_signal, 0);
  EXPECT_EQ(r.err, "") << "standard error must stay empty";
}

// What the terminal showed before the run: the run's clear must remove all of it.
const char kOldScreen[] = "old text\r\n\x1b[31mmore old text\x1b[10;40Hstill more\x1b[25;70Hlast";

RunSpec console_run(const HostTree& tree, std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"/G" + tree.dir()};
  args.insert(args.end(), more.begin(), more.end());
  RunSpec job = zeblin_run(args);
  job.fake_time = kSampleNow;
  return job;
}

// A character written after the run shows the colour the run left set.
int colour_left_set(VtermScreen& screen) {
  int col = screen.cursor_col(), row = screen.cursor_row();
  screen.feed("X");
  return screen.pc_colour(col, row, ColourStyle::kConsole);
}

TEST(ConsoleTest, TitleOnAClearedConsoleInConsoleColours) {
  HostTree tree;
  tree.write("GT.CNF", "OF=129 HF=10 FG=3");  // OF 1 blinking, HF 10, FG 3
  RunResult r = run_on_terminal(console_run(tree));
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
  // The cursor stays where the title ended, in colour FG, no longer blinking.
  EXPECT_EQ(screen.cursor_col(), 26);
  EXPECT_EQ(screen.cursor_row(), 1);
  EXPECT_EQ(colour_left_set(screen), 3);
  EXPECT_FALSE(screen.blink(26, 1));
}

TEST(ConsoleTest, AnsiModeOnlyClearsTheConsole) {
  HostTree tree;
  RunResult r = run_on_terminal(console_run(tree, {"/B"}));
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
  EXPECT_EQ(colour_left_set(screen), kSampleFg);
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

// Host text holding control bytes and bytes above 127: the city and the phone of the record.
const char kCity[] = "\x1b[2J\x1b[1;1HBOOM\x07\x01\x7f\x80\xe1\xb0\xdb";
const char kPhone[] = "  555\t12\r34\n";

struct GlyphCase {
  const char* locale;
  std::string city;   // as the cells must read, UTF-8
  std::string phone;  // likewise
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
                  "555\u25cb12\u266a34\u25d9"},
        GlyphCase{"C", "?[2J?[1;1HBOOM???????", "555?12?34?"}),
    [](const auto& info) { return std::string(info.param.locale[1] == '.' ? "Utf8" : "Ascii"); });

TEST(AnsiTextTest, HostTextPassesThroughUnchanged) {
  HostTree tree;
  write_sample_host(tree);
  UserSpec user = sample_caller();
  for (auto& [field, value] : user.fields) {
    if (field == "city") value = kCity;
  }
  MAKE_USER_SET_OR_SKIP(tree, "DATA", {user});
  RunResult r = run_plain(console_run(tree, {"/B"}));
  expect_clean(r);
  // WF 11 and DU 15 of the sample: the city's bytes follow its colour exactly as stored.
  EXPECT_NE(r.out.find(std::string("\x1b[4;6H\x1b[1;36mFrom: \x1b[1;37m") + kCity + "\x1b[5;5H"),
            std::string::npos)
      << show_bytes(r.out);
}

// On the console the line end that a rate text carries is a glyph like any other byte.
TEST(ConsoleTest, RateTextLineEndIsAGlyph) {
  HostTree tree;
  write_sample_host(tree);
  tree.write("LOGS/GT.LOG", "13:49:58 Modem ANSWER 9600\r\n");
  MAKE_USER_SET_OR_SKIP(tree, "DATA", {sample_caller()});
  RunResult r = run_on_terminal(console_run(tree));
  expect_clean(r);
  EXPECT_EQ(r.exit_status, 4);
  VtermScreen screen;
  screen.feed(r.tty);
  EXPECT_EQ(screen.text(60, 7, 15), "DCE Rate: 9600\u25d9") << screen.dump();
  EXPECT_EQ(screen.row_text(8), rows_from_pieces(sample_pieces())[7]);
}

TEST(ConsoleTest, TinyWindowNeverCrashes) {
  HostTree tree;
  write_sample_host(tree);
  MAKE_USER_SET_OR_SKIP(tree, "DATA", {sample_caller()});
  RunSpec job = console_run(tree);
  job.rows = 5;
  job.cols = 20;
  RunResult r = run_on_terminal(job);
  expect_clean(r);
  EXPECT_EQ(r.exit_status, 3);
  EXPECT_EQ(r.out, "");
  // What wraps or scrolls past the edges is the terminal's business; the run still paints
  // and ends normally.
  EXPECT_NE(r.tty.find("Trip Ratio: "), std::string::npos);
}

}  // namespace
}  // namespace zeblin_test
