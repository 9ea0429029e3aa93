// SCHEDULE.BBS: the next event within a day of now. The first four input bytes are the
// moment taken as now, the rest the file.
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "status/session_times.h"

using namespace zeblin_fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  set_up();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  // Read unsigned, so that the moments past 2038 are among those tried.
  int64_t now = static_cast<uint32_t>(data[0]) | (static_cast<uint32_t>(data[1]) << 8) |
                (static_cast<uint32_t>(data[2]) << 16) | (static_cast<uint32_t>(data[3]) << 24);
  write_file("SCHEDULE.BBS", data + 4, size - 4);
  int64_t next = read_schedule(workspace().host_dir_text.c_str(), now);

  // No event line at all gives 0; otherwise the best starts at a day from now and only
  // earlier events replace it.
  bool any_event = false;
  {
    const uint8_t* p = data + 4;
    const uint8_t* end = data + size;
    // Lines as text mode reads them: CR dropped, Ctrl-Z ends; a line starting with a
    // letter is no event, and a line of 99 characters goes on in a piece of its own.
    int column = 0;
    bool line_is_event = false;
    bool line_started = false;
    for (; p < end && *p != 26; ++p) {
      if (*p == '\r') continue;
      if (column == 0) {
        line_started = true;
        bool letter = (*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z');
        line_is_event = !letter;
      }
      ++column;
      if (*p == '\n' || column == 99) {
        any_event = any_event || line_is_event;
        column = 0;
        line_started = false;
      }
    }
    if (line_started) any_event = any_event || line_is_event;
  }
  if (!any_event) FUZZ_CHECK(next == 0);
  if (any_event) FUZZ_CHECK(next <= now + 86400 - 300);
  check_no_descriptor_left();
  return 0;
}
