// The run's environment and its end.
#pragma once

// The value of an environment variable, or nullptr when it is not set.
const char* environment_value(const char* name);

// The working directory, against which a relative path is resolved. False when it is not
// to be had (removed, or longer than room).
bool process_working_directory(char* out, int room);

// Delivers the console and standard output, then ends the process with this status.
[[noreturn]] void process_exit(int status);

// Makes sure descriptors 0, 1 and 2 are open, on /dev/null where they are not, so that no
// file the run opens takes the place of standard input, output or error and receives what
// is written there. False when one could not be opened.
bool process_open_standard_descriptors();

// A write to a pipe or socket that nobody reads fails (and its text is lost) instead of
// ending the process, so that a closed output never changes the exit status.
void process_survive_closed_output();

// A write past the process's file size limit (ulimit -f) fails with its error instead of
// ending the process (SIGXFSZ), so that the program can say so and leave its files whole.
void process_survive_file_limits();
