// A host tree for end-to-end runs: a fresh temporary folder that stands for the BBS host's
// directory, with helpers to write host files into it (text or raw bytes) and read back what
// a run left there. The folder and everything in it is removed when the tree goes away.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace zeblin_test {

// Who must reach the tree: its owner only, or other users too (a test that runs a program
// as another user), for whom it is made where they can reach it, open to all.
enum class TreeReach { owner, other_users };

class HostTree {
 public:
  // A new folder under $TMPDIR (else /tmp); fails the test when it cannot.
  explicit HostTree(TreeReach reach = TreeReach::owner);
  ~HostTree();
  HostTree(const HostTree&) = delete;
  HostTree& operator=(const HostTree&) = delete;

  // The folder as a native path, without a trailing slash.
  const std::string& dir() const { return dir_; }
  // A native path inside the tree; relative may hold slashes.
  std::string path(std::string_view relative) const;

  // Writes the bytes exactly as given (no line-end translation), creating missing parent
  // folders. Fails the test when the file cannot be written.
  void write(std::string_view relative, std::string_view bytes) const;
  void make_dir(std::string_view relative) const;
  void remove(std::string_view relative) const;  // a file; missing is fine

  bool exists(std::string_view relative) const;
  // The file's bytes; empty when it cannot be read (check exists() to tell the two apart).
  std::string read(std::string_view relative) const;

 private:
  std::string dir_;
};

// The tree's folder as a DOS directory text, ending in a backslash, as /G or GT.CNF gives
// one; and a DOS path text for a file in it.
std::string dos_dir(const HostTree& tree);
std::string dos_path(const HostTree& tree, std::string_view name);

// Every file under the tree and its bytes, by its path relative to the tree: taken before
// and after a run, it shows whether the run left them all as they were.
std::map<std::string, std::string> snapshot(const HostTree& tree);

}  // namespace zeblin_test
