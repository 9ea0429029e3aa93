// One run of zeblin, from the switches to the exit status, in the run's order.
#pragma once

#include "status/run_report.h"

enum class RunMode {
  paint,    // a run: paints the screen, writes the cache, ends at a caller with no record
  explain,  // paints nothing; past a caller with no record it goes on, to show the files
  look,     // paints nothing and ends where a run ends (a node of --nodes, a first look)
};

// Makes the steps of one run with these arguments and keeps what they read and decide in
// *report (a fresh one; report->files is the trace of the opens, when one is on). Whether
// a file is written is the trace's affair: with a trace that holds writes, none is. Returns
// the exit status the run ends with.
int make_run(int argc, const char* const* argv, RunMode mode, RunReport* report);
