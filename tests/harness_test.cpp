// The end-to-end harness itself: if it mis-captured bytes, lost a terminal or read colours
// wrongly, every end-to-end test built on it would prove nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/doc_examples.h"
#include "tests/support/host_tree.h"
#include "tests/support/run_program.h"
#include "tests/support/vterm_screen.h"

namespace zeblin_test {
namespace {

// The spec is returned unrun, so a test can still set its zone, size, environment or deadline. The
// script travels as one argument to sh -c, so only one shell reads its quoting.
RunSpec shell(const std::string& script) {
  RunSpec job;
  job.binary = "/bin/sh";
  job.args = {"-c", script};
  job.fake_time.clear();
  return job;
}

TEST(HostTreeTest, WritesAndReadsBytesExactlyAndCleansUp) {
  std::string dir;
  {
    // The inner block ends the tree's life before the check below it. The path is copied out first
    // because the tree is gone by then.
    HostTree tree;
    dir = tree.dir();
    // The explicit length of 6 keeps the zero byte and what follows it. Without it the string
    // would stop after the line feed, at 3 bytes.
    std::string bytes("A\r\n\0\x1a\xff", 6);
    tree.write("sub/deeper/FILE.BIN", bytes);
    EXPECT_TRUE(tree.exists("sub/deeper/FILE.BIN"));
    EXPECT_EQ(tree.read("sub/deeper/FILE.BIN"), bytes);
    tree.remove("sub/deeper/FILE.BIN");
    EXPECT_FALSE(tree.exists("sub/deeper/FILE.BIN"));
    tree.make_dir("empty");
    EXPECT_TRUE(tree.exists("empty"));
  }
  // test -e exits with 1 for a path that does not exist, and with 0 if the folder had been left
  // behind.
  RunResult gone = run_plain(shell("test -e '" + dir + "'"));
  EXPECT_EQ(gone.exit_status, 1) << dir << " is still there";
}

TEST(RunProgramTest, PlainCapturesBothStreamsAsBytesAndTheExitStatus) {
  // The doubled backslashes leave the octal escapes to the shell's printf, since an argument
  // cannot carry a zero byte itself. Status 201 lies above 127, so a status read as a signed byte
  // would show as -55.
  RunResult r = run_plain(shell("printf 'a\\000b\\033[1m'; printf oops >&2; exit 201"));
  ASSERT_TRUE(r.started);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, std::string("a\0b\x1b[1m", 7));
  EXPECT_EQ(r.err, "oops");
  EXPECT_EQ(r.exit_status, 201);
}

TEST(RunProgramTest, PlainHasNoControllingTerminal) {
  // A failed redirection on the special built-in : may end the whole shell, so it runs in a
  // subshell and the if sees only its status. The outer redirection hides the shell's complaint
  // about /dev/tty.
  RunResult r =
      run_plain(shell("if (: >/dev/tty) 2>/dev/null; then echo opened; else echo refused; fi"));
  EXPECT_EQ(r.out, "refused\n");
}

TEST(RunProgramTest, EnvironmentIsChosenNotInherited) {
  // The variable is set in the test's own process, where an inheriting child would pick it up.
  // ${GTPATH-unset} prints "unset" only when the variable is absent, not when it is merely empty.
  setenv("GTPATH", "/should/not/leak", 1);
  RunSpec job = shell("echo \"$TZ|$LC_ALL|${GTPATH-unset}|$EXTRA\"");
  job.tz = "UTC0";
  job.locale = std::string("C");  // a plain assignment of "C" trips a GCC 12 -Wrestrict false alarm
  job.env = {"EXTRA=yes"};
  RunResult r = run_plain(job);
  unsetenv("GTPATH");
  EXPECT_EQ(r.out, "UTC0|C|unset|yes\n");
}

TEST(RunProgramTest, FaketimeSetsTheLocalClockInTheChosenZone) {
  struct Case {
    const char* tz;
  } cases[] = {{"EST5EDT"}, {"UTC0"}};
  // Both zones must show the same wall clock. If the faked time were taken as UTC, EST5EDT would
  // print 09:05 instead of 14:05.
  for (const Case& c : cases) {
    RunSpec job;
    job.binary = "/bin/date";
    // Seconds are left out because the clock may move on while date starts. From 14:05:10 there
    // are 50 seconds before the printed minute changes.
    job.args = {"+%Y-%m-%d %H:%M"};
    job.tz = c.tz;
    job.fake_time = "1989-12-09 14:05:10";
    RunResult r = run_plain(job);
    EXPECT_EQ(r.out, "1989-12-09 14:05\n") << c.tz;
    EXPECT_EQ(r.exit_status, 0);
  }
}

TEST(RunProgramTest, AHangIsKilledAtTheDeadline) {
  RunSpec job = shell("sleep 30");
  job.timeout_ms = 300;
  RunResult r = run_plain(job);
  EXPECT_TRUE(r.timed_out);
  // A killed program has no exit status of its own; -1 lies outside the 0 to 255 that a program
  // can return.
  EXPECT_EQ(r.exit_status, -1);
}

TEST(RunProgramTest, TerminalIsTheControllingTerminalWithTheChosenSize) {
  // stty asks its standard input for the size, so that must be the terminal too. Writing to
  // /dev/tty tells the terminal's bytes apart from standard output, which is captured separately.
  RunSpec job = shell("stty size >/dev/tty; printf 'x\\ny' >/dev/tty; printf out; exit 4");
  job.rows = 25;
  job.cols = 80;
  RunResult r = run_on_terminal(job);
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.tty, "25 80\nx\ny");  // raw: no carriage return added
  EXPECT_EQ(r.out, "out");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_status, 4);
}

