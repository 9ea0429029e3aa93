// One buffer for standard output: a whole screen is a few kilobytes, so a run makes a
// single write.
#include "platform/std_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

struct Output {
  int length = 0;
  char buffer[8192];
};

Output output;

}  // namespace

void stdout_write(const char* bytes, int length) {
  while (length > 0) {
    if (output.length == static_cast<int>(sizeof(output.buffer))) stdout_flush();
    int room = static_cast<int>(sizeof(output.buffer)) - output.length;
    int n = length < room ? length : room;
    memcpy(output.buffer + output.length, bytes, static_cast<size_t>(n));
    output.length += n;
    bytes += n;
    length -= n;
  }
}

void stdout_flush() {
  for (int done = 0; done < output.length;) {
    ssize_t n = write(1, output.buffer + done, output.length - done);
    if (n <= 0) break;  // a stream that cannot take the text loses it
    done += static_cast<int>(n);
  }
  output.length = 0;
}

void stderr_write(const char* bytes, int length) {
  for (int done = 0; done < length;) {
    ssize_t n = write(2, bytes + done, length - done);
    if (n <= 0) break;
    done += static_cast<int>(n);
  }
}

bool stdout_shares_stderr() {
  struct stat out;
  struct stat err;
  if (fstat(1, &out) != 0 || fstat(2, &err) != 0) return true;  // unknown: keep the order
  return out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}
