// GT.CNF: the keyword reader over any file contents, alone and through read_host_config.
//
// The first two bytes of the input are also looked up as a keyword of their own, so that
// every key, not only the seven the program asks for, gets compared against the words.
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "platform/text_file.h"
#include "status/settings.h"

using namespace zeblin_fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  set_up();
  return 0;
}

// A directory is set up by the rule, or names nothing (empty) when its value did not fit.
static bool usable_directory(const char* directory, size_t input_size) {
  size_t n = strlen(directory);
  if (n == 0) return input_size >= static_cast<size_t>(kWordRoom);
  return n < kDirectoryRoom && directory[n - 1] == '\\';
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  write_file("GT.CNF", data, size);

  TextFile config;
  FUZZ_CHECK(text_open(&config, path_of("GT.CNF").c_str()));
  char keyword[3] = {size > 0 ? static_cast<char>(data[0]) : 'F',
                     size > 1 ? static_cast<char>(data[1]) : 'G', 0};
  for (int room : {kWordRoom, 8, 1}) {
    char value[kWordRoom];
    memset(value, 0x55, sizeof(value));
    int length = find_keyword(&config, keyword, value, room);
    int kept = static_cast<int>(strnlen(value, room));
    FUZZ_CHECK(length >= 0 && kept < room);
    FUZZ_CHECK(length >= room || kept == length);  // a value that is cut says so
    // A second scan starts again from the start of the file and finds the same word.
    char again[kWordRoom];
    FUZZ_CHECK(find_keyword(&config, keyword, again, room) == length);
    FUZZ_CHECK(memcmp(value, again, kept) == 0);
  }
  text_close(&config);

  RunSettings settings;
  strcpy(settings.host_directory, workspace().host_dir_text.c_str());
  read_host_config(&settings);
  FUZZ_CHECK(usable_directory(settings.log_directory, size));
  FUZZ_CHECK(usable_directory(settings.record_directory, size));
  FUZZ_CHECK(strcmp(settings.host_directory, workspace().host_dir_text.c_str()) == 0);
  check_no_descriptor_left();
  return 0;
}
