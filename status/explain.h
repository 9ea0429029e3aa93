// zeblin --explain: the report of a run that read the host's files and painted nothing.
#pragma once

#include "status/run_report.h"

// Writes the report on standard output: for each step in the run's order, the files it
// opened (their DOS text and the Linux path found, or where they were looked for), what
// the run takes from them, and last the exit status and why.
void print_run_report(const RunReport& report, int argc, const char* const* argv);

// Why a run found no usable caller, in the report's words, short (for a node's line of
// zeblin --nodes): the host directory, the caller line, the user set or the record. False,
// with text untouched, when the run found one (or did not look, in quiet mode).
bool no_caller_reason(const RunReport& report, char* text, int room);
