// The caller-number file, read as "%ld" reads a file in DOS text mode. Checked against a
// plain reading of the same bytes: carriage returns dropped, Ctrl-Z ending the file.
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "status/caller_line.h"

using namespace zeblin_fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  set_up();
  return 0;
}

static int32_t expected_number(const uint8_t* data, size_t size) {
  std::string text;
  for (size_t i = 0; i < size && data[i] != 26; ++i) {
    if (data[i] != '\r') text.push_back(static_cast<char>(data[i]));
  }
  size_t p = 0;
  while (p < text.size() && strchr(" \t\n\v\f", text[p]) != nullptr && text[p] != 0) ++p;
  bool negative = false;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
  uint32_t value = 0;
  while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
    value = value * 10u + static_cast<uint32_t>(text[p++] - '0');
  }
  return static_cast<int32_t>(negative ? 0u - value : value);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  write_file("CALLS.BBS", data, size);
  int32_t number = read_caller_number(workspace().host_dir_text.c_str(), "CALLS.BBS");
  FUZZ_CHECK(number == expected_number(data, size));
  // The name is looked up case blind, as DOS would.
  FUZZ_CHECK(read_caller_number(workspace().host_dir_text.c_str(), "calls.bbs") == number);
  check_no_descriptor_left();
  return 0;
}
