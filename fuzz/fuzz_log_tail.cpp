// GT.LOG: the rate word after the last "ANSWER" in the tail of the log, and the cache
// file ZEBLIN.BBS. The first input byte chooses the switches and the DTE rate, the rest is
// the log (and, with /U, also the cache file). Each log line is also read on its own.
#include <cstdio>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "status/connect_rate.h"
#include "status/text_util.h"

using namespace zeblin_fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  set_up();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint8_t flags = data[0];
  const uint8_t* body = data + 1;
  size_t body_size = size - 1;

  // One line, as a reader of 119 characters would hold it.
  char line[121];
  size_t n = body_size < 119 ? body_size : 119;
  memcpy(line, body, n);
  line[n] = 0;
  char rate[kRateRoom] = "unchanged";
  bool answered = rate_from_log_line(line, rate);
  FUZZ_CHECK(strlen(rate) < kRateRoom);
  if (!answered) FUZZ_CHECK(strcmp(rate, "unchanged") == 0);
  for (const char* p = rate; *p != 0; ++p) FUZZ_CHECK(*p != ' ');

  static const char* const kDteRates[] = {"",     "LOCAL",  "local",    "LoCaL",
                                          "2400", "LOCAL2", "9600/ARQ", "locaL"};
  char dte_rate[16];
  strcpy(dte_rate, kDteRates[flags & 7]);
  bool local = strcmp(dte_rate, "LOCAL") == 0 || strcmp(dte_rate, "local") == 0 ||
               strcmp(dte_rate, "LoCaL") == 0 || strcmp(dte_rate, "locaL") == 0;

  RunSettings settings;
  strcpy(settings.host_directory, workspace().host_dir_text.c_str());
  strcpy(settings.log_directory, workspace().host_dir_text.c_str());
  settings.short_log = (flags & 8) != 0;
  settings.rate_cache = (flags & 16) != 0;
  write_file("GT.LOG", body, body_size);
  if (settings.rate_cache) {
    write_file("ZEBLIN.BBS", body, body_size);
  } else {
    remove_file("ZEBLIN.BBS");
  }
  ConnectRate result = find_connect_rate(dte_rate, settings);
  FUZZ_CHECK(strlen(result.text) < kRateRoom);
  FUZZ_CHECK(result.number == leading_number(result.text));
  if (local) FUZZ_CHECK(strcmp(result.text, "LOCAL") == 0 && result.number == 0);
  for (const char* p = dte_rate; *p != 0; ++p) FUZZ_CHECK(!(*p >= 'a' && *p <= 'z'));

  std::string cache = read_file("ZEBLIN.BBS");
  if (settings.rate_cache) {
    FUZZ_CHECK(cache == std::string(reinterpret_cast<const char*>(body), body_size));
  } else {
    char expected[16];
    snprintf(expected, sizeof(expected), "%ld", static_cast<long>(result.number));
    FUZZ_CHECK(cache == expected);
  }
  check_no_descriptor_left();
  return 0;
}
