// The download ratio and the trip-ratio table QUAVEL.BBS.
#include "status/transfers.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/host_tree.h"

namespace {

using zeblin_test::HostTree;

// Uploads come first here although the text shows them on the right: {100, 250, "2.5:1"} is 100 up
// and 250 down.
struct RatioCase {
  uint16_t uploads_kb;
  uint16_t downloads_kb;
  const char* text;
};

// The smaller side becomes 1 and the larger is divided by it to one decimal, so 3 up and 20 down
// give 6.67, shown as 6.7:1. A zero on either side means no division: both counts are printed
// whole, as in 500:0. Equal counts take the 1:x form, 1:1.0.
TEST(RatioTextTest, DownloadsLeftUploadsRight) {
  const RatioCase cases[] = {
      {0, 0, "0:0"},           {0, 500, "500:0"},       {250, 0, "0:250"},
      {100, 250, "2.5:1"},     {300, 100, "1:3.0"},     {100, 100, "1:1.0"},
      {1, 65535, "65535.0:1"}, {65535, 1, "1:65535.0"}, {0, 65535, "65535:0"},
      {65535, 0, "0:65535"},   {65535, 65535, "1:1.0"}, {3, 20, "6.7:1"},
      {20, 3, "1:6.7"},        {3, 10, "3.3:1"},        {1000, 1001, "1.0:1"},
  };
  for (const RatioCase& c : cases) {
    // The longest texts in the table, such as 65535.0:1, need nine characters and a terminator.
    char text[kRatioRoom];
    ratio_text(c.uploads_kb, c.downloads_kb, text);
    EXPECT_STREQ(text, c.text) << "U " << c.uploads_kb << " D " << c.downloads_kb;
  }
}

// An empty expected string stands for a field that the line never reaches.
struct SplitCase {
  const char* name;
  const char* line;
  const char* first;
  const char* second;
  const char* kilobytes;
  const char* ratio;
};

// Bars separate fields and a run of them counts as one, so an empty field cannot be written: in
// "A||B" the second field is B. A newline is no separator and stays in a last field that no bar
// closes. Levels keep 4 characters and the other two fields 19; the excess is dropped up to the
// next bar and does not spill into the next field.
const SplitCase kSplitCases[] = {
    {"four_fields_closed", "A|B|1000|3|\n", "A", "B", "1000", "3"},
    {"line_end_in_the_last_field", "A|B|1000|3\n", "A", "B", "1000", "3\n"},
    {"no_line_end", "A|B|1000|3", "A", "B", "1000", "3"},
    {"leading_bar_skipped", "|A|B|1000|3|", "A", "B", "1000", "3"},
    {"runs_of_bars_are_one", "A||B|||1000||||3", "A", "B", "1000", "3"},
    {"two_fields", "A|B\n", "A", "B\n", "", ""},
    {"one_field", "A", "A", "", "", ""},
    {"empty", "", "", "", "", ""},
    {"only_bars", "|||", "", "", "", ""},
    {"after_fourth_bar_ignored", "A|B|1000|3|junk|more\n", "A", "B", "1000", "3"},
    {"blanks_belong_to_fields", " A | B |1 000| 3 ", " A ", " B ", "1 000", " 3 "},
    {"long_fields_keep_their_start",
     "ABCDEFG|HIJKLMN|123456789012345678901234|abcdefghijklmnopqrstuvwxyz|", "ABCD", "HIJK",
     "1234567890123456789", "abcdefghijklmnopqrs"},
};

class SplitTripRatioLineTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitTripRatioLineTest, FourFields) {
  const SplitCase& c = GetParam();
  TripRatioLine fields;
  split_trip_ratio_line(c.line, &fields);
  EXPECT_STREQ(fields.first_level, c.first);
  EXPECT_STREQ(fields.second_level, c.second);
  EXPECT_STREQ(fields.kilobytes, c.kilobytes);
  EXPECT_STREQ(fields.ratio, c.ratio);
}

