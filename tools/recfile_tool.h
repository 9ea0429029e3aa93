// recfile: the sysop's command-line tool over the record file library.
//
//   recfile [--kind=0|1] [--locking] DIR BASE COMMAND [ARG...]
//   recfile [--kind=0|1] [--locking] DIR BASE --batch      (commands from standard input)
//
// Library commands print one line that starts with the integer result of record_file_call;
// commands for a person (list, show, check, stats, reindex) print for a person to read.
// The commands themselves: recfile_commands.h.
#pragma once

#include <cstdint>
#include <cstdio>

#include "recfile/record_file.h"

struct Tool {
  RecordFile* file;
  int kind;                   // 0 or 1
  int output_error = 0;       // the reason of the first write to standard output that failed
  const char* dir = nullptr;  // DIR and BASE as given, for a command line that names the set
  const char* base = nullptr;
  bool utf8 = false;  // the locale's codeset is UTF-8: text in and out as UTF-8 (recfile_text.h)
};

// The kind of the set on the handle's directory and base name as its files tell it: 0 or 1,
// or -1 when there are no files or they do not tell. (recfile_kind.cpp)
int kind_of_set(const RecordFile* file);

// Writes out what standard output holds; false, the reason kept in the tool, when it could
// not all be written.
bool flush_output(Tool* tool);

// Unusable arguments: a reason for standard error.
struct Complaint {
  char text[160];
};
void complain(Complaint* complaint, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Numbers in arguments: decimal, or hexadecimal after 0x. False when not a number in range.
bool parse_number(const char* text, int64_t low, int64_t high, int64_t* value);

// Fills the kind's record buffer and the key for insert and append; false with a complaint
// when an argument is unusable.
bool build_record(Tool* tool, int argc, char** argv, Complaint* complaint);

// Writes bytes to standard output so that no byte can act on a terminal: printable ASCII
// as is, a backslash doubled, anything else as \xHH. At most room bytes, up to a zero.
void print_safe(const unsigned char* bytes, int room);
// The same rule to any stream: complaints on standard error show the input's bytes so too.
void write_safe(FILE* out, const unsigned char* bytes, int room);
void write_safe_text(FILE* out, const char* text);  // up to its terminator

// What to tell a person when an operation did not do its work for a reason its result does
// not show (RF_FAILED_*); nullptr when it did. (recfile_reasons.cpp)
const char* failure_text(uint16_t failure);

// What a failed result means, beside it on standard error.
enum class Reason {
  not_open,        // -1 of any operation on a closed handle (batch)
  no_record,       // find, show, mark, unmark, rename: no record has the name
  no_live_record,  // set: none has it live
  no_key,          // find of kind 1
  no_number,       // find-number
  live_duplicate,  // insert, rename, import
  marked,          // set, rename: the record of the name is marked
  guarded,         // mark refused by mark_guard
  name_taken,      // rename: a record, live or marked, has the new name
  not_created,     // create: 2
  will_not_open,   // open: 1
  already_open,    // open: 3
};
const char* reason_text(Reason reason);

// The batch form: commands from standard input, one a line. Gives the exit status.
int run_batch(Tool* tool);
