// Environment lookup and the one way a run ends.
#include "platform/process.h"

#include <stdlib.h>

#include "platform/console.h"
#include "platform/std_output.h"

const char* environment_value(const char* name) {
  return getenv(name);
}

void process_exit(int status) {
  console_flush();
  stdout_flush();
  exit(status);
}
