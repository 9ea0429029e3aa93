// The caller's UserRecord: any 176 bytes through every field accessor, the logon moment
// and the painting of the upper part and the transfers in ANSI mode. ANSI mode carries
// host text unchanged, so each text field must appear in the output byte for byte behind
// its label. Standard output goes to a memory file that is read back after each input.
#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/std_output.h"
#include "status/screen.h"
#include "status/session_times.h"
#include "status/text_util.h"
#include "status/user_record.h"

using namespace zeblin_fuzz;

namespace {

int output_fd = -1;

std::string take_output() {
  stdout_flush();
  std::string bytes;
  off_t length = lseek(output_fd, 0, SEEK_END);
  bytes.resize(static_cast<size_t>(length));
  if (length > 0 && pread(output_fd, bytes.data(), bytes.size(), 0) != length) abort();
  if (ftruncate(output_fd, 0) != 0) abort();
  lseek(output_fd, 0, SEEK_SET);
  return bytes;
}

void expect_piece(const std::string& output, const std::string& piece) {
  if (output.find(piece) == std::string::npos) {
    fprintf(stderr, "missing piece (%zu bytes) in the ANSI output\n", piece.size());
    fail("a field is not shown as stored");
  }
}

// The bytes of a text field up to its zero or the end of its room.
std::string field(const UserRecord& record, int offset, int room) {
  std::string text;
  for (int i = 0; i < room && record.bytes[offset + i] != 0; ++i) {
    text.push_back(static_cast<char>(record.bytes[offset + i]));
  }
  return text;
}

uint16_t word(const UserRecord& record, int offset) {
  return static_cast<uint16_t>(record.bytes[offset] | (record.bytes[offset + 1] << 8));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  set_up();
  output_fd = memfd_create("zeblin-fuzz-stdout", MFD_CLOEXEC);
  if (output_fd < 0 || dup2(output_fd, 1) < 0) abort();
  close(output_fd);
  output_fd = 1;
  workspace().lowest_free_fd = lowest_free_fd();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  UserRecord record;
  memcpy(record.bytes, data, size < sizeof(record.bytes) ? size : sizeof(record.bytes));

  struct {
    UserText which;
    int offset;
    int room;
  } const texts[] = {{UserText::name, 1, 46},
                     {UserText::logon_date, 47, 9},
                     {UserText::logon_time, 56, 10},
                     {UserText::city, 71, 31},
                     {UserText::phone, 102, 32}};
  for (const auto& t : texts) {
    char out[64];
    memset(out, 0x55, sizeof(out));
    user_text(record, t.which, out, sizeof(out));
    FUZZ_CHECK(out == field(record, t.offset, t.room));
    char small[4];
    user_text(record, t.which, small, sizeof(small));
    FUZZ_CHECK(small == field(record, t.offset, t.room).substr(0, 3));
  }
  std::string phone = field(record, 102, 32);
  size_t first = 0;
  while (first < phone.size() && is_white_space(static_cast<unsigned char>(phone[first]))) ++first;
  char shown[64];
  user_phone_shown(record, shown, sizeof(shown));
  FUZZ_CHECK(shown == phone.substr(first));

  FUZZ_CHECK(user_times_on(record) == static_cast<int16_t>(word(record, 66)));
  FUZZ_CHECK(user_expert(record) == (record.bytes[69] != 0));
  FUZZ_CHECK(user_access_level(record) == static_cast<char>(record.bytes[134]));
  FUZZ_CHECK(user_minutes_today(record) == word(record, 137));
  FUZZ_CHECK(user_uploads_kb(record) == word(record, 142));
  FUZZ_CHECK(user_upload_files(record) == word(record, 144));
  FUZZ_CHECK(user_downloads_kb(record) == word(record, 146));
  FUZZ_CHECK(user_download_files(record) == word(record, 148));

  // The times of a call that began at the record's logon moment, with default limits.
  const int64_t now = 629222710;  // 1989-12-09 14:05:10 EST
  SessionTimes times;
  compute_session_times(now, read_logon(record), 0, SessionLimits{}, user_minutes_today(record),
                        &times);

  RunSettings settings;
  settings.ansi_mode = true;
  settings.monochrome = (record.bytes[175] & 1) != 0;
  Output out = make_output(settings);
  std::string name = field(record, 1, 46);
  paint_caller_and_time_now(out, name.c_str(), now);
  paint_upper_part(out, record, times, static_cast<int32_t>(word(record, 150)), "2400");

  // The trip-ratio fields come from bytes the display does not read.
  TripRatio trip;
  trip.table_opened = (record.bytes[175] & 2) != 0;
  trip.matched = (record.bytes[175] & 4) != 0;
  memcpy(trip.line.kilobytes, record.bytes + 156, kTripTextRoom - 1);
  memcpy(trip.line.ratio, record.bytes + 136, 1);
  paint_transfers(out, record, trip);
  std::string output = take_output();

  std::string du = settings.monochrome ? "" : "\x1b[1;37m";
  expect_piece(output, "Caller: " + du + name);
  expect_piece(output, "From: " + du + field(record, 71, 31));
  expect_piece(output, "Phone: " + du + phone.substr(first));
  std::string level(1, static_cast<char>(record.bytes[134]));
  if (record.bytes[134] == 0) level.clear();  // "%c" of a zero ends the piece
  expect_piece(output, "Access Level: " + du + level + (user_expert(record) ? " EXPERT" : ""));
  expect_piece(output, "Times On: " + du + std::to_string(user_times_on(record)));
  expect_piece(output, "Uploads: " + du + std::to_string(user_uploads_kb(record)) + "k");
  expect_piece(output, "Downloads: " + du + std::to_string(user_downloads_kb(record)) + "k");
  if (trip.table_opened && trip.matched) {
    expect_piece(output, du + std::string(trip.line.kilobytes));
  }
  check_no_descriptor_left();
  return 0;
}
