// Switches, the directory rule and GT.CNF.
#include "status/settings.h"

#include <cstring>

#include "platform/process.h"
#include "platform/text_file.h"
#include "status/text_util.h"

bool find_switch(int argc, const char* const* argv, char letter, char* value, int value_room) {
  if (value_room > 0) value[0] = 0;
  char wanted = letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 32) : letter;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (argument[0] != '/' && argument[0] != '-') continue;
    char given = argument[1];
    if (given == 0) continue;
    if (given >= 'a' && given <= 'z') given = static_cast<char>(given - 32);
    if (given != wanted) continue;
    copy_text(value, value_room, argument + 2);
    return true;
  }
  return false;
}

void apply_directory_rule(char* directory, int room) {
  int n = static_cast<int>(strlen(directory));
  if (n > 0 && directory[n - 1] == '\\') return;
  if (n > room - 2) n = room - 2;
  directory[n] = '\\';
  directory[n + 1] = 0;
}

int find_keyword(TextFile* config, const char* keyword, char* value, int value_room) {
  if (value_room > 0) value[0] = 0;
  text_rewind(config);
  char word[kWordRoom];
  int length;
  while ((length = text_read_word(config, word, sizeof(word))) > 0) {
    if (length < 2 || word[0] != keyword[0] || word[1] != keyword[1]) continue;
    if (length <= 3) return 0;  // key with an empty value
    copy_text(value, value_room, word + 3);
    return static_cast<int>(strlen(value));
  }
  return 0;
}

void read_switches(int argc, const char* const* argv, RunSettings* settings) {
  char value[kPathRoom];
  settings->monochrome = find_switch(argc, argv, 'M', value, sizeof(value));
  settings->quiet = find_switch(argc, argv, 'Q', value, sizeof(value));
  settings->short_log = find_switch(argc, argv, 'S', value, sizeof(value));
  settings->rate_cache = find_switch(argc, argv, 'U', value, sizeof(value));

  if (find_switch(argc, argv, 'G', value, sizeof(value))) {
    copy_text(settings->host_directory, kDirectoryRoom, value);
  } else {
    const char* gtpath = environment_value("GTPATH");
    copy_text(settings->host_directory, kDirectoryRoom, gtpath ? gtpath : "");
  }
  apply_directory_rule(settings->host_directory, kDirectoryRoom);

  settings->ansi_mode = find_switch(argc, argv, 'B', value, sizeof(value));

  if (find_switch(argc, argv, 'C', value, sizeof(value))) {
    copy_text(settings->caller_number_file, kPathRoom, value);
  }
}

void read_host_config(RunSettings* settings) {
  char path[kPathRoom];
  copy_text(path, sizeof(path), settings->host_directory);
  append_text(path, sizeof(path), "GT.CNF");

  // Without GT.CNF every keyword counts as missing.
  TextFile config;
  bool opened = text_open(&config, path);

  struct {
    const char* keyword;
    int16_t* slot;
  } const slots[] = {{"FG", &settings->colours.fg},
                     {"WF", &settings->colours.wf},
                     {"HF", &settings->colours.hf},
                     {"OF", &settings->colours.of},
                     {"DU", &settings->colours.du}};
  char value[kWordRoom];
  for (const auto& entry : slots) {
    if (opened && find_keyword(&config, entry.keyword, value, sizeof(value)) > 0) {
      *entry.slot = static_cast<int16_t>(leading_number(value));
    }
  }

  // The log is looked for in the host directory when GT.CNF names no log directory.
  if (opened && find_keyword(&config, "LO", value, sizeof(value)) > 0) {
    copy_text(settings->log_directory, kDirectoryRoom, value);
    apply_directory_rule(settings->log_directory, kDirectoryRoom);
  } else {
    copy_text(settings->log_directory, kDirectoryRoom, settings->host_directory);
  }
  if (opened && find_keyword(&config, "LR", value, sizeof(value)) > 0) {
    copy_text(settings->record_directory, kDirectoryRoom, value);
    apply_directory_rule(settings->record_directory, kDirectoryRoom);
  } else {
    copy_text(settings->record_directory, kDirectoryRoom, settings->host_directory);
  }
  if (opened) text_close(&config);
}
