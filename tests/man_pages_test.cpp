// The manual pages docs/zeblin.1 and docs/recfile.1: groff formats them with every warning
// enabled and says nothing, they have the sections a reader looks for, and they name every
// switch and command that the programs take.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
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
  // Plain text: no overstriking, no hyphenation or adjustment to break words apart. (What
  // groff says on standard error is the warning test's: here it would fall among the lines.)
  std::string text = run(
      "(groff -man -Tascii -P-cbou -rHY=0 '" + page_path(GetParam()) + "' 2>/dev/null)", &status);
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

// Every command that recfile --help lists (from its command table) is documented: the man
// page's COMMANDS section has a paragraph for it with the words it needs, and README names
// it, so that a command added to the table without its text fails here.
std::vector<std::string> help_commands() {
  int status = 0;
  std::string help = run(std::string("'") + RECFILE_BIN + "' --help", &status);
  std::vector<std::string> commands;  // "find name", "find key number", "list"...
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() < 3 || line.compare(0, 2, "  ") != 0 || line[2] < 'a' || line[2] > 'z') {
      continue;
    }
    std::string words = line.substr(2, line.find("  ", 2) - 2);
    words = words.substr(0, words.find(" ["));
    for (char& c : words) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    commands.push_back(words);
  }
  return commands;
}

TEST(RecfileDocs, EveryCommandOfTheHelpIsDocumented) {
  if (!have_groff()) GTEST_SKIP() << "groff is not installed (Debian package groff-base)";
  const std::vector<std::string> commands = help_commands();
  ASSERT_GE(commands.size(), 15u) << "the help lists the commands";
  int status = 0;
  std::string page = run("(groff -man -Tascii -P-cbou -rHY=0 '" + std::string(ZEBLIN_SOURCE_DIR) +
                             "/docs/recfile.1' " + "2>/dev/null)",
                         &status);
  ASSERT_EQ(status, 0);
  size_t from = page.find("\nCOMMANDS\n");
  size_t to = page.find("\nEXIT STATUS\n");
  ASSERT_TRUE(from != std::string::npos && to != std::string::npos && from < to);
  const std::string section = page.substr(from, to - from);
  std::ifstream readme_file(std::string(ZEBLIN_SOURCE_DIR) + "/README.md");
  std::stringstream readme;
  readme << readme_file.rdbuf();
  for (const std::string& command : commands) {
    // A paragraph's tag: the command and its words, then its text or the line's end.
    const std::string tag = "\n       " + command;
    bool tagged = false;
    for (size_t at = section.find(tag); at != std::string::npos && !tagged;
         at = section.find(tag, at + 1)) {
      char after = section[at + tag.size()];
      tagged = after == ' ' || after == '\n';
    }
    EXPECT_TRUE(tagged) << "recfile.1 has no paragraph for " << command;
    const std::string name = command.substr(0, command.find(' '));
    EXPECT_TRUE(readme.str().find("`" + name + "`") != std::string::npos ||
                readme.str().find("`" + name + " ") != std::string::npos)
        << "README never names " << name;
  }
}

}  // namespace
