// zeblin as installed: linked statically, so that a run starts without a loader, while the
// tests that fake the clock run the dynamically linked build of the same sources. What the
// static link could change on its own is checked here on the real clock: that the binary
// is what the build says it is, and that it reads the time zone as the C library's rule
// gives it. Its screen and files are checked by every test that runs on the real clock.
#include <elf.h>
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/env_guard.h"
#include "tests/support/host_tree.h"
#include "tests/support/run_program.h"
#include "tests/support/sample_host.h"
#include "tests/support/user_set.h"
#include "tests/support/vterm_screen.h"

namespace zeblin_test {
namespace {

struct ElfShape {
  bool read = false;                  // a whole 64-bit ELF header and program header table
  bool position_independent = false;  // ET_DYN: loaded at a random address
  bool interpreter = false;           // PT_INTERP: started by the dynamic loader
};

ElfShape elf_shape(const char* path) {
  ElfShape shape;
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  Elf64_Ehdr header;
  if (bytes.size() < sizeof header) return shape;
  std::copy(bytes.begin(), bytes.begin() + sizeof header, reinterpret_cast<char*>(&header));
  if (std::string(reinterpret_cast<const char*>(header.e_ident), 4) != ELFMAG ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_phentsize != sizeof(Elf64_Phdr) ||
      header.e_phoff > bytes.size() ||
      (bytes.size() - header.e_phoff) / sizeof(Elf64_Phdr) < header.e_phnum) {
    return shape;
  }
  shape.read = true;
  shape.position_independent = header.e_type == ET_DYN;
  for (int i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr program;
    std::copy_n(bytes.begin() + header.e_phoff + i * sizeof program, sizeof program,
                reinterpret_cast<char*>(&program));
    shape.interpreter = shape.interpreter || program.p_type == PT_INTERP;
  }
  return shape;
}

TEST(InstalledZeblinTest, IsStaticAndPositionIndependentWhereTheBuildSaysSo) {
  ElfShape installed = elf_shape(ZEBLIN_BIN);
  ElfShape dynamic = elf_shape(ZEBLIN_DYNAMIC_BIN);
  ASSERT_TRUE(installed.read) << ZEBLIN_BIN;
  ASSERT_TRUE(dynamic.read) << ZEBLIN_DYNAMIC_BIN;
  EXPECT_TRUE(installed.position_independent) << "static-pie keeps address randomisation";
  EXPECT_EQ(installed.interpreter, !ZEBLIN_STATIC_ZEBLIN)
      << (ZEBLIN_STATIC_ZEBLIN ? "the installed zeblin still needs the loader"
                               : "this build links zeblin dynamically");
  EXPECT_TRUE(dynamic.interpreter) << "libfaketime needs the loader to reach the clock";
}

// "Time Now: 14:05 on Sat Dec 9, 1989": the hour right-aligned in two, the day as it is.
std::string time_now_text(time_t moment) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  struct tm local;
  localtime_r(&moment, &local);
  char text[64];
  snprintf(text, sizeof text, "Time Now: %2d:%02d on %s %s %d, %d", local.tm_hour, local.tm_min,
           kDays[local.tm_wday], kMonths[local.tm_mon], local.tm_mday, local.tm_year + 1900);
  return text;
}

// The zone comes from TZ as a rule, or from a zone file that TZ names; the record's logon
// time reads back as it was stored in any zone.
TEST(InstalledZeblinTest, TellsTheTimeNowInTheZoneTzNames) {
  HostTree tree;
  write_sample_host(tree);
  MAKE_USER_SET_OR_SKIP(tree, "DATA", {sample_caller()});
  for (const char* zone : {"UTC0", "EST5EDT", "America/New_York", "Asia/Kolkata"}) {
    SCOPED_TRACE(zone);
    RunSpec job = zeblin_run_on_real_clock({"/B", "/G" + tree.dir()});
    job.tz = zone;
    std::string before, after;
    RunResult r;
    for (int attempt = 0; attempt < 3; ++attempt) {  // until no minute ends during the run
      EnvGuard tz("TZ", zone);
      before = time_now_text(time(nullptr));
      r = run_plain(job);
      after = time_now_text(time(nullptr));
      if (before == after) break;
    }
    ASSERT_EQ(before, after) << "the minute kept changing during the run";
    expect_clean(r);
    EXPECT_EQ(r.exit_status, 3);
    VtermScreen screen;
    screen.feed(r.out);
    EXPECT_EQ(screen.text(43, 4, static_cast<int>(before.size())), before) << screen.dump();
    EXPECT_EQ(screen.text(43, 5, 34), " Time ON: 13:50 on Sat Dec 9, 1989") << screen.dump();
  }
}

}  // namespace
}  // namespace zeblin_test
