// Environment lookup and the one way a run ends.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/console.h"
#include "platform/std_output.h"

const char* environment_value(const char* name) {
  return getenv(name);
}

bool process_working_directory(char* out, int room) {
  return room > 0 && getcwd(out, static_cast<size_t>(room)) != nullptr;
}

void process_exit(int status) {
  console_flush();
  stdout_flush();
  exit(status);
}

bool process_open_standard_descriptors() {
  // One poll tells which of the three are closed (POLLNVAL), where asking each costs a call.
  struct pollfd standard[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  if (poll(standard, 3, 0) < 0) return false;
  for (int fd = 0; fd <= 2; ++fd) {
    if ((standard[fd].revents & POLLNVAL) == 0) continue;
    int opened = open("/dev/null", O_RDWR);  // takes the lowest free descriptor: this one
    if (opened != fd) {
      if (opened >= 0) close(opened);
      return false;
    }
  }
  return true;
}

void process_survive_closed_output() {
  signal(SIGPIPE, SIG_IGN);
}

void process_survive_file_limits() {
  signal(SIGXFSZ, SIG_IGN);
}
