// Pauses. The console is delivered first, so that what was written stands while the
// program waits. Pauses go through the fault seam, where a test can make them instant.
#pragma once

#include <cstdint>

void pause_milliseconds(uint32_t milliseconds);
void pause_seconds(uint32_t seconds);
