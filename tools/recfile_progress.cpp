// The progress line of long batches: shown from the first second on, redrawn five times a
// second.
#include "tools/recfile_progress.h"

#include <cstdio>

#include "platform/progress_line.h"

namespace {

constexpr int64_t kQuietMs = 1000;  // work shorter than this shows nothing
constexpr int64_t kRedrawMs = 200;

}  // namespace

void progress_start(Progress* progress, const char* unit) {
  *progress = Progress{};
  progress->unit = unit;
  progress->wanted = progress_line_wanted();
  if (!progress->wanted) return;
  progress->start_ms = monotonic_ms();
  progress->next_ms = progress->start_ms + kQuietMs;
}

void progress_tick(Progress* progress, int64_t done, int64_t part, int64_t whole) {
  if (!progress->wanted) return;
  int64_t now = monotonic_ms();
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

void progress_finish(Progress* progress) {
  if (progress->shown) progress_line_erase();
  progress->shown = false;
}
