// Copies of the programs under test, staged where another user can run them.
#include "tests/support/other_user.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

namespace zeblin_test {

namespace {

// Every folder from the root down to path, path included, lets others pass.
bool others_may_pass(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  struct stat st;
  if (stat("/", &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
  size_t at = 0;
  do {
    at = path.find('/', at + 1);
    std::string folder = at == std::string::npos ? path : path.substr(0, at);
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & S_IXOTH) == 0) {
      return false;
    }
  } while (at != std::string::npos);
  return true;
}

bool copy_file(const std::string& from, const std::string& to) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
  bool copied = out >= 0;
  char buffer[65536];
  while (copied) {
    ssize_t n = read(in, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      copied = n == 0;
      break;
    }
    for (ssize_t done = 0; copied && done < n;) {
      ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      copied = w > 0;
      done += w > 0 ? w : 0;
    }
  }
  close(in);
  if (out >= 0 && close(out) != 0) copied = false;
  return copied && chmod(to.c_str(), 0755) == 0;  // whatever the umask
}

// The folders made, removed with their copies when the test program ends.
// Only by the process that made them: a forked child that exits must leave them.
struct Staged {
  pid_t maker = getpid();
  std::map<std::string, std::string> copies;  // binary -> its copy
  std::map<std::string, std::string> folders;
  ~Staged() {
    if (getpid() != maker) return;
    for (const auto& [binary, copy] : copies) unlink(copy.c_str());
    for (const auto& [binary, folder] : folders) rmdir(folder.c_str());
  }
};

Staged& staged() {
  static Staged s;
  return s;
}

}  // namespace

std::string temp_root_for_other_users() {
  const char* base = getenv("TMPDIR");
  if (base != nullptr && *base != 0 && others_may_pass(base)) return base;
  return "/tmp";
}

std::string program_for_other_users(const std::string& binary) {
  Staged& s = staged();
  auto known = s.copies.find(binary);
  if (known != s.copies.end()) return known->second;
  std::string folder = temp_root_for_other_users() + "/zeblin-program-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr || chmod(folder.c_str(), 0755) != 0) {
    ADD_FAILURE() << "a folder for " << binary << ": " << strerror(errno);
    return "";
  }
  s.folders[binary] = folder;
  std::string copy = folder + "/" + binary.substr(binary.rfind('/') + 1);
  if (!copy_file(binary, copy)) {
    ADD_FAILURE() << "copy " << binary << " to " << copy << ": " << strerror(errno);
    unlink(copy.c_str());
    return "";
  }
  s.copies[binary] = copy;
  return copy;
}

}  // namespace zeblin_test
