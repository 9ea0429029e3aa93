// Switches, the directory rule and GT.CNF: what a sysop's command line and configuration
// file turn into before the first output.
#include "status/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/sys_seam.h"
#include "platform/text_file.h"
#include "status/text_util.h"
#include "tests/support/env_guard.h"
#include "tests/support/host_tree.h"

namespace {

using zeblin_test::EnvGuard;
using zeblin_test::HostTree;

// The host tree's folder as a directory text, ending in a backslash like every other.

struct Argv {
  // The strings are moved into args_ first and the pointers taken from there, so args_ must not
  // change afterwards. Index 0 takes the program name's place, so two arguments give an argc of 3.
  // No null pointer follows the last argument; a reader has to go by argc.
  explicit Argv(std::vector<std::string> args) : args_(std::move(args)) {
    pointers_.push_back("zeblin");
    for (const std::string& a : args_) pointers_.push_back(a.c_str());
  }
  int argc() const { return static_cast<int>(pointers_.size()); }
  const char* const* argv() const { return pointers_.data(); }

 private:
  // Owns the text that pointers_ refers to. A copied Argv would still point into the strings of
  // the one it was copied from, so pass the object by reference or build a new one.
  std::vector<std::string> args_;
  std::vector<const char*> pointers_;
};

// One command line and one letter to look for. A letter that is not given expects an empty value,
// not a null one.
struct SwitchCase {
  const char* name;
  std::vector<std::string> args;
  char letter;
  bool given;
  const char* value;
};

// An argument matches when it starts with a slash or dash and the next character is the wanted
// letter, in either case. Whatever follows is the value, so "/B/M" is switch B with the value "/M"
// and M is not given. Arguments with another letter, or without the slash or dash, are passed over
// rather than ending the search.
const SwitchCase kSwitchCases[] = {
    {"dash_lower", {"-b"}, 'B', true, ""},
    {"slash_lower", {"/b"}, 'B', true, ""},
    {"slash_upper", {"/B"}, 'B', true, ""},
    {"wanted_letter_lower", {"/B"}, 'b', true, ""},
    {"value_is_the_rest", {"/GC:\\GT"}, 'G', true, "C:\\GT"},
    {"value_keeps_backslash", {"/GC:\\GT\\"}, 'G', true, "C:\\GT\\"},
    {"empty_value", {"/G"}, 'G', true, ""},
    {"first_of_two_wins", {"/CFIRST.BBS", "/CSECOND.BBS"}, 'C', true, "FIRST.BBS"},
    {"joined_second_switch_is_a_value", {"/B/M"}, 'B', true, "/M"},
    {"joined_second_switch_not_given", {"/B/M"}, 'M', false, ""},
    {"bare_slash_never_matches", {"/", "-"}, 'B', false, ""},
    {"no_introducer", {"B", "xB", "+B"}, 'B', false, ""},
    {"other_letters_skipped", {"/Xone", "-q", "/Btwo"}, 'B', true, "two"},
    {"not_given_at_all", {"/M", "-Q"}, 'U', false, ""},
    {"no_arguments", {}, 'B', false, ""},
    {"value_of_a_flag_ignored_but_kept", {"-Sshort"}, 's', true, "short"},
};

class FindSwitchTest : public testing::TestWithParam<SwitchCase> {};

TEST_P(FindSwitchTest, FindsTheFirstArgumentWithTheLetter) {
  const SwitchCase& c = GetParam();
  Argv args(c.args);
  // Starts as null so that the check below shows find_switch setting it on a miss as well as on a
  // match.
  const char* value = nullptr;
  EXPECT_EQ(find_switch(args.argc(), args.argv(), c.letter, &value), c.given);
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, c.value);
}

// GoogleTest registers these rows as Table/FindSwitchTest, apart from the plain tests of the same
// name, so a filter of FindSwitchTest.* runs only the plain ones.
INSTANTIATE_TEST_SUITE_P(Table, FindSwitchTest, testing::ValuesIn(kSwitchCases),
                         [](const testing::TestParamInfo<SwitchCase>& info) {
                           // The row's name becomes part of the test's name, so it must be unique
                           // in its table and hold only letters, digits and underscores.
                           return std::string(info.param.name);
                         });

