// Pauses through the fault seam.
#include "platform/pause.h"

#include "platform/console.h"
#include "platform/sys_seam.h"

void pause_milliseconds(uint32_t milliseconds) {
  console_flush();
  sys_calls().pause_ms(milliseconds);
}

void pause_seconds(uint32_t seconds) {
  console_flush();
  // The product is 32 bits wide and so holds at most 4294967 seconds, about 49 days.
  sys_calls().pause_ms(seconds * 1000u);
}
