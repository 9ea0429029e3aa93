// The status screen end to end in /B mode: the complete screen byte for byte, then cell for
// cell through a terminal emulator, and the fields that depend on the caller and the host
// files as a table of variations on one sample host.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/host_tree.h"
#include "tests/support/run_program.h"
#include "tests/support/sample_host.h"
#include "tests/support/user_set.h"
#include "tests/support/vterm_screen.h"

namespace zeblin_test {
namespace {

// The sample's colour slots as ANSI sequences: OF 5, HF 14, WF 11, DU 15, FG 2.
const std::string O = "\x1b[0;35m";
// A slot of 8 or more sets the leading 1 for bright, and the low three bits pick the hue in the PC
// order, where red and blue are swapped against ANSI: 14 is 8 + 6, brown in that order, so bright
// yellow, 1;33.
const std::string H = "\x1b[1;33m";
const std::string W = "\x1b[1;36m";
const std::string D = "\x1b[1;37m";
// The leading 0 switches off the brightness that a preceding H, W or D has left on; without it the
// text printed after the screen would come out bright green.
const std::string F = "\x1b[0;32m";

// The order of the pieces is part of the expectation, not just their places. The name on row 3
// goes out before Access Level on the same row, and the DTE rate before the DCE rate, so a long
// value is overwritten from the later piece's column on. The last move parks the cursor on row 12
// in the FG colour.
const std::string kSampleBytes =
    O + "ZEBLIN: v" + H + "1.10" + O + ",  released " +  //
    "\x1b[3;4H" + W + "Caller: " + D + "JOHN Smith" +    //
    "\x1b[4;43H" + W + "Time Now: " + D + "14:05 " + W + "on " + D + "Sat Dec 9, 1989" +
    "\x1b[4;6H" + W + "From: " + D + "Springfield, IL" +  //
    "\x1b[5;5H" + W + "Phone: " + D + "(217) 555-0199" +  //
    "\x1b[3;39H" + W + "Access Level: " + D + "B" +       //
    "\x1b[5;43H" + W + " Time ON: " + D + "13:50 " + W + "on " + D + "Sat Dec 9, 1989" +
    "\x1b[6;2H" + W + "Caller #: " + D + "1234" +  //
    "\x1b[6;43H" + W + "Time OFF: " + D + "14:55 " + W + "on " + D + "Sat Dec 9, 1989" +
    "\x1b[7;2H" + W + "Times On: " + D + "42" +                                //
    "\x1b[7;43H" + W + "DTE Rate: " + D + "2400" +                             //
    "\x1b[7;60H" + W + "DCE Rate: " + D + "2400/ARQ" +                         //
    "\x1b[8;1H" + W + "Time Left: " + D + "50 " + W + "minutes" +              //
    "\x1b[8;43H" + W + "Schedule: " + W + "next event is at " + D + "15:00" +  //
    "\x1b[9;3H" + W + "Uploads: " + D + "300k" + W + " / " + D + "3" + W + " files      " +
    "\x1b[9;42H" + W + "Downloads: " + D + "100k" + W + " / " + D + "7" + W + " files" +
    "\x1b[10;5H" + W + "Ratio: " + D + "1:3.0" +  //
    "\x1b[10;41H" + W + "Trip Ratio: " + D + "3:1" + W + " at " + D + "1000" + W + " kb" +
    "\x1b[12;1H" + F;

// Arguments in more follow /B and /G in the order given. The result is a plain spec, so a test can
// still replace its clock or set a zone before running it.
RunSpec sample_run(const HostTree& tree, std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"/B", "/G" + tree.dir()};
  args.insert(args.end(), more.begin(), more.end());
  RunSpec job = zeblin_run(args);
  job.fake_time = kSampleNow;
  return job;
}

// Works on its own copy of the bytes, so the shared expected screen stays intact.
std::string strip(std::string bytes, const std::vector<std::string>& sequences) {
  for (const std::string& seq : sequences) {
    // Each search starts again at the front after an erase, until the sequence is gone. The
    // sequences must not be empty: an empty string is found at 0 every time and the loop would not
    // end.
    for (size_t at; (at = bytes.find(seq)) != std::string::npos;) bytes.erase(at, seq.size());
  }
  return bytes;
}

// The parameter is a time zone string for the TZ setting of the run.
class SampleScreenTest : public ::testing::TestWithParam<const char*> {};

// The same bytes are expected in both zones, so a zone offset that slipped into one of the times,
// but not into the others, would show up here.
TEST_P(SampleScreenTest, ByteForByte) {
  HostTree tree;
  write_sample_host(tree);
  MAKE_USER_SET_OR_SKIP(tree, "DATA", {sample_caller()});
  RunSpec job = sample_run(tree);
  job.tz = GetParam();
  RunResult r = run_plain(job);
  expect_clean(r);
  // Both sides pass through show_bytes, so a mismatch is reported in its rendering and not as raw
  // escape sequences that would act on the terminal showing the failure.
  EXPECT_EQ(show_bytes(r.out), show_bytes(kSampleBytes));
  EXPECT_EQ(r.exit_status, 3);  // 2400/ARQ
  // The number is kept without its /ARQ suffix, although the screen shows 2400/ARQ.
  // RateFromCacheWithU below covers the way back, from this file to the screen.
  EXPECT_EQ(tree.read("ZEBLIN.BBS"), "2400");
}

// The byte test pins the sequences; this one pins what a terminal makes of them, including which
// piece wins where two overlap and the colour each cell ends up with.
TEST_P(SampleScreenTest, CellForCell) {
  HostTree tree;
  write_sample_host(tree);
  MAKE_USER_SET_OR_SKIP(tree, "DATA", {sample_caller()});
  RunSpec job = sample_run(tree);
  job.tz = GetParam();
  RunResult r = run_plain(job);
  expect_clean(r);
  VtermScreen screen;
  screen.feed(r.out);
  expect_sample_screen(screen, ColourStyle::kAnsi);
}

INSTANTIATE_TEST_SUITE_P(Zones, SampleScreenTest, ::testing::Values("EST5EDT", "UTC0"));

TEST(ScreenTest, MonochromeIsTheSameScreenWithoutAnyColour) {
  HostTree tree;
  write_sample_host(tree);
  MAKE_USER_SET_OR_SKIP(tree, "DATA", {sample_caller()});
  RunResult r = run_plain(sample_run(tree, {"/M"}));
  expect_clean(r);
  // Taking just the five colour sequences out of the expected bytes leaves the cursor moves and
  // the texts, so /M may not change the order, the columns or the padding either.
  EXPECT_EQ(show_bytes(r.out), show_bytes(strip(kSampleBytes, {O, H, W, D, F})));
  // Looks at each escape in turn, skips its bracket, digits and semicolons, and checks the letter
  // that ends it. H is a cursor move; a colour would end in m. This also catches a colour sequence
  // that is not among the five.
  for (size_t at = r.out.find('\x1b'); at != std::string::npos; at = r.out.find('\x1b', at + 1)) {
    size_t end = r.out.find_first_not_of("[0123456789;", at + 1);
    EXPECT_EQ(r.out[end], 'H') << "only cursor moves: " << show_bytes(r.out.substr(at, 12));
  }
  EXPECT_EQ(r.exit_status, 3);
}

// The host's real set holds thousands of callers and has grown past its first table size;
// the caller is one of them, inserted among the others, and the screen is the same.
TEST(ScreenTest, CallerAmongThousandsOfUsers) {
  HostTree tree;
  write_sample_host(tree);
  // The set starts with a single record, so the table has to grow during the batch that follows
  // instead of being created at its final size.
  MAKE_USER_SET_OR_SKIP(tree, "DATA", {{"FIRST CALLER", {{"city", "Elsewhere"}}}});
  std::string batch = "open\n";
  for (int i = 0; i < 5000; ++i) {
    batch += "insert\tCALLER " + std::to_string(i) + "\tcity=Town " + std::to_string(i) + "\n";
    // The sample caller goes in right after CALLER 2500, with about as many records inserted
    // before it as after it, so its entry has to survive later inserts and any growth they cause.
    if (i == 2500) {
      UserSpec caller = sample_caller();
      batch += "insert\t" + caller.name;
      // A batch line is tab-separated: the command, the name, then field=value items. The values
      // must therefore hold no tab and no line end.
      for (const auto& [field, value] : caller.fields) batch += "\t" + field + "=" + value;
      batch += "\n";
    }
  }
  batch += "close\n";
  std::string script = tree.dir() + "/batch.txt";
  tree.write("batch.txt", batch);
  // The shell runs this line, hence the single quotes around both paths; a directory name
  // containing a single quote would break it.
  std::string command = std::string(RECFILE_BIN) + " '" + tree.dir() + "/DATA' USER --batch < '" +
                        script + "' > /dev/null";
  ASSERT_EQ(system(command.c_str()), 0);
  std::string index = tree.read("DATA/USER.IDX");
  // Guards the premise of the test. The one first record, 5,000 numbered callers and the sample
  // caller make 5,002; at 6 bytes for each slot plus one further entry the index is 6 x 8124 =
  // 48,744 bytes. Had the table not grown to that size, the lookup below would prove much less.
  ASSERT_EQ(index.size(), 6u * (8123 + 1)) << "5,002 records grow the table to 8123 slots";

  RunResult r = run_plain(sample_run(tree));
  expect_clean(r);
  EXPECT_EQ(show_bytes(r.out), show_bytes(kSampleBytes));
  EXPECT_EQ(r.exit_status, 3);
}

// Variations on the sample: what changes in the host or the record, and the rows that
// must then stand on the screen (rows not named must be as in the sample).
struct Variation {
  const char* name;
  // Runs after the sample host is written and before the user set is made, so it can overwrite or
  // remove host files, edit the record that will be stored, and append arguments.
  std::function<void(const HostTree&, UserSpec&, std::vector<std::string>& args)> change;
  std::vector<std::pair<int, std::string>> rows;  // row number, its whole text
  // 3 is the sample's status, for 2400/ARQ; a variation names another only where it changes the
  // rate.
  int exit_status = 3;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failure would print the struct as raw bytes.
void PrintTo(const Variation& v, std::ostream* os) {
  *os << v.name;
}

// Replaces the value in place where the field exists, which keeps its position, and appends it
// otherwise. With a duplicate field the first one is changed.
void set_field(UserSpec& user, const std::string& field, const std::string& value) {
  for (auto& [f, v] : user.fields) {
    if (f == field) {
      v = value;
      return;
    }
  }
  user.fields.push_back({field, value});
}

const std::string kNowLine = "Time Now: 14:05 on Sat Dec 9, 1989";
// The leading blank belongs to the text: it fills column 43 so that the colon lines up with those
// of Time Now and Time OFF above and below.
const std::string kOnLine = " Time ON: 13:50 on Sat Dec 9, 1989";
// The 90 minutes from 13:50 would end at 15:20, but the 15:00 event cuts the call five minutes
// before it starts, at 14:55. Rows that lose the event therefore change this line too.
const std::string kOffLine = "Time OFF: 14:55 on Sat Dec 9, 1989";
const std::string kRow3 = row_of({{4, "Caller: JOHN Smith"}, {39, "Access Level: B"}});
const std::string kRow7 =
    row_of({{2, "Times On: 42"}, {43, "DTE Rate: 2400"}, {60, "DCE Rate: 2400/ARQ"}});
const std::string kRow9 =
    row_of({{3, "Uploads: 300k / 3 files"}, {42, "Downloads: 100k / 7 files"}});
const std::string kRow10 = row_of({{5, "Ratio: 1:3.0"}, {41, "Trip Ratio: 3:1 at 1000 kb"}});

std::vector<Variation> variations() {
  // These helpers return closures that keep the pointer and not a copy of the text. They run much
  // later, inside the test, so the arguments must be string literals or live as long.
  auto calls = [](const char* text) {
    return [text](const HostTree& t, UserSpec&, std::vector<std::string>&) {
      t.write("DATA/CALLS.BBS", text);
    };
  };
  auto field = [](const char* f, const char* v) {
    return [f, v](const HostTree&, UserSpec& u, std::vector<std::string>&) { set_field(u, f, v); };
  };
  // Sets the kilobytes alone; the sample's 3 and 7 files stay, which is why they recur in the row
  // 9 texts.
  auto transfers = [](const char* ukb, const char* dkb) {
    return [ukb, dkb](const HostTree&, UserSpec& u, std::vector<std::string>&) {
      set_field(u, "uploads_kb", ukb);
      set_field(u, "downloads_kb", dkb);
    };
  };
  // The ratio reads downloads to uploads, with the smaller side as 1 and the larger to one
  // decimal: 250 down and 100 up give 2.5:1, while the sample's 100 down and 300 up give 1:3.0.
  // Equal totals take the second form, 1:1.0. With a zero on either side there is no division and
  // both numbers stand as they are, as in 500:0.
  auto ratio_row = [](const std::string& ratio) {
    return row_of({{5, "Ratio: " + ratio}, {41, "Trip Ratio: 3:1 at 1000 kb"}});
  };
  // Replaces the whole caller file, so the text has to supply the name and the rate as well as the
  // part under test.
  auto line = [](const char* text) {
    return [text](const HostTree& t, UserSpec&, std::vector<std::string>&) {
      t.write("GTUSER.BBS", text);
    };
  };
  // Without a usable number the label goes too; the row is left with the logoff time alone.
  const std::string row6_no_number = row_of({{43, kOffLine}});
  // The caller number is read as leading white space, an optional sign and digits, ending at the
  // first other character. So " 77x" behind two empty lines gives 77, while "abc 12" gives
  // nothing, as the 12 behind the letters is not searched for. Zero counts as no number, but -5 is
  // shown.
  return {
      {"CallerNumberZero", calls("0"), {{6, row6_no_number}}},
      {"CallerNumberMissing",
       [](const HostTree& t, UserSpec&, std::vector<std::string>&) { t.remove("DATA/CALLS.BBS"); },
       {{6, row6_no_number}}},
      {"CallerNumberLetters", calls("abc 12"), {{6, row6_no_number}}},
      {"CallerNumberNegative", calls("-5"), {{6, row_of({{2, "Caller #: -5"}, {43, kOffLine}})}}},
      {"CallerNumberAfterLineEnds",
       calls("\r\n\r\n 77x"),
       {{6, row_of({{2, "Caller #: 77"}, {43, kOffLine}})}}},
      {"CallerNumberFileFromC",
       [](const HostTree& t, UserSpec&, std::vector<std::string>& args) {
         t.write("DATA/COUNT.BBS", "99");
         t.write("DATA/FIRST.BBS", "11");
         t.write("COUNT.BBS", "55");  // the host directory is not where /C looks
         // With two /C arguments the first one counts: 99 is expected, and not the 11 of the
         // second file.
         args.push_back("/CCOUNT.BBS");
         args.push_back("/CFIRST.BBS");
       },
       {{6, row_of({{2, "Caller #: 99"}, {43, kOffLine}})}}},
      {"Expert",
       field("expert", "1"),
       {{3, row_of({{4, "Caller: JOHN Smith"}, {39, "Access Level: B EXPERT"}})}}},
      {"TimesOnAllOnes",
       field("times_on", "-1"),  // the bytes FF FF
       {{7, row_of({{2, "Times On: -1"}, {43, "DTE Rate: 2400"}, {60, "DCE Rate: 2400/ARQ"}})}}},
      {"TimesOnHighBit",
       field("times_on", "-32768"),  // the bytes 00 80
       {{7,
         row_of({{2, "Times On: -32768"}, {43, "DTE Rate: 2400"}, {60, "DCE Rate: 2400/ARQ"}})}}},
      {"PhoneLeadingWhiteSpace",
       field("phone", "   \t555-1234 x"),
       {{5, row_of({{5, "Phone: 555-1234 x"}, {43, kOnLine}})}}},
      {"PhoneBlanksOnly", field("phone", "   "), {{5, row_of({{5, "Phone:"}, {43, kOnLine}})}}},
      {"StoredNameInOtherCase",
       [](const HostTree&, UserSpec& u, std::vector<std::string>&) { u.name = "JOHN SMITH"; },
       {{3, kRow3}}},
      {"LongNameCutByAccessLevel",
       [](const HostTree& t, UserSpec& u, std::vector<std::string>&) {
         // The value starts in column 12, behind "Caller: ", and Access Level is written from
         // column 39 on, so 27 characters survive: the 20 capitals, the blank and "Uvwxyz". The
         // stored name is in capitals, so the lookup has to use the full name, whatever its case,
         // and not the part that stays visible.
         t.write("GTUSER.BBS", "1 ABCDEFGHIJKLMNOPQRST Uvwxyzabcdefghij 0 2400\r\n");
         u.name = "ABCDEFGHIJKLMNOPQRST UVWXYZABCDEFGHIJ";
       },
       {{3, row_of({{4, "Caller: ABCDEFGHIJKLMNOPQRST Uvwxyz"}, {39, "Access Level: B"}})}}},
      {"LongDteRateUnderDceRate",
       line("1 JOHN Smith 0 19200/V32bis/ARQ\r\n"),
       {{7, row_of({{2, "Times On: 42"}, {43, "DTE Rate: 19200/V"}, {60, "DCE Rate: 2400/ARQ"}})}}},
      {"OneWordName",
       [](const HostTree& t, UserSpec& u, std::vector<std::string>&) {
         // SMITH in capitals is not taken as a last name. The caller is JOHN alone and the items
         // move up by one: SMITH stands where the sample has its 0, and the rate is 9600 instead
         // of the 2400 behind it.
         t.write("GTUSER.BBS", "1 JOHN SMITH 9600 2400 N\r\n");
         u.name = "John";
       },
       {{3, row_of({{4, "Caller: JOHN"}, {39, "Access Level: B"}})},
        {7, row_of({{2, "Times On: 42"}, {43, "DTE Rate: 9600"}, {60, "DCE Rate: 2400/ARQ"}})}}},
      {"OneLetterLastName",
       [](const HostTree& t, UserSpec& u, std::vector<std::string>&) {
         // A single capital does count as a last name, unlike SMITH above, so the rate is again
         // the fifth item, 1200. Were B not part of the name, the lookup for "JOHN B" would fail
         // as well.
         t.write("GTUSER.BBS", "1 JOHN B 0 1200\r\n");
         u.name = "JOHN B";
       },
       {{3, row_of({{4, "Caller: JOHN B"}, {39, "Access Level: B"}})},
        {7, row_of({{2, "Times On: 42"}, {43, "DTE Rate: 1200"}, {60, "DCE Rate: 2400/ARQ"}})}}},
      {"McKayIsTwoWords",
       [](const HostTree& t, UserSpec& u, std::vector<std::string>&) {
         // A capital inside the word does not turn it into an all-capitals one: McKay is still a
         // last name, and the rate behind it is found in its usual place, so row 7 stays as in the
         // sample.
         t.write("GTUSER.BBS", "1 Ann McKay 0 2400\r\n");
         u.name = "ANN MCKAY";
       },
       {{3, row_of({{4, "Caller: Ann McKay"}, {39, "Access Level: B"}})}}},
      {"TwoWordLineEndsInABlank",
       [](const HostTree& t, UserSpec& u, std::vector<std::string>&) {
         t.write("GTUSER.BBS", "1 JOHN\r\n");
         // With nothing behind the first name the lookup key is "JOHN" plus a blank, and the
         // record has to be stored that way. OnlyNameWithoutTheBlank among the refusals shows the
         // other half: a record named "JOHN" is not found for this line.
         u.name = "JOHN ";
       },
       {{3, row_of({{4, "Caller: JOHN"}, {39, "Access Level: B"}})},
        {7, row_of({{2, "Times On: 42"}, {43, "DTE Rate:"}, {60, "DCE Rate: 2400/ARQ"}})}}},
      {"LocalCaller",
       line("1 JOHN Smith 0 local\r\n"),
       {{7, row_of({{2, "Times On: 42"}, {43, "DTE Rate: local"}, {60, "DCE Rate: LOCAL"}})}},
       0},
      {"NoLogEmptyRate",
       [](const HostTree& t, UserSpec&, std::vector<std::string>&) { t.remove("LOGS/GT.LOG"); },
       {{7, row_of({{2, "Times On: 42"}, {43, "DTE Rate: 2400"}, {60, "DCE Rate:"}})}},
       0},
      {"RateFromCacheWithU",
       [](const HostTree& t, UserSpec&, std::vector<std::string>& args) {
         // The log still says 2400/ARQ, so 9600 on the screen and status 4 can come only from this
         // file. The DTE rate still comes from the caller line.
         t.write("ZEBLIN.BBS", "9600");
         args.push_back("/U");
       },
       {{7, row_of({{2, "Times On: 42"}, {43, "DTE Rate: 2400"}, {60, "DCE Rate: 9600"}})}},
       4},
      {"RatioBothZero",
       transfers("0", "0"),
       {{9, row_of({{3, "Uploads: 0k / 3 files"}, {42, "Downloads: 0k / 7 files"}})},
        {10, ratio_row("0:0")}}},
      {"RatioNoUploads",
       transfers("0", "500"),
       {{9, row_of({{3, "Uploads: 0k / 3 files"}, {42, "Downloads: 500k / 7 files"}})},
        {10, ratio_row("500:0")}}},
      {"RatioNoDownloads",
       transfers("250", "0"),
       {{9, row_of({{3, "Uploads: 250k / 3 files"}, {42, "Downloads: 0k / 7 files"}})},
        {10, ratio_row("0:250")}}},
      {"RatioMoreDown",
       transfers("100", "250"),
       {{9, row_of({{3, "Uploads: 100k / 3 files"}, {42, "Downloads: 250k / 7 files"}})},
        {10, ratio_row("2.5:1")}}},
      {"RatioEqual",
       transfers("100", "100"),
       {{9, row_of({{3, "Uploads: 100k / 3 files"}, {42, "Downloads: 100k / 7 files"}})},
        {10, ratio_row("1:1.0")}}},
      {"RatioLargest",
       transfers("1", "65535"),
       {{9, row_of({{3, "Uploads: 1k / 3 files"}, {42, "Downloads: 65535k / 7 files"}})},
        {10, ratio_row("65535.0:1")}}},
      {"TotalsAreUnsigned",
       [](const HostTree&, UserSpec& u, std::vector<std::string>&) {
         // 65535 is the largest value of 16 bits and would read as -1 if taken as signed, which is
         // how times_on is shown in TimesOnAllOnes. Both kinds are pinned so that neither is
         // changed to match the other.
         set_field(u, "uploads_kb", "65535");
         set_field(u, "upload_files", "65535");
         set_field(u, "downloads_kb", "65535");
         set_field(u, "download_files", "65535");
       },
       {{9,
         row_of({{3, "Uploads: 65535k / 65535 files"}, {42, "Downloads: 65535k / 65535 files"}})},
        {10, ratio_row("1:1.0")}}},
      {"NoTripTable",
       [](const HostTree& t, UserSpec&, std::vector<std::string>&) { t.remove("QUAVEL.BBS"); },
       {{10, row_of({{5, "Ratio: 1:3.0"}})}}},
      // Level b has no line of its own in GTPASSWD.BBS: the last line's [:30] applies, so
      // the call is not cut by the event; and no trip-ratio line names b.
      {"NoTripLineForLevel",
       field("access_level", "b"),
       {{3, row_of({{4, "Caller: JOHN Smith"}, {39, "Access Level: b"}})},
        {6, row_of({{2, "Caller #: 1234"}, {43, "Time OFF: 14:20 on Sat Dec 9, 1989"}})},
        {8, row_of({{1, "Time Left: 15 minutes"}, {43, "Schedule: no events are pending"}})},
        {10, row_of({{5, "Ratio: 1:3.0"}, {41, "Trip Ratio: no ratios at this level"}})}}},
      {"NoEvents",
       [](const HostTree& t, UserSpec&, std::vector<std::string>&) { t.remove("SCHEDULE.BBS"); },
       {{6, row_of({{2, "Caller #: 1234"}, {43, "Time OFF: 15:20 on Sat Dec 9, 1989"}})},
        {8, row_of({{1, "Time Left: 75 minutes"}, {43, "Schedule: no events are pending"}})}}},
      {"DailyLimitUsedUp",
       field("minutes_today", "200"),
       {{6, row_of({{2, "Caller #: 1234"}, {43, "Time OFF: 12:30 on Sat Dec 9, 1989"}})},
        {8, row_of({{1, "Time Left: 0 minutes"}, {43, "Schedule: no events are pending"}})}}},
      {"LogonMinutePastTheHourAndMidnight",
       [](const HostTree& t, UserSpec& u, std::vector<std::string>&) {
         // Removing the events leaves the 90 minutes as the limit. 23:75 on December 8 is 75
         // minutes past 23:00, so 0:15 on the 9th; 90 minutes more give 1:45. At 14:05 that is
         // long past, and the time left stops at 0 instead of going negative.
         t.remove("SCHEDULE.BBS");
         set_field(u, "logon_date", "12-08-89");
         set_field(u, "@56", "32333a373500");  // 23:75, which recfile's logon_time refuses
       },
       {{5, row_of({{5, "Phone: (217) 555-0199"}, {43, " Time ON:  0:15 on Sat Dec 9, 1989"}})},
        {6, row_of({{2, "Caller #: 1234"}, {43, "Time OFF:  1:45 on Sat Dec 9, 1989"}})},
        {8, row_of({{1, "Time Left: 0 minutes"}, {43, "Schedule: no events are pending"}})}}},
  };
}

class VariationTest : public ::testing::TestWithParam<Variation> {};

TEST_P(VariationTest, Rows) {
  const Variation& v = GetParam();
  HostTree tree;
  write_sample_host(tree);
  UserSpec user = sample_caller();
  // The arguments are built here and not through sample_run, because the variation may append to
  // them before the spec is made.
  std::vector<std::string> args = {"/B", "/G" + tree.dir()};
  // Must come before the user set is made: the record is written from user, and a later change
  // would not reach it.
  v.change(tree, user, args);
  MAKE_USER_SET_OR_SKIP(tree, "DATA", {user});
  RunSpec job = zeblin_run(args);
  job.fake_time = kSampleNow;
  RunResult r = run_plain(job);
  expect_clean(r);
  EXPECT_EQ(r.exit_status, v.exit_status);
  VtermScreen screen;
  screen.feed(r.out);
  // Starts from the complete sample and replaces just the named rows, so a side effect on a row
  // the variation does not mention fails the test. Rows count from 1, the vector from 0.
  std::vector<std::string> want = rows_from_pieces(sample_pieces());
  for (const auto& [row, text] : v.rows) want[row - 1] = text;
  for (int row = 1; row <= 25; ++row) {
    EXPECT_EQ(screen.row_text(row), want[row - 1]) << "row " << row << "\n" << screen.dump();
  }
  // A longer, shorter or absent text must not move the end position, because what is printed next
  // starts there.
  EXPECT_EQ(screen.cursor_row(), 12);
}

// The generator turns name into the test's suffix, so names must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Sample, VariationTest, ::testing::ValuesIn(variations()),
                         [](const auto& info) { return std::string(info.param.name); });

// A log line that ends right behind the rate keeps its line end in the rate text; in /B it
// goes out as it is.
TEST(ScreenTest, RateTextKeepsTheLogLineEnd) {
  HostTree tree;
  write_sample_host(tree);
  tree.write("LOGS/GT.LOG", "13:49:58 Modem ANSWER 9600\r\n");
  MAKE_USER_SET_OR_SKIP(tree, "DATA", {sample_caller()});
  RunResult r = run_plain(on_real_clock(sample_run(tree)));
  expect_clean(r);
  EXPECT_EQ(r.exit_status, 4);
  // The line end reaches the output as a bare \n, without the \r of the log. It does no harm to
  // the layout, as the next piece starts with an absolute move to row 8, column 1.
  EXPECT_NE(r.out.find("\x1b[7;60H" + W + "DCE Rate: " + D + "9600\n\x1b[8;1H"), std::string::npos)
      << show_bytes(r.out);
  // The cached text is the number alone, so the line end seen on the screen does not get into the
  // file.
  EXPECT_EQ(tree.read("ZEBLIN.BBS"), "9600");
}

// The exit status follows the rate number's low 16 bits; the screen shows the rate text.
struct RateCase {
  const char* name;
  std::string log;  // GT.LOG; the caller line's DTE rate is 2400 unless dte is set
  const char* dte;
  std::string shown;  // the DCE Rate value on row 7
  int exit_status;
};

void PrintTo(const RateCase& c, std::ostream* os) {
  *os << c.name;
}

class RateStatusTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(RateStatusTest, ExitStatusAndCache) {
  const RateCase& c = GetParam();
  HostTree tree;
  write_sample_host(tree);
  // Both files are replaced before the run, so the log's rate and the caller line's rate can
  // disagree: the first decides the status, except that a local caller gives 0 whatever the log
  // says.
  tree.write("LOGS/GT.LOG", c.log);
  tree.write("GTUSER.BBS", std::string("1 JOHN Smith 0 ") + c.dte + "\r\n");
  MAKE_USER_SET_OR_SKIP(tree, "DATA", {sample_caller()});
  RunResult r = run_plain(on_real_clock(sample_run(tree)));
  expect_clean(r);
  EXPECT_EQ(r.exit_status, c.exit_status);
  VtermScreen screen;
  screen.feed(r.out);
  EXPECT_EQ(screen.row_text(7), row_of({{2, "Times On: 42"},
                                        {43, std::string("DTE Rate: ") + c.dte},
                                        {60, "DCE Rate: " + c.shown}}));
}

// Which status a rate number gives, and which rate text the log or the caller line gives,
// are connect_rate_test's tables; these rows prove the wiring from the files to the exit
// status and the screen's row 7: a rate with a suffix, the top status, the local caller (its
// DTE text shown as given) and a log without an answer.
const RateCase kRateCases[] = {
    {"Rate2400Arq", "13:49:58 Modem ANSWER 2400/ARQ  x\r\n", "2400", "2400/ARQ", 3},
    {"Rate9600", "13:49:58 Modem ANSWER 9600  x\r\n", "2400", "9600", 4},
    {"LocalCallerAnyCase", "13:49:58 Modem ANSWER 9600  x\r\n", "LoCaL", "LOCAL", 0},
    {"NoAnswerLine", "13:49:58 nothing here\r\n", "2400", "", 0},
};

INSTANTIATE_TEST_SUITE_P(Rates, RateStatusTest, ::testing::ValuesIn(kRateCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A call across the spring change to daylight saving time: at 01:50 EST the call began, at
// 03:10:10 EDT it is 20 minutes old, and its 90 minutes end at 04:20 EDT. In UTC0 the same
// local texts are 80 minutes apart and the call ends at 03:20.
struct ZoneCase {
  const char* tz;
  // The piece at column 43 of row 6; left is the bare number, which the test puts into the row 8
  // text.
  std::string off_line;
  std::string left;
};

void PrintTo(const ZoneCase& c, std::ostream* os) {
  *os << c.tz;
}

class DaylightSavingTest : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(DaylightSavingTest, CallAcrossTheChange) {
  HostTree tree;
  write_sample_host(tree);
  // The sample's schedule would bring a second limit into play. Without it the logoff time is the
  // logon plus 90 minutes and shows the zone arithmetic directly.
  tree.remove("SCHEDULE.BBS");
  UserSpec user = sample_caller();
  set_field(user, "logon_date", "04-01-90");
  set_field(user, "logon_time", "01:50");
  MAKE_USER_SET_OR_SKIP(tree, "DATA", {user});
  // Both modes run on the same host tree and user set, and must agree on each of these rows.
  // Console output is taken from the terminal, /B output from standard output.
  for (bool console : {false, true}) {
    RunSpec job = console ? zeblin_run({"/G" + tree.dir()}) : sample_run(tree);
    job.fake_time = "1990-04-01 03:10:10";
    job.tz = GetParam().tz;
    RunResult r = console ? run_on_terminal(job) : run_plain(job);
    expect_clean(r);
    VtermScreen screen;
    screen.feed(console ? r.tty : r.out);
    EXPECT_EQ(screen.row_text(4),
              row_of({{6, "From: Springfield, IL"}, {43, "Time Now:  3:10 on Sun Apr 1, 1990"}}))
        << screen.dump();
    EXPECT_EQ(screen.row_text(5),
              row_of({{5, "Phone: (217) 555-0199"}, {43, " Time ON:  1:50 on Sun Apr 1, 1990"}}));
    EXPECT_EQ(screen.row_text(6), row_of({{2, "Caller #: 1234"}, {43, GetParam().off_line}}));
    EXPECT_EQ(screen.row_text(8), row_of({{1, "Time Left: " + GetParam().left + " minutes"},
                                          {43, "Schedule: no events are pending"}}));
  }
}

// From 1:50 EST ten minutes lead to the jump from 2:00 to 3:00, and the other 80 end at 4:20. From
// 3:10:10 that is 69 minutes and 50 seconds, shown as 70. Without a change the end is 3:20, 9
// minutes and 50 seconds away, shown as 10.
INSTANTIATE_TEST_SUITE_P(
    Zones, DaylightSavingTest,
    ::testing::Values(ZoneCase{"EST5EDT", "Time OFF:  4:20 on Sun Apr 1, 1990", "70"},
                      ZoneCase{"UTC0", "Time OFF:  3:20 on Sun Apr 1, 1990", "10"}),
    [](const auto& info) { return std::string(info.param.tz[0] == 'E' ? "Est5Edt" : "Utc0"); });

// The autumn change back to standard time: 01:00 to 02:00 occurs twice. A call that began
// at 01:20 is read through the zone rule, and so is the clock's own local time, so the
// screen is the same whichever 01:30 it is: 79 minutes and 50 seconds to 02:50, so 80.
TEST(DaylightSavingTest, TheRepeatedHourReadsTheSameBothTimes) {
  HostTree tree;
  write_sample_host(tree);
  tree.remove("SCHEDULE.BBS");
  UserSpec user = sample_caller();
  set_field(user, "logon_date", "10-29-89");
  set_field(user, "logon_time", "01:20");
  MAKE_USER_SET_OR_SKIP(tree, "DATA", {user});
  std::string screens[2];
  // Seconds since 1970, exactly 3600 apart. A local date and time could not tell the two moments
  // from each other, since both read 01:30:10.
  const char* moments[2] = {"@625642210", "@625645810"};  // 01:30:10 EDT, then EST
  for (int i = 0; i < 2; ++i) {
    RunSpec job = sample_run(tree);
    job.fake_time = moments[i];
    job.tz = "EST5EDT";
    RunResult r = run_plain(job);
    expect_clean(r);
    VtermScreen screen;
    screen.feed(r.out);
    EXPECT_EQ(screen.row_text(4),
              row_of({{6, "From: Springfield, IL"}, {43, "Time Now:  1:30 on Sun Oct 29, 1989"}}))
        << moments[i];
    EXPECT_EQ(screen.row_text(8),
              row_of({{1, "Time Left: 80 minutes"}, {43, "Schedule: no events are pending"}}))
        << moments[i];
    screens[i] = screen.dump();
  }
  // Compares the complete screens, so the rows not checked above must agree as well. By elapsed
  // time the second moment is an hour further into a call begun at 01:20 EDT, yet both must show
  // 80 minutes.
  EXPECT_EQ(screens[0], screens[1]);
}

// Calls on today's hosts, in both modes: a two-digit year of this century, a call across
// 2038-01-19 03:14:07 UTC (where 32-bit moments end), one in 2039 and one in 2068. Level B
// allows 90 minutes a call, of which the times and the minutes left follow.
struct DateCase {
  const char* name;
  const char* tz;
  const char* logon_date;
  const char* logon_time;
  const char* now;
  const char* schedule;  // SCHEDULE.BBS
  // The first three are pieces for column 43 of rows 4 to 6, and left_line is the whole of row 8,
  // as the schedule text on it varies by case.
  std::string now_line, on_line, off_line, left_line;
};

void PrintTo(const DateCase& c, std::ostream* os) {
  *os << c.name;
}

class DateTest : public ::testing::TestWithParam<DateCase> {};

TEST_P(DateTest, TimesShowAsTheyAre) {
  const DateCase& c = GetParam();
  HostTree tree;
  write_sample_host(tree);
  tree.write("SCHEDULE.BBS", c.schedule);
  UserSpec user = sample_caller();
  // A date of up to eight characters goes through the named field. A three-digit year makes nine,
  // which are written as hex to the bytes from 47 on; they reach up to 55, right before the time
  // at 56, so no terminating zero fits between them.
  if (strlen(c.logon_date) <= 8) {
    set_field(user, "logon_date", c.logon_date);
  } else {  // more than MM-DD-YY: the field's nine bytes as raw bytes
    std::string hex;
    for (const char* p = c.logon_date; *p != 0; ++p) {
      char two[3];
      // The cast keeps a character above 127 from being widened as a negative number, which would
      // print more than two digits. The buffer holds the two digits and the terminator.
      snprintf(two, sizeof(two), "%02X", static_cast<unsigned char>(*p));
      hex += two;
    }
    set_field(user, "@47", hex);
  }
  set_field(user, "logon_time", c.logon_time);
  MAKE_USER_SET_OR_SKIP(tree, "DATA", {user});
  for (bool console : {false, true}) {
    // Both passes run the same checks, so without this a failure would not tell which mode it came
    // from.
    SCOPED_TRACE(console ? "console" : "/B");
    RunSpec job = console ? zeblin_run({"/G" + tree.dir()}) : sample_run(tree);
    job.fake_time = c.now;
    job.tz = c.tz;
    RunResult r = console ? run_on_terminal(job) : run_plain(job);
    expect_clean(r);
    EXPECT_EQ(r.exit_status, 3);
    VtermScreen screen;
    screen.feed(console ? r.tty : r.out);
    EXPECT_EQ(screen.row_text(4), row_of({{6, "From: Springfield, IL"}, {43, c.now_line}}))
        << screen.dump();
    EXPECT_EQ(screen.row_text(5), row_of({{5, "Phone: (217) 555-0199"}, {43, c.on_line}}));
    EXPECT_EQ(screen.row_text(6), row_of({{2, "Caller #: 1234"}, {43, c.off_line}}));
    EXPECT_EQ(screen.row_text(8), c.left_line);
  }
}

// Years 26 to 68 read as 2026 to 2068, while the sample's 89 stays in 1989. An event is named only
// when it cuts the call: Today ends at 7:25, well before 15:00, and reports none pending, but the
// 03:50 event falls within 03:00 plus 90 minutes and ends the call at 03:45. The clocks stand at
// 10 seconds past, so the minutes left count the begun minute.
const DateCase kDateCases[] = {
    {"Today", "EST5EDT", "12-22-26", "05:55", "2026-12-22 06:05:10", "15:00 - maintenance\r\n",
     "Time Now:  6:05 on Tue Dec 22, 2026", " Time ON:  5:55 on Tue Dec 22, 2026",
     "Time OFF:  7:25 on Tue Dec 22, 2026",
     row_of({{1, "Time Left: 80 minutes"}, {43, "Schedule: no events are pending"}})},
    // Logon 03:00 UTC, now 03:20:10, past 03:14:07; the 03:50 event cuts the call at 03:45.
    {"Across2038Utc", "UTC0", "01-19-38", "03:00", "2038-01-19 03:20:10", "03:50 - backup\r\n",
     "Time Now:  3:20 on Tue Jan 19, 2038", " Time ON:  3:00 on Tue Jan 19, 2038",
     "Time OFF:  3:45 on Tue Jan 19, 2038",
     row_of({{1, "Time Left: 25 minutes"}, {43, "Schedule: next event is at 03:50"}})},
    {"Across2038Est", "EST5EDT", "01-18-38", "22:00", "2038-01-18 22:20:10", "22:50 - backup\r\n",
     "Time Now: 22:20 on Mon Jan 18, 2038", " Time ON: 22:00 on Mon Jan 18, 2038",
     "Time OFF: 22:45 on Mon Jan 18, 2038",
     row_of({{1, "Time Left: 25 minutes"}, {43, "Schedule: next event is at 22:50"}})},
    {"In2039", "EST5EDT", "04-26-39", "05:30", "2039-04-26 05:41:10",
     "15:00 - maintenance\r\n09:00 - backup\r\n", "Time Now:  5:41 on Tue Apr 26, 2039",
     " Time ON:  5:30 on Tue Apr 26, 2039", "Time OFF:  7:00 on Tue Apr 26, 2039",
     row_of({{1, "Time Left: 79 minutes"}, {43, "Schedule: no events are pending"}})},
    // A three-digit year, 999, is 2899: today's 15:00 event cuts the call to minus some 478
    // million minutes, and the logoff is still the logon plus all of them, the event today.
    {"LogonCenturiesAhead", "EST5EDT", "12-09-999", "14:05", "1989-12-09 14:05:10",
     "15:00 - maintenance\r\n", "Time Now: 14:05 on Sat Dec 9, 1989",
     " Time ON: 14:05 on Wed Dec 9, 2899", "Time OFF: 14:55 on Sat Dec 9, 1989",
     row_of({{1, "Time Left: 50 minutes"}, {43, "Schedule: next event is at 15:00"}})},
    {"In2068IntoTheNextYear", "UTC0", "12-31-68", "23:40", "2068-12-31 23:50:10",
     "09:00 - backup\r\n", "Time Now: 23:50 on Mon Dec 31, 2068",
     " Time ON: 23:40 on Mon Dec 31, 2068", "Time OFF:  1:10 on Tue Jan 1, 2069",
     row_of({{1, "Time Left: 80 minutes"}, {43, "Schedule: no events are pending"}})},
};

INSTANTIATE_TEST_SUITE_P(Dates, DateTest, ::testing::ValuesIn(kDateCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A caller that cannot be shown: the title, the FG colour, exit 255, nothing else.
struct Refusal {
  const char* name;
  // Does the rest of the setup on top of the sample host and fills the string with the reason when
  // it returns false. A case that needs no user set returns true without making one.
  std::function<bool(const HostTree&, std::string*)> make;  // false: skip
};

void PrintTo(const Refusal& r, std::ostream* os) {
  *os << r.name;
}

class RefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusalTest, TitleOnly) {
  HostTree tree;
  write_sample_host(tree);
  std::string why;
  // The skip leaves the test body before the run. A set that could not be made would otherwise
  // look like a caller who was not found, and the test would pass for the wrong reason.
  if (!GetParam().make(tree, &why)) GTEST_SKIP() << why;
  RunResult r = run_plain(on_real_clock(sample_run(tree)));
  expect_clean(r);
  // The title is complete and no cursor move follows it, so the lookup must fail before the first
  // field is placed. Ending on F leaves the terminal in the normal text colour.
  EXPECT_EQ(show_bytes(r.out), show_bytes(O + "ZEBLIN: v" + H + "1.10" + O + ",  released " + F));
  EXPECT_EQ(r.exit_status, 255);
}

// The cases expect the same output, whatever the cause: no set, no matching name, a marked record
// or a set in another directory.
const Refusal kRefusals[] = {
    {"NoUserSet", [](const HostTree&, std::string*) { return true; }},
    {"NotInTheSet",
     [](const HostTree& t, std::string* why) {
       UserSpec other = sample_caller();
       other.name = "Jane Smith";
       return make_user_set(t, "DATA", {other}, why);
     }},
    {"StoredNameWithTrailingBlank",
     [](const HostTree& t, std::string* why) {
       UserSpec user = sample_caller();
       // The mirror image of the "JOHN " case: the trailing blank makes it another name, so names
       // are compared without trimming, though case is ignored.
       user.name = "John Smith ";
       return make_user_set(t, "DATA", {user}, why);
     }},
    {"OnlyNameWithoutTheBlank",
     [](const HostTree& t, std::string* why) {
       t.write("GTUSER.BBS", "1 JOHN\r\n");
       UserSpec user = sample_caller();
       user.name = "JOHN";
       return make_user_set(t, "DATA", {user}, why);
     }},
    {"Marked",
     [](const HostTree& t, std::string* why) {
       // The mark needs the record in place, and the short circuit skips it if the set could not
       // be made, so why keeps the first reason.
       return make_user_set(t, "DATA", {sample_caller()}, why) &&
              user_set_command(t, "DATA", {"mark", "John Smith"}, why);
     }},
    {"SetInTheHostDirectoryButLrElsewhere",
     [](const HostTree& t, std::string* why) {
       // The set is complete and holds the right caller, but lies in the host directory itself and
       // not in DATA, where the other tests put it. The program must not fall back to it.
       return make_user_set(t, "", {sample_caller()}, why);
     }},
};

INSTANTIATE_TEST_SUITE_P(Callers, RefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zeblin_test
