// recfile's command table: each command once, with its handler, the arguments it takes, where
// it runs and its line of --help. Both forms look commands up here and check their words
// against the entry before the handler runs, so a handler sees only words that fit.
//
// To add a command: its handler (declared below, written beside its kin) and one entry in
// kCommands (recfile_commands.cpp).
#pragma once

#include <cstdint>
#include <cstdio>

#include "tools/recfile_tool.h"

// What a command did: the forms turn it into a line's failure or an exit status.
enum class Outcome {
  succeeded,  // the library reported success, or a person's command did its work
  failed,     // the library reported a failure, or the work could not be done
  unusable,   // the arguments do not fit: call->complaint says why, nothing was done
};

struct Command;

// One command about to run, as a handler sees it.
struct CommandCall {
  Tool* tool;
  const Command* command;
  int args;  // the arguments after the command's name
  char** arg;
  bool opened_first;  // the command line opened the set before the command
  Complaint complaint;
  // What a failed result means, where the result alone does not say ("a live record has
  // that name"): the forms give it on standard error, the batch with the line's number.
  Complaint reason;
};
using CommandHandler = Outcome (*)(CommandCall* call);

// Flags of a command.
constexpr uint16_t kInBatch = 1 << 0;    // may be a line of --batch
constexpr uint16_t kForPerson = 1 << 1;  // prints for a person to read, not a result line
constexpr uint16_t kOwnFiles = 1 << 2;   // works on the files by name: the command line
                                         // does not open the set before it
constexpr uint16_t kNeedsOpen = 1 << 3;  // the command line refuses it when the set will not open
constexpr uint16_t kNewSet = 1 << 6;     // makes the set's files: of the kind asked for, which
                                         // no files can tell yet
constexpr uint16_t kKind0 = 1 << 4;      // works on sets of kind 0
constexpr uint16_t kKind1 = 1 << 5;      // and of kind 1
constexpr uint16_t kBothKinds = kKind0 | kKind1;
// One result line that starts with the library's result, in both forms.
constexpr uint16_t kLibrary = kInBatch | kBothKinds;

constexpr int kAnyCount = 255;  // Usage::most: no bound

// The arguments of a command for one kind of set: how many, and how --help and the
// complaints name them.
struct Usage {
  uint8_t least;
  uint8_t most;       // or kAnyCount
  const char* needs;  // the words it needs ("NAME"); "" for none
  const char* may;    // what it may take besides ("[FIELD=VALUE...]"); "" for nothing
};

struct Command {
  const char* name;
  CommandHandler run;
  uint16_t flags;
  Usage usage;          // kind 0, and kind 1 where kind_1 names no words
  Usage kind_1;         // kind 1, where its arguments differ
  const char* summary;  // what it does, for --help
};

// The command of that name, or nullptr.
const Command* find_command(const char* name);
// The usage of a command for a kind of set.
const Usage& command_usage(const Command& command, int kind);
// Whether the command takes these arguments on a set of that kind: as many as its usage
// allows, and where the usage names options, only those besides the words it needs; a
// complaint when not.
bool command_fits(const Command& command, int kind, int args, char* const* arg,
                  Complaint* complaint);
// The complaint of a command whose arguments do not fit, from its usage: "find needs NAME".
Outcome complain_usage(CommandCall* call);
// Why the command did not do its work, for standard error: the library's failure
// (failure_text), else the reason it gave; nullptr when there is none.
const char* command_reason(const CommandCall& call);
// The command list of --help, from the table.
void print_command_help(FILE* out);

// --- the handlers

// Library commands (recfile_library_commands.cpp): each prints one line that starts with
// the result of record_file_call, or complains and prints nothing.
Outcome command_create(CommandCall* call);
Outcome command_open(CommandCall* call);
Outcome command_close(CommandCall* call);
Outcome command_rebuild(CommandCall* call);
Outcome command_find(CommandCall* call);
Outcome command_find_number(CommandCall* call);
Outcome command_insert(CommandCall* call);
Outcome command_append(CommandCall* call);
Outcome command_mark(CommandCall* call);
Outcome command_unmark(CommandCall* call);

// Changing a record (recfile_change_commands.cpp): one result line each, as the library's.
Outcome command_set(CommandCall* call);
Outcome command_rename(CommandCall* call);
// The reason of a refused insertion or change, into call->reason (nothing where the handle's
// failure says it).
void explain_refused_insert(CommandCall* call);
void explain_refused_change(CommandCall* call, int16_t result);

enum class RowFormat;
// --format's value: jsonl or csv; false for any other.
bool format_option(const char* value, RowFormat* format);

// Whether word is option=VALUE ("--fields=a,b"); *value is then what follows the "=".
bool option_value(const char* word, const char* option, const char** value);

// Commands for a person (recfile_listing.cpp, recfile_export.cpp, recfile_import.cpp,
// recfile_whole_set.cpp, recfile_fields.cpp).
Outcome command_list(CommandCall* call);
Outcome command_search(CommandCall* call);
Outcome command_export(CommandCall* call);
Outcome command_import(CommandCall* call);
Outcome command_show(CommandCall* call);
Outcome command_check(CommandCall* call);
Outcome command_stats(CommandCall* call);
Outcome command_reindex(CommandCall* call);
