// recfile's entry: the arguments, the handle, and the command-line form of one command.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/code_page.h"
#include "platform/process.h"
#include "recfile/record_file.h"
#include "tools/recfile_commands.h"
#include "tools/recfile_fields.h"

namespace {

constexpr char kUsage[] =
    "usage: recfile [--kind=0|1] [--locking] DIR BASE COMMAND [ARG...] | DIR BASE --batch\n";
constexpr char kHelpHead[] =
    "usage: recfile [--kind=0|1] [--locking] DIR BASE COMMAND [ARG...]\n"
    "       recfile [--kind=0|1] [--locking] DIR BASE --batch\n"
    "       recfile --help | --version\n"
    "\n"
    "Works on the record file set DIR/BASE.CTL and DIR/BASE.IDX (kind 0: user records by\n"
    "name; kind 1: 16-byte records by number). An existing set's files tell its kind:\n"
    "--kind is for create, and one that names the other kind is refused. --locking shares\n"
    "the set with other writers.\n"
    "\n";
constexpr char kHelpTail[] =
    "\n"
    "Texts are UTF-8 in and out under a UTF-8 locale, and kept in code page 437.\n"
    "Exit status: 0 when the command did its work; 1 when it did not (not found, a live\n"
    "duplicate, an existing set, a full table, a guarded record, a set that is not there\n"
    "or not open, busy or read only, a full disk, no new index in place; check found a\n"
    "fault; search found nothing; import refused a row; output not written, input not\n"
    "read), the reason on standard error; 2 for unusable arguments. A batch judges each\n"
    "line as the command line judges its command, and exits with the highest status of\n"
    "its lines; a reason that repeats is said once, with the count of the lines after it.\n"
    "See recfile(1).\n";

// What the arguments ask for.
struct Invocation {
  int kind = -1;  // as --kind asks; -1 when it is left out
  bool locking = false;
  const char* dir = nullptr;
  const char* base = nullptr;
  char** word = nullptr;  // the command and its arguments, or --batch
  int words = 0;
};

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
    fputs(kHelpHead, stdout);
    print_command_help(stdout);
    fputc('\n', stdout);
    print_field_help(stdout);
    fputs(kHelpTail, stdout);
  } else if (strcmp(argument, "--version") == 0) {
    fputs("recfile " ZEBLIN_VERSION "\n", stdout);
  } else {
    return false;
  }
  return true;
}

// Standard output written out in full; else a reason on standard error and a status of at
// least 1, since results that were lost must not read as success.
int deliver_output(Tool* tool, int status) {
  if (flush_output(tool) && ferror(stdout) == 0) return status;
  fputs("recfile: cannot write standard output", stderr);
  // (A write that failed inside stdio left only the stream's flag, not its reason.)
  if (tool->output_error != 0) fprintf(stderr, ": %s", strerror(tool->output_error));
  fputc('\n', stderr);
  return status > 1 ? status : 1;
}

// Ends the run before a command, with this status.
bool stop(int* status, int value) {
  *status = value;
  return false;
}

// The options, then DIR, BASE and the command's words. False when the run ends here, with
// its exit status in *status.
bool read_arguments(int argc, char** argv, Invocation* invocation, int* status) {
  int at = 1;
  for (; at < argc && strncmp(argv[at], "--", 2) == 0; ++at) {
    if (strcmp(argv[at], "--kind=0") == 0 || strcmp(argv[at], "--kind=1") == 0) {
      invocation->kind = argv[at][7] - '0';
    } else if (strcmp(argv[at], "--locking") == 0) {
      invocation->locking = true;
    } else {
      if (!answer_manners(argv[at])) return stop(status, usage(nullptr));
      return stop(status, 0);
    }
  }
  if (argc - at < 3) return stop(status, usage(nullptr));
  invocation->dir = argv[at];
  invocation->base = argv[at + 1];
  invocation->word = argv + at + 2;
  invocation->words = argc - at - 2;
  size_t base_length = strlen(invocation->base);
  if (base_length == 0 || base_length >= static_cast<size_t>(RF_BASE_NAME_SIZE) ||
      strpbrk(invocation->base, "/\\") != nullptr) {
    return stop(status, usage("BASE must be a plain name of at most 15 characters"));
  }
  // DIR, its separator, BASE and an extension make the longest path of the set.
  if (strlen(invocation->dir) + 1 + base_length + 4 >= static_cast<size_t>(RF_PATH_SIZE)) {
    return stop(status, usage("the path of the set is too long"));
  }
  return true;
}

// A closed handle on the set, its directory as the library wants it: ending in a backslash,
// which maps to a slash. nullptr when memory runs out.
RecordFile* set_up_handle(const Invocation& invocation) {
  RecordFile* file = record_file_alloc();
  if (file == nullptr) return nullptr;
  char directory[RF_DIRECTORY_SIZE];
  size_t dir_length = strlen(invocation.dir);  // parse_arguments keeps it within the field
  memcpy(directory, invocation.dir, dir_length + 1);
  if (dir_length > 0) {
    if (directory[dir_length - 1] == '/') {
      directory[dir_length - 1] = '\\';
    } else if (directory[dir_length - 1] != '\\') {
      directory[dir_length] = '\\';
      directory[dir_length + 1] = 0;
    }
  }
  if (!record_file_setup(file, 0, directory, invocation.base, invocation.locking)) {
    record_file_free(file);
    return nullptr;
  }
  return file;
}

