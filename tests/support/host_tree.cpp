// Temporary host trees for the end-to-end tests.
#include "tests/support/host_tree.h"

#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "tests/support/other_user.h"

namespace zeblin_test {

namespace {

// Returning 0 whatever the removal gave keeps the walk going, so one entry that cannot be removed
// does not stop the rest of the cleanup.
int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  ::remove(path);  // files and, depth first, the emptied folders
  return 0;
}

// One write may take only part of the bytes, so it goes on from where the last one stopped. A
// result of 0 counts as failure, or the loop could spin without progress; no bytes at all is a
// success.
bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void make_parents(const std::string& full) {
  // Starting at 1 skips the leading slash. Only what stands before a slash is made, so the last
  // name is left to the caller: "/tmp/t/a/b.txt" tries /tmp, /tmp/t and /tmp/t/a.
  for (size_t at = full.find('/', 1); at != std::string::npos; at = full.find('/', at + 1)) {
    ::mkdir(full.substr(0, at).c_str(), 0755);  // existing folders simply fail
  }
}

}  // namespace

HostTree::HostTree(TreeReach reach) {
  const char* base = getenv("TMPDIR");
  std::string root = reach == TreeReach::other_users ? temp_root_for_other_users()
                     : base && *base                 ? base
                                                     : "/tmp";
  std::string pattern = root + "/zeblin-host-XXXXXX";
  // mkdtemp writes the chosen name over the X's in pattern itself. On failure dir_ stays empty,
  // which tells the destructor that there is nothing to remove.
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << pattern << ": " << strerror(errno);
    return;
  }
  dir_ = pattern;
  // mkdtemp makes the folder for its owner alone (0700), so other users could not enter it without
  // this.
  if (reach == TreeReach::other_users && chmod(dir_.c_str(), 0755) != 0) {
    ADD_FAILURE() << "chmod " << dir_ << ": " << strerror(errno);
  }
}

HostTree::~HostTree() {
  // FTW_DEPTH gives a folder after its contents, when it can be removed; FTW_PHYS does not follow
  // symbolic links, so a link goes and its target outside the tree stays.
  if (!dir_.empty()) nftw(dir_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string HostTree::path(std::string_view relative) const {
  return dir_ + "/" + std::string(relative);
}

void HostTree::write(std::string_view relative, std::string_view bytes) const {
  std::string full = path(relative);
  make_parents(full);
  int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    ADD_FAILURE() << "open " << full << ": " << strerror(errno);
    return;
  }
  if (!write_all(fd, bytes.data(), bytes.size())) {
    ADD_FAILURE() << "write " << full << ": " << strerror(errno);
  }
  ::close(fd);
}

void HostTree::make_dir(std::string_view relative) const {
  std::string full = path(relative);
  make_parents(full);
  // A folder that is already there is fine, so a test may ask for the same one twice.
  if (::mkdir(full.c_str(), 0755) != 0 && errno != EEXIST) {
    ADD_FAILURE() << "mkdir " << full << ": " << strerror(errno);
  }
}

void HostTree::remove(std::string_view relative) const {
  ::unlink(path(relative).c_str());
}

bool HostTree::exists(std::string_view relative) const {
  struct stat st;
  return ::stat(path(relative).c_str(), &st) == 0;
}

std::string HostTree::read(std::string_view relative) const {
  std::string bytes;
  int fd = ::open(path(relative).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

std::string dos_dir(const HostTree& tree) {
  // Only the end is in DOS form; the slashes within stay native: "/tmp/x" becomes "/tmp/x\".
  return tree.dir() + "\\";
}

std::string dos_path(const HostTree& tree, std::string_view name) {
  return dos_dir(tree) + std::string(name);
}

std::map<std::string, std::string> snapshot(const HostTree& tree) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.dir())) {
    // Folders are not listed, so an empty one made or removed by a run does not show in the
    // comparison.
    if (!entry.is_regular_file()) continue;
    std::string relative = std::filesystem::relative(entry.path(), tree.dir()).string();
    files[relative] = tree.read(relative);
  }
  return files;
}

}  // namespace zeblin_test
