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
  const char* work = nullptr;  // its name at the head of the line ("reindex"), or none
  int stage = -1;              // work in stages: the one it is in,
  int64_t stage_ms = 0;        // and when that began
};

void progress_start(Progress* progress, const char* unit, const char* work = nullptr);
// done units so far; part of whole (bytes of the input, say), or whole -1 when unknown.
void progress_tick(Progress* progress, int64_t done, int64_t part, int64_t whole);
// For work in stages: stage numbers the one it is in and doing says what it does ("read",
// "waiting for the set's lock"); done of total units, with the stage's own rate, or where
// total is -1 only the time the stage has taken. A new stage shows at once on a line that
// is shown already, so that the line never tells of a stage that is over.
void progress_stage(Progress* progress, int stage, const char* doing, int64_t done, int64_t total);
// Erases the line, so that whatever comes next starts a line of its own.
void progress_finish(Progress* progress);
