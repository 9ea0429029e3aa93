// The loop of a standing screen: paint, then wait in the kernel for what makes the screen
// untrue (a host file changed, a new minute, a resize) or for the end.
//
// A burst of changes (a host writing a file in pieces, a log taking a hundred lines) gives
// one painting, not one for each write: the painting waits until the changes have been
// quiet for kSettleMs, but never longer than kLatestMs after the first of them, so that a
// change is on the screen within half a second however long the burst goes on.
#include "status/live_screen.h"

#include <cstring>
#include <new>

#include "platform/change_watch.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file_trace.h"
#include "platform/std_output.h"
#include "status/run.h"

namespace {

constexpr int64_t kSettleMs = 100;
constexpr int64_t kLatestMs = 400;
constexpr int64_t kMinuteMs = 60000;
constexpr int64_t kTickSlackMs = 20;  // wake just after the moment, not just before it

int64_t earlier(int64_t a, int64_t b) {
  return a < b ? a : b;
}

// The next moment (wall clock, ms) at which the screen's times change: the time now at
// each minute's turn, and the minutes left one second later (they count whole minutes to
// a logoff on a whole minute, plus one).
int64_t next_tick(int64_t now_ms) {
  int64_t minute = now_ms / kMinuteMs * kMinuteMs;
  return now_ms < minute + 1000 ? minute + 1000 : minute + kMinuteMs;
}

void say_cannot_watch(const char* why) {
  const char* lines[] = {"zeblin: cannot keep the screen up: ", why, "\n"};
  for (const char* text : lines) stderr_write(text, static_cast<int>(strlen(text)));
}

}  // namespace

void watch_traced_files(const FileTrace& trace, ChangeWatch* watch) {
  for (int i = 0; i < trace.count; ++i) {
    const TracedFile& file = trace.files[i];
    // What a run writes (the cache) is not what it reads: its own rewrite must not wake it.
    if (file.use == TracedUse::read && file.host_path[0] != 0) {
      change_watch_add_file(watch, file.host_path);
    }
  }
}

int keep_painted(const LiveScreen& screen) {
  // Without a terminal nothing would ever be seen: a screen that stands there is a mistake
  // (a cron job, a daemon's script), not a run to go on with for ever.
  if (!console_present()) {
    say_cannot_watch("there is no terminal to paint on");
    return 1;
  }
  const char* why = "";
  ChangeWatch* watch = change_watch_start(&why);
  if (watch == nullptr) {
    say_cannot_watch(why);
    return 1;
  }
  // A first look learns the files, so that the first painting is made with their folders
  // watched already and no change after it goes unseen.
  change_watch_clear_files(watch);
  screen.paint(screen.context, false, watch);
  change_watch_commit(watch);
  console_hide_cursor();

  bool due = true;
  bool changing = false;
  int64_t first_change = 0;
  int64_t last_change = 0;
  int64_t tick = 0;
  for (;;) {
    if (due) {
      tick = next_tick(clock_now_ms());  // taken before the run reads the clock
      change_watch_clear_files(watch);
      screen.paint(screen.context, true, watch);
      console_flush();
      due = false;
      changing = false;
      // A folder watched only now (one made again, a log directory newly named) may have
      // changed before its watch began: look again once it is quiet.
      if (change_watch_commit(watch) > 0) {
        changing = true;
        first_change = last_change = clock_elapsed_ms();
      }
    }
    int64_t timeout = tick - clock_now_ms() + kTickSlackMs;
    if (changing) {
      int64_t settle = earlier(last_change + kSettleMs, first_change + kLatestMs);
      timeout = earlier(timeout, settle - clock_elapsed_ms());
    }
    if (timeout < 0) timeout = 0;
    switch (change_watch_wait(watch, static_cast<int>(timeout))) {
      case WatchWake::end:
        console_release();
        change_watch_end(watch);
        return 0;
      case WatchWake::stop:
        console_release();
        change_watch_suspend(watch);
        console_take_size();
        console_hide_cursor();
        due = true;
        continue;
      case WatchWake::resized:
        console_take_size();
        due = true;
        continue;
      case WatchWake::changed: {
        int64_t now = clock_elapsed_ms();
        if (!changing) first_change = now;
        changing = true;
        last_change = now;
        break;
      }
      case WatchWake::time_up:
        break;
    }
    int64_t now = clock_elapsed_ms();
    if (changing && (now - last_change >= kSettleMs || now - first_change >= kLatestMs)) {
      due = true;
    }
    // At the tick, and at once should the wall clock have been set back past it.
    int64_t wall = clock_now_ms();
    if (wall >= tick || tick - wall > kMinuteMs + kTickSlackMs) due = true;
  }
}

namespace {

struct StatusScreen {
  int argc = 0;
  const char* const* argv = nullptr;
  FileTrace trace;
  RunReport report;
};

void paint_status(void* context, bool painted, ChangeWatch* watch) {
  auto* screen = static_cast<StatusScreen*>(context);
  screen->report = RunReport{};
  // The first look writes nothing; a painting is a run and writes the cache as one does.
  file_trace_begin(&screen->trace, painted);
  screen->report.files = &screen->trace;
  make_run(screen->argc, screen->argv, painted ? RunMode::paint : RunMode::look, &screen->report);
  file_trace_end();
  watch_traced_files(screen->trace, watch);
}

}  // namespace

int watch_status_screen(int argc, const char* const* argv) {
  auto* screen = new (std::nothrow) StatusScreen;
  if (screen == nullptr) {
    say_cannot_watch("no memory");
    return 1;
  }
  screen->argc = argc;
  screen->argv = argv;
  int status = keep_painted({paint_status, screen});
  delete screen;
  return status;
}
