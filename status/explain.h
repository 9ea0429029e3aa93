// zeblin --explain: the report of a run that read the host's files and painted nothing.
#pragma once

#include "status/run_report.h"

// Writes the report on standard output: for each step in the run's order, the files it
// opened (their DOS text and the Linux path found, or where they were looked for), what
// the run takes from them, and last the exit status and why.
void print_run_report(const RunReport& report, int argc, const char* const* argv);
