// The progress line over the terminal of standard error.
#include "platform/progress_line.h"

#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

void write_all(const char* bytes, size_t length) {
  while (length > 0) {
    ssize_t n = write(STDERR_FILENO, bytes, length);
    if (n <= 0) return;  // a progress line is never worth an error
    // A short write took only the first n bytes; the loop goes on with the rest.
    bytes += n;
    length -= static_cast<size_t>(n);
  }
}

}  // namespace

bool progress_line_wanted() {
  return isatty(STDERR_FILENO) == 1;
}

int64_t monotonic_ms() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Nanoseconds are cut, not rounded: 2 s and 345999999 ns give 2345.
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void progress_line_show(const char* text) {
  char line[256];
  size_t n = strlen(text);
  // Text is cut at 248 bytes, which leaves room for the carriage return and the three erase bytes.
  if (n > sizeof(line) - 8) n = sizeof(line) - 8;
  line[0] = '\r';
  memcpy(line + 1, text, n);
  memcpy(line + 1 + n, "\x1b[K", 3);
  write_all(line, n + 4);
}

void progress_line_erase() {
  write_all("\r\x1b[K", 4);
}

int64_t standard_input_length() {
  struct stat st;
  // A pipe or terminal gives -1, an empty regular file 0.
  if (fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}
