// Buffered standard output, delivered in full when the run ends whatever its status.
#pragma once

void stdout_write(const char* bytes, int length);
void stdout_flush();
// A message on standard error, written at once (unbuffered).
void stderr_write(const char* bytes, int length);
// Whether standard output and standard error are one open file or one terminal (2>&1, say),
// so that a reader sees the lines of both in the order they were written.
bool stdout_shares_stderr();