TEST(VtermScreenTest, TextCursorAndAnsiColours) {
  VtermScreen screen;
  // The escape sequence gives row 3 then column 4, while the screen's methods take the column
  // first, both counted from 1. A to E fill columns 4 to 8, and the three UTF-8 bytes of the
  // smiley fill the single cell 9, which leaves the cursor at 10.
  screen.feed("\x1b[3;4H\x1b[1;37mAB\x1b[0;33mC\x1b[0;0mD\x1b[1;0mE\x1b[1;34m\xe2\x98\xba");
  EXPECT_EQ(screen.text(4, 3, 6), "ABCDE\xe2\x98\xba");
  EXPECT_EQ(screen.row_text(3), "   ABCDE\xe2\x98\xba");
  EXPECT_EQ(screen.code_point(9, 3), U'\u263A');
  // Bold adds 8 to the PC colour: white 7 becomes 15 here, and blue 1 becomes 9 for the smiley.
  EXPECT_EQ(screen.pc_colour(4, 3, ColourStyle::kAnsi), 15);
  EXPECT_EQ(screen.pc_colour(6, 3, ColourStyle::kAnsi), 6);
  EXPECT_EQ(screen.pc_colour(7, 3, ColourStyle::kAnsi), 0);
  // ESC[1;0m: the 0 after the 1 resets bold again, so 8 shows exactly like black.
  EXPECT_EQ(screen.pc_colour(8, 3, ColourStyle::kAnsi), 0);
  EXPECT_EQ(screen.pc_colour(9, 3, ColourStyle::kAnsi), 9);
  EXPECT_EQ(screen.cursor_col(), 10);
  EXPECT_EQ(screen.cursor_row(), 3);
  EXPECT_EQ(screen.text(1, 1, 3), "   ");
}

