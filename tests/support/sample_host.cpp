// The sample host and its expected screen.
#include "tests/support/sample_host.h"

#include <gtest/gtest.h>

namespace zeblin_test {

// LO and LR are built from tree.dir(), so the log and the user set are looked for inside this
// tree. They name the LOGS and DATA folders that the later writes and the caller's user set fill.
void write_sample_host(const HostTree& tree) {
  tree.write("GT.CNF", "FG=2 WF=11 HF=14 OF=5 DU=15\r\nLO=" + tree.dir() +
                           "/LOGS\r\nLR=" + tree.dir() + "/DATA\r\n");
  tree.write("GTUSER.BBS", "1 JOHN Smith 0 2400 N Y 0 0 0\r\nsecond line is not read\r\n");
  tree.write("DATA/CALLS.BBS", "  1234\r\n");
  tree.write("GTPASSWD.BBS",
             "A Sysop [2:00,x,4:00]\r\n"
             "B Member [1:30,5,2:00]\r\n"
             "Z Guest [:30]\r\n");
  // The entries are out of time order on purpose of the expected screen: at 14:05 the 09:00 event
  // has passed, so 15:00 is shown as next. The logon at 13:50 plus the 90 minutes of level B would
  // reach 15:20, later than that event. The screen expects 14:55 as Time OFF, hence 50 minutes
  // left.
  tree.write("SCHEDULE.BBS",
             "Event list\r\n"
             "15:00 - nightly maintenance\r\n"
             "09:00 - backup\r\n");
  // Two calls are logged, and the screen expects the rate of the later one, 2400/ARQ without the
  // V42bis after it. A reader that stopped at the first ANSWER line would show 1200.
  tree.write("LOGS/GT.LOG",
             "13:40:02 Modem ANSWER 1200  MNP\r\n"
             "13:40:30 Caller hung up\r\n"
             "13:49:58 Modem ANSWER 2400/ARQ  V42bis\r\n"
             "13:50:04 JOHN Smith logged on\r\n");
  // The expected trip ratio, 3:1 at 1000 kb, has the numbers of the middle row. The other rows
  // carry different numbers, so choosing the wrong row changes the screen.
  tree.write("QUAVEL.BBS",
             "A|Z|500|2|\r\n"
             "C|B|1000|3|\r\n"
             "B|B|2000|4|\r\n");
}

UserSpec sample_caller() {
  // The name differs in case from GTUSER.BBS, where it is JOHN Smith, and the screen expects the
  // spelling of that file. The phone's leading blanks are absent from the screen. Uploads of 300
  // against downloads of 100 give the expected ratio 1:3.0.
  return {"John Smith",
          {{"logon_date", "12-09-89"},
           {"logon_time", "13:50"},
           {"times_on", "42"},
           {"expert", "0"},
           {"city", "Springfield, IL"},
           {"phone", "  (217) 555-0199"},
           {"access_level", "B"},
           {"minutes_today", "10"},
           {"uploads_kb", "300"},
           {"upload_files", "3"},
           {"downloads_kb", "100"},
           {"download_files", "7"}}};
}

int sample_colour(Slot slot) {
  switch (slot) {
    case Slot::kFg:
      return kSampleFg;
    case Slot::kWf:
      return kSampleWf;
    case Slot::kHf:
      return kSampleHf;
    case Slot::kOf:
      return kSampleOf;
    case Slot::kDu:
      return kSampleDu;
  }
  // Reached only by a value outside the enum, since each Slot returns above.
  return -1;
}

// No two pieces may share a cell: expect_sample_screen checks the colour of each piece over its
// whole length. "Caller: " starts at column 4 and takes 8 cells, so its value starts at 12; a
// changed label must keep that sum.
std::vector<Piece> sample_pieces() {
  const Slot W = Slot::kWf, D = Slot::kDu;
  return {
      {1, 1, "ZEBLIN: v", Slot::kOf},
      {10, 1, "1.10", Slot::kHf},
      {14, 1, ",  released ", Slot::kOf},
      {4, 3, "Caller: ", W},
      {12, 3, "JOHN Smith", D},
      {43, 4, "Time Now: ", W},
      {53, 4, "14:05 ", D},
      {59, 4, "on ", W},
      {62, 4, "Sat Dec 9, 1989", D},
      {6, 4, "From: ", W},
      {12, 4, "Springfield, IL", D},
      {5, 5, "Phone: ", W},
      {12, 5, "(217) 555-0199", D},
      {39, 3, "Access Level: ", W},
      {53, 3, "B", D},
      {43, 5, " Time ON: ", W},
      {53, 5, "13:50 ", D},
      {59, 5, "on ", W},
      {62, 5, "Sat Dec 9, 1989", D},
      {2, 6, "Caller #: ", W},
      {12, 6, "1234", D},
      {43, 6, "Time OFF: ", W},
      {53, 6, "14:55 ", D},
      {59, 6, "on ", W},
      {62, 6, "Sat Dec 9, 1989", D},
      {2, 7, "Times On: ", W},
      {12, 7, "42", D},
      {43, 7, "DTE Rate: ", W},
      {53, 7, "2400", D},
      {60, 7, "DCE Rate: ", W},
      {70, 7, "2400/ARQ", D},
      {1, 8, "Time Left: ", W},
      {12, 8, "50 ", D},
      {15, 8, "minutes", W},
      {43, 8, "Schedule: ", W},
      {53, 8, "next event is at ", W},
      {70, 8, "15:00", D},
      {3, 9, "Uploads: ", W},
      {12, 9, "300k", D},
      {16, 9, " / ", W},
      {19, 9, "3", D},
      {20, 9, " files      ", W},
      {42, 9, "Downloads: ", W},
      {53, 9, "100k", D},
      {57, 9, " / ", W},
      {60, 9, "7", D},
      {61, 9, " files", W},
      {5, 10, "Ratio: ", W},
      {12, 10, "1:3.0", D},
      {41, 10, "Trip Ratio: ", W},
      {53, 10, "3:1", D},
      {56, 10, " at ", W},
      {60, 10, "1000", D},
      {64, 10, " kb", W},
  };
}

// Columns and rows count from 1, and each p.row must lie within rows. Where pieces overlap, the
// later one wins.
std::vector<std::string> rows_from_pieces(const std::vector<Piece>& pieces, int rows, int cols) {
  std::vector<std::string> screen(rows, std::string(cols, ' '));
  for (const Piece& p : pieces) {
    for (size_t i = 0; i < p.text.size(); ++i) {
      size_t at = static_cast<size_t>(p.col - 1) + i;
      // Text beyond the right edge is dropped, not wrapped: five characters at column 78 of 80
      // keep their first three.
      if (at < screen[p.row - 1].size()) screen[p.row - 1][at] = p.text[i];
    }
  }
  for (std::string& row : screen) {
    while (!row.empty() && row.back() == ' ') row.pop_back();
  }
  return screen;
}

}  // namespace zeblin_test