TEST(FindSwitchTest, AValueOfAnyLengthIsWhole) {
  std::string directory = "/G" + std::string(5000, 'D');
  Argv args({directory});
  const char* value = nullptr;
  EXPECT_TRUE(find_switch(args.argc(), args.argv(), 'G', &value));
  // The first two characters are the slash and the letter, which leaves all 5000 of the value.
  EXPECT_EQ(std::string(value), directory.substr(2));
}

struct DirectoryCase {
  const char* given;
  const char* expected;
};

TEST(DirectoryRuleTest, EndsEveryDirectoryInOneBackslash) {
  // Just the end of the text is touched. An empty text becomes the root "\", and the forward
  // slashes of "/srv/bbs" stay as they are with a backslash added behind them.
  const DirectoryCase cases[] = {
      {"C:\\GT", "C:\\GT\\"}, {"C:\\GT\\", "C:\\GT\\"}, {"", "\\"},
      {"\\", "\\"},           {"D:", "D:\\"},           {"/srv/bbs", "/srv/bbs\\"},
  };
  for (const DirectoryCase& c : cases) {
    char directory[kDirectoryRoom];
    EXPECT_TRUE(set_directory(directory, sizeof(directory), c.given));
    EXPECT_STREQ(directory, c.expected) << "given \"" << c.given << "\"";
  }
}

// A directory text is never cut: cut, it would name another directory. One that fits
// whole is kept whole; one that does not names nothing (it is left empty).
TEST(DirectoryRuleTest, ATextThatDoesNotFitNamesNothing) {
  char directory[kDirectoryRoom];
  // The longest text that still needs a backslash: kDirectoryRoom - 2 characters, the added
  // backslash and the closing zero fill the room exactly.
  std::string longest(kDirectoryRoom - 2, 'D');
  EXPECT_TRUE(set_directory(directory, sizeof(directory), longest.c_str()));
  EXPECT_EQ(std::string(directory), longest + "\\");
  // One character longer than the text above, yet it fits, because its last character is already
  // the backslash and nothing is added.
  std::string ending = std::string(kDirectoryRoom - 2, 'D') + "\\";
  EXPECT_TRUE(set_directory(directory, sizeof(directory), ending.c_str()));
  EXPECT_EQ(std::string(directory), ending);
  // The first length would fit by itself, but not once the backslash is added. The buffer still
  // holds the directory from the pass before, so the empty text expected here shows that a refusal
  // clears it.
  for (size_t length : {size_t{kDirectoryRoom - 1}, size_t{kDirectoryRoom}, size_t{9000}}) {
    std::string text(length, 'D');
    EXPECT_FALSE(set_directory(directory, sizeof(directory), text.c_str())) << length;
    EXPECT_STREQ(directory, "") << length;
  }
}

TEST(HostFilePathTest, ADirectoryThatNamesNothingNamesNoFile) {
  char path[kPathRoom];
  EXPECT_TRUE(host_file_path("C:\\GT\\", "GT.CNF", path, sizeof(path)));
  EXPECT_STREQ(path, "C:\\GT\\GT.CNF");
  EXPECT_FALSE(host_file_path("", "GT.CNF", path, sizeof(path)));
  EXPECT_FALSE(host_file_path("C:\\GT\\", "", path, sizeof(path)));
  // kPathRoom - 6 characters and the 6 of the name come to kPathRoom, which leaves no place for
  // the closing zero.
  std::string full(kPathRoom - 6, 'D');  // with the 6 of GT.CNF: one too many
  EXPECT_FALSE(host_file_path(full.c_str(), "GT.CNF", path, sizeof(path)));
  // One character fewer fills the room exactly, zero included. That holds only because directory
  // and name are joined with nothing between them, which is why directories must bring their own
  // backslash.
  full.pop_back();
  EXPECT_TRUE(host_file_path(full.c_str(), "GT.CNF", path, sizeof(path)));
}

// A null gtpath and an empty one are separate cases, though both lead to the root when there is no
// /G.
struct HostDirectoryCase {
  const char* name;
  std::vector<std::string> args;
  const char* gtpath;  // nullptr: unset
  const char* expected;
};