TEST(VtermScreenTest, ConsoleColoursAndBlink) {
  VtermScreen screen;
  screen.feed("\x1b[31ma\x1b[96mb\x1b[5mc\x1b[25m\x1b[30md");
  EXPECT_EQ(screen.pc_colour(1, 1, ColourStyle::kConsole), 4);
  // Code 96 is bright by itself: cyan is 3 on the PC, plus 8 makes 11. The cell must not count as
  // bold for that, as checked below.
  EXPECT_EQ(screen.pc_colour(2, 1, ColourStyle::kConsole), 11);
  EXPECT_TRUE(screen.blink(3, 1));
  EXPECT_FALSE(screen.blink(4, 1));
  EXPECT_EQ(screen.pc_colour(4, 1, ColourStyle::kConsole), 0);
  EXPECT_FALSE(screen.bold(2, 1));
  EXPECT_EQ(screen.pc_colour(5, 1, ColourStyle::kConsole), -1);  // never written: default
}

TEST(VtermScreenTest, AnsiCodeTable) {
  // ANSI and the PC swap the red and blue bits and share the green one. Code 33 is 3, red and
  // green, which becomes 6 on the PC.
  const int pc_for_code[8] = {0, 4, 2, 6, 1, 5, 3, 7};  // 30..37
  for (int code = 30; code <= 37; ++code)
    EXPECT_EQ(pc_from_ansi_code(code), pc_for_code[code - 30]);
  // 38 introduces an extended colour and names none of the eight, so it has no PC number.
  EXPECT_EQ(pc_from_ansi_code(38), -1);
}

