// recfile's batch form: commands from standard input, one a line, words separated by TABs.
// Every line but a blank one gives one line: its result on standard output, or its
// complaint on standard error.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/progress_line.h"
#include "platform/std_output.h"
#include "tools/recfile_commands.h"
#include "tools/recfile_progress.h"

namespace {

constexpr int kLineRoom = 4096;
constexpr int kMaxWords = 64;

// One line of standard input up to its line end, which is dropped. The line is counted in
// bytes, so that a NUL in it neither ends it early nor joins it to the next one; a line
// longer than the room is read to its end all the same.
struct InputLine {
  size_t length;
  bool too_long;
  bool has_nul;
  int error;  // Read::error: the system's reason
};
enum class Read { line, end, error };
Read read_line(char* line, size_t room, InputLine* got) {
  *got = {0, false, false, 0};
  int c = getchar();
  const bool any = c != EOF;
  for (; c != EOF && c != '\n'; c = getchar()) {
    if (c == 0) got->has_nul = true;
    if (got->length + 1 < room) {
      line[got->length++] = static_cast<char>(c);
    } else {
      got->too_long = true;
    }
  }
  line[got->length] = 0;
  // A line cut short by a failed read is not the line that was sent: it does not run.
  if (c == EOF && ferror(stdin) != 0) {
    got->error = errno;
    return Read::error;
  }
  return any ? Read::line : Read::end;
}

// The lines of a batch that failed: unusable, or the library reported a failure.
struct BatchFailures {
  long lines = 0;     // lines read, blank ones included
  long unusable = 0;  // could not be run
  long refused = 0;   // ran, and the library reported a failure
  long first = 0;     // the line number of the first failed line
};

// A reason said once: the lines after it that fail for the same reason are counted, and
// the count said in one line before anything else is said, or at the end.
struct SaidReason {
  char text[sizeof(Complaint::text)] = "";
  long line = 0;  // where it was said
  long more = 0;  // lines since that failed for it too, not said yet
  long last = 0;  // the last of them
};

struct Batch {
  Tool* tool;
  int status = 0;
  BatchFailures failures;
  SaidReason said;
  Progress progress;
  int64_t input_length = -1;
  bool answer_each_line = false;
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

// The lines that failed for the reason said last, counted since.
void say_repeats(Batch* batch) {
  SaidReason& said = batch->said;
  if (said.more == 0) return;
  progress_finish(&batch->progress);
  fprintf(stderr, "recfile: the reason of line %ld again for %ld more line%s, the last line %ld\n",
          said.line, said.more, said.more == 1 ? "" : "s", said.last);
  said.more = 0;
}

void say_reason(Batch* batch, long number, const char* why) {
  SaidReason& said = batch->said;
  if (said.line != 0 && strcmp(said.text, why) == 0) {
    ++said.more;
    said.last = number;
    return;
  }
  say_repeats(batch);
  progress_finish(&batch->progress);
  fprintf(stderr, "recfile: line %ld: ", number);
  write_safe_text(stderr, why);
  fputc('\n', stderr);
  snprintf(said.text, sizeof(said.text), "%s", why);
  said.line = number;
}

// A line that could not be run: its complaint, the input's bytes in it shown as standard
// output shows them.
void refuse_line(Batch* batch, long number, const char* text) {
  say_repeats(batch);
  progress_finish(&batch->progress);
  fprintf(stderr, "recfile: line %ld: ", number);
  write_safe_text(stderr, text);
  fputc('\n', stderr);
  note_failure(&batch->failures, number, true);
  batch->status = 2;
}

// A line that ran: it fails the batch as it would fail the command line, and what it did
// not do is said with the line's number.
void account_line(Batch* batch, long number, const CommandCall& call, Outcome outcome) {
  if (batch->answer_each_line) flush_output(batch->tool);
  const char* why = command_reason(call);
  if (outcome == Outcome::succeeded && why == nullptr) return;
  note_failure(&batch->failures, number, false);
  if (batch->status == 0) batch->status = 1;
  if (why != nullptr) say_reason(batch, number, why);
}

// One line of words: looked up in the table, checked against it, run.
void run_line(Batch* batch, long number, char* line) {
  char* words[kMaxWords];
  int count = 0;
  for (char* p = line; count < kMaxWords;) {
    words[count++] = p;
    char* tab = strchr(p, '\t');
    if (tab == nullptr) break;
    *tab = 0;
    p = tab + 1;
  }
  Tool* tool = batch->tool;
  tool->file->failure = RF_FAILED_NONE;  // a line that makes no call leaves no reason behind
  CommandCall call = {tool, find_command(words[0]), count - 1, words + 1, false, {}, {}};
  if (call.command == nullptr) {
    complain(&call.complaint, "no command %s", words[0]);
  } else if ((call.command->flags & kInBatch) == 0) {
    complain(&call.complaint, "%s works only on the command line", words[0]);
  } else if (command_fits(*call.command, tool->kind, call.args, call.arg, &call.complaint)) {
    Outcome outcome = call.command->run(&call);
    if (outcome != Outcome::unusable) {
      account_line(batch, number, call, outcome);
      return;
    }
  }
  refuse_line(batch, number, call.complaint.text);
}

}  // namespace

int run_batch(Tool* tool) {
  static char line[kLineRoom - 1];  // the longest line, its CR and a terminator
  Batch batch;
  batch.tool = tool;
  progress_start(&batch.progress, "lines");
  batch.input_length = standard_input_length();
  // Commands read from a file wait on no answer: their results go out in large writes, and
  // at the end. From a pipe or a terminal someone may wait on each answer, and where the
  // results share a file with the complaints, the order of the two shows: then each line's
  // result goes out as soon as its operation is done.
  batch.answer_each_line = batch.input_length < 0 || stdout_shares_stderr();
  InputLine got;
  Read read = Read::line;
  for (long number = 1; (read = read_line(line, sizeof(line), &got)) == Read::line; ++number) {
    batch.failures.lines = number;
    // (The place in the input costs a call: asked for only where progress is shown.)
    progress_tick(&batch.progress, number, batch.progress.wanted ? ftell(stdin) : 0,
                  batch.input_length);
    size_t length = got.length;
    if (got.too_long) {
      char text[64];
      snprintf(text, sizeof(text), "longer than %d characters", kLineRoom - 2);
      refuse_line(&batch, number, text);
    } else if (got.has_nul) {
      refuse_line(&batch, number, "holds a NUL byte");
    } else {
      if (length > 0 && line[length - 1] == '\r') line[--length] = 0;
      if (length > 0) run_line(&batch, number, line);
    }
  }
  if (tool->file->is_open != 0) record_file_call(RF_CLOSE, tool->file);
  say_repeats(&batch);
  progress_finish(&batch.progress);
  if (read == Read::error) {
    // The commands that were not read did not run: the batch did not do its work.
    fputs("recfile: cannot read standard input", stderr);
    if (batch.failures.lines > 0) fprintf(stderr, " after line %ld", batch.failures.lines);
    fprintf(stderr, ": %s\n", strerror(got.error));
    if (batch.status == 0) batch.status = 1;
  }
  print_batch_summary(batch.failures);
  return batch.status;
}
