// A line of progress on standard error for work that takes long.
//
// Shown only when standard error is a terminal (a person is watching it); redrawn in place
// with a carriage return and an erase to the end of the line, and erased when the work is
// done, so that what the work itself writes to standard error stays on lines of its own.
#pragma once

#include <cstdint>

bool progress_line_wanted();  // standard error is a terminal
int64_t monotonic_ms();       // a clock that only goes forward, in milliseconds

void progress_line_show(const char* text);
void progress_line_erase();

// Standard input's length when it is a regular file (so that a share of it can be shown),
// else -1.
int64_t standard_input_length();
