// The manual pages docs/zeblin.1 and docs/recfile.1: groff formats them with every warning
// enabled and says nothing, they have the sections a reader looks for, and they name every
// switch and command that the programs take.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <string>
#include <vector>

namespace {

struct Page {
  const char* file;
  std::vector<std::string> sections;
  std::vector<std::string> words;  // switches, commands, variables and files it must name
};

const Page kPages[] = {
    {"zeblin.1",
     {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "ENVIRONMENT", "FILES", "EXIT STATUS",
      "EXAMPLES"},
     {"/B",           "/Cfile",       "/Gdirectory", "/M",         "/Q",
      "/S",           "/U",           "GTPATH",      "TZ",         "ZEBLIN_DRIVE_X",
      "GT.CNF",       "GTUSER.BBS",   "CALLS.BBS",   "USER.CTL",   "USER.IDX",
      "GTPASSWD.BBS", "SCHEDULE.BBS", "GT.LOG",      "QUAVEL.BBS", "ZEBLIN.BBS",
      "255",          "--help",       "--version",   "NO_COLOR",   "--explain",
      "--watch",      "--nodes",      "/?"}},
    {"recfile.1",
     {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "COMMANDS", "EXIT STATUS", "EXAMPLES", "FILES"},
     {"--kind=0", "--kind=1", "--locking",   "--batch", "create",    "open",
      "close",    "find",     "find-number", "insert",  "append",    "mark",
      "unmark",   "rebuild",  "list",        "show",    "check",     "stats",
      "reindex",  ".NDX",     ".BAK",        "--help",  "--version", "32,117"}},
};

// Runs a shell command; its standard output and error together, and its exit status.
std::string run(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    *status = -1;
    return out;
  }
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  int raw = pclose(pipe);
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

bool have_groff() {
  int status = 0;
  run("command -v groff", &status);
  return status == 0;
}

std::string page_path(const Page& page) {
  return std::string(ZEBLIN_SOURCE_DIR) + "/docs/" + page.file;
}

class ManPage : public ::testing::TestWithParam<Page> {};

TEST_P(ManPage, FormatsWithoutWarnings) {
  if (!have_groff()) GTEST_SKIP() << "groff is not installed (Debian package groff-base)";
  int status = 0;
  std::string out = run("groff -ww -man -Tutf8 -z '" + page_path(GetParam()) + "'", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "") << "groff warned about " << GetParam().file;
}

TEST_P(ManPage, HasTheSectionsAndNamesEverySwitchAndCommand) {
  if (!have_groff()) GTEST_SKIP() << "groff is not installed (Debian package groff-base)";
  int status = 0;
  // Plain text: no overstriking, no hyphenation or adjustment to break words apart.
  std::string text =
      run("groff -man -Tascii -P-cbou -rHY=0 '" + page_path(GetParam()) + "'", &status);
  ASSERT_EQ(status, 0) << text;
  for (const std::string& section : GetParam().sections) {
    EXPECT_NE(text.find("\n" + section + "\n"), std::string::npos)
        << GetParam().file << " has no section " << section;
  }
  for (const std::string& word : GetParam().words) {
    EXPECT_NE(text.find(word), std::string::npos) << GetParam().file << " never names " << word;
  }
}

INSTANTIATE_TEST_SUITE_P(Docs, ManPage, ::testing::ValuesIn(kPages),
                         [](const ::testing::TestParamInfo<Page>& info) {
                           std::string name = info.param.file;
                           return name.substr(0, name.find('.'));
                         });

}  // namespace
