// Reading the command examples out of README.md and the manual pages.
#include "tests/support/doc_examples.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

namespace zeblin_test {

namespace {

// The newline ending the text adds no extra line: "a\n\nb\n" gives "a", "" and "b". An empty text
// gives no lines.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

std::string trim(const std::string& text) {
  size_t from = text.find_first_not_of(" \t");
  if (from == std::string::npos) return "";
  size_t to = text.find_last_not_of(" \t");
  return text.substr(from, to - from + 1);
}

bool blank(const std::string& line) {
  return trim(line).empty();
}

// The directives of a README comment: "<!-- example: one -->" or "<!-- example" and one a
// line up to "-->".
std::vector<std::string> comment_directives(const std::vector<std::string>& lines, size_t end) {
  std::vector<std::string> directives;
  const std::string& last = lines[end];
  // Only a line that closes a comment can carry directives. The size test comes first because
  // size() - 3 would wrap around on a shorter line.
  if (trim(last).size() < 3 || trim(last).compare(trim(last).size() - 3, 3, "-->") != 0) {
    return directives;
  }
  // Walks back from the closing line to the one that opens the comment. If no line opens one,
  // start ends at 0 and the test of the first line turns it down.
  size_t start = end;
  while (start > 0 && !starts_with(trim(lines[start]), "<!--")) --start;
  std::string first = trim(lines[start]);
  if (first == "<!-- example" || starts_with(first, "<!-- example:")) {
    if (start == end) {
      // "<!-- example:" is 13 characters and "-->" is 3, so "<!-- example: one -->", 21 long,
      // leaves the 5 characters " one ", trimmed to "one".
      std::string inner = first.substr(13, first.size() - 13 - 3);
      directives.push_back(trim(inner));
    } else {
      for (size_t i = start + 1; i < end; ++i) {
        if (!blank(lines[i])) directives.push_back(trim(lines[i]));
      }
    }
  }
  return directives;
}

// The rendered page with a marker line before and after the text of every .EX block.
constexpr const char* kMarkers =
    ".mso an-old.tmac\n"
    ".rn EX doc-examples-ex\n"
    ".rn EE doc-examples-ee\n"
    ".de EX\n"
    ".doc-examples-ex\n"
    "\\&@@example-begin\n"
    "..\n"
    ".de EE\n"
    "\\&@@example-end\n"
    ".doc-examples-ee\n"
    "..\n";

bool render_page(const std::string& roff, std::string* out, std::string* error) {
  const char* base = getenv("TMPDIR");
  std::string folder = std::string(base != nullptr && *base != 0 ? base : "/tmp");
  std::string macros = folder + "/doc-examples-XXXXXX";
  // mkstemp writes the unique name into macros itself, so the page file and the command below can
  // build on it.
  int fd = mkstemp(macros.data());
  if (fd < 0) {
    *error = "no temporary file for the marker macros";
    return false;
  }
  std::string text = kMarkers;
  bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  std::string page = macros + ".1";
  FILE* copy = fopen(page.c_str(), "wb");
  if (copy != nullptr) {
    // Each step keeps an earlier failure in written, and fclose counts too because buffered bytes
    // may fail only then.
    written = fwrite(roff.data(), 1, roff.size(), copy) == roff.size() && written;
    written = fclose(copy) == 0 && written;
  }
  // The macro file comes before the page so that .EX and .EE are already redefined when the page
  // uses them. HY=0 turns hyphenation off, and the -P options keep escape sequences and
  // overstriking out of the text. Since standard error joins the output, the error message below
  // can quote what groff complained about.
  std::string command = "groff -man -Tutf8 -P-cbou -rHY=0 '" + macros + "' '" + page + "' 2>&1";
  FILE* pipe = written ? popen(command.c_str(), "r") : nullptr;
  if (pipe != nullptr) {
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) out->append(chunk, n);
    int status = pclose(pipe);
    written = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  } else {
    written = false;
  }
  unlink(macros.c_str());
  unlink(page.c_str());
  if (!written) *error = "groff did not render the page: " + *out;
  return written;
}

// The rendered block without the indentation its page gives it.
std::vector<std::string> dedent(const std::vector<std::string>& lines) {
  // The smallest indent among the non-blank lines is what gets cut: lines indented by 7 and 9 come
  // out indented by 0 and 2. It stays npos when the block has no such line, and each line then
  // becomes empty.
  size_t common = std::string::npos;
  for (const std::string& line : lines) {
    if (blank(line)) continue;
    size_t indent = line.find_first_not_of(' ');
    if (indent < common) common = indent;
  }
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    out.push_back(blank(line) || common == std::string::npos ? "" : line.substr(common));
  }
  return out;
}