// A /G with no value still counts as given. It therefore hides GTPATH, and its empty text turns
// into the root by the directory rule.
const HostDirectoryCase kHostDirectoryCases[] = {
    {"g_without_backslash", {"/GC:\\GT"}, nullptr, "C:\\GT\\"},
    {"g_with_backslash", {"/GC:\\GT\\"}, nullptr, "C:\\GT\\"},
    {"g_alone_is_root", {"/G"}, nullptr, "\\"},
    {"empty_g_does_not_fall_back", {"/G"}, "D:\\HOST", "\\"},
    {"g_wins_over_gtpath", {"-gC:\\GT"}, "D:\\HOST", "C:\\GT\\"},
    {"gtpath_without_g", {"/B"}, "D:\\HOST", "D:\\HOST\\"},
    {"empty_gtpath", {}, "", "\\"},
    {"neither", {}, nullptr, "\\"},
};

class HostDirectoryTest : public testing::TestWithParam<HostDirectoryCase> {};

TEST_P(HostDirectoryTest, ComesFromGThenGtpath) {
  const HostDirectoryCase& c = GetParam();
  EnvGuard guard("GTPATH");
  // GTPATH is set or removed in each case, so a value in the environment of whoever runs the tests
  // cannot change the result.
  if (c.gtpath != nullptr) {
    setenv("GTPATH", c.gtpath, 1);
  } else {
    unsetenv("GTPATH");
  }
  Argv args(c.args);
  RunSettings settings;
  read_switches(args.argc(), args.argv(), &settings);
  EXPECT_STREQ(settings.host_directory, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, HostDirectoryTest, testing::ValuesIn(kHostDirectoryCases),
                         [](const testing::TestParamInfo<HostDirectoryCase>& info) {
                           return std::string(info.param.name);
                         });

// Each block starts from a fresh RunSettings, so a flag that is true was set by that block's own
// arguments. The first block also shows the caller number file used when there is no /C.
TEST(ReadSwitchesTest, SetsEveryFlagFromItsOwnArgument) {
  EnvGuard guard("GTPATH");
  unsetenv("GTPATH");
  {
    Argv args({"-b", "/m", "-Q", "/s", "-U"});
    RunSettings settings;
    read_switches(args.argc(), args.argv(), &settings);
    EXPECT_TRUE(settings.ansi_mode);
    EXPECT_TRUE(settings.monochrome);
    EXPECT_TRUE(settings.quiet);
    EXPECT_TRUE(settings.short_log);
    EXPECT_TRUE(settings.rate_cache);
    EXPECT_STREQ(settings.caller_number_file, "CALLS.BBS");
  }
  {
    // Only the letter right after the slash counts: "/Q/S/U" is Q with the value "/S/U", so
    // neither the short log nor the rate cache is switched on.
    Argv args({"/B/M", "/Q/S/U"});
    RunSettings settings;
    read_switches(args.argc(), args.argv(), &settings);
    EXPECT_TRUE(settings.ansi_mode);
    EXPECT_FALSE(settings.monochrome);  // colour stays on
    EXPECT_TRUE(settings.quiet);
    EXPECT_FALSE(settings.short_log);
    EXPECT_FALSE(settings.rate_cache);
  }
  {
    // Without a slash or dash the letters are not switches, and both flags keep their default.
    Argv args({"B", "M"});
    RunSettings settings;
    read_switches(args.argc(), args.argv(), &settings);
    EXPECT_FALSE(settings.ansi_mode);
    EXPECT_FALSE(settings.monochrome);
  }
}

// NO_COLOR counts when it is set and not empty, whatever its value.
TEST(ReadSwitchesTest, NoColorWhenSetAndNotEmpty) {
  EnvGuard guard("NO_COLOR");
  const struct {
    const char* value;  // nullptr: unset
    bool no_color;
  } kCases[] = {{nullptr, false}, {"", false}, {"1", true}, {"0", true}, {" ", true}};
  for (const auto& c : kCases) {
    if (c.value == nullptr) {
      unsetenv("NO_COLOR");
    } else {
      guard.set(c.value);
    }
    Argv args({"/B"});
    RunSettings settings;
    read_switches(args.argc(), args.argv(), &settings);
    EXPECT_EQ(settings.no_color, c.no_color) << (c.value ? c.value : "unset");
    // The two settings stay separate: NO_COLOR sets no_color and leaves monochrome to the /M
    // switch.
    EXPECT_FALSE(settings.monochrome) << "NO_COLOR is no /M switch";
  }
}

TEST(ReadSwitchesTest, CallerNumberFileIsTheFirstCValue) {
  EnvGuard guard("GTPATH");
  unsetenv("GTPATH");
  Argv args({"/CFIRST.BBS", "/CSECOND.BBS"});
  RunSettings settings;
  read_switches(args.argc(), args.argv(), &settings);
  EXPECT_STREQ(settings.caller_number_file, "FIRST.BBS");
}

// ---- GT.CNF ----

struct ConfigCase {
  const char* name;
  const char* config;  // nullptr: no GT.CNF at all
  ColourSlots expected;
  const char* log_directory;     // nullptr: the host directory
  const char* record_directory;  // nullptr: the host directory
};

// All five arguments have the same type, so the compiler will not notice two in the wrong order.
// slots(7, 15, 15, 7, 15) is the set of defaults that remains when GT.CNF gives no colours.
ColourSlots slots(int16_t fg, int16_t wf, int16_t hf, int16_t of, int16_t du) {
  ColourSlots s;
  s.fg = fg;
  s.wf = wf;
  s.hf = hf;
  s.of = of;
  s.du = du;
  return s;
}

// A word is a two-letter key, one separator of any kind and the value: "DUD1" is DU, the separator
// D and the value 1. The first word with a key settles it, even when its value is empty and the
// default stays. Numbers keep their low 16 bits as signed values, so 65537 becomes 1 and 65535
// becomes -1. In the Ctrl-Z row the escape ends at W because W is no hex digit; a letter from A to
// F there would be read as part of it.
const ConfigCase kConfigCases[] = {
    {"no_file_keeps_defaults", nullptr, slots(7, 15, 15, 7, 15), nullptr, nullptr},
    {"empty_file", "", slots(7, 15, 15, 7, 15), nullptr, nullptr},
    {"any_separator", "FG=14 WF:12 HFx9\n", slots(14, 12, 9, 7, 15), nullptr, nullptr},
    {"separator_may_be_a_letter", "OFG3 DUD1", slots(7, 15, 15, 3, 1), nullptr, nullptr},
    {"keys_are_case_sensitive", "fg=14 Wf=1 wF=2\n", slots(7, 15, 15, 7, 15), nullptr, nullptr},
    {"first_word_wins", "FG=1\nFG=2\n", slots(1, 15, 15, 7, 15), nullptr, nullptr},
    {"value_without_number_is_zero", "DU=abc\n", slots(7, 15, 15, 7, 0), nullptr, nullptr},
    {"empty_value_keeps_default", "DU=\n", slots(7, 15, 15, 7, 15), nullptr, nullptr},
    {"empty_value_hides_later_word", "DU= DU=3\n", slots(7, 15, 15, 7, 15), nullptr, nullptr},
    {"bare_key_keeps_default", "FG\n", slots(7, 15, 15, 7, 15), nullptr, nullptr},
    {"leading_number_of_value", "FG=12abc WF=+3 HF=-2\n", slots(12, 3, -2, 7, 15), nullptr,
     nullptr},
    {"cut_to_sixteen_bits", "FG=65537 WF=65535\n", slots(1, -1, 15, 7, 15), nullptr, nullptr},
    {"words_anywhere", "  junk OF=3\tHF=4\r\n\r\n\n   WF=5 other FG=6\r\nDU=2",
     slots(6, 5, 4, 3, 2), nullptr, nullptr},
    {"word_must_start_with_key", "XFG=1 -FG=2\n", slots(7, 15, 15, 7, 15), nullptr, nullptr},
    {"ctrl_z_ends_the_file", "FG=3\x1aWF=4\n", slots(3, 15, 15, 7, 15), nullptr, nullptr},
    {"lr_empty_is_host", "LR=\n", slots(7, 15, 15, 7, 15), nullptr, nullptr},
    {"lr_gets_backslash", "LR=D:\\BBS\n", slots(7, 15, 15, 7, 15), nullptr, "D:\\BBS\\"},
    {"lr_keeps_its_backslash", "LR=D:\\BBS\\\n", slots(7, 15, 15, 7, 15), nullptr, "D:\\BBS\\"},
    {"lo_gets_backslash", "LO=C:\\LOGS LR=E:\\R\n", slots(7, 15, 15, 7, 15), "C:\\LOGS\\",
     "E:\\R\\"},
    {"lo_empty_is_host", "LO=\n", slots(7, 15, 15, 7, 15), nullptr, nullptr},
    {"lo_lowercase_is_not_lo", "lo=C:\\LOGS\n", slots(7, 15, 15, 7, 15), nullptr, nullptr},
};

class HostConfigTest : public testing::TestWithParam<ConfigCase> {};

TEST_P(HostConfigTest, ReadsSlotsAndDirectories) {
  const ConfigCase& c = GetParam();
  HostTree tree;
  if (c.config != nullptr) tree.write("GT.CNF", c.config);
  RunSettings settings;
  std::string host = dos_dir(tree);
  // The text goes straight into host_directory without passing through set_directory, so it must
  // already end in a backslash. Rows with a null directory expect this same text back.
  std::strcpy(settings.host_directory, host.c_str());
  read_host_config(&settings);
  EXPECT_EQ(settings.colours.fg, c.expected.fg);
  EXPECT_EQ(settings.colours.wf, c.expected.wf);
  EXPECT_EQ(settings.colours.hf, c.expected.hf);
  EXPECT_EQ(settings.colours.of, c.expected.of);
  EXPECT_EQ(settings.colours.du, c.expected.du);
  EXPECT_STREQ(settings.log_directory, c.log_directory ? c.log_directory : host.c_str());
  EXPECT_STREQ(settings.record_directory, c.record_directory ? c.record_directory : host.c_str());
}

INSTANTIATE_TEST_SUITE_P(Table, HostConfigTest, testing::ValuesIn(kConfigCases),
                         [](const testing::TestParamInfo<ConfigCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(HostConfigTest, FoundCaseBlind) {
  HostTree tree;
  // The value differs from the default of 7, so a file that was not found under its lowercase name
  // would show.
  tree.write("gt.cnf", "FG=2\n");
  RunSettings settings;
  std::strcpy(settings.host_directory, dos_dir(tree).c_str());
  read_host_config(&settings);
  EXPECT_EQ(settings.colours.fg, 2);
}

// Every directory that the rest of the run appends a file name to ends in a backslash
// and fits its room, whatever GT.CNF holds.
void expect_usable_directories(const RunSettings& settings) {
  // The length is taken with a bound, so a text without its closing zero fails the first check
  // instead of being read past its room. The second check must come before the index, since length
  // - 1 wraps around when the length is 0. A failed ASSERT leaves only this helper; the calling
  // test goes on.
  for (const char* directory : {settings.log_directory, settings.record_directory}) {
    size_t length = strnlen(directory, kDirectoryRoom);
    ASSERT_LT(length, static_cast<size_t>(kDirectoryRoom));
    ASSERT_GT(length, 0u);
    EXPECT_EQ(directory[length - 1], '\\');
  }
}

TEST(HostConfigTest, LongWordsStayWithinTheirRoom) {
  HostTree tree;
  // Four oversized words come before WF=3: two directories, a number of 500 digits and a word of
  // 5000 characters that is no key. A reader that lost its place in one of them would miss WF.
  std::string config = "LO=C:\\" + std::string(400, 'L') + " LR=D:\\" + std::string(300, 'R') +
                       "\n" + "FG=" + std::string(500, '9') + "\n" + std::string(5000, 'x') +
                       " WF=3\n";
  tree.write("GT.CNF", config);
  RunSettings settings;
  std::strcpy(settings.host_directory, dos_dir(tree).c_str());
  read_host_config(&settings);
  expect_usable_directories(settings);
  // rfind with position 0 asks whether the text starts with the prefix. How much of the long value
  // is kept is left open here.
  EXPECT_EQ(std::string(settings.log_directory).rfind("C:\\LLL", 0), 0u);
  EXPECT_EQ(std::string(settings.record_directory).rfind("D:\\RRR", 0), 0u);
  EXPECT_EQ(settings.colours.wf, 3);  // the word after a very long one is still seen
}

TEST(HostConfigTest, BinaryBytesNeverBreakTheRun) {
  HostTree tree;
  std::string config;
  for (int round = 0; round < 8; ++round) {
    for (int b = 0; b < 256; ++b) {
      // 37 is odd, so b * 37 takes each of the 256 byte values once in a round, and round * 11
      // makes every round start at a different one.
      config.push_back(static_cast<char>((b * 37 + round * 11) & 0xFF));
    }
    config += "LO";  // keys run into binary values
  }
  // Ctrl-Z ends the file for the reader, and each round puts one in. Left there, the first would
  // hide the DU word at the end.
  config.erase(std::remove(config.begin(), config.end(), '\x1a'), config.end());
  // The leading blank ends the binary word before it; a key counts only at the start of a word.
  config += " DU=9";
  // The very first byte is zero, so the string is passed whole; its c_str() would read as an empty
  // text.
  tree.write("GT.CNF", config);
  RunSettings settings;
  std::strcpy(settings.host_directory, dos_dir(tree).c_str());
  read_host_config(&settings);
  expect_usable_directories(settings);
  EXPECT_EQ(settings.colours.du, 9);
}

// ---- GT.CNF is read once

int64_t bytes_read = 0;
// Passes the read on to the real call and counts what came back. A result of zero or below adds
// nothing. The total is kept outside the function because none of the arguments could carry a
// counter.
int64_t counting_read_at(int fd, void* buffer, uint32_t count, int64_t place) {
  int64_t n = sys_calls_real().read_at(fd, buffer, count, place);
  if (n > 0) bytes_read += n;
  return n;
}

// Every byte of GT.CNF is read at most once, however many keys the run looks up, and the
// file is read no further than the word that gives the last key.
TEST(HostConfigTest, ReadsGtCnfOnceAndNoFurtherThanTheLastKey) {
  // The filler line is 20 bytes long, so the text stops at exactly 20000, and none of its words
  // starts with a key that is looked for.
  std::string comment;
  while (comment.size() < 20000) comment += "REM=a sysop's note\r\n";
  const struct {
    const char* name;
    std::string text;
    // The line of keys is 42 bytes, so the whole file is 20042. With the keys at the end, 20060
    // allows one pass and no second one. With the keys at the start, 4096 leaves room to read
    // ahead while staying far below the whole file.
    int64_t most;  // bytes read at most
  } cases[] = {
      {"keys_at_the_end", comment + "LO=C:\\L FG=1 WF=2 HF=3 OF=4 DU=5 LR=C:\\R\r\n",
       static_cast<int64_t>(comment.size()) + 60},
      {"keys_at_the_start", "LO=C:\\L FG=1 WF=2 HF=3 OF=4 DU=5 LR=C:\\R\r\n" + comment, 4096},
  };
  for (const auto& c : cases) {
    HostTree tree;
    tree.write("GT.CNF", c.text);
    RunSettings settings;
    std::strcpy(settings.host_directory, dos_dir(tree).c_str());
    SysCalls counting = {};
    counting.read_at = counting_read_at;
    // The counter is shared by all cases and still holds the bytes of the one before.
    bytes_read = 0;
    // The tree is written before the counting call goes in and the checks run after the previous
    // table is back, so only read_host_config is counted. Keep ASSERT lines out from between the
    // two installs: one that failed would return without restoring the table.
    const SysCalls* previous = sys_calls_install(&counting);
    read_host_config(&settings);
    sys_calls_install(previous);
    EXPECT_LE(bytes_read, c.most) << c.name;
    EXPECT_EQ(settings.colours.fg, 1) << c.name;
    EXPECT_EQ(settings.colours.du, 5) << c.name;
    EXPECT_STREQ(settings.log_directory, "C:\\L\\") << c.name;
    EXPECT_STREQ(settings.record_directory, "C:\\R\\") << c.name;
  }
}

// A key whose first word has an empty value is missing, and a later word with the same key
// is not seen; the other keys are still looked for after it.
TEST(FindKeywordsTest, TheFirstWordOfEachKeyWinsInOnePass) {
  HostTree tree;
  tree.write("GT.CNF", "LR= WF=1 FG=22\nLO=C:\\LOG\nFG=3 LR=D:\\ X WF\n");
  TextFile config;
  ASSERT_TRUE(text_open(&config, (dos_dir(tree) + "GT.CNF").c_str()));
  char values[5][kWordRoom];
  // The trailing 9 is a length that no key should end up with, so the zeros expected for LR and DU
  // show that find_keywords writes the length for missing keys too.
  Keyword keywords[5] = {{"FG", values[0], kWordRoom, 9},
                         {"LR", values[1], kWordRoom, 9},
                         {"DU", values[2], kWordRoom, 9},
                         {"LO", values[3], kWordRoom, 9},
                         {"WF", values[4], 1, 9}};
  find_keywords(&config, keywords, 5);
  EXPECT_EQ(keywords[0].length, 2);
  EXPECT_STREQ(values[0], "22");
  EXPECT_EQ(keywords[1].length, 0);  // LR= came first
  EXPECT_EQ(keywords[2].length, 0);  // no DU at all
  EXPECT_STREQ(values[2], "");
  EXPECT_EQ(keywords[3].length, 6);
  EXPECT_STREQ(values[3], "C:\\LOG");
  EXPECT_EQ(keywords[4].length, 1);  // cut to a room of one: empty, and the length says so
  EXPECT_STREQ(values[4], "");
  text_close(&config);
}

// find_keyword starts over from the start of the file for every lookup.
TEST(FindKeywordTest, EveryLookupScansFromTheStart) {
  HostTree tree;
  tree.write("GT.CNF", "WF=1 FG=22\nLO=C:\\LOG\nFG=3 LR=\n");
  TextFile config;
  ASSERT_TRUE(text_open(&config, (dos_dir(tree) + "GT.CNF").c_str()));
  char value[kWordRoom];
  // LO stands on the second line and WF, looked up next, on the first, so WF is found only if the
  // scan goes back to the start.
  EXPECT_EQ(find_keyword(&config, "LO", value, sizeof(value)), 6);
  EXPECT_STREQ(value, "C:\\LOG");
  EXPECT_EQ(find_keyword(&config, "WF", value, sizeof(value)), 1);
  EXPECT_STREQ(value, "1");
  EXPECT_EQ(find_keyword(&config, "FG", value, sizeof(value)), 2);
  EXPECT_STREQ(value, "22");
  // An LR with an empty value and a DU that is not in the file both return 0; the caller cannot
  // tell them apart by the length.
  EXPECT_EQ(find_keyword(&config, "LR", value, sizeof(value)), 0);
  EXPECT_EQ(find_keyword(&config, "DU", value, sizeof(value)), 0);
  EXPECT_EQ(find_keyword(&config, "WF", value, sizeof(value)), 1);  // after a miss, too
  text_close(&config);
}
// ---- host numbers and bounded texts ----

TEST(LeadingNumberTest, DecimalAsHostTextsHoldIt) {
  // Leading white space is skipped, then one sign may stand directly before the digits, and
  // reading stops at the first other character. "- 1" gives 0 because a blank follows the sign.
  // Large numbers keep their low 32 bits: 4294967297 is 2^32 + 1 and gives 1.
  const struct {
    const char* text;
    int32_t number;
  } cases[] = {
      {"14", 14},        {"  \t\n14x", 14},
      {"-2", -2},        {"+3", 3},
      {"abc", 0},        {"", 0},
      {"- 1", 0},        {"2400/ARQ", 2400},
      {"4294967297", 1}, {"-2147483648", INT32_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(leading_number(c.text), c.number) << c.text;
}

TEST(BoundedTextTest, CopyAndAppendNeverPassTheRoom) {
  char text[8];
  // Filled with a visible character so that a copy that forgot its closing zero would not be
  // helped by one already there.
  std::memset(text, '#', sizeof(text));
  copy_text(text, sizeof(text), "C:\\GTHOSTDIR");
  // A room of 8 holds 7 characters and the closing zero. Unlike set_directory, which refuses a
  // text that is too long, these two functions cut it.
  EXPECT_STREQ(text, "C:\\GTHO");
  copy_text(text, sizeof(text), "C:\\");
  append_text(text, sizeof(text), "GT.CNF");
  EXPECT_STREQ(text, "C:\\GT.C");
  // The text already fills its room, so appending leaves it as it was.
  append_text(text, sizeof(text), "more");
  EXPECT_STREQ(text, "C:\\GT.C");
}

}  // namespace
