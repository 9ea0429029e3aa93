// What every fuzz target shares: a private host folder for the files a reader opens, the
// host directory text that names it, instant pauses through the fault seam, and a check
// that an input leaves no descriptor open behind it.
//
// libFuzzer runs each target in one process (or several with -jobs/-fork, each with its
// own folder). Files are written under /dev/shm when it exists, so that an execution
// costs a few system calls and no disk.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/sys_seam.h"

namespace zeblin_fuzz {

struct Workspace {
  std::string dir;            // native path, no trailing slash
  std::string host_dir_text;  // the same as a host directory text, ending in a backslash
  int lowest_free_fd = -1;    // what open() gives while no descriptor is leaked
};

inline Workspace& workspace() {
  static Workspace w;
  return w;
}

inline void remove_workspace() {
  const std::string& dir = workspace().dir;
  if (dir.empty()) return;
  static const char* const kNames[] = {"GT.CNF",       "GTUSER.BBS", "CALLS.BBS",  "GTPASSWD.BBS",
                                       "SCHEDULE.BBS", "GT.LOG",     "ZEBLIN.BBS", "QUAVEL.BBS",
                                       "SET.CTL",      "SET.IDX",    "SET.NDX",    "SET.BAK"};
  for (const char* name : kNames) unlink((dir + "/" + name).c_str());
  rmdir(dir.c_str());
}

inline int lowest_free_fd() {
  int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) close(fd);
  return fd;
}

// Makes the folder, sets a fixed time zone and notes the descriptor baseline. Called from
// LLVMFuzzerInitialize.
inline void set_up() {
  setenv("TZ", "EST5EDT", 1);
  tzset();
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/zeblin-fuzz.XXXXXX";
  char* made = mkdtemp(pattern.data());
  if (made == nullptr) {
    perror("mkdtemp");
    abort();
  }
  workspace().dir = made;
  workspace().host_dir_text = workspace().dir + "\\";
  atexit(remove_workspace);
  workspace().lowest_free_fd = lowest_free_fd();
}

inline std::string path_of(const char* name) {
  return workspace().dir + "/" + name;
}

inline void write_file(const char* name, const uint8_t* data, size_t size) {
  std::string path = path_of(name);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    perror(path.c_str());
    abort();
  }
  for (size_t done = 0; done < size;) {
    ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) abort();
    done += static_cast<size_t>(n);
  }
  close(fd);
}

inline void remove_file(const char* name) {
  unlink(path_of(name).c_str());
}

inline std::string read_file(const char* name) {
  std::string bytes;
  FILE* f = fopen(path_of(name).c_str(), "rb");
  if (f == nullptr) return bytes;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) bytes.append(buffer, n);
  fclose(f);
  return bytes;
}

// A failed property: report it the way a sanitizer would, so libFuzzer keeps the input.
[[noreturn]] inline void fail(const char* what) {
  fprintf(stderr, "zeblin fuzz property failed: %s\n", what);
  abort();
}
#define FUZZ_CHECK(condition) \
  ((condition) ? (void)0 : ::zeblin_fuzz::fail(#condition " at " __FILE__ ":" ZF_LINE(__LINE__)))
#define ZF_LINE(n) ZF_LINE2(n)
#define ZF_LINE2(n) #n

// Every reader opens and closes its files within one call. The quick test is the lowest
// free descriptor; when that moved, the open descriptors are looked at, since libFuzzer
// keeps files of its own open in some modes (merging, forking): only one that names a
// file of the workspace is a leak.
inline void check_no_descriptor_left() {
  int fd = lowest_free_fd();
  if (fd == workspace().lowest_free_fd) return;
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return;
  std::string ours = workspace().dir + "/";
  bool leak = false;
  while (dirent* entry = readdir(fds)) {
    char link[300];
    char target[1024];
    snprintf(link, sizeof(link), "/proc/self/fd/%s", entry->d_name);
    ssize_t n = readlink(link, target, sizeof(target) - 1);
    if (n <= 0) continue;
    target[n] = 0;
    if (strncmp(target, ours.c_str(), ours.size()) == 0) {
      fprintf(stderr, "descriptor %s is still open on %s\n", entry->d_name, target);
      leak = true;
    }
  }
  closedir(fds);
  if (leak) fail("a descriptor was left open");
  workspace().lowest_free_fd = fd;  // the fuzzer's own: the new baseline
}

// Pauses made instant, and counted, so that retries never sleep.
inline uint64_t& pauses_taken() {
  static uint64_t n = 0;
  return n;
}
inline void instant_pause(uint32_t) {
  ++pauses_taken();
}
inline void install_instant_pauses() {
  static SysCalls calls = sys_calls_real();
  calls.pause_ms = instant_pause;
  sys_calls_install(&calls);
}

}  // namespace zeblin_fuzz
