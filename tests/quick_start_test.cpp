// The quick start: README's command line, and its host, the example host copied with its
// caller logged on seven minutes ago by the clock (examples/live-host.cmake, the build's
// example-host target), so that the first screen a newcomer sees is a call in progress, on
// the real clock, painted on the console as the command paints it.
#include <gtest/gtest.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/env_guard.h"
#include "tests/support/host_tree.h"
#include "tests/support/run_program.h"
#include "tests/support/vterm_screen.h"

namespace zeblin_test {
namespace {

constexpr const char* kZone = "EST5EDT";

// The local time of the moment in the test's zone, as "%2d:%02d on <date>" of a time line.
std::string time_line_value(time_t moment) {
  EnvGuard zone("TZ", kZone);
  struct tm local;
  localtime_r(&moment, &local);
  const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[64];
  snprintf(text, sizeof text, "%2d:%02d on %s %s %d, %d", local.tm_hour, local.tm_min,
           days[local.tm_wday], months[local.tm_mon], local.tm_mday, local.tm_year + 1900);
  return text;
}

// A file of the example host in the source tree.
std::string source_file(const std::string& name) {
  std::string text;
  FILE* file = fopen((std::string(ZEBLIN_SOURCE_DIR) + "/examples/host/" + name).c_str(), "rb");
  if (file == nullptr) return text;
  char chunk[4096];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, n);
  fclose(file);
  return text;
}

// README's quick start: its command line, and the status it says the run ends with (-1
// when the text is not there).
struct QuickStartText {
  std::string command;
  int status = -1;
};

QuickStartText readme_quick_start() {
  QuickStartText q;
  FILE* file = fopen(ZEBLIN_SOURCE_DIR "/README.md", "rb");
  if (file == nullptr) return q;
  std::string text;
  char chunk[4096];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, n);
  fclose(file);
  size_t section = text.find("\n## Quick start\n");
  if (section == std::string::npos) return q;
  size_t block = text.find("\n    ", section);
  if (block != std::string::npos) {
    size_t end = text.find('\n', block + 1);
    q.command = text.substr(block + 5, end - block - 5);
  }
  const std::string says = "It exits with status ";
  size_t at = text.find(says, section);
  if (at != std::string::npos) q.status = atoi(text.c_str() + at + says.size());
  return q;
}

// Seven minutes before the moment, but not before the day's midnight.
time_t stamp_for(time_t moment) {
  EnvGuard zone("TZ", kZone);
  struct tm local;
  localtime_r(&moment, &local);
  int minutes = local.tm_hour * 60 + local.tm_min - 7;
  if (minutes < 0) minutes = 0;
  local.tm_hour = minutes / 60;
  local.tm_min = minutes % 60;
  local.tm_sec = 0;
  local.tm_isdst = -1;
  return mktime(&local);
}

// The run the quick start makes: README's command builds the example host's target and
// paints it, on the console, as the test does below.
TEST(QuickStart, TheReadmeBuildsTheExampleHostAndPaintsIt) {
  QuickStartText q = readme_quick_start();
  EXPECT_NE(q.command.find("--target zeblin recfile example-host"), std::string::npos) << q.command;
  const std::string run = " && build/zeblin /Gbuild/example-host";
  ASSERT_GE(q.command.size(), run.size()) << q.command;
  EXPECT_EQ(q.command.substr(q.command.size() - run.size()), run);
  EXPECT_EQ(q.status, 3) << "README gives another status for the example's run";
}

TEST(QuickStart, TheExampleCallerIsOnlineNow) {
  HostTree tree;
  time_t before = time(nullptr);
  RunSpec stamp;
  stamp.binary = ZEBLIN_CMAKE;
  stamp.args = {"-DRECFILE=" RECFILE_BIN, "-DSOURCE=" ZEBLIN_SOURCE_DIR "/examples/host",
                "-DOUT=" + tree.path("host"), "-P", ZEBLIN_SOURCE_DIR "/examples/live-host.cmake"};
  stamp.tz = kZone;
  stamp.fake_time = "";
  stamp.timeout_ms = 30000;
  RunResult made = run_plain(stamp);
  ASSERT_EQ(made.exit_status, 0) << made.out << made.err;
  EXPECT_FALSE(tree.exists("host/ZEBLIN.BBS")) << "the cache is the runs' own";
  for (const char* name : {"GT.CNF", "GTUSER.BBS", "CALLS.BBS", "GTPASSWD.BBS", "SCHEDULE.BBS",
                           "GT.LOG", "QUAVEL.BBS"}) {
    EXPECT_EQ(tree.read(std::string("host/") + name), source_file(name)) << name;
  }

  // As the quick start runs it: in the console mode, on the terminal.
  RunSpec run = zeblin_run({"/G" + tree.path("host")});
  run.tz = kZone;
  run.fake_time = "";  // the real clock
  RunResult r = run_on_terminal(run);
  time_t after = time(nullptr);
  expect_clean(r);
  EXPECT_EQ(r.exit_status, readme_quick_start().status);
  EXPECT_EQ(r.exit_status, 3);
  VtermScreen screen;
  screen.feed(r.tty);
  EXPECT_EQ(screen.text(4, 3, 18), "Caller: John Smith") << screen.dump();
  std::string shown = screen.text(53, 5, 27);
  std::string earliest = time_line_value(stamp_for(before));
  std::string latest = time_line_value(stamp_for(after));
  EXPECT_TRUE(shown.rfind(earliest, 0) == 0 || shown.rfind(latest, 0) == 0)
      << "Time ON " << shown << ", stamped between " << earliest << " and " << latest;
  std::string now = screen.text(53, 4, 27);
  EXPECT_TRUE(now.rfind(time_line_value(before), 0) == 0 ||
              now.rfind(time_line_value(after), 0) == 0)
      << "Time Now " << now;
}

}  // namespace
}  // namespace zeblin_test
