// Run settings: the switches, the host directories and the host's GT.CNF.
//
// Everything here is fixed before the first output and read by the rest of the run.
#pragma once

#include <cstdint>

struct TextFile;

constexpr int kDirectoryRoom = 120;  // a directory text: at most 119 characters
constexpr int kWordRoom = 120;       // a GT.CNF word: at most 119 characters
constexpr int kPathRoom = 240;       // a host file path: at most 239 characters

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
  bool quiet = false;                                // /Q
  bool short_log = false;                            // /S
  bool rate_cache = false;                           // /U
  char caller_number_file[kPathRoom] = "CALLS.BBS";  // /C
  char host_directory[kDirectoryRoom] = "\\";
  char log_directory[kDirectoryRoom] = "\\";
  char record_directory[kDirectoryRoom] = "\\";
  ColourSlots colours;
};

// Looks a switch up by letter (either case) among the arguments: the first argument that
// starts with "/" or "-" and has this letter second. Its value is the rest of the
// argument, cut to value_room - 1 characters. False when the switch is not given.
bool find_switch(int argc, const char* const* argv, char letter, char* value, int value_room);

// Ends a directory text in a backslash; an empty text becomes the root, a single one.
// A text too long for the room is cut so that the backslash still fits.
void apply_directory_rule(char* directory, int room);

// The value of the first word in GT.CNF whose two-letter key equals keyword (letter case
// counts); the third character of the word is a separator and dropped. Returns the
// value's length, 0 when no word has the key or its value is empty.
int find_keyword(TextFile* config, const char* keyword, char* value, int value_room);

// Sets the switches and the host directory from the arguments and GTPATH.
void read_switches(int argc, const char* const* argv, RunSettings* settings);

// Reads GT.CNF in the host directory: the colour slots, the log and record directories.
void read_host_config(RunSettings* settings);
