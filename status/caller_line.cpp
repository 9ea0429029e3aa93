// GTUSER.BBS and the caller-number file: one short open, read and close each.
#include "status/caller_line.h"

#include "platform/text_file.h"
#include "status/settings.h"
#include "status/text_util.h"

// Splits a line of text at white space into numbered tokens, builds the display name from tokens 1
// and 2, and reads a single number from another file. For token 4 to be the same field after a
// one-word name as after two words, apply_one_word_shift must run before dte_rate_of.
void read_session_line(const char* host_directory, SessionLine* line,
                       char display_name[kDisplayNameRoom]) {
  *line = SessionLine{};
  char path[kPathRoom];
  bool named = host_file_path(host_directory, "GTUSER.BBS", path, sizeof(path));

  // Stays empty when the file won't open, so the loop below stops at its first token.
  char text[kTokenRoom] = "";
  TextFile file;
  if (named && text_open(&file, path)) {
    text_read_line(&file, text, sizeof(text));
    text_close(&file);
  }

  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  for (int t = 0; t < kTokenCount; ++t) {
    while (is_white_space(*p)) ++p;
    if (*p == 0) break;
    int n = 0;
    while (*p != 0 && !is_white_space(*p)) line->token[t][n++] = static_cast<char>(*p++);
    line->token[t][n] = 0;  // the whole line fits a token, so n < kTokenRoom
  }

  copy_text(display_name, kDisplayNameRoom, line->token[1]);
  if (!is_one_word_name(*line)) {
    append_text(display_name, kDisplayNameRoom, " ");
    append_text(display_name, kDisplayNameRoom, line->token[2]);
  }
}

// A capital as token 2's second character decides: "COM1" gives true, "Smith" false.
bool is_one_word_name(const SessionLine& line) {
  const char* last = line.token[2];
  return last[0] != 0 && last[1] >= 'A' && last[1] <= 'Z';
}

void apply_one_word_shift(SessionLine* line) {
  if (!is_one_word_name(*line)) return;
  // Runs downward so that each token is copied before it is overwritten; the old token 9 is
  // dropped.
  for (int t = 9; t >= 3; --t) copy_text(line->token[t], kTokenRoom, line->token[t - 1]);
  // Emptied, so a second call changes nothing.
  line->token[2][0] = 0;
}

void dte_rate_of(const SessionLine& line, char dte_rate[kDteRateRoom]) {
  copy_text(dte_rate, kDteRateRoom, line.token[4]);
}

int32_t read_caller_number(const char* record_directory, const char* file_name) {
  char path[kPathRoom];
  bool named = host_file_path(record_directory, file_name, path, sizeof(path));
  TextFile file;
  if (!named || !text_open(&file, path)) return 0;
  int32_t number = 0;
  text_read_number(&file, &number);
  text_close(&file);
  return number;
}
