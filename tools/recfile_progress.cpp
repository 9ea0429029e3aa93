// The progress line of long batches and of reindex: shown from the first second on, redrawn
// five times a second.
#include "tools/recfile_progress.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/progress_line.h"

namespace {

// Draws a throttled, single-line progress display from state the caller keeps in a Progress.
// progress_start sets the clock and the first moment to draw; progress_tick serves plain counts
// and progress_stage work in stages, both going by next_ms; progress_finish takes the line away.
// Start must come first, since the other calls rely on its wanted and start_ms.
constexpr int64_t kQuietMs = 1000;  // work shorter than this shows nothing
constexpr int64_t kRedrawMs = 200;
constexpr int64_t kRateAfterMs = 100;  // a rate over less time than this says nothing

// Appends to a line of room bytes, never past its end.
void append(char* line, size_t room, const char* format, ...) __attribute__((format(printf, 3, 4)));
void append(char* line, size_t room, const char* format, ...) {
  size_t used = strlen(line);
  // With no room for one more character before the terminator, the line stays as it is; a longer
  // piece is cut by vsnprintf, which still terminates it.
  if (used + 1 >= room) return;
  va_list args;
  va_start(args, format);
  vsnprintf(line + used, room - used, format, args);
  va_end(args);
}

}  // namespace

// Keeps the unit and work pointers without copying the texts, so both must outlive the Progress.
void progress_start(Progress* progress, const char* unit, const char* work) {
  *progress = Progress{};
  progress->unit = unit;
  progress->work = work;
  progress->wanted = progress_line_wanted();
  if (!progress->wanted) return;
  progress->start_ms = monotonic_ms();
  progress->next_ms = progress->start_ms + kQuietMs;
}

void progress_tick(Progress* progress, int64_t done, int64_t part, int64_t whole) {
  if (!progress->wanted) return;
  int64_t now = monotonic_ms();
  // Passing this also means at least kQuietMs since the start, so seconds below is never zero.
  if (now < progress->next_ms) return;
  progress->next_ms = now + kRedrawMs;
  double seconds = static_cast<double>(now - progress->start_ms) / 1000.0;
  char text[160];
  if (whole > 0) {
    snprintf(text, sizeof(text), "recfile: %lld %s, %d%% of the input, %.0f %s/s",
             static_cast<long long>(done), progress->unit, static_cast<int>(part * 100 / whole),
             static_cast<double>(done) / seconds, progress->unit);
  } else {
    snprintf(text, sizeof(text), "recfile: %lld %s, %.0f %s/s", static_cast<long long>(done),
             progress->unit, static_cast<double>(done) / seconds, progress->unit);
  }
  progress_line_show(text);
  progress->shown = true;
}

void progress_stage(Progress* progress, int stage, const char* doing, int64_t done, int64_t total) {
  if (!progress->wanted) return;
  int64_t now = monotonic_ms();
  bool changed = stage != progress->stage;
  if (changed) {
    progress->stage = stage;
    progress->stage_ms = now;
  }
  // A changed stage skips the wait only once a line is up: drawn at 1000 ms, a change at 1050
  // redraws at once and moves next_ms to 1250.
  if (now < progress->next_ms && !(changed && progress->shown)) return;
  progress->next_ms = now + kRedrawMs;
  int64_t taken_ms = now - progress->stage_ms;
  char text[160] = "recfile: ";
  if (progress->work != nullptr) append(text, sizeof(text), "%s: ", progress->work);
  if (total < 0) {
    append(text, sizeof(text), "%s", doing);
    if (taken_ms >= 1000) {
      append(text, sizeof(text), " (%lld s)", static_cast<long long>(taken_ms / 1000));
    }
  } else {
    append(text, sizeof(text), "%lld of %lld %s %s", static_cast<long long>(done),
           static_cast<long long>(total), progress->unit, doing);
    // Also keeps the division from a zero time when the stage has just begun; 50 done in 200 ms
    // gives 250 a second.
    if (taken_ms >= kRateAfterMs) {
      append(text, sizeof(text), ", %.0f %s/s",
             static_cast<double>(done) * 1000.0 / static_cast<double>(taken_ms), progress->unit);
    }
  }
  progress_line_show(text);
  progress->shown = true;
}

void progress_finish(Progress* progress) {
  // Clearing shown makes a second call do nothing.
  if (progress->shown) progress_line_erase();
  progress->shown = false;
}
