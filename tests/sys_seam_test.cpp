// The fault seam's tables: a test names the calls it replaces, and every other call is the
// system's, but for the mapping, which a table must name to have.
#include "platform/sys_seam.h"

#include <gtest/gtest.h>

namespace {

int64_t no_read(int, void*, uint32_t, int64_t) {
  return -1;
}

unsigned char* no_map(int, int64_t, bool) {
  return nullptr;
}

TEST(SysSeam, ATableNamesTheCallsItReplacesAndTheOthersAreTheSystems) {
  const SysCalls& real = sys_calls_real();
  const SysCalls reads = {.read_at = no_read};
  const SysCalls* previous = sys_calls_install(&reads);
  EXPECT_EQ(sys_calls().read_at, no_read);
  EXPECT_EQ(sys_calls().write_at, real.write_at);
  EXPECT_EQ(sys_calls().open_rw, real.open_rw);
  EXPECT_EQ(sys_calls().changes_read, real.changes_read);
  EXPECT_EQ(sys_calls().ring_close, real.ring_close) << "the last call of the list too";
  EXPECT_EQ(sys_calls().unmap, real.unmap);
  EXPECT_EQ(sys_calls().map_shared, nullptr) << "a table that does not name it maps nothing";

  const SysCalls maps = {.map_shared = no_map};
  sys_calls_install(&maps);
  EXPECT_EQ(sys_calls().map_shared, no_map);
  EXPECT_EQ(sys_calls().read_at, real.read_at) << "nothing of the table before stays";

  EXPECT_EQ(sys_calls_install(nullptr), &maps);
  EXPECT_EQ(sys_calls().map_shared, real.map_shared);
  EXPECT_EQ(sys_calls().read_at, real.read_at);
  sys_calls_install(previous);
}

}  // namespace
