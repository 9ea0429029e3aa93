// Mappings whose file another descriptor cuts shorter: reads go on and see zeros, the
// mapping says it was cut, and a fault outside every guarded mapping still kills.
#include "platform/mapping_guard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/fd_file.h"
#include "platform/sys_seam.h"
#include "tests/support/host_tree.h"

namespace {

constexpr int64_t kLength = 5 * 4096 + 100;  // some whole pages and a part of one

TEST(MappingGuard, AReadPastACutFindsZerosAndTheMappingSaysSo) {
  zeblin_test::HostTree tree;
  tree.write("F.DAT", std::string(kLength, 'x'));
  int fd = fd_open_existing(zeblin_test::dos_path(tree, "F.DAT").c_str());
  ASSERT_GE(fd, 0);
  const unsigned char* map = fd_map_shared(fd, kLength);
  ASSERT_NE(map, nullptr);
  const unsigned char* other = fd_map_shared(fd, kLength);  // a second, never read past a cut
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(map[kLength - 1], 'x');
  EXPECT_FALSE(fd_map_cut(map));

  std::filesystem::resize_file(tree.path("F.DAT"), 4096 + 10);
  EXPECT_EQ(map[10], 'x') << "what is still in the file reads as the file";
  EXPECT_EQ(map[3 * 4096 + 7], 0) << "a page past the cut: zeros, not a fault";
  EXPECT_TRUE(fd_map_cut(map));
  EXPECT_EQ(map[kLength - 1], 0) << "the rest of the mapping is zeros too";
  EXPECT_FALSE(fd_map_cut(other)) << "only the mapping that was read past the cut";

  fd_unmap(map, kLength);
  fd_unmap(other, kLength);
  const unsigned char* again = fd_map_shared(fd, 4096 + 10);
  ASSERT_NE(again, nullptr);
  EXPECT_FALSE(fd_map_cut(again)) << "a new mapping starts uncut, wherever it lies";
  fd_unmap(again, 4096 + 10);
  fd_close(fd);
}

// A mapping that cannot be listed is not made: unguarded, a cut would kill the program.
// The handle then reads by transfers; once a listed mapping goes, a new one is made again.
TEST(MappingGuard, AMappingBeyondTheListIsRefusedUntilOneGoes) {
  zeblin_test::HostTree tree;
  tree.write("F.DAT", std::string(kLength, 'x'));
  int fd = fd_open_existing(zeblin_test::dos_path(tree, "F.DAT").c_str());
  ASSERT_GE(fd, 0);
  std::vector<const unsigned char*> maps;
  for (int i = 0; i < 5000; ++i) {
    const unsigned char* map = fd_map_shared(fd, kLength);
    if (map == nullptr) break;
    maps.push_back(map);
  }
  EXPECT_GE(maps.size(), 1000u) << "room for the mappings of hundreds of handles";
  EXPECT_LT(maps.size(), 5000u) << "and a bound to it";
  EXPECT_EQ(fd_map_shared(fd, kLength), nullptr);
  fd_unmap(maps.back(), kLength);
  maps.pop_back();
  const unsigned char* again = fd_map_shared(fd, kLength);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again[kLength - 1], 'x');
  maps.push_back(again);
  for (const unsigned char* map : maps) fd_unmap(map, kLength);
  fd_close(fd);
}

TEST(MappingGuardDeathTest, AFaultOutsideEveryMappingStillKills) {
  zeblin_test::HostTree tree;
  tree.write("F.DAT", std::string(kLength, 'x'));
  int fd = fd_open_existing(zeblin_test::dos_path(tree, "F.DAT").c_str());
  ASSERT_GE(fd, 0);
  const unsigned char* map = fd_map_shared(fd, kLength);  // the handler is in place
  ASSERT_NE(map, nullptr);
  EXPECT_DEATH(
      {
        fd_unmap(map, kLength);
        // The same file mapped around the guard: its fault is no guarded mapping's.
        const unsigned char* bare = sys_calls_real().map_shared(fd, kLength, false);
        std::filesystem::resize_file(tree.path("F.DAT"), 10);
        volatile unsigned char c = bare[3 * 4096];
        (void)c;
      },
      "");
  fd_close(fd);
}

}  // namespace