bool reads_status(const std::string& command) {
  return command.find("$?") != std::string::npos;
}

// Glob matching of token sequences, "..." standing for any run of tokens.
bool tokens_match(const std::vector<std::string>& shown, size_t s,
                  const std::vector<std::string>& printed, size_t p) {
  // With the shown tokens used up, a match needs the printed ones used up as well, so extra output
  // at the end fails.
  if (s == shown.size()) return p == printed.size();
  if (shown[s] == "...") {
    // Tries each length for the run, from nothing up to all that is left, hence <=. For shown "a
    // ... c" against printed "a b c", q = 1 fails on "b" and q = 2 matches "c".
    for (size_t q = p; q <= printed.size(); ++q) {
      if (tokens_match(shown, s + 1, printed, q)) return true;
    }
    return false;
  }
  return p < printed.size() && shown[s] == printed[p] && tokens_match(shown, s + 1, printed, p + 1);
}

std::vector<std::string> words_of(const std::vector<std::string>& lines) {
  std::vector<std::string> words;
  for (const std::string& line : lines) {
    // Only a line holding nothing but "..." stays a wildcard. A "..." among other words is turned
    // into "....", on the shown and the printed side alike, so it matches just itself.
    if (trim(line) == "...") {
      words.push_back("...");
      continue;
    }
    std::istringstream in(line);
    for (std::string word; in >> word;) words.push_back(word == "..." ? "...." : word);
  }
  return words;
}

}  // namespace

std::string terminal_line(const std::string& line) {
  std::string out;
  for (char c : line) {
    if (c == '\t') {
      // A tab gives at least one space, then fills up to the next multiple of 8: "ab\tc" gets 6
      // spaces after "ab", while a tab at column 8 gives 8.
      do out += ' ';
      while (out.size() % 8 != 0);
    } else {
      out += c;
    }
  }
  size_t end = out.find_last_not_of(' ');
  return end == std::string::npos ? "" : out.substr(0, end + 1);
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement that contains from, such as "a"
  // by "aa", is not replaced again. The caller must pass a from that is not empty.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A fenced block sets *error but the reading goes on, so a caller has to look at *error and not
// just at the examples returned.
std::vector<DocExample> readme_examples(const std::string& markdown, std::string* error) {
  std::vector<DocExample> examples;
  std::vector<std::string> lines = split_lines(markdown);
  bool fenced = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (starts_with(lines[i], "```")) {
      // Fenced blocks are not the convention here: one would go untested.
      *error = "README.md line " + std::to_string(i + 1) + ": a fenced code block";
      fenced = !fenced;
      continue;
    }
    bool indented = starts_with(lines[i], "    ") && !blank(lines[i]);
    // A block starts only at the top of the document or after a blank line; an indented line right
    // below text belongs to that paragraph.
    if (!indented || fenced || (i > 0 && !blank(lines[i - 1]))) continue;
    DocExample example;
    example.document = "README.md";
    example.line = static_cast<int>(i + 1);
    // Blank lines inside a block are kept, so indented parts with only blank lines between them
    // form one example. The blank lines at its end are then dropped.
    size_t end = i;
    while (end < lines.size() && (blank(lines[end]) || starts_with(lines[end], "    "))) ++end;
    while (end > i && blank(lines[end - 1])) --end;
    for (size_t j = i; j < end; ++j) {
      example.lines.push_back(blank(lines[j]) ? "" : lines[j].substr(4));
    }
    if (i > 0) {
      // The nearest non-blank line above the block is the one that may close a directive comment.
      // Any other text in between cuts the comment off from the block.
      size_t before = i - 1;
      while (before > 0 && blank(lines[before])) --before;
      example.directives = comment_directives(lines, before);
    }
    examples.push_back(example);
    i = end;
  }
  return examples;
}

