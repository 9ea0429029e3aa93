// recfile's command table and what is read from it: the lookup, the check of a command's
// arguments against its entry, and --help's list of commands.
#include "tools/recfile_commands.h"

#include <cstring>

namespace {

constexpr Usage kNothing = {0, 0, "", ""};
constexpr Usage kName = {1, 1, "NAME", ""};
constexpr Usage kRecordWords = {1, kAnyCount, "NAME", "[FIELD=VALUE...]"};
constexpr Usage kShortRecordWords = {2, kAnyCount, "KEY NUMBER", "[mark=N]"};
constexpr Usage kKeyNumber = {2, 2, "KEY NUMBER", ""};
constexpr Usage kNumberHash = {2, 2, "NUMBER HASH", ""};
constexpr Usage kTrim = {0, 1, "", "[--trim]"};
constexpr Usage kAsKind0 = {0, 0, nullptr, nullptr};  // kind 1 takes what kind 0 takes

// Name, handler, flags, usage (kind 0), usage (kind 1), summary. Library commands first,
// then the commands for a person; --help lists them in this order.
constexpr Command kCommands[] = {
    {"create", command_create, kLibrary | kOwnFiles | kNewSet, kNothing, kAsKind0,
     "a new empty set"},
    {"open", command_open, kLibrary, kNothing, kAsKind0, "(batch form) open the set"},
    {"close", command_close, kLibrary, kNothing, kAsKind0, "(batch form) close the set"},
    {"find", command_find, kLibrary, kName, kKeyNumber, "the mark and record number of a record"},
    {"find-number", command_find_number, kLibrary, kNumberHash, kAsKind0,
     "find by number along HASH's probe sequence"},
    {"insert", command_insert, kLibrary, kRecordWords, kShortRecordWords,
     "insert, reusing a marked record's place"},
    {"append", command_append, kLibrary, kRecordWords, kShortRecordWords,
     "insert without looking for a free place"},
    {"mark", command_mark, kLibrary, kName, kAsKind0, "mark a record free for reuse"},
    {"unmark", command_unmark, kLibrary, kName, kAsKind0, "undo a mark"},
    {"rebuild", command_rebuild, kLibrary, kNothing, kAsKind0, "rewrite the index at its size"},
    {"list", command_list, kForPerson | kNeedsOpen | kBothKinds, kNothing, kAsKind0,
     "every record, one a line"},
    {"show", command_show, kForPerson | kNeedsOpen | kKind0, kName, kAsKind0,
     "every field of a user record"},
    {"check", command_check, kForPerson | kBothKinds, kNothing, kAsKind0,
     "verify the set and print each fault"},
    {"stats", command_stats, kForPerson | kNeedsOpen | kBothKinds, kNothing, kAsKind0,
     "table size, count, slot states, probe lengths"},
    {"reindex", command_reindex, kForPerson | kOwnFiles | kBothKinds, kTrim, kAsKind0,
     "index the data file anew; --trim cuts a torn end"},
};

constexpr int kHelpColumn = 30;  // where a command's summary starts, after its indent

// "  find NAME                     the mark..." and its kind-1 form on a line of its own.
void print_usage_line(FILE* out, const char* name, const Usage& usage, const char* summary) {
  char words[96];
  snprintf(words, sizeof(words), "%s%s%s%s%s", name, usage.needs[0] != 0 ? " " : "", usage.needs,
           usage.may[0] != 0 ? " " : "", usage.may);
  fprintf(out, "  %-*s%s\n", kHelpColumn, words, summary);
}

void print_group(FILE* out, bool for_person) {
  for (const Command& command : kCommands) {
    if (((command.flags & kForPerson) != 0) != for_person) continue;
    print_usage_line(out, command.name, command.usage, command.summary);
    if (command.kind_1.needs != nullptr && (command.flags & kKind1) != 0) {
      print_usage_line(out, command.name, command.kind_1, "(kind 1)");
    }
  }
}

void complain_of_usage(const Command& command, const Usage& usage, Complaint* complaint) {
  if (usage.most == 0) {
    complain(complaint, "%s takes no arguments", command.name);
  } else if (usage.needs[0] != 0) {
    complain(complaint, "%s needs %s", command.name, usage.needs);
  } else {
    complain(complaint, "%s takes %s", command.name, usage.may);
  }
}

}  // namespace

const Command* find_command(const char* name) {
  for (const Command& command : kCommands) {
    if (strcmp(command.name, name) == 0) return &command;
  }
  return nullptr;
}

const Usage& command_usage(const Command& command, int kind) {
  return kind == 1 && command.kind_1.needs != nullptr ? command.kind_1 : command.usage;
}

bool command_fits(const Command& command, int kind, int args, Complaint* complaint) {
  if ((command.flags & (kind == 0 ? kKind0 : kKind1)) == 0) {
    complain(complaint, "%s is for sets of kind %d; this set is of kind %d", command.name,
             kind == 0 ? 1 : 0, kind);
    return false;
  }
  const Usage& usage = command_usage(command, kind);
  if (args >= usage.least && (usage.most == kAnyCount || args <= usage.most)) return true;
  complain_of_usage(command, usage, complaint);
  return false;
}

Outcome complain_usage(CommandCall* call) {
  const Command& command = *call->command;
  complain_of_usage(command, command_usage(command, call->tool->kind), &call->complaint);
  return Outcome::unusable;
}

const char* command_reason(const CommandCall& call) {
  if (call.reason.text[0] != 0) return call.reason.text;
  return failure_text(call.tool->file->failure);
}

void print_command_help(FILE* out) {
  fputs("Library commands (each prints the library's result first; both forms):\n", out);
  print_group(out, false);
  fputs("Commands for people (the command-line form only):\n", out);
  print_group(out, true);
}
