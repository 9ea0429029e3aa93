// recfile's fields end to end: values in exactly the range the host reads, real dates, and
// text in the caller's code page (UTF-8 in and out under a UTF-8 locale, stored as CP437).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/record_fixture.h"

namespace {

using record_test::run_tool;
using record_test::run_tool_utf8;
using record_test::SetFolder;

std::string made_set(SetFolder* set) {
  const std::string dir = set->tree.dir();
  EXPECT_EQ(run_tool({dir, "USER", "create"}).out, "0\n");
  return dir;
}

// The bytes of record 1.
std::string first_record(const SetFolder& set) {
  return set.ctl().substr(176, 176);
}

// Each number takes exactly its stored type's range, and a refusal names the field and the
// range on one line, writing nothing.
TEST(RecfileFields, NumbersTakeTheirTypesRange) {
  const struct {
    const char* field;
    const char* value;
    const char* range;  // nullptr: taken
  } kCases[] = {
      {"times_on", "-32768", nullptr},
      {"times_on", "32767", nullptr},
      {"times_on", "-32769", "-32768 to 32767"},
      {"times_on", "32768", "-32768 to 32767"},
      {"times_on", "65535", "-32768 to 32767"},
      {"minutes_today", "0", nullptr},
      {"minutes_today", "65535", nullptr},
      {"minutes_today", "-1", "0 to 65535"},
      {"uploads_kb", "65536", "0 to 65535"},
      {"upload_files", "0x10000", "0 to 65535"},
      {"downloads_kb", "0xFFFF", nullptr},
      {"download_files", "1e3", "0 to 65535"},
      {"expert", "255", nullptr},
      {"expert", "256", "0 to 255"},
      {"mark_guard", "-1", "0 to 255"},
      {"mark", "1", nullptr},
      {"number", "4294967295", nullptr},
      {"number", "4294967296", "0 to 4294967295"},
      {"number", "-1", "0 to 4294967295"},
      {"number", "99999999999999999999", "0 to 4294967295"},
      {"times_on", "", "-32768 to 32767"},
      {"times_on", "7 ", "-32768 to 32767"},
  };
  for (const auto& c : kCases) {
    const std::string assignment = std::string(c.field) + "=" + c.value;
    SCOPED_TRACE(assignment);
    SetFolder set;
    const std::string dir = made_set(&set);
    const std::string data = set.ctl();
    auto run = run_tool({dir, "USER", "insert", "ANN", assignment});
    if (c.range == nullptr) {
      EXPECT_EQ(run.out, "0\n") << run.err;
      continue;
    }
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind(std::string("recfile: ") + c.field + " takes a whole number from " +
                                c.range + ", not " + c.value + "; usage: recfile",
                            0),
              0u)
        << run.err;
    EXPECT_TRUE(set.ctl() == data);
  }
  // The signed one as zeblin shows it.
  SetFolder set;
  const std::string dir = made_set(&set);
  ASSERT_EQ(run_tool({dir, "USER", "insert", "ANN", "times_on=-2", "number=4000000000"}).out,
            "0\n");
  const std::string show = run_tool({dir, "USER", "show", "ANN"}).out;
  EXPECT_NE(show.find("\ntimes_on: -2\n"), std::string::npos) << show;
  EXPECT_NE(show.find("\nnumber: 4000000000\n"), std::string::npos) << show;
}

// --help names every field with what it takes.
TEST(RecfileFields, HelpListsTheFields) {
  const std::string help = run_tool({"--help"}).out;
  const char* const kLines[] = {
      "    mark            0 to 255\n",
      "    name            up to 45 characters",
      "    logon_date      MM-DD-YY, a real date\n",
      "    logon_time      H:MM or HH:MM\n",
      "    times_on        -32768 to 32767\n",
      "    mark_guard      0 to 255\n",
      "    expert          0 to 255\n",
      "    city            up to 30 characters\n",
      "    phone           up to 31 characters\n",
      "    access_level    one character\n",
      "    minutes_today   0 to 65535\n",
      "    uploads_kb      0 to 65535\n",
      "    upload_files    0 to 65535\n",
      "    downloads_kb    0 to 65535\n",
      "    download_files  0 to 65535\n",
      "    number          0 to 4294967295\n",
      "    hash            0 to 65535",
      "    @OFFSET=HEX ",
  };
  for (const char* line : kLines) EXPECT_NE(help.find(line), std::string::npos) << line;
}

