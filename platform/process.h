// The run's environment and its end.
#pragma once

// The value of an environment variable, or nullptr when it is not set.
const char* environment_value(const char* name);

// Delivers the console and standard output, then ends the process with this status.
[[noreturn]] void process_exit(int status);
