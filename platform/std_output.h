// Buffered standard output, delivered in full when the run ends whatever its status.
#pragma once

void stdout_write(const char* bytes, int length);
void stdout_flush();
