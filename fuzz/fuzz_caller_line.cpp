// GTUSER.BBS: the caller line split into tokens, the display name and the one-word shift.
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "status/caller_line.h"
#include "status/text_util.h"

using namespace zeblin_fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  set_up();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  write_file("GTUSER.BBS", data, size);

  SessionLine line;
  char display_name[kDisplayNameRoom];
  memset(display_name, 0x55, sizeof(display_name));
  read_session_line(workspace().host_dir_text.c_str(), &line, display_name);
  FUZZ_CHECK(memchr(display_name, 0, sizeof(display_name)) != nullptr);

  bool seen_empty = false;
  for (const char* token : line.token) {
    FUZZ_CHECK(memchr(token, 0, kTokenRoom) != nullptr);
    for (const char* p = token; *p != 0; ++p) {
      FUZZ_CHECK(!is_white_space(static_cast<unsigned char>(*p)));
    }
    // The line runs out once: no word follows an empty token.
    if (seen_empty) FUZZ_CHECK(token[0] == 0);
    if (token[0] == 0) seen_empty = true;
  }

  // The display name is the first name, and the last name unless the name is one word.
  char expected[2 * kTokenRoom + 2];
  strcpy(expected, line.token[1]);
  bool one_word = is_one_word_name(line);
  if (!one_word) {
    strcat(expected, " ");
    strcat(expected, line.token[2]);
  }
  FUZZ_CHECK(strncmp(display_name, expected, kDisplayNameRoom - 1) == 0);

  SessionLine before = line;
  apply_one_word_shift(&line);
  if (one_word) {
    FUZZ_CHECK(line.token[2][0] == 0);
    for (int t = 3; t < kTokenCount; ++t) {
      FUZZ_CHECK(strcmp(line.token[t], before.token[t - 1]) == 0);
    }
  } else {
    FUZZ_CHECK(memcmp(&line, &before, sizeof(line)) == 0);
  }
  char dte_rate[kDteRateRoom];
  dte_rate_of(line, dte_rate);
  FUZZ_CHECK(strncmp(dte_rate, line.token[4], kDteRateRoom - 1) == 0);
  FUZZ_CHECK(strlen(dte_rate) < kDteRateRoom);
  check_no_descriptor_left();
  return 0;
}
