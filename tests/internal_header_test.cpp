// The record library's internal header is the library's own: the programs, the benchmarks,
// the fuzz targets and the test harness reach the library through its public headers, so that
// what lies behind the handle's opaque part can change without them. The library's own unit
// tests (tests/record_*_test.cpp) test its steps and may include it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

bool includes_internal_header(const fs::path& file) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("#include", 0) == 0 &&
        line.find("recfile/record_file_internal.h") != std::string::npos) {
      return true;
    }
  }
  return false;
}

bool library_unit_test(const fs::path& relative) {
  const std::string name = relative.filename().string();
  return relative.parent_path() == "tests" && name.rfind("record_", 0) == 0 && name.size() > 9 &&
         name.compare(name.size() - 9, 9, "_test.cpp") == 0;
}

TEST(InternalHeader, NothingOutsideTheLibraryIncludesIt) {
  const fs::path root = ZEBLIN_SOURCE_DIR;
  std::vector<std::string> outside;
  int inside = 0;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string top = fs::relative(it->path(), root).begin()->string();
    if (it->is_directory() && (top.rfind("build", 0) == 0 || top[0] == '.')) {
      it.disable_recursion_pending();  // build trees and the repository's own
      continue;
    }
    const std::string extension = it->path().extension().string();
    if (!it->is_regular_file() || (extension != ".cpp" && extension != ".h")) continue;
    if (!includes_internal_header(it->path())) continue;
    const fs::path relative = fs::relative(it->path(), root);
    if (top == "recfile") {
      ++inside;
    } else if (!library_unit_test(relative)) {
      outside.push_back(relative.string());
    }
  }
  EXPECT_GE(inside, 5) << "the library's own sources include it: the search looks where it should";
  EXPECT_TRUE(outside.empty()) << "included outside the library: "
                               << ::testing::PrintToString(outside);
}

}  // namespace
