// DOS path texts mapped to host paths (drive letters, backslashes), with the case-blind
// lookup of existing names.
#include "platform/dos_path.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/text_file.h"
#include "tests/support/env_guard.h"
#include "tests/support/host_tree.h"

namespace {

using zeblin_test::EnvGuard;
using zeblin_test::HostTree;

// Each row of a table pairs a DOS text and a drive setting with the exact host path wanted. The
// table checks text mapping alone, while the later tests open real files in a temporary tree, so
// letter case on disk matters only there.
struct PathCase {
  const char* name;
  const char* drive_c;  // ZEBLIN_DRIVE_C, nullptr: unset
  const char* dos;
  const char* host;
};

const PathCase kPathCases[] = {
    {"drive_dropped_when_unset", nullptr, "C:\\GT\\GT.CNF", "/GT/GT.CNF"},
    {"drive_mapped", "/srv/bbs", "C:\\GT\\GT.CNF", "/srv/bbs/GT/GT.CNF"},
    {"drive_with_slash", "/srv/bbs/", "C:\\GT\\GT.CNF", "/srv/bbs/GT/GT.CNF"},
    {"drive_letter_in_lower_case", "/srv/bbs", "c:\\GT", "/srv/bbs/GT"},
    {"drive_relative_name", "/srv", "C:GT.CNF", "/srv/GT.CNF"},
    {"drive_alone", "/srv", "C:", "/srv"},
    {"drive_root", "/srv", "C:\\", "/srv/"},
    {"other_drive_unset", "/srv", "D:\\X", "/X"},
    {"root", nullptr, "\\", "/"},
    {"bare_name", nullptr, "GT.CNF", "GT.CNF"},
    {"host_path_with_backslash", "/srv", "/srv/bbs\\GT.CNF", "/srv/bbs/GT.CNF"},
};

class DosPathTest : public testing::TestWithParam<PathCase> {};

TEST_P(DosPathTest, MapsToAHostPath) {
  const PathCase& c = GetParam();
  EnvGuard guard_c("ZEBLIN_DRIVE_C");
  EnvGuard guard_d("ZEBLIN_DRIVE_D");
  // The row for D: expects /X, so a mapping inherited from the environment must not reach it.
  unsetenv("ZEBLIN_DRIVE_D");
  if (c.drive_c != nullptr) {
    setenv("ZEBLIN_DRIVE_C", c.drive_c, 1);
  } else {
    unsetenv("ZEBLIN_DRIVE_C");
  }
  char out[kHostPathMax];
  ASSERT_TRUE(dos_to_host_path(c.dos, out, sizeof(out)));
  EXPECT_STREQ(out, c.host);
}

INSTANTIATE_TEST_SUITE_P(Table, DosPathTest, testing::ValuesIn(kPathCases),
                         [](const testing::TestParamInfo<PathCase>& info) {
                           // GoogleTest accepts only letters, digits and underscores here, and no
                           // duplicates, so a new row's name must keep to that.
                           return std::string(info.param.name);
                         });

TEST(DosPathTest, APathTooLongForItsRoomIsRefused) {
  // The mapped path has 11 characters and needs 12 bytes with its terminator, against 8 here.
  char out[8];
  EXPECT_FALSE(dos_to_host_path("\\ABCDEFGHIJ", out, sizeof(out)));
}

// The line comes back with its newline, so neither marker text can be mistaken for a line that was
// read in full.
std::string read_first_line(const std::string& dos) {
  TextFile file;
  if (!text_open(&file, dos.c_str())) return "<not opened>";
  char line[120];
  std::string text = text_read_line(&file, line, sizeof(line)) ? line : "<empty>";
  text_close(&file);
  return text;
}

TEST(CaseBlindTest, ExistingFileFoundThroughEveryComponent) {
  HostTree tree;
  tree.write("Host/Sub/Gt.Cnf", "found\n");
  EXPECT_EQ(read_first_line(tree.dir() + "\\HOST\\SUB\\GT.CNF"), "found\n");
  EXPECT_EQ(read_first_line(tree.dir() + "\\host\\sub\\gt.cnf"), "found\n");
  EXPECT_EQ(read_first_line(tree.dir() + "\\Host\\Sub\\Gt.Cnf"), "found\n");
  EXPECT_EQ(read_first_line(tree.dir() + "\\HOST\\OTHER\\GT.CNF"), "<not opened>");
  // GT.CN is a prefix of the name on disk, so a lookup comparing only the typed length would
  // wrongly succeed.
  EXPECT_EQ(read_first_line(tree.dir() + "\\HOST\\SUB\\GT.CN"), "<not opened>");
}

TEST(CaseBlindTest, ExactNameComesFirst) {
  HostTree tree;
  tree.write("GT.CNF", "upper\n");
  // Both names must exist side by side, which takes a case-sensitive file system.
  tree.write("gt.cnf", "lower\n");
  EXPECT_EQ(read_first_line(dos_path(tree, "GT.CNF")), "upper\n");
  EXPECT_EQ(read_first_line(dos_path(tree, "gt.cnf")), "lower\n");
}

TEST(CaseBlindTest, MissingFileKeepsThePathAsWritten) {
  HostTree tree;
  char out[kHostPathMax];
  // A false result still fills the buffer: separators are converted and the letters stay as typed.
  EXPECT_FALSE(resolve_dos_path(dos_path(tree, "NEW\\FILE.BBS").c_str(), out, sizeof(out)));
  EXPECT_EQ(std::string(out), tree.dir() + "/NEW/FILE.BBS");
}

TEST(CaseBlindTest, DriveMappedToTheTree) {
  HostTree tree;
  tree.write("data/File.txt", "on drive q\n");
  EnvGuard guard("ZEBLIN_DRIVE_Q");
  setenv("ZEBLIN_DRIVE_Q", tree.dir().c_str(), 1);
  EXPECT_EQ(read_first_line("Q:\\DATA\\FILE.TXT"), "on drive q\n");
  EXPECT_EQ(read_first_line("q:\\data\\file.txt"), "on drive q\n");
  setenv("ZEBLIN_DRIVE_Q", (tree.dir() + "/").c_str(), 1);
  EXPECT_EQ(read_first_line("Q:\\DATA\\FILE.TXT"), "on drive q\n");
  // With no backslash after the colon, the name is still joined to the drive's directory by a
  // slash.
  setenv("ZEBLIN_DRIVE_Q", (tree.dir() + "/data").c_str(), 1);
  EXPECT_EQ(read_first_line("Q:FILE.TXT"), "on drive q\n");
}

// A host directory given as a relative text (/GGT) is looked up from the working folder.
TEST(CaseBlindTest, RelativePathFromTheWorkingFolder) {
  HostTree tree;
  tree.write("host/gt.cnf", "relative\n");
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof(old)), nullptr);
  ASSERT_EQ(chdir(tree.dir().c_str()), 0);
  std::string found = read_first_line("HOST\\GT.CNF");
  std::string bare = read_first_line("GT.CNF");
  // The working folder belongs to the whole process, so it is put back before the results are
  // compared.
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(found, "relative\n");
  EXPECT_EQ(bare, "<not opened>");
}

}  // namespace
