// Switches, the directory rule and GT.CNF.
#include "status/settings.h"

#include <cstring>

#include "platform/process.h"
#include "platform/text_file.h"
#include "status/text_util.h"

namespace {

// A directory from a GT.CNF value of this length, or the fallback (a directory already set
// up) when the keyword is missing. A value cut to its room names nothing.
void directory_from_keyword(char* directory, const char* value, int length, const char* fallback) {
  if (length == 0) {
    copy_text(directory, kDirectoryRoom, fallback);
  } else if (length >= kWordRoom) {
    directory[0] = 0;
  } else {
    set_directory(directory, kDirectoryRoom, value);
  }
}

}  // namespace

bool find_switch(int argc, const char* const* argv, char letter, const char** value) {
  *value = "";
  char wanted = letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 32) : letter;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (argument[0] != '/' && argument[0] != '-') continue;
    char given = argument[1];
    if (given == 0) continue;
    if (given >= 'a' && given <= 'z') given = static_cast<char>(given - 32);
    if (given != wanted) continue;
    *value = argument + 2;
    return true;
  }
  return false;
}

bool set_directory(char* directory, int room, const char* text) {
  size_t n = strlen(text);
  bool ends = n > 0 && text[n - 1] == '\\';
  if (room <= 0) return false;
  if (n + (ends ? 0 : 1) >= static_cast<size_t>(room)) {
    directory[0] = 0;  // names nothing: cut, it would name another directory
    return false;
  }
  memcpy(directory, text, n);
  if (!ends) directory[n++] = '\\';
  directory[n] = 0;
  return true;
}

bool host_file_path(const char* directory, const char* name, char* path, int room) {
  size_t d = strlen(directory);
  size_t n = strlen(name);
  if (d == 0 || n == 0 || room <= 0 || d + n >= static_cast<size_t>(room)) return false;
  memcpy(path, directory, d);
  memcpy(path + d, name, n + 1);
  return true;
}

void find_keywords(TextFile* config, Keyword* keywords, int count) {
  for (int k = 0; k < count; ++k) {
    keywords[k].length = -1;  // not seen yet
    if (keywords[k].value_room > 0) keywords[k].value[0] = 0;
  }
  int left = count;
  text_rewind(config);
  char word[kWordRoom];
  int length;
  while (left > 0 && (length = text_read_word(config, word, sizeof(word))) > 0) {
    if (length < 2) continue;
    for (int k = 0; k < count; ++k) {
      Keyword& wanted = keywords[k];
      if (wanted.length >= 0 || word[0] != wanted.key[0] || word[1] != wanted.key[1]) continue;
      --left;  // the first word with the key wins, even with an empty value
      wanted.length = 0;
      if (length <= 3) continue;
      copy_text(wanted.value, wanted.value_room, word + 3);
      int whole = static_cast<int>(strlen(word + 3));  // up to a NUL, as a C text reads it
      if (length >= kWordRoom && whole < wanted.value_room) whole = wanted.value_room;
      wanted.length = whole;  // cut with its word
    }
  }
  for (int k = 0; k < count; ++k) {
    if (keywords[k].length < 0) keywords[k].length = 0;
  }
}

int find_keyword(TextFile* config, const char* keyword, char* value, int value_room) {
  Keyword one = {keyword, value, value_room, 0};
  find_keywords(config, &one, 1);
  return one.length;
}

void read_switches(int argc, const char* const* argv, RunSettings* settings) {
  const char* value;
  settings->monochrome = find_switch(argc, argv, 'M', &value);
  const char* no_color = environment_value("NO_COLOR");
  settings->no_color = no_color != nullptr && no_color[0] != 0;
  settings->quiet = find_switch(argc, argv, 'Q', &value);
  settings->short_log = find_switch(argc, argv, 'S', &value);
  settings->rate_cache = find_switch(argc, argv, 'U', &value);

  if (!find_switch(argc, argv, 'G', &value)) {
    const char* gtpath = environment_value("GTPATH");
    value = gtpath ? gtpath : "";
  }
  set_directory(settings->host_directory, kDirectoryRoom, value);

  settings->ansi_mode = find_switch(argc, argv, 'B', &value);

  if (find_switch(argc, argv, 'C', &value)) {
    if (strlen(value) < static_cast<size_t>(kPathRoom)) {
      copy_text(settings->caller_number_file, kPathRoom, value);
    } else {
      settings->caller_number_file[0] = 0;  // names nothing
    }
  }
}

void read_host_config(RunSettings* settings) {
  // Without GT.CNF every keyword counts as missing.
  char path[kPathRoom];
  TextFile config;
  bool opened = host_file_path(settings->host_directory, "GT.CNF", path, sizeof(path)) &&
                text_open(&config, path);

  // One pass over GT.CNF for all seven keys.
  char values[7][kWordRoom];
  Keyword keywords[7] = {
      {"FG", values[0], kWordRoom, 0}, {"WF", values[1], kWordRoom, 0},
      {"HF", values[2], kWordRoom, 0}, {"OF", values[3], kWordRoom, 0},
      {"DU", values[4], kWordRoom, 0}, {"LO", values[5], kWordRoom, 0},
      {"LR", values[6], kWordRoom, 0},
  };
  if (opened) find_keywords(&config, keywords, 7);

  int16_t* const slots[5] = {&settings->colours.fg, &settings->colours.wf, &settings->colours.hf,
                             &settings->colours.of, &settings->colours.du};
  for (int k = 0; k < 5; ++k) {
    if (keywords[k].length > 0) *slots[k] = static_cast<int16_t>(leading_number(values[k]));
  }

  // The log is looked for in the host directory when GT.CNF names no log directory.
  directory_from_keyword(settings->log_directory, values[5], keywords[5].length,
                         settings->host_directory);
  directory_from_keyword(settings->record_directory, values[6], keywords[6].length,
                         settings->host_directory);
  if (opened) text_close(&config);
}