// Goes over the page twice: the source gives line numbers and directives, the rendered text gives
// the lines. The two are paired purely by order, the first .EX with the first marked block and so
// on.
std::vector<DocExample> page_examples(const std::string& document, const std::string& roff,
                                      std::string* error) {
  std::vector<DocExample> examples;
  // Where each block starts in the source, and the directives before it.
  std::vector<std::string> source = split_lines(roff);
  std::vector<std::string> pending;
  for (size_t i = 0; i < source.size(); ++i) {
    const std::string& line = source[i];
    if (starts_with(line, ".\\\" example:")) {
      pending.push_back(trim(line.substr(13)));
    } else if (starts_with(line, ".EX")) {
      DocExample example;
      example.document = document;
      example.line = static_cast<int>(i + 2);
      example.directives = pending;
      examples.push_back(example);
      pending.clear();
    } else if (starts_with(line, ".EE")) {
      // Directives written inside a block are dropped here, so they don't pass to the next
      // example.
      pending.clear();
    }
  }
  if (!pending.empty()) *error = document + ": directives after the last example";
  std::string rendered;
  if (!render_page(roff, &rendered, error)) return {};
  std::vector<std::string> lines = split_lines(rendered);
  size_t at = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (trim(lines[i]) != "@@example-begin") continue;
    std::vector<std::string> block;
    size_t j = i + 1;
    while (j < lines.size() && trim(lines[j]) != "@@example-end") block.push_back(lines[j++]);
    // Surplus blocks are still counted but not stored, which lets the comparison below report the
    // real number.
    if (at < examples.size()) examples[at].lines = dedent(block);
    ++at;
    i = j;
  }
  // With unequal counts the pairing by order can't be relied on, so no example is returned at all.
  if (at != examples.size()) {
    *error = document + ": " + std::to_string(examples.size()) + " .EX in the source, " +
             std::to_string(at) + " examples rendered";
    return {};
  }
  return examples;
}

bool parse_transcript(DocExample* example, std::string* error) {
  example->commands.clear();
  example->transcript = false;
  // A single "$ " line anywhere makes the whole block a transcript. Without one it is a script,
  // which succeeds with commands left empty.
  for (const std::string& line : example->lines) {
    if (starts_with(line, "$ ")) example->transcript = true;
  }
  if (!example->transcript) return true;
  for (size_t i = 0; i < example->lines.size(); ++i) {
    const std::string& line = example->lines[i];
    int source_line = example->line + static_cast<int>(i);
    if (starts_with(line, "$ ")) {
      DocCommand command;
      command.text = line.substr(2);
      command.line = source_line;
      example->commands.push_back(command);
    } else if (starts_with(line, "> ") && !example->commands.empty() &&
               example->commands.back().expected.empty()) {
      // Reached only while the command has no output yet. After its first output line, a line
      // beginning with "> " counts as output too.
      std::string& text = example->commands.back().text;
      text += '\n';
      text.append(line, 2, std::string::npos);
    } else if (!example->commands.empty()) {
      // Blank lines count as output as well, including one that merely separates two commands.
      example->commands.back().expected.push_back(terminal_line(line));
    } else {
      *error = example->document + " line " + std::to_string(source_line) +
               ": output before the first command of a transcript";
      return false;
    }
  }
  // The last command has no successor to read its status, so its status_shown stays false.
  for (size_t i = 0; i + 1 < example->commands.size(); ++i) {
    example->commands[i].status_shown = reads_status(example->commands[i + 1].text);
  }
  return true;
}

// Apart from "..." lines, line mode compares the text exactly as given. parse_transcript has
// already passed the shown lines through terminal_line, so the printed ones need the same
// treatment.
bool output_matches(const std::vector<std::string>& shown, const std::vector<std::string>& printed,
                    bool words) {
  if (words) return tokens_match(words_of(shown), 0, words_of(printed), 0);
  std::vector<std::string> a, b;
  for (const std::string& line : shown) a.push_back(trim(line) == "..." ? "..." : line);
  for (const std::string& line : printed) b.push_back(line == "..." ? "...." : line);
  return tokens_match(a, 0, b, 0);
}

}  // namespace zeblin_test
