// Every command example of README.md, zeblin.1 and recfile.1 runs as the document shows it:
// each is read out of the document (tests/support/doc_examples.h has the convention), run
// by a shell on a terminal of its own in a folder of the test's, and what each command
// prints and the status it ends with are held against the text. So an edit of a document or
// of a program that makes an example untrue fails here.
#include "tests/support/doc_examples.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/env_guard.h"
#include "tests/support/host_tree.h"
#include "tests/support/live_run.h"
#include "tests/support/run_program.h"
#include "tests/support/vterm_screen.h"

namespace zeblin_test {
namespace {

constexpr const char* kZone = "EST5EDT";

std::string source_text(const std::string& relative) {
  std::ifstream in(std::string(ZEBLIN_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Documents {
  std::vector<DocExample> examples;
  std::vector<std::string> errors;
};

const Documents& documents() {
  static const Documents* loaded = [] {
    auto* d = new Documents;
    std::string error;
    for (DocExample& e : readme_examples(source_text("README.md"), &error)) {
      d->examples.push_back(e);
    }
    if (!error.empty()) d->errors.push_back(error);
    for (const char* page : {"zeblin.1", "recfile.1"}) {
      error.clear();
      for (DocExample& e : page_examples(page, source_text(std::string("docs/") + page), &error)) {
        d->examples.push_back(e);
      }
      if (!error.empty()) d->errors.push_back(error);
    }
    for (DocExample& e : d->examples) {
      error.clear();
      if (!parse_transcript(&e, &error)) d->errors.push_back(error);
    }
    return d;
  }();
  return *loaded;
}

// A directive's word and the rest of it: "host /srv/bbs/GT" gives "host" and the folder.
std::string directive_word(const std::string& directive, std::string* rest) {
  if (directive.rfind("not run:", 0) == 0) {
    *rest = directive.size() > 8 ? directive.substr(8) : "";
    return "not run";
  }
  size_t space = directive.find(' ');
  *rest = space == std::string::npos ? "" : directive.substr(space + 1);
  return directive.substr(0, space);
}

bool has_directive(const DocExample& e, const std::string& word, std::string* rest = nullptr) {
  std::string value;
  for (const std::string& d : e.directives) {
    if (directive_word(d, &value) == word) {
      if (rest != nullptr) *rest = value;
      return true;
    }
  }
  return false;
}

int count_in(const std::string& document) {
  int n = 0;
  for (const DocExample& e : documents().examples) n += e.document == document;
  return n;
}

TEST(DocExamples, EveryDocumentGivesItsExamplesAndDirectives) {
  for (const std::string& error : documents().errors) ADD_FAILURE() << error;
  // The documents hold this many examples now; a reader that lost some would pass quietly.
  EXPECT_GE(count_in("README.md"), 18);
  EXPECT_GE(count_in("zeblin.1"), 6);
  EXPECT_GE(count_in("recfile.1"), 13);
  const std::vector<std::string> known = {"host",   "clock",   "setup",  "watch",
                                          "status", "listing", "not run"};
  for (const DocExample& e : documents().examples) {
    SCOPED_TRACE(e.document + " line " + std::to_string(e.line));
    EXPECT_FALSE(e.lines.empty()) << "an empty example";
    for (const std::string& d : e.directives) {
      std::string rest;
      std::string word = directive_word(d, &rest);
      EXPECT_NE(std::find(known.begin(), known.end(), word), known.end())
          << "unknown directive \"" << d << "\"";
      if (word != "watch") {
        EXPECT_FALSE(rest.empty()) << "\"" << word << "\" says nothing more";
      }
    }
    if (e.transcript) {
      EXPECT_FALSE(has_directive(e, "status")) << "a transcript shows its status";
    }
  }
}

void copy_folder(const std::string& from, const std::string& to) {
  std::error_code error;
  std::filesystem::create_directories(to, error);
  std::filesystem::copy(from, to, std::filesystem::copy_options::recursive, error);
  EXPECT_FALSE(error) << "copy " << from << " to " << to << ": " << error.message();
}

// The folder an example runs in: its /srv/bbs, its /usr/share/doc/zeblin with the examples,
// an empty HOME, and the programs under test by their names.
class World {
 public:
  World() {
    tree_.make_dir("srv/bbs");
    tree_.make_dir("home");
    tree_.make_dir("bin");
    copy_folder(std::string(ZEBLIN_SOURCE_DIR) + "/examples",
                tree_.path("usr/share/doc/zeblin/examples"));
    EXPECT_EQ(symlink(ZEBLIN_BIN, tree_.path("bin/zeblin").c_str()), 0);
    EXPECT_EQ(symlink(RECFILE_BIN, tree_.path("bin/recfile").c_str()), 0);
  }

  // zeblin with its clock started at the moment: libfaketime preloaded into zeblin alone,
  // for a shell that preloads it loses the clock's shared state when a subshell of it ends;
  // into the dynamically linked build, for the preload reaches no statically linked one.
  void set_clock(const std::string& moment) {
    struct tm when = {};
    if (sscanf(moment.c_str(), "%d-%d-%d %d:%d:%d", &when.tm_year, &when.tm_mon, &when.tm_mday,
               &when.tm_hour, &when.tm_min, &when.tm_sec) != 6) {
      ADD_FAILURE() << "clock \"" << moment << "\" is not YYYY-MM-DD hh:mm:ss";
      return;
    }
    when.tm_year -= 1900;
    when.tm_mon -= 1;
    when.tm_isdst = -1;
    time_t at;
    {
      EnvGuard zone("TZ", kZone);
      at = mktime(&when);
    }
    long long offset = static_cast<long long>(at) - static_cast<long long>(time(nullptr));
    std::string wrapper = "#!/bin/sh\nFAKETIME=" + std::string(offset >= 0 ? "+" : "") +
                          std::to_string(offset) +
                          " LD_PRELOAD='/usr/$LIB/faketime/libfaketime.so.1' exec '" +
                          ZEBLIN_DYNAMIC_BIN + "' \"$@\"\n";
    tree_.remove("bin/zeblin");
    tree_.write("bin/zeblin", wrapper);
    EXPECT_EQ(chmod(tree_.path("bin/zeblin").c_str(), 0755), 0);
  }

  // The document's paths as paths of this world.
  std::string map(const std::string& text) const {
    std::string mapped = replace_all(text, "/srv/", tree_.path("srv/"));
    return replace_all(mapped, "/usr/share/doc/zeblin", tree_.path("usr/share/doc/zeblin"));
  }

  void copy_example_host(const std::string& where) const {
    copy_folder(std::string(ZEBLIN_SOURCE_DIR) + "/examples/host", map(where));
  }

  std::string bin() const { return tree_.path("bin"); }
  std::string home() const { return tree_.path("home"); }

 private:
  HostTree tree_;
};

// One step of a run: a setup command or a command of the example, what it must print.
struct Step {
  std::string label;  // for failure messages
  std::string text;
  std::vector<std::string> expected;
  bool status_shown = false;
  int status = 0;  // what it must end with when its status is not shown
};

constexpr char kMark = '\x1e';  // ends each step's output, before the step's status

std::string script_of(const World& world, const std::vector<Step>& steps) {
  std::string script = "export PATH='" + world.bin() + ":/usr/local/bin:/usr/bin:/bin' HOME='" +
                       world.home() + "'\ncd \"$HOME\" || exit 99\nexec 2>&1\n";
  for (const Step& step : steps) {
    script += world.map(step.text) + "\n";
    script +=
        "__status=$?; printf '\\036%d\\n' \"$__status\" | tee /dev/tty; (exit \"$__status\")\n";
  }
  return script;
}

struct StepOutput {
  std::string bytes;
  int status = -1;
};

// A stream of the script cut at its marks.
std::vector<StepOutput> cut_at_marks(const std::string& out) {
  std::vector<StepOutput> steps;
  size_t from = 0;
  for (size_t at = out.find(kMark); at != std::string::npos; at = out.find(kMark, from)) {
    StepOutput step;
    step.bytes = out.substr(from, at - from);
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    step.status = atoi(out.substr(at + 1, end - at - 1).c_str());
    steps.push_back(step);
    from = end + 1;
  }
  return steps;
}

// What a terminal shows of a step: the console screen it painted, if any (its rows, the
// blank ones at the end left out), then the lines it wrote to standard output and error.
std::vector<std::string> shown_by(const std::string& console, const std::string& out) {
  std::vector<std::string> lines;
  VtermScreen screen;
  screen.feed(console);
  for (int row = 1; row <= screen.rows(); ++row) lines.push_back(screen.row_text(row));
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::istringstream text(out);
  for (std::string line; std::getline(text, line);) lines.push_back(terminal_line(line));
  return lines;
}

std::string shown_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "    |" + line + "\n";
  return text.empty() ? "    (nothing)\n" : text;
}

int count_watches(const std::vector<Step>& steps) {
  int n = 0;
  for (const Step& step : steps) {
    for (size_t at = step.text.find("zeblin --watch"); at != std::string::npos;
         at = step.text.find("zeblin --watch", at + 1)) {
      ++n;
    }
  }
  return n;
}

class DocExample_ : public ::testing::TestWithParam<size_t> {};

TEST_P(DocExample_, RunsAsShown) {
  const DocExample& e = documents().examples[GetParam()];
  SCOPED_TRACE(e.document + " line " + std::to_string(e.line));
  std::string value;
  if (has_directive(e, "listing", &value)) {
    std::istringstream file(source_text(value));
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    EXPECT_EQ(e.lines, lines) << "the block is not " << value << " as it stands";
    return;
  }
  World world;
  std::vector<Step> steps;
  for (const std::string& d : e.directives) {
    std::string rest;
    std::string word = directive_word(d, &rest);
    if (word == "host") world.copy_example_host(rest);
    if (word == "clock") world.set_clock(rest);
    if (word == "setup") steps.push_back({"setup " + rest, rest, {}, false, 0});
  }
  if (e.transcript) {
    for (const DocCommand& c : e.commands) {
      steps.push_back({"line " + std::to_string(c.line) + ": $ " + c.text, c.text, c.expected,
                       c.status_shown, 0});
    }
  } else {
    // In a subshell that stops at the first command that fails, as a reader expects.
    std::string text = "(\nset -e\n";
    for (const std::string& line : e.lines) text += line + "\n";
    text += ")";
    int status = has_directive(e, "status", &value) ? atoi(value.c_str()) : 0;
    steps.push_back({"the script", text, {}, false, status});
  }

  RunSpec job;
  job.binary = "/bin/bash";
  job.args = {"-c", script_of(world, steps)};
  job.tz = kZone;
  job.fake_time = "";  // the clock directive sets zeblin's
  job.timeout_ms = 30000;
  std::string out, console;
  int exit_status = -1;
  if (has_directive(e, "watch")) {
    // Ctrl-C: SIGINT to the terminal's foreground process group, the shell and its zeblin.
    LiveRun live(job);
    ASSERT_TRUE(live.started());
    int watches = count_watches(steps);
    ASSERT_GT(watches, 0) << "a watch example without zeblin --watch";
    int seen = 0;  // paintings before the zeblin --watch in question
    for (int n = 1; n <= watches; ++n) {
      EXPECT_TRUE(live.wait_for([&](const VtermScreen&) { return live.paintings() > seen; }, 10000))
          << "zeblin --watch number " << n << " painted nothing\n"
          << live.screen().dump();
      live.read_for(300);
      seen = live.paintings();
      live.interrupt();
    }
    exit_status = live.finish(10000);
    out = live.out();
    console = live.tty();
  } else {
    RunResult r = run_on_terminal(job);
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timed_out) << "the example did not end";
    exit_status = r.exit_status;
    out = r.out + r.err;
    console = r.tty;
  }
  std::vector<StepOutput> got = cut_at_marks(out);
  std::vector<StepOutput> painted = cut_at_marks(console);
  ASSERT_EQ(got.size(), steps.size())
      << "the example stopped early (status " << exit_status << "); it printed:\n"
      << shown_lines(shown_by("", cut_at_marks(out + "\x1e-1\n").back().bytes));
  ASSERT_EQ(painted.size(), steps.size()) << "the terminal lost a step's mark";
  bool words = e.document != "README.md";
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    std::vector<std::string> expected;
    for (const std::string& line : step.expected) expected.push_back(world.map(line));
    // A script shows nothing: what it paints on the console is not in the text.
    std::vector<std::string> shown =
        shown_by(e.transcript ? painted[i].bytes : std::string(), got[i].bytes);
    EXPECT_TRUE(output_matches(expected, shown, words))
        << step.label << "\n  the text shows:\n"
        << shown_lines(expected) << "  it printed:\n"
        << shown_lines(shown);
    if (!step.status_shown) {
      EXPECT_EQ(got[i].status, step.status) << step.label << "\n  it printed:\n"
                                            << shown_lines(shown);
    }
  }
}

// The examples to run or compare: all but those that say why they are not run (the test of
// the directives holds them to a reason).
std::vector<size_t> example_indexes() {
  std::vector<size_t> indexes;
  for (size_t i = 0; i < documents().examples.size(); ++i) {
    if (!has_directive(documents().examples[i], "not run")) indexes.push_back(i);
  }
  return indexes;
}

INSTANTIATE_TEST_SUITE_P(Docs, DocExample_, ::testing::ValuesIn(example_indexes()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           const DocExample& e = documents().examples[info.param];
                           std::string name = e.document.substr(0, e.document.find('.'));
                           return name + "_line_" + std::to_string(e.line);
                         });

}  // namespace
}  // namespace zeblin_test