// The reader of the documents' examples: a transcript whose output differs, a lost block or
// a lost directive would let a false example pass.
TEST(DocExamplesTest, OutputMatchesLineForLineOrWordForWord) {
  struct Case {
    // A line holding only "..." stands for any number of printed lines, even none; the lines
    // around it must still match.
    std::vector<std::string> shown;
    std::vector<std::string> printed;
    // When true, line breaks and spacing do not count, only the sequence of words.
    bool words;
    bool matches;
  };
  const Case cases[] = {
      {{"a b", "c"}, {"a b", "c"}, false, true},
      {{"a b", "c"}, {"a  b", "c"}, false, false},  // the spacing of a line counts
      {{"a b", "c"}, {"a b"}, false, false},        // a line missing
      {{"a b"}, {"a b", "c"}, false, false},        // a line more
      {{"a", "...", "z"}, {"a", "b", "c", "z"}, false, true},
      {{"a", "...", "z"}, {"a", "z"}, false, true},  // none at all
      {{"a", "...", "z"}, {"a", "b"}, false, false},
      {{"...", "z"}, {"x", "y", "z"}, false, true},
      {{"a", "..."}, {"b"}, false, false},
      {{"a long line", "folded"}, {"a long", "line folded"}, true, true},  // a page folds
      {{"a long line", "folded"}, {"a long line"}, true, false},
      {{"x ... y"}, {"x ... y"}, true, true},  // dots inside a line are words
      {{"x ... y"}, {"x y"}, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(output_matches(c.shown, c.printed, c.words), c.matches)
        << "shown " << ::testing::PrintToString(c.shown) << ", printed "
        << ::testing::PrintToString(c.printed) << (c.words ? ", by words" : "");
  }
  // Tabs advance to the next multiple of 8, so 1 lands in column 8 and x in column 16, counted
  // from 0. Trailing spaces are dropped.
  EXPECT_EQ(terminal_line("0\t1\tx  "), "0       1       x");
}

TEST(DocExamplesTest, ReadsTheIndentedBlocksOfMarkdownWithTheirDirectives) {
  std::string error;
  std::vector<DocExample> examples = readme_examples(
      "Text\n"
      "\n"
      "<!-- example\n"
      "host /srv/bbs/GT\n"
      "clock 1999-12-22 08:20:10\n"
      "-->\n"
      "\n"
      "    $ echo one\n"
      "    one\n"
      "\n"
      "    $ echo $?\n"
      "    0\n"
      "text\n"
      "    not a block: it continues a paragraph\n"
      "\n"
      "<!-- example: not run: a synopsis -->\n"
      "\n"
      "    zeblin [/B]\n",
      &error);
  EXPECT_EQ(error, "");
  ASSERT_EQ(examples.size(), 2u);
  // Lines count from 1 in the whole document, and the number is that of the block's first line,
  // not of its directive comment.
  EXPECT_EQ(examples[0].line, 8);
  // The blank line between the two indented parts stays in the block, which ends only at the
  // unindented text.
  EXPECT_EQ(examples[0].lines,
            (std::vector<std::string>{"$ echo one", "one", "", "$ echo $?", "0"}));
  EXPECT_EQ(examples[0].directives,
            (std::vector<std::string>{"host /srv/bbs/GT", "clock 1999-12-22 08:20:10"}));
  EXPECT_EQ(examples[1].directives, (std::vector<std::string>{"not run: a synopsis"}));
  ASSERT_TRUE(parse_transcript(&examples[0], &error)) << error;
  ASSERT_EQ(examples[0].commands.size(), 2u);
  // The blank line before the next prompt counts as expected output of the first command.
  EXPECT_EQ(examples[0].commands[0].expected, (std::vector<std::string>{"one", ""}));
  // The following echo $? displays the first command's status; nothing does so for the second.
  EXPECT_TRUE(examples[0].commands[0].status_shown);
  EXPECT_FALSE(examples[0].commands[1].status_shown);
  // A block without a prompt still parses, but is marked as no transcript, so a synopsis is not an
  // error.
  ASSERT_TRUE(parse_transcript(&examples[1], &error));
  EXPECT_FALSE(examples[1].transcript);
}

TEST(DocExamplesTest, ATranscriptJoinsContinuationsAndRefusesOutputBeforeACommand) {
  DocExample e;
  e.document = "x";
  // Only "> " is taken off a continuation, so the case branch keeps its own two spaces of
  // indentation, and the lines are joined by line feeds into one command.
  e.lines = {"$ case $? in", ">   *) echo any ;;", "> esac", "any"};
  std::string error;
  ASSERT_TRUE(parse_transcript(&e, &error)) << error;
  ASSERT_EQ(e.commands.size(), 1u);
  EXPECT_EQ(e.commands[0].text, "case $? in\n  *) echo any ;;\nesac");
  EXPECT_EQ(e.commands[0].expected, (std::vector<std::string>{"any"}));
  // The first line has no command to belong to, so parsing must fail rather than drop it.
  e.lines = {"output", "$ echo"};
  EXPECT_FALSE(parse_transcript(&e, &error));
}

TEST(DocExamplesTest, ReadsAPagesExamplesAsGroffRendersThem) {
  RunResult groff = run_plain(shell("command -v groff"));
  if (groff.exit_status != 0) GTEST_SKIP() << "groff is not installed";
  std::string error;
  std::vector<DocExample> examples = page_examples("x.1",
                                                   ".TH X 1\n"
                                                   ".SH EXAMPLES\n"
                                                   ".\\\" example: host /srv/bbs\n"
                                                   ".RS\n"
                                                   ".EX\n"
                                                   "$ echo \\(aqa\\e\\-b\\(aq\n"
                                                   "a\\e\\-b\n"
                                                   ".EE\n"
                                                   ".RE\n"
                                                   ".PP\n"
                                                   "Text.\n"
                                                   ".EX\n"
                                                   "zeblin \\-\\-watch\n"
                                                   ".EE\n",
                                                   &error);
  EXPECT_EQ(error, "");
  ASSERT_EQ(examples.size(), 2u);
  // groff turns \(aq into an apostrophe, \e into a backslash and \- into a plain hyphen that can
  // be typed. The indentation from .RS is gone from the lines.
  EXPECT_EQ(examples[0].lines, (std::vector<std::string>{"$ echo 'a\\-b'", "a\\-b"}));
  EXPECT_EQ(examples[0].line, 6);
  EXPECT_EQ(examples[0].directives, (std::vector<std::string>{"host /srv/bbs"}));
  EXPECT_EQ(examples[1].lines, (std::vector<std::string>{"zeblin --watch"}));
  // A directive applies to the next block only and does not carry over to this one.
  EXPECT_TRUE(examples[1].directives.empty());
}

}  // namespace
}  // namespace zeblin_test
