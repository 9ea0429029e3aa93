// recfile's progress on standard error for work that runs longer than about a second:
// what is done, of what total where it is known, and the rate; nothing at all when standard
// error is not a terminal.
#pragma once

#include <cstdint>

struct Progress {
  bool wanted = false;
  bool shown = false;
  int64_t start_ms = 0;
  int64_t next_ms = 0;  // the next moment to redraw at
  const char* unit = "";
};

void progress_start(Progress* progress, const char* unit);
// done units so far; part of whole (bytes of the input, say), or whole -1 when unknown.
void progress_tick(Progress* progress, int64_t done, int64_t part, int64_t whole);
// Erases the line, so that whatever comes next starts a line of its own.
void progress_finish(Progress* progress);