namespace zeblin_test {

// Columns count from 1. Unlike rows_from_pieces this does not clip at a screen width. Placing
// "abc" at 1 and then "X" at 3 gives "abX".
std::string row_of(const std::vector<std::pair<int, std::string>>& placed) {
  std::string row(200, ' ');
  for (const auto& [col, text] : placed)
    row.replace(static_cast<size_t>(col - 1), text.size(), text);
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row;
}

void expect_sample_screen(const VtermScreen& screen, ColourStyle style) {
  std::vector<std::string> want = rows_from_pieces(sample_pieces());
  // Rows without a piece, such as 2 and 11 to 25, are expected empty, so stray output fails here
  // too.
  for (int row = 1; row <= 25; ++row) {
    EXPECT_EQ(screen.row_text(row), want[row - 1]) << "row " << row << "\n" << screen.dump();
  }
  for (const Piece& p : sample_pieces()) {
    for (int i = 0; i < static_cast<int>(p.text.size()); ++i) {
      EXPECT_EQ(screen.pc_colour(p.col + i, p.row, style), sample_colour(p.slot))
          << "'" << p.text << "' at column " << p.col + i << ", row " << p.row;
    }
  }
  EXPECT_EQ(screen.cursor_col(), 1);
  EXPECT_EQ(screen.cursor_row(), 12);
}

}  // namespace zeblin_test
