// recfile's entry: arguments, the command-line and batch forms, and the library commands.
#include <cstdio>
#include <cstring>

#include "platform/process.h"
#include "platform/progress_line.h"
#include "platform/std_output.h"
#include "recfile/record_check.h"
#include "recfile/record_file.h"
#include "tools/recfile_progress.h"
#include "tools/recfile_tool.h"

namespace {

constexpr char kUsage[] =
    "usage: recfile [--kind=0|1] [--locking] DIR BASE COMMAND [ARG...] | DIR BASE --batch\n";
constexpr char kHelp[] =
    "usage: recfile [--kind=0|1] [--locking] DIR BASE COMMAND [ARG...]\n"
    "       recfile [--kind=0|1] [--locking] DIR BASE --batch\n"
    "       recfile --help | --version\n"
    "\n"
    "Works on the record file set DIR/BASE.CTL and DIR/BASE.IDX (kind 0: user records by\n"
    "name; kind 1: 16-byte records by number). --locking shares the set with other writers.\n"
    "\n"
    "Library commands (each prints the library's result first):\n"
    "  create                      a new empty set\n"
    "  find NAME                   (kind 1: find KEY NUMBER) the mark and record number\n"
    "  find-number NUMBER HASH     find by number along HASH's probe sequence\n"
    "  insert NAME [FIELD=VALUE...]  insert, reusing a marked record's place\n"
    "  append NAME [FIELD=VALUE...]  insert without looking for a free place\n"
    "  mark NAME, unmark NAME      mark a record free for reuse, or undo that\n"
    "  rebuild                     rewrite the index at its size\n"
    "  open, close                 (batch form) open and close the set\n"
    "Commands for people: list, show NAME, check, stats, reindex.\n"
    "\n"
    "Exit status: 0 when the library reports success, 1 when it reports a failure (not\n"
    "found, a live duplicate, an existing set, a full table or disk, not open) or check\n"
    "finds a fault, 2 for unusable arguments. --batch: 2 when a line was unusable, else 1\n"
    "when a line's operation failed for a reason named on standard error, else 0.\n"
    "See recfile(1).\n";
constexpr int kLineRoom = 4096;
constexpr int kMaxWords = 64;

enum class Outcome { done, unusable };

// Sets the key; false when it is longer than the key field, so that no record can have it.
bool set_key(RecordFile* file, const char* key) {
  size_t length = strlen(key);
  if (length >= static_cast<size_t>(RF_KEY_SIZE)) return false;
  memcpy(file->key, key, length + 1);
  return true;
}

void print_found(const RecordFile* file, int16_t result) {
  if (result >= 0) {
    printf("%d\t%u\n", result, static_cast<unsigned>(file->record_pos / file->record_size));
  } else {
    printf("%d\n", result);
  }
}

// An insertion refused with no live record of the key in the set: say why when the table
// is full, since the result alone reads like a duplicate.
void explain_refused_insert(RecordFile* file) {
  if (file->is_open == 0) return;
  // Busy or read only: said by its own reason, and a busy set would keep the find waiting.
  if (file->failure != RF_FAILED_NONE) return;
  char key[RF_KEY_SIZE];
  memcpy(key, file->key, sizeof(key));
  bool live_duplicate = record_file_call(RF_FIND, file) == 0;
  memcpy(file->key, key, sizeof(key));
  file->failure = RF_FAILED_NONE;  // the insertion's reason, not the find's
  uint32_t slots = 0;
  if (!live_duplicate && record_file_table_full(file, &slots)) {
    fprintf(stderr, "recfile: the table is full: no place for another record (%u slots)\n", slots);
  }
}

// --- the library's commands: each prints one line that starts with the result of
// record_file_call, or complains and prints nothing. *succeeded tells whether the library
// reported success (a find that finds, or a result of 0).

struct LibraryCall {
  Tool* tool;
  uint16_t code;
  int args;
  char** arg;
  Complaint* complaint;
  bool* succeeded;
};

Outcome run_plain(const LibraryCall& call, const char* name) {
  if (call.args != 0) {
    complain(call.complaint, "%s takes no arguments", name);
    return Outcome::unusable;
  }
  int16_t result = record_file_call(call.code, call.tool->file);
  printf("%d\n", result);
  *call.succeeded = result == 0;
  return Outcome::done;
}

Outcome run_find(const LibraryCall& call, const char*) {
  RecordFile* file = call.tool->file;
  int64_t number = 0;
  bool by_name = call.tool->kind == 0;
  if (by_name
          ? call.args != 1
          : call.args != 2 || !parse_number(call.arg[1], -2147483648LL, 4294967295LL, &number)) {
    complain(call.complaint, by_name ? "find needs NAME" : "find needs KEY NUMBER");
    return Outcome::unusable;
  }
  if (!set_key(file, call.arg[0])) {
    printf("-1\n");  // a key longer than any stored one finds nothing
    *call.succeeded = false;
    return Outcome::done;
  }
  if (!by_name) file->number = static_cast<uint32_t>(number);
  int16_t result = record_file_call(call.code, file);
  print_found(file, result);
  *call.succeeded = result >= 0;
  return Outcome::done;
}

Outcome run_find_number(const LibraryCall& call, const char*) {
  RecordFile* file = call.tool->file;
  int64_t number = 0;
  int64_t hash = 0;
  if (call.args != 2 || !parse_number(call.arg[0], -2147483648LL, 4294967295LL, &number) ||
      !parse_number(call.arg[1], 0, 0xFFFF, &hash)) {
    complain(call.complaint, "find-number needs NUMBER HASH");
    return Outcome::unusable;
  }
  file->number = static_cast<uint32_t>(number);
  file->number_hash = static_cast<uint16_t>(hash);
  int16_t result = record_file_call(call.code, file);
  print_found(file, result);
  *call.succeeded = result >= 0;
  return Outcome::done;
}

Outcome run_insert(const LibraryCall& call, const char*) {
  RecordFile* file = call.tool->file;
  if (!build_record(call.tool, call.args, call.arg, call.complaint)) return Outcome::unusable;
  int16_t result = record_file_call(call.code, file);
  printf("%d\n", result);
  if (result != 0) explain_refused_insert(file);
  *call.succeeded = result == 0;
  return Outcome::done;
}

Outcome run_mark(const LibraryCall& call, const char* name) {
  RecordFile* file = call.tool->file;
  if (call.args != 1) {
    complain(call.complaint, "%s needs NAME", name);
    return Outcome::unusable;
  }
  int16_t result = set_key(file, call.arg[0]) ? record_file_call(call.code, file) : -1;
  printf("%d\n", result);
  *call.succeeded = result == 0;
  return Outcome::done;
}

// Every command, once. A library command (library set) works in both forms; a command for
// a person (person set) only on the command line, where the set must open first. The
// command line opens the set before every command but those that make its files.
struct Command {
  const char* name;
  bool opens_first;
  uint16_t code;  // library commands: the operation
  Outcome (*library)(const LibraryCall& call, const char* name);
  int args;  // commands for a person: the arguments they take
  int (*person)(Tool* tool, char** arg);
};

constexpr Command kCommands[] = {
    {"create", false, RF_CREATE, run_plain, 0, nullptr},
    {"open", true, RF_OPEN, run_plain, 0, nullptr},
    {"close", true, RF_CLOSE, run_plain, 0, nullptr},
    {"rebuild", true, RF_REBUILD, run_plain, 0, nullptr},
    {"find", true, RF_FIND, run_find, 0, nullptr},
    {"find-number", true, RF_FIND_NUMBER, run_find_number, 0, nullptr},
    {"insert", true, RF_INSERT, run_insert, 0, nullptr},
    {"append", true, RF_APPEND, run_insert, 0, nullptr},
    {"mark", true, RF_MARK, run_mark, 0, nullptr},
    {"unmark", true, RF_UNMARK, run_mark, 0, nullptr},
    {"list", true, 0, nullptr, 0, command_list},
    {"show", true, 0, nullptr, 1, command_show},
    {"check", true, 0, nullptr, 0, command_check},
    {"stats", true, 0, nullptr, 0, command_stats},
    {"reindex", false, 0, nullptr, 0, command_reindex},
};

const Command* find_command(const char* name) {
  for (const Command& command : kCommands) {
    if (strcmp(command.name, name) == 0) return &command;
  }
  return nullptr;
}

// One library command from its words: prints its line, or complains and prints nothing.
Outcome run_library_command(Tool* tool, int argc, char** argv, Complaint* complaint,
                            bool* succeeded) {
  tool->file->failure = RF_FAILED_NONE;  // a line that makes no call leaves no reason behind
  const Command* command = find_command(argv[0]);
  if (command == nullptr || command->library == nullptr) {
    complain(complaint, "no command %s", argv[0]);
    return Outcome::unusable;
  }
  LibraryCall call = {tool, command->code, argc - 1, argv + 1, complaint, succeeded};
  return command->library(call, command->name);
}

// A complaint about input line number (0: the command line) on standard error, the input's
// bytes in it shown as standard output shows them.
void complain_line(long number, const char* text) {
  fputs("recfile: ", stderr);
  if (number > 0) fprintf(stderr, "line %ld: ", number);
  write_safe_text(stderr, text);
  fputc('\n', stderr);
}

// One line of standard input up to its line end, which is dropped; false at the end of the
// input. The line is counted in bytes, so that a NUL in it neither ends it early nor joins
// it to the next one; a line longer than the room is read to its end all the same.
struct InputLine {
  size_t length;
  bool too_long;
  bool has_nul;
};
bool read_line(char* line, size_t room, InputLine* got) {
  *got = {0, false, false};
  int c = getchar();
  if (c == EOF) return false;
  for (; c != EOF && c != '\n'; c = getchar()) {
    if (c == 0) got->has_nul = true;
    if (got->length + 1 < room) {
      line[got->length++] = static_cast<char>(c);
    } else {
      got->too_long = true;
    }
  }
  line[got->length] = 0;
  return true;
}

// The lines of a batch that failed: unusable, or the library reported a failure.
struct BatchFailures {
  long lines = 0;     // lines read, blank ones included
  long unusable = 0;  // could not be run
  long refused = 0;   // ran, and the library reported a failure
  long first = 0;     // the line number of the first failed line
};

void note_failure(BatchFailures* failures, long number, bool unusable) {
  ++(unusable ? failures->unusable : failures->refused);
  if (failures->first == 0) failures->first = number;
}

// One line at the end of a batch in which any line failed: how many, of which kinds, and
// where the first one is.
void print_batch_summary(const BatchFailures& f) {
  long failed = f.unusable + f.refused;
  if (failed == 0) return;
  fprintf(stderr,
          "recfile: %ld of %ld lines failed (%ld unusable, %ld with a failure result); "
          "the first is line %ld\n",
          failed, f.lines, f.unusable, f.refused, f.first);
}

// Commands from standard input, one a line, words separated by TABs. Every line but a blank
// one gives one line: its result on standard output, or its complaint on standard error.
int run_batch(Tool* tool) {
  static char line[kLineRoom - 1];  // the longest line, its CR and a terminator
  int status = 0;
  BatchFailures failures;
  Progress progress;
  progress_start(&progress, "lines");
  int64_t input_length = standard_input_length();
  // Commands read from a file wait on no answer: their results go out in large writes, and
  // at the end. From a pipe or a terminal someone may wait on each answer, and where the
  // results share a file with the complaints, the order of the two shows: then each line's
  // result goes out as soon as its operation is done.
  const bool answer_each_line = input_length < 0 || stdout_shares_stderr();
  InputLine got;
  for (long number = 1; read_line(line, sizeof(line), &got); ++number) {
    failures.lines = number;
    // (The place in the input costs a call: asked for only where progress is shown.)
    progress_tick(&progress, number, progress.wanted ? ftell(stdin) : 0, input_length);
    size_t length = got.length;
    if (got.too_long) {
      progress_finish(&progress);
      fprintf(stderr, "recfile: line %ld: longer than %d characters\n", number, kLineRoom - 2);
      note_failure(&failures, number, true);
      status = 2;
      continue;
    }
    if (got.has_nul) {
      progress_finish(&progress);
      complain_line(number, "holds a NUL byte");
      note_failure(&failures, number, true);
      status = 2;
      continue;
    }
    if (length > 0 && line[length - 1] == '\r') line[--length] = 0;
    if (length == 0) continue;
    char* words[kMaxWords];
    int count = 0;
    for (char* p = line; count < kMaxWords;) {
      words[count++] = p;
      char* tab = strchr(p, '\t');
      if (tab == nullptr) break;
      *tab = 0;
      p = tab + 1;
    }
    Complaint complaint = {};
    bool succeeded = false;
    const Command* command = find_command(words[0]);
    if (command != nullptr && command->person != nullptr) {
      complain(&complaint, "%s works only on the command line", words[0]);
    } else if (run_library_command(tool, count, words, &complaint, &succeeded) == Outcome::done) {
      if (answer_each_line) fflush(stdout);
      const char* why = failure_text(tool->file->failure);
      if (!succeeded || why != nullptr) note_failure(&failures, number, false);
      if (why != nullptr) {
        progress_finish(&progress);
        fprintf(stderr, "recfile: line %ld: %s\n", number, why);
        if (status == 0) status = 1;
      }
      continue;
    }
    progress_finish(&progress);
    complain_line(number, complaint.text);
    note_failure(&failures, number, true);
    status = 2;
  }
  if (tool->file->is_open != 0) record_file_call(RF_CLOSE, tool->file);
  progress_finish(&progress);
  print_batch_summary(failures);
  return status;
}

// One line on standard error: the reason, when there is one, then the usage.
int usage(const char* why) {
  if (why != nullptr) {
    fputs("recfile: ", stderr);
    write_safe_text(stderr, why);
    fputs("; ", stderr);
  }
  fputs(kUsage, stderr);
  return 2;
}

// --help and --version: whole arguments before DIR, answered on standard output.
bool answer_manners(const char* argument) {
  if (strcmp(argument, "--help") == 0) {
    fputs(kHelp, stdout);
  } else if (strcmp(argument, "--version") == 0) {
    fputs("recfile " ZEBLIN_VERSION "\n", stdout);
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // With standard output or error closed, the set's files would take their descriptors and
  // receive the tool's own output.
  if (!process_open_standard_descriptors()) return 1;
  process_survive_file_limits();
  Tool tool = {nullptr, 0};
  bool locking = false;
  int at = 1;
  for (; at < argc && strncmp(argv[at], "--", 2) == 0; ++at) {
    if (strcmp(argv[at], "--kind=0") == 0) {
      tool.kind = 0;
    } else if (strcmp(argv[at], "--kind=1") == 0) {
      tool.kind = 1;
    } else if (strcmp(argv[at], "--locking") == 0) {
      locking = true;
    } else if (answer_manners(argv[at])) {
      return fflush(stdout) == 0 ? 0 : 1;
    } else {
      return usage(nullptr);
    }
  }
  if (argc - at < 3) return usage(nullptr);
  const char* dir = argv[at];
  const char* base = argv[at + 1];
  char** command = argv + at + 2;
  int words = argc - at - 2;

  // The directory as the library wants it: ending in a backslash, which maps to a slash.
  size_t dir_length = strlen(dir);
  size_t base_length = strlen(base);
  if (base_length == 0 || base_length >= static_cast<size_t>(RF_BASE_NAME_SIZE) ||
      strpbrk(base, "/\\") != nullptr) {
    return usage("BASE must be a plain name of at most 15 characters");
  }
  // DIR, its separator, BASE and an extension make the longest path of the set.
  if (dir_length + 1 + base_length + 4 >= static_cast<size_t>(RF_PATH_SIZE)) {
    return usage("the path of the set is too long");
  }

  tool.file = record_file_alloc();
  if (tool.file == nullptr) {
    fprintf(stderr, "recfile: out of memory\n");
    return 1;
  }
  RecordFile* file = tool.file;
  memcpy(file->directory, dir, dir_length + 1);
  if (dir_length > 0) {
    if (file->directory[dir_length - 1] == '/') {
      file->directory[dir_length - 1] = '\\';
    } else if (file->directory[dir_length - 1] != '\\') {
      file->directory[dir_length] = '\\';
      file->directory[dir_length + 1] = 0;
    }
  }
  memcpy(file->base_name, base, base_length + 1);
  file->kind = static_cast<uint16_t>(tool.kind);
  file->record_size = tool.kind == 0 ? recfile::kLongRecordSize : recfile::kShortRecordSize;
  file->key_offset = tool.kind == 0 ? recfile::kNameOffset : recfile::kShortNumberOffset;
  file->locking = locking ? 1 : 0;

  int status = 0;
  if (strcmp(command[0], "--batch") == 0) {
    status = words == 1 ? run_batch(&tool) : usage("--batch takes no more arguments");
  } else {
    const char* name = command[0];
    const Command* known = find_command(name);
    bool person = known != nullptr && known->person != nullptr;
    int16_t opened = 1;
    if (known == nullptr || known->opens_first) {
      opened = record_file_call(RF_OPEN, file);
      // check examines a set that will not open too: it says what is wrong with it.
      if (person && opened != 0 && strcmp(name, "check") != 0) {
        fputs("recfile: cannot open the set ", stderr);
        write_safe_text(stderr, base);
        fputs(" in ", stderr);
        write_safe_text(stderr, dir);
        fputc('\n', stderr);
        record_file_free(file);
        return 1;
      }
    }
    if (person) {
      status = words - 1 == known->args
                   ? known->person(&tool, command + 1)
                   : usage("show takes NAME; list, check, stats and reindex take nothing");
    } else {
      Complaint complaint = {};
      bool succeeded = false;
      if (run_library_command(&tool, words, command, &complaint, &succeeded) != Outcome::done) {
        status = usage(complaint.text);
      } else {
        const char* why = failure_text(file->failure);
        if (why != nullptr) fprintf(stderr, "recfile: %s\n", why);
        if (why != nullptr) {
          status = 1;
        } else if (strcmp(name, "create") == 0) {
          status = succeeded ? 0 : 1;
        } else if (opened != 0) {
          status = 1;  // no set to work on, whatever the command's own result (rebuild says 0)
        } else {
          // open says 3: the tool opened the set before the command
          status = succeeded || strcmp(name, "open") == 0 ? 0 : 1;
        }
      }
    }
    if (file->is_open != 0) record_file_call(RF_CLOSE, file);
  }
  fflush(stdout);
  record_file_free(file);
  return status;
}