// "recfile: cannot open the set BASE in DIR" on standard error.
void say_cannot_open(const Invocation& invocation) {
  fputs("recfile: cannot open the set ", stderr);
  write_safe_text(stderr, invocation.base);
  fputs(" in ", stderr);
  write_safe_text(stderr, invocation.dir);
  fputc('\n', stderr);
}

// The handle set up for records of this kind.
void take_kind(Tool* tool, int kind) {
  RecordFile* file = tool->file;
  tool->kind = kind;
  record_file_setup(file, static_cast<uint16_t>(kind), file->directory, file->base_name,
                    file->locking != 0);
}

// The kind the set's files tell, else the one --kind asks for, else 0. False, with the
// usage, when --kind asks for the other kind than the files': records of the wrong size
// would corrupt the set.
bool settle_kind(Tool* tool, const Invocation& invocation, bool new_set, int* status) {
  const int found = new_set ? -1 : kind_of_set(tool->file);
  if (found >= 0 && invocation.kind >= 0 && found != invocation.kind) {
    char why[80];
    snprintf(why, sizeof(why), "%s is a set of kind %d, not of kind %d", invocation.base, found,
             invocation.kind);
    *status = usage(why);
    return false;
  }
  take_kind(tool, found >= 0 ? found : invocation.kind >= 0 ? invocation.kind : 0);
  return true;
}

// Opens the set before the command, as its entry says; *open_failed when it would not open.
// False, said on standard error, when the command cannot run on a set that did not open.
bool open_first(const Command& command, const Invocation& invocation, RecordFile* file,
                bool* open_failed) {
  *open_failed = false;
  if ((command.flags & kOwnFiles) != 0) return true;
  *open_failed = record_file_call(RF_OPEN, file) != 0;
  if (!*open_failed || (command.flags & kNeedsOpen) == 0) return true;
  say_cannot_open(invocation);
  return false;
}

// The exit status of a command that ran. A library command has printed its result line:
// what it did not do, and why, it says here.
int command_line_status(const CommandCall& call, Outcome outcome, const Invocation& invocation,
                        bool open_failed) {
  if (outcome == Outcome::unusable) return usage(call.complaint.text);
  // No set to work on fails a library command, whatever its own result (rebuild says 0):
  // that is what it says, unless the library names a failure of its own.
  const bool library = (call.command->flags & kForPerson) == 0;
  if (library && open_failed && failure_text(call.tool->file->failure) == nullptr) {
    say_cannot_open(invocation);
    return 1;
  }
  const char* why = command_reason(call);
  if (why != nullptr) {
    fputs("recfile: ", stderr);
    write_safe_text(stderr, why);
    fputc('\n', stderr);
    return 1;
  }
  return outcome == Outcome::succeeded ? 0 : 1;
}

// One command from the command line: looked up, checked against its entry, the set opened
// as the entry says, run and closed.
int run_command_line(Tool* tool, const Invocation& invocation) {
  CommandCall call = {
      tool, find_command(invocation.word[0]), invocation.words - 1, invocation.word + 1, false, {},
      {}};
  if (call.command == nullptr) {
    complain(&call.complaint, "no command %s", invocation.word[0]);
    return usage(call.complaint.text);
  }
  int status = 0;
  if (!settle_kind(tool, invocation, (call.command->flags & kNewSet) != 0, &status)) return status;
  if (!command_fits(*call.command, tool->kind, call.args, call.arg, &call.complaint)) {
    return usage(call.complaint.text);
  }
  bool open_failed = false;
  status = 1;
  if (open_first(*call.command, invocation, tool->file, &open_failed)) {
    call.opened_first = (call.command->flags & kOwnFiles) == 0 && !open_failed;
    tool->file->failure = RF_FAILED_NONE;
    status = command_line_status(call, call.command->run(&call), invocation, open_failed);
  }
  if (tool->file->is_open != 0) record_file_call(RF_CLOSE, tool->file);
  return status;
}

// The batch form, or one command.
int run_form(Tool* tool, const Invocation& invocation) {
  if (strcmp(invocation.word[0], "--batch") != 0) return run_command_line(tool, invocation);
  if (invocation.words != 1) return usage("--batch takes no more arguments");
  int status = 2;
  // A batch may create the set; else the files tell its kind before its first line.
  if (!settle_kind(tool, invocation, false, &status)) return status;
  return run_batch(tool);
}

}  // namespace

bool flush_output(Tool* tool) {
  if (fflush(stdout) == 0) return true;
  if (tool->output_error == 0) tool->output_error = errno;
  return false;
}

int main(int argc, char** argv) {
  // With standard output or error closed, the set's files would take their descriptors and
  // receive the tool's own output.
  if (!process_open_standard_descriptors()) return 1;
  process_survive_file_limits();
  Invocation invocation;
  int status = 0;
  Tool tool = {nullptr, 0};
  if (!read_arguments(argc, argv, &invocation, &status)) return deliver_output(&tool, status);
  tool.file = set_up_handle(invocation);
  tool.dir = invocation.dir;
  tool.base = invocation.base;
  tool.utf8 = locale_is_utf8();
  if (tool.file == nullptr) {
    fprintf(stderr, "recfile: out of memory\n");
    return 1;
  }
  status = deliver_output(&tool, run_form(&tool, invocation));
  record_file_free(tool.file);
  return status;
}
