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
constexpr Usage kListWords = {0, 2, "", "[--fields=F,F...] [--header]"};
constexpr Usage kSearchWords = {1, 3, "TEXT", "[--fields=F,F...] [--header]"};
constexpr Usage kExportWords = {0, 1, "", "[--format=jsonl|csv]"};
constexpr Usage kImportWords = {1, 4, "FILE", "[--format=jsonl|csv] [--update] [--dry-run]"};
constexpr Usage kChangeWords = {2, kAnyCount, "NAME FIELD=VALUE", "[FIELD=VALUE...]"};
constexpr Usage kRenameWords = {2, 2, "NAME NEWNAME", ""};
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
    {"set", command_set, kInBatch | kKind0, kChangeWords, kAsKind0,
     "change fields of a live record in its place"},
    {"rename", command_rename, kInBatch | kKind0, kRenameWords, kAsKind0,
     "give a live record a new name, keeping all else"},
    {"list", command_list, kForPerson | kNeedsOpen | kBothKinds, kListWords, kAsKind0,
     "every record, one a line; the fields asked for"},
    {"search", command_search, kForPerson | kNeedsOpen | kKind0, kSearchWords, kAsKind0,
     "the records whose name holds TEXT, as list"},
    {"export", command_export, kForPerson | kNeedsOpen | kKind0, kExportWords, kAsKind0,
     "every record as JSON Lines or CSV, to standard output"},
    {"import", command_import, kForPerson | kNeedsOpen | kKind0, kImportWords, kAsKind0,
     "insert (or change) the records of a file's rows"},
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
  if (strlen(words) < static_cast<size_t>(kHelpColumn)) {
    fprintf(out, "  %-*s%s\n", kHelpColumn, words, summary);
  } else {  // the summary on a line of its own, under the others
    fprintf(out, "  %s\n  %-*s%s\n", words, kHelpColumn, "", summary);
  }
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
  } else if (usage.needs[0] != 0 && usage.may[0] != 0 && strstr(usage.may, "[--") != nullptr) {
    complain(complaint, "%s needs %s and may take %s", command.name, usage.needs, usage.may);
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

namespace {

// Whether word is one of the options that may names: "[--header]" names --header,
// "[--fields=F,F...]" names --fields= with any value.
bool option_named(const char* may, const char* word) {
  for (const char* at = strstr(may, "[--"); at != nullptr; at = strstr(at + 1, "[--")) {
    const char* name = at + 1;
    size_t length = strcspn(name, "=]");
    if (strncmp(word, name, length) != 0) continue;
    if (name[length] == '=' ? word[length] == '=' : word[length] == 0) return true;
  }
  return false;
}

// A command whose usage names options takes them anywhere among its words; the other words
// are the ones it needs, as many as needs names, and a word in the form of an option that
// it does not name is none of them.
bool options_fit(const Usage& usage, int args, char* const* arg) {
  if (strstr(usage.may, "[--") == nullptr) return true;
  int needed = 0;
  for (const char* p = usage.needs; *p != 0; ++p) {
    if (p == usage.needs || p[-1] == ' ') ++needed;
  }
  int others = 0;
  for (int i = 0; i < args; ++i) {
    if (option_named(usage.may, arg[i])) continue;
    if (strncmp(arg[i], "--", 2) == 0 && arg[i][2] != 0) return false;
    ++others;
  }
  return others == needed;
}

}  // namespace

bool command_fits(const Command& command, int kind, int args, char* const* arg,
                  Complaint* complaint) {
  if ((command.flags & (kind == 0 ? kKind0 : kKind1)) == 0) {
    complain(complaint, "%s is for sets of kind %d; this set is of kind %d", command.name,
             kind == 0 ? 1 : 0, kind);
    return false;
  }
  const Usage& usage = command_usage(command, kind);
  if (args >= usage.least && (usage.most == kAnyCount || args <= usage.most) &&
      options_fit(usage, args, arg)) {
    return true;
  }
  complain_of_usage(command, usage, complaint);
  return false;
}

Outcome complain_usage(CommandCall* call) {
  const Command& command = *call->command;
  complain_of_usage(command, command_usage(command, call->tool->kind), &call->complaint);
  return Outcome::unusable;
}

const char* command_reason(const CommandCall& call) {
  // A failure of the set itself (busy, read only, a full disk) is why the result says what
  // it says, whatever the result alone would mean.
  const char* failure = failure_text(call.tool->file->failure);
  if (failure != nullptr) return failure;
  return call.reason.text[0] != 0 ? call.reason.text : nullptr;
}

void print_command_help(FILE* out) {
  fputs("Library commands (each prints the library's result first; both forms):\n", out);
  print_group(out, false);
  fputs("Commands for people (the command-line form only):\n", out);
  print_group(out, true);
}
