// The caller line of GTUSER.BBS (tokens, the one-word name test and shift, the display
// name) and the caller number.
#include "status/caller_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "tests/support/host_tree.h"

namespace {

using zeblin_test::HostTree;

// One row of the table test: the text of GTUSER.BBS and what must come of it. The two rate fields
// differ only where the name is one word and the tokens behind it move, so a row pins both the
// name test and the effect of the shift.
struct CallerLineCase {
  const char* name;
  const char* line;
  const char* display_name;
  bool one_word;
  const char* dte_painted;  // token 5 after the shift of a painting run
  const char* dte_quiet;    // token 5 as read (quiet mode makes no shift)
};

// The third token decides: an upper-case letter as its second character makes the name one word.
// In "1 JOHN SMITH 2400 9600 x" the M does so; token 5 is 9600 as read, and the shift moves 2400
// there from token 4. A digit, an apostrophe, a byte above 127 or no second character leaves a
// two-word name. Such a name is joined with one blank even when a part is empty, hence "JOHN " and
// " ".
const CallerLineCase kCallerLineCases[] = {
    {"two_words", "1 JOHN Smith PW 2400 x\n", "JOHN Smith", false, "2400", "2400"},
    {"upper_second_char_is_one_word", "1 JOHN SMITH 2400 9600 x\n", "JOHN", true, "2400", "9600"},
    {"first_char_plays_no_part", "1 MERLIN xY 1200 2400\n", "MERLIN", true, "1200", "2400"},
    {"one_char_third_word", "1 JOHN B 2400 9600\n", "JOHN B", false, "9600", "9600"},
    {"apostrophe", "1 PAT O'Neil 2400 9600\n", "PAT O'Neil", false, "9600", "9600"},
    {"lower_second_char", "1 ANN McKay 2400 9600\n", "ANN McKay", false, "9600", "9600"},
    {"digit_second_char", "1 R2 D2 300 1200\n", "R2 D2", false, "1200", "1200"},
    {"high_byte_second_char", "1 JOSE A\xc9Z 300 1200\n", "JOSE A\xc9Z", false, "1200", "1200"},
    {"only_two_words", "1 JOHN\n", "JOHN ", false, "", ""},
    {"any_white_space_separates", "\t 1\tJOHN  \v Smith\f\fPW\t2400\r\n", "JOHN Smith", false,
     "2400", "2400"},
    {"no_line_end", "1 JOHN Smith PW 14400", "JOHN Smith", false, "14400", "14400"},
    {"only_the_first_line", "1 JOHN Smith\n2 OTHER Name X 9600\n", "JOHN Smith", false, "", ""},
    {"empty_line", "\n", " ", false, "", ""},
    {"empty_file", "", " ", false, "", ""},
};

class CallerLineTest : public testing::TestWithParam<CallerLineCase> {};

TEST_P(CallerLineTest, NameAndDteRate) {
  const CallerLineCase& c = GetParam();
  HostTree tree;
  tree.write("GTUSER.BBS", c.line);
  SessionLine line;
  char display_name[kDisplayNameRoom];
  read_session_line(dos_dir(tree).c_str(), &line, display_name);
  EXPECT_STREQ(display_name, c.display_name);
  EXPECT_EQ(is_one_word_name(line), c.one_word);

  char dte[kDteRateRoom];
  dte_rate_of(line, dte);
  // The rate has to be taken before the shift here, since the shift changes the line in place and
  // the value as read cannot be had from it afterwards.
  EXPECT_STREQ(dte, c.dte_quiet);

  std::string name_before = display_name;
  // Called for every row without asking is_one_word_name first: a two-word line must come through
  // unchanged.
  apply_one_word_shift(&line);
  dte_rate_of(line, dte);
  EXPECT_STREQ(dte, c.dte_painted);
  EXPECT_STREQ(display_name, name_before.c_str());  // built once, before the shift
}

INSTANTIATE_TEST_SUITE_P(Table, CallerLineTest, testing::ValuesIn(kCallerLineCases),
                         [](const testing::TestParamInfo<CallerLineCase>& info) {
                           // The row's name becomes part of the test's name, so it must be unique
                           // in the table and hold only letters, digits and underscores, as
                           // GoogleTest demands.
                           return std::string(info.param.name);
                         });

TEST(CallerLineTest, MissingFileGivesEmptyTokensAndABlankName) {
  HostTree tree;
  SessionLine line;
  // Old contents in a token and in the name show that a missing file still makes the reader
  // overwrite its outputs, not return early and leave the last caller's data.
  std::strcpy(line.token[4], "stale");
  char display_name[kDisplayNameRoom] = "stale";
  read_session_line(dos_dir(tree).c_str(), &line, display_name);
  EXPECT_STREQ(display_name, " ");
  for (int t = 0; t < kTokenCount; ++t) EXPECT_STREQ(line.token[t], "") << "token " << t + 1;
}

TEST(CallerLineTest, TenTokensAndNoMore) {
  HostTree tree;
  // Twelve words for ten tokens: T11 and T12 are dropped, and T10 must not take them in as a
  // remainder.
  tree.write("GTUSER.BBS", "T1 JOHN Smith T4 T5 T6 T7 T8 T9 T10 T11 T12\n");
  SessionLine line;
  char display_name[kDisplayNameRoom];
  read_session_line(dos_dir(tree).c_str(), &line, display_name);
  const char* expected[kTokenCount] = {"T1", "JOHN", "Smith", "T4", "T5",
                                       "T6", "T7",   "T8",    "T9", "T10"};
  for (int t = 0; t < kTokenCount; ++t) EXPECT_STREQ(line.token[t], expected[t]);
}

TEST(CallerLineTest, ShiftMovesTokensThreeToNineOnAndLosesTheTenth) {
  HostTree tree;
  tree.write("GTUSER.BBS", "T1 JOHN SMITH T4 T5 T6 T7 T8 T9 T10 T11\n");
  SessionLine line;
  char display_name[kDisplayNameRoom];
  read_session_line(dos_dir(tree).c_str(), &line, display_name);
  ASSERT_TRUE(is_one_word_name(line));
  apply_one_word_shift(&line);
  // The gap opens at token 3, the empty second name, and SMITH goes to token 4. T10 falls off the
  // end; T11 was not kept at reading, so nothing of it can come back.
  const char* expected[kTokenCount] = {"T1", "JOHN", "",   "SMITH", "T4",
                                       "T5", "T6",   "T7", "T8",    "T9"};
  for (int t = 0; t < kTokenCount; ++t) EXPECT_STREQ(line.token[t], expected[t]);
}

TEST(CallerLineTest, ShiftLeavesATwoWordNameAlone) {
  HostTree tree;
  tree.write("GTUSER.BBS", "T1 JOHN Smith T4 T5 T6\n");
  SessionLine line;
  char display_name[kDisplayNameRoom];
  read_session_line(dos_dir(tree).c_str(), &line, display_name);
  apply_one_word_shift(&line);
  EXPECT_STREQ(line.token[2], "Smith");
  EXPECT_STREQ(line.token[3], "T4");
  EXPECT_STREQ(line.token[4], "T5");
}

TEST(CallerLineTest, DteRateIsCutToNineCharacters) {
  HostTree tree;
  tree.write("GTUSER.BBS", "1 JOHN Smith PW 14400/V42BIS\n");
  SessionLine line;
  char display_name[kDisplayNameRoom];
  read_session_line(dos_dir(tree).c_str(), &line, display_name);
  char dte[kDteRateRoom];
  dte_rate_of(line, dte);
  EXPECT_STREQ(dte, "14400/V42");
}

// Only the first 119 characters of the first line are read.
TEST(CallerLineTest, AVeryLongLineIsReadTo119Characters) {
  HostTree tree;
  std::string prefix = "1 JOHN Smith X 2400 ";  // 20 characters
  tree.write("GTUSER.BBS", prefix + std::string(10000, 'A') + " TAIL\n");
  SessionLine line;
  char display_name[kDisplayNameRoom];
  read_session_line(dos_dir(tree).c_str(), &line, display_name);
  EXPECT_STREQ(display_name, "JOHN Smith");
  EXPECT_STREQ(line.token[4], "2400");
  // The prefix takes 20 of the 119 characters, which leaves 99 of the 10000 letters for token 6.
  EXPECT_EQ(std::string(line.token[5]), std::string(119 - prefix.size(), 'A'));
  // TAIL lies beyond the limit; the unread rest of the line must not be taken up as further
  // tokens.
  EXPECT_STREQ(line.token[6], "");
}

TEST(CallerLineTest, OneHugeWordStaysInItsRoom) {
  HostTree tree;
  tree.write("GTUSER.BBS", std::string(10000, 'Z'));  // and no line end
  SessionLine line;
  char display_name[kDisplayNameRoom];
  read_session_line(dos_dir(tree).c_str(), &line, display_name);
  // A token must have room for all 119 characters and the terminator, because a line without white
  // space lands whole in the first one.
  EXPECT_EQ(std::string(line.token[0]), std::string(119, 'Z'));
  EXPECT_STREQ(display_name, " ");
}

TEST(CallerLineTest, LongNameIsCutToTheDisplayNameRoom) {
  HostTree tree;
  std::string first(60, 'N');
  tree.write("GTUSER.BBS", "1 " + first + " Smith 2400\n");
  SessionLine line;
  char display_name[kDisplayNameRoom];
  // Filled with a visible character so that a cut without a terminator shows up as extra text in
  // the comparison.
  std::memset(display_name, '#', sizeof(display_name));
  read_session_line(dos_dir(tree).c_str(), &line, display_name);
  EXPECT_EQ(std::string(display_name), std::string(kDisplayNameRoom - 1, 'N'));
  // Only the display name is cut; the token keeps all 60 characters.
  EXPECT_EQ(std::string(line.token[1]), first);
}

TEST(CallerLineTest, BinaryBytesNeverOverflow) {
  HostTree tree;
  std::string bytes;
  for (int round = 0; round < 40; ++round) {
    // As 7 is odd, b * 7 modulo 256 takes each byte value once per round, and round shifts the
    // sequence so that neighbours fall elsewhere.
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>((b * 7 + round) & 0xFF));
  }
  // No NUL or line end to stop the line early, no Ctrl-Z to end the file.
  for (char stop : {'\0', '\n', '\x1a'}) {
    bytes.erase(std::remove(bytes.begin(), bytes.end(), stop), bytes.end());
  }
  tree.write("GTUSER.BBS", bytes);
  SessionLine line;
  char display_name[kDisplayNameRoom];
  read_session_line(dos_dir(tree).c_str(), &line, display_name);
  EXPECT_LT(strnlen(display_name, kDisplayNameRoom), static_cast<size_t>(kDisplayNameRoom));
  size_t total = 0;
  for (int t = 0; t < kTokenCount; ++t) {
    // The bounded length returns kTokenRoom for a token without a terminator, so the check below
    // fails instead of reading past the array.
    size_t n = strnlen(line.token[t], kTokenRoom);
    ASSERT_LT(n, static_cast<size_t>(kTokenRoom));
    total += n;
  }
  // The tokens are cut from at most 119 characters, so together they cannot be longer.
  EXPECT_LE(total, 119u);
  apply_one_word_shift(&line);
  char dte[kDteRateRoom];
  dte_rate_of(line, dte);
  EXPECT_LT(strnlen(dte, kDteRateRoom), static_cast<size_t>(kDteRateRoom));
}

