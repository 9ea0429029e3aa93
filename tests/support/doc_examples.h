// The command examples of README.md and the manual pages, read out of the documents as a
// reader sees them, so that a test can run each one and hold its output and status against
// what the text shows.
//
// An example is a code block: in README.md an indented block, in a manual page the text
// between .EX and .EE as groff renders it. A block whose lines begin with "$ " is a
// transcript: each "$ " line is a command (a "> " line continues it), and the lines up to
// the next command are what it shows on the terminal: the console screen it painted, if
// any, then what it wrote to standard output and error (tabs at 8-column stops). A line
// "..." stands for any lines, none included. A command must end with 0 unless the command
// after it reads its status ("echo $?"). Any other block is a script: run as a whole, it
// stops at the first command that fails, writes nothing to standard output and error (the
// console it paints is not shown) and ends with 0.
//
// Directives, invisible on the rendered page, say what world the example runs in: in
// README.md an HTML comment just before the block,
//     <!-- example
//     host /srv/bbs/GT
//     -->
// (or on one line, "<!-- example: not run: why -->"), in a manual page comment lines
// before the .EX, each '.\" example: DIRECTIVE'. The directives:
//     host DIR       a copy of the example host (examples/host) at DIR
//     clock WHEN     the clock starts at WHEN ("1999-12-22 08:20:10", in TZ=EST5EDT)
//     setup COMMAND  a shell command run first, which must print nothing and succeed
//     watch          each zeblin --watch of the block paints, then gets Ctrl-C
//     status N       a script ends with N
//     listing FILE   the block is FILE of the source tree, line for line, and is not run
//     not run: WHY   the block builds, installs or measures, and is not run
// /srv (with an empty /srv/bbs) and /usr/share/doc/zeblin stand for folders of the test's
// own (the second holding a copy of examples/), HOME is an empty folder of it and the
// commands' working folder, and zeblin and recfile are the programs under test.
#pragma once

#include <string>
#include <vector>

namespace zeblin_test {

struct DocCommand {
  std::string text;                   // what is typed, continuation lines joined by '\n'
  int line = 0;                       // of the "$ " line in the document's source
  std::vector<std::string> expected;  // the lines it prints ("..." for any)
  bool status_shown = false;          // the next command reads $?
};

struct DocExample {
  std::string document;  // "README.md", "zeblin.1", "recfile.1"
  int line = 0;          // of the block's first line in the document's source
  std::vector<std::string> lines;
  std::vector<std::string> directives;
  bool transcript = false;
  std::vector<DocCommand> commands;  // transcript only
};

// The examples of README.md in the source tree, in document order; *error says what could
// not be read.
std::vector<DocExample> readme_examples(const std::string& markdown, std::string* error);

// The examples of a manual page (its roff source) as groff renders them; *error says what
// could not be read or rendered.
std::vector<DocExample> page_examples(const std::string& document, const std::string& roff,
                                      std::string* error);

// Splits a transcript block into its commands. False, with *error, when its lines do not
// make one (output before the first command, a continuation without a command).
bool parse_transcript(DocExample* example, std::string* error);

// Whether the lines printed match the lines shown: line for line (trailing blanks aside),
// or, with words, word for word whatever the line breaks (a manual page folds long
// lines to fit its width). A shown line "..." matches any run of lines.
bool output_matches(const std::vector<std::string>& shown, const std::vector<std::string>& printed,
                    bool words);

// Text as a terminal shows it: tabs expanded to 8-column stops, trailing blanks removed.
std::string terminal_line(const std::string& line);

// Every occurrence of from in text replaced by to.
std::string replace_all(std::string text, const std::string& from, const std::string& to);

}  // namespace zeblin_test