INSTANTIATE_TEST_SUITE_P(Table, SplitTripRatioLineTest, testing::ValuesIn(kSplitCases),
                         [](const testing::TestParamInfo<SplitCase>& info) {
                           // The name becomes part of the test's name, so it must be unique in its
                           // table and use only letters, digits and underscores.
                           return std::string(info.param.name);
                         });

// The same struct is filled twice; the second line has one field, so B, 1000 or 3 left from the
// first would show. The table's runs belong to the suite Table/SplitTripRatioLineTest, which lets
// this plain TEST share the name without mixing fixture classes.
TEST(SplitTripRatioLineTest, EarlierFieldsAreCleared) {
  TripRatioLine fields;
  split_trip_ratio_line("A|B|1000|3|", &fields);
  split_trip_ratio_line("C", &fields);
  EXPECT_STREQ(fields.first_level, "C");
  EXPECT_STREQ(fields.second_level, "");
  EXPECT_STREQ(fields.kilobytes, "");
  EXPECT_STREQ(fields.ratio, "");
}

// An empty table file and a missing one differ only in opened; neither can match.
struct TripCase {
  const char* name;
  std::string table;  // "<none>": no QUAVEL.BBS
  char level;
  bool opened;
  bool matched;
  const char* kilobytes;
  const char* ratio;
};

// Lines are tried in file order and the first whose first or second level starts with the wanted
// character wins. In the long line, "Z|Z|" and 95 x's make exactly 99 characters, so the next
// piece starts at "B|B|700|4|"; another count of x's would move that boundary.
const TripCase kTripCases[] = {
    {"worked_example", "A|B|1000|3|\n", 'B', true, true, "1000", "3"},
    {"first_field_matches", "A|B|1000|3|\n", 'A', true, true, "1000", "3"},
    {"first_matching_line", "A|B|1000|3|\nB|C|2000|5|\n", 'B', true, true, "1000", "3"},
    {"later_line_matches", "A|B|1000|3|\nX|C|500|2|\n", 'C', true, true, "500", "2"},
    {"no_line_for_the_level", "A|B|1000|3|\nB|A|2000|5|\n", 'C', true, false, "", ""},
    {"letter_case_counts", "A|B|1000|3|\n", 'a', true, false, "", ""},
    {"only_first_character_counts", "AB|CD|10|2|\n", 'B', true, false, "", ""},
    {"first_character_of_a_longer_field", "AB|CD|10|2|\n", 'C', true, true, "10", "2"},
    {"line_end_carried", "A|B|1000|3\n", 'B', true, true, "1000", "3\n"},
    {"carriage_return_dropped", "A|B|1000|3\r\n", 'B', true, true, "1000", "3\n"},
    {"empty_table", "", 'A', true, false, "", ""},
    {"no_table", "<none>", 'A', false, false, "", ""},
    // A line of more than 99 characters is read in pieces; the second piece matches.
    {"long_line_in_pieces", "Z|Z|" + std::string(95, 'x') + "B|B|700|4|\n", 'B', true, true, "700",
     "4"},
};

class FindTripRatioTest : public testing::TestWithParam<TripCase> {};

TEST_P(FindTripRatioTest, FirstLineForTheLevel) {
  const TripCase& c = GetParam();
  HostTree tree;
  // An empty string still writes a file, so a missing table needs its own marker.
  if (c.table != "<none>") tree.write("QUAVEL.BBS", c.table);
  TripRatio trip = find_trip_ratio(dos_dir(tree).c_str(), c.level);
  EXPECT_EQ(trip.table_opened, c.opened);
  EXPECT_EQ(trip.matched, c.matched);
  // Without a match the row's empty strings are only placeholders and are not compared.
  if (c.matched) {
    EXPECT_STREQ(trip.line.kilobytes, c.kilobytes);
    EXPECT_STREQ(trip.line.ratio, c.ratio);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, FindTripRatioTest, testing::ValuesIn(kTripCases),
                         [](const testing::TestParamInfo<TripCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
