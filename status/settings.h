// Run settings: the switches, the host directories and the host's GT.CNF.
//
// Everything here is fixed before the first output and read by the rest of the run.
#pragma once

#include <cstdint>

#include "platform/dos_path.h"

struct TextFile;

// Directory texts, GT.CNF words and file paths hold what the system can open. A text that
// does not fit is never cut: cut, it would name another directory or file. A directory
// text that did not fit is left empty instead, and an empty directory names nothing, so
// that no file is looked for in it (a directory set up by the rules is never empty).
constexpr int kDirectoryRoom = kHostPathMax;
constexpr int kWordRoom = kHostPathMax;
constexpr int kPathRoom = kHostPathMax;

// The five colour slots, named after their GT.CNF keywords.
struct ColourSlots {
  int16_t fg = 7;   // closing colour
  int16_t wf = 15;  // labels
  int16_t hf = 15;  // version and date in the title
  int16_t of = 7;   // the rest of the title
  int16_t du = 15;  // values
};

struct RunSettings {
  bool ansi_mode = false;                            // /B
  bool monochrome = false;                           // /M
  bool no_color = false;                             // NO_COLOR set and not empty
  bool quiet = false;                                // /Q
  bool short_log = false;                            // /S
  bool rate_cache = false;                           // /U
  char caller_number_file[kPathRoom] = "CALLS.BBS";  // /C; empty when it did not fit
  char host_directory[kDirectoryRoom] = "\\";
  char log_directory[kDirectoryRoom] = "\\";
  char record_directory[kDirectoryRoom] = "\\";
  ColourSlots colours;
};

// Looks a switch up by letter (either case) among the arguments: the first argument that
// starts with "/" or "-" and has this letter second. *value is the rest of that argument
// (empty when the switch is not given). False when the switch is not given.
bool find_switch(int argc, const char* const* argv, char letter, const char** value);

// Sets a directory from text by the directory rule: it ends in a backslash, and an empty
// text becomes the root, a single one. When the text and its backslash do not fit in
// room, the directory is left empty (it names nothing) and the result is false.
bool set_directory(char* directory, int room, const char* text);

// The path of a file in a directory: the directory text followed by the name. False when
// the directory names nothing, the name is empty, or the path does not fit in room.
bool host_file_path(const char* directory, const char* name, char* path, int room);

// One keyword looked up in GT.CNF: its two-letter key, where its value goes, and the
// value's length as find_keyword gives it.
struct Keyword {
  const char* key;
  char* value;  // value_room bytes
  int value_room;
  int length;
};

// Reads GT.CNF once from its start, and gives each keyword the value of the first word
// whose two-letter key equals its key (letter case counts); the third character of the
// word is a separator and dropped. A value is cut to value_room - 1 characters, and its
// length is its whole length, so value_room or more says it was cut; 0 when no word has
// the key or its value is empty. Reading stops once every key has been seen.
void find_keywords(TextFile* config, Keyword* keywords, int count);

// The same for one keyword: returns its length.
int find_keyword(TextFile* config, const char* keyword, char* value, int value_room);

// Sets the switches and the host directory from the arguments and GTPATH, and notes
// NO_COLOR.
void read_switches(int argc, const char* const* argv, RunSettings* settings);

// Reads GT.CNF in the host directory: the colour slots, the log and record directories.
void read_host_config(RunSettings* settings);
