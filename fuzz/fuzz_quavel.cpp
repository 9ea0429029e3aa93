// QUAVEL.BBS: lines split at "|" into four fields, and the first line that matches the
// caller's level. The first input byte is the access level, the rest the table; the table
// is also split as one raw line.
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "status/transfers.h"

using namespace zeblin_fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  set_up();
  return 0;
}

static void check_fields(const char* line, const TripRatioLine& f) {
  const char* fields[4] = {f.first_level, f.second_level, f.kilobytes, f.ratio};
  const size_t rooms[4] = {kLevelFieldRoom, kLevelFieldRoom, kTripTextRoom, kTripTextRoom};
  bool seen_empty = false;
  for (int i = 0; i < 4; ++i) {
    FUZZ_CHECK(memchr(fields[i], 0, rooms[i]) != nullptr);
    FUZZ_CHECK(strchr(fields[i], '|') == nullptr);
    if (seen_empty) FUZZ_CHECK(fields[i][0] == 0);  // no field is ever empty in between
    if (fields[i][0] == 0) seen_empty = true;
  }
  // Each field is the start of the next run of non-"|" characters of the line.
  const char* p = line;
  for (int i = 0; i < 4; ++i) {
    while (*p == '|') ++p;
    size_t run = strcspn(p, "|");
    size_t kept = run < rooms[i] - 1 ? run : rooms[i] - 1;
    FUZZ_CHECK(strlen(fields[i]) == kept && strncmp(fields[i], p, kept) == 0);
    p += run;
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  char level = static_cast<char>(data[0]);

  char raw[kTripLineRoom];
  size_t n = size - 1 < sizeof(raw) - 1 ? size - 1 : sizeof(raw) - 1;
  memcpy(raw, data + 1, n);
  raw[n] = 0;
  TripRatioLine fields;
  split_trip_ratio_line(raw, &fields);
  check_fields(raw, fields);

  write_file("QUAVEL.BBS", data + 1, size - 1);
  TripRatio trip = find_trip_ratio(workspace().host_dir_text.c_str(), level);
  FUZZ_CHECK(trip.table_opened);
  if (trip.matched) {
    FUZZ_CHECK(trip.line.first_level[0] == level || trip.line.second_level[0] == level);
  }

  remove_file("QUAVEL.BBS");
  TripRatio none = find_trip_ratio(workspace().host_dir_text.c_str(), level);
  FUZZ_CHECK(!none.table_opened && !none.matched);
  check_no_descriptor_left();
  return 0;
}