// ---- caller number ----

struct CallerNumberCase {
  const char* name;
  const char* content;  // nullptr: no file
  int32_t number;
};

// The number is read as scanf's %ld would: white space and line ends are skipped, one sign is
// allowed, and digits count up to the first other character. "- 5" gives 0 because the digits must
// follow the sign directly. A result of 0 therefore does not tell a stored zero from a missing,
// empty or unreadable number.
const CallerNumberCase kCallerNumberCases[] = {
    {"leading_blanks", "  1234\n", 1234},
    {"negative", "-5\n", -5},
    {"zero", "0\n", 0},
    {"letters", "abc\n", 0},
    {"empty", "", 0},
    {"missing", nullptr, 0},
    {"line_ends_skipped", "\r\n\n\t 42 callers\n", 42},
    {"plus_sign", "+7", 7},
    {"digits_up_to_a_letter", "12ab", 12},
    {"sign_then_blank", "- 5", 0},
    {"first_number_only", "17 99\n", 17},
    {"largest", "2147483647", 2147483647},
};

class CallerNumberTest : public testing::TestWithParam<CallerNumberCase> {};

TEST_P(CallerNumberTest, ReadAsPercentLd) {
  const CallerNumberCase& c = GetParam();
  HostTree tree;
  // A null content leaves the file unwritten, which keeps the missing file apart from the empty
  // one.
  if (c.content != nullptr) tree.write("CALLS.BBS", c.content);
  EXPECT_EQ(read_caller_number(dos_dir(tree).c_str(), "CALLS.BBS"), c.number);
}

INSTANTIATE_TEST_SUITE_P(Table, CallerNumberTest, testing::ValuesIn(kCallerNumberCases),
                         [](const testing::TestParamInfo<CallerNumberCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(CallerNumberTest, NamedFileIsTakenInsideTheRecordDirectory) {
  HostTree tree;
  tree.write("CALLS.BBS", "111\n");
  tree.write("REC/CALLS.BBS", "222\n");
  tree.write("REC/COUNT.BBS", "333\n");
  // The directory is handed over with its closing backslash, and the file name follows it.
  std::string records = dos_dir(tree) + "REC\\";
  EXPECT_EQ(read_caller_number(records.c_str(), "COUNT.BBS"), 333);
  // CALLS.BBS stands in both directories with different numbers; 111 here would mean that the host
  // directory was read.
  EXPECT_EQ(read_caller_number(records.c_str(), "CALLS.BBS"), 222);
  EXPECT_EQ(read_caller_number(records.c_str(), "MISSING.BBS"), 0);
}

}  // namespace