TEST(RecfileFields, LogonDatesAreRealDays) {
  const struct {
    const char* value;
    bool taken;
  } kCases[] = {
      {"02-28-99", true},  {"02-29-00", true},  // 2000 had a 29th of February
      {"02-29-96", true},  {"02-29-99", false}, {"02-30-00", false}, {"02-30-99", false},
      {"04-31-89", false}, {"04-30-89", true},  {"06-31-89", false}, {"09-31-89", false},
      {"11-31-89", false}, {"12-31-89", true},  {"01-31-68", true},  {"01-32-68", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    SetFolder set;
    const std::string dir = made_set(&set);
    auto run = run_tool({dir, "USER", "insert", "ANN", std::string("logon_date=") + c.value});
    EXPECT_EQ(run.status, c.taken ? 0 : 2) << run.err;
    if (!c.taken) {
      EXPECT_EQ(run.err.rfind("recfile: logon_date must be a real date, MM-DD-YY", 0), 0u)
          << run.err;
    }
    // set checks as insert does.
    ASSERT_EQ(run_tool({dir, "USER", "insert", "BOB"}).out, "0\n");
    auto change = run_tool({dir, "USER", "set", "BOB", std::string("logon_date=") + c.value});
    EXPECT_EQ(change.status, c.taken ? 0 : 2) << change.err;
  }
}

// Names and texts typed in UTF-8 are stored in code page 437, and shown back in UTF-8, so
// that what list shows can be typed back into show; without a UTF-8 locale bytes go in as
// they are and come out as \xHH.
TEST(RecfileFields, TextGoesInAndOutInTheCallersCodePage) {
  SetFolder set;
  const std::string dir = made_set(&set);
  ASSERT_EQ(run_tool_utf8({dir, "USER", "insert", "José García", "city=Zürich ½"}).out, "0\n");
  const std::string record = first_record(set);
  EXPECT_EQ(record.substr(1, 12), std::string("Jos\x82 Garc\xA1"
                                              "a\0",
                                              12));
  EXPECT_EQ(record.substr(71, 9), std::string("Z\x81rich \xAB\0", 9));

  auto list = run_tool_utf8({dir, "USER", "list"});
  EXPECT_EQ(list.out, "1\t0\tJosé García\t\tZürich ½\t0\n");
  EXPECT_EQ(run_tool_utf8({dir, "USER", "find", "JOSé GARCíA"}).out, "0\t1\n")
      << "ASCII letters in either case, every other character as it is";
  EXPECT_EQ(run_tool_utf8({dir, "USER", "find", "JOSÉ GARCíA"}).out, "-1\n")
      << "É is not é: only ASCII letters are folded";
  auto show = run_tool_utf8({dir, "USER", "show", "josé garcía"});
  EXPECT_NE(show.out.find("\nname: José García\n"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("\ncity: Zürich ½\n"), std::string::npos) << show.out;

  // The C locale: the stored bytes, shown safely, and typed as bytes.
  EXPECT_EQ(run_tool({dir, "USER", "list"}).out,
            "1\t0\tJos\\x82 Garc\\xA1a\t\tZ\\x81rich \\xAB\t0\n");
  EXPECT_EQ(run_tool({dir, "USER", "find",
                      "Jos\x82 Garc\xA1"
                      "a"})
                .out,
            "0\t1\n");

  // A batch line is UTF-8 too.
  auto batch = run_tool_utf8({dir, "USER", "--batch"},
                             "open\ninsert\tÅsa Öberg\tcity=Malmö\nfind\tåsa Öberg\nclose\n");
  EXPECT_EQ(batch.out, "0\n0\n-1\n0\n") << "å is not Å";
  EXPECT_EQ(run_tool_utf8({dir, "USER", "find", "ÅSA ÖBERG"}).out, "0\t2\n");
}

TEST(RecfileFields, TextWithNoFormInTheCodePageIsRefused) {
  const struct {
    std::vector<std::string> words;  // after DIR USER
    const char* complaint;
  } kCases[] = {
      {{"insert", "JOSÉ GARCÍA"}, "name: the character U+00CD has no form in code page 437"},
      {{"insert", "ANN", "city=Köln €"}, "city: the character U+20AC has no form in code page 437"},
      {{"insert", "ANN", "phone=\xC3("}, "phone: not UTF-8 at byte 1"},
      {{"insert", "Ann\xFF"}, "name: not UTF-8 at byte 4"},
      {{"insert", "ANN", "access_level=Ω"}, nullptr},  // Ω is byte 0xEA: taken
      {{"insert", "ANN", "access_level=ΩΩ"}, "access_level is one character"},
      {{"insert", std::string(45, 'a') + "é"}, "a name holds at most 45 characters"},
      {{"set", "ANN", "city=☃"}, "city: the character U+2603 has no form in code page 437"},
      {{"rename", "ANN", "€"}, "name: the character U+20AC has no form in code page 437"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.words[0] + " " + c.words[1]);
    SetFolder set;
    const std::string dir = made_set(&set);
    if (c.words[0] != "insert") {
      ASSERT_EQ(run_tool({dir, "USER", "insert", "ANN"}).out, "0\n");
    }
    const std::string data = set.ctl(), index = set.idx();
    std::vector<std::string> args = {dir, "USER"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    auto run = run_tool_utf8(args);
    if (c.complaint == nullptr) {
      EXPECT_EQ(run.status, 0) << run.err;
      continue;
    }
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_EQ(run.err.rfind(std::string("recfile: ") + c.complaint + "; usage", 0), 0u) << run.err;
    EXPECT_TRUE(set.ctl() == data && set.idx() == index);
  }
}

// Every byte a record may hold is shown as one printable character under a UTF-8 locale:
// no byte from a record reaches the terminal as a control, and the glyphs typed back find
// the record.
TEST(RecfileFields, EveryByteIsShownAsAGlyph) {
  SetFolder set;
  const std::string dir = made_set(&set);
  std::string name;
  for (int b = 1; b < 46; ++b) name += static_cast<char>(b);      // a TAB and a line feed too
  ASSERT_EQ(run_tool({dir, "USER", "insert", name}).out, "0\n");  // as bytes, in the C locale
  std::string hex;
  for (int b = 128; b < 158; ++b) {
    char pair[4];
    snprintf(pair, sizeof(pair), "%02X", b);
    hex += pair;
  }
  ASSERT_EQ(run_tool({dir, "USER", "set", name, "@71=" + hex + "00"}).out, "0\n");
  auto list = run_tool_utf8({dir, "USER", "list"});
  ASSERT_EQ(list.status, 0);
  const std::string line = list.out;
  int tabs = 0;
  for (unsigned char c : line.substr(0, line.size() - 1)) {
    if (c == '\t') {
      ++tabs;  // list's own separators
      continue;
    }
    EXPECT_TRUE(c >= 0x20 && c != 0x7F) << "a control byte " << static_cast<int>(c) << " shown";
  }
  EXPECT_EQ(tabs, 5) << "the record's TAB is a glyph, not a separator";
  EXPECT_NE(line.find("•◘○◙♂"), std::string::npos)
      << "bytes 7 to 11, the TAB and line feed among them";
  EXPECT_NE(line.find("\t☺☻♥♦"), std::string::npos) << line;
  EXPECT_NE(line.find("ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥"), std::string::npos) << line;
  // What list shows is what show takes.
  const std::string shown_name = line.substr(4, line.find('\t', 4) - 4);
  auto show = run_tool_utf8({dir, "USER", "show", shown_name});
  EXPECT_EQ(show.status, 0) << show.err;
}

}  // namespace
