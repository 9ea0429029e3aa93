// The commands for a person over a set as a whole: check, stats and the repair reindex
// (list and search: recfile_listing.cpp). The library does the work (recfile/record_check.h); these
// print its answers.
#include <cstdio>
#include <cstring>

#include "recfile/record_check.h"
#include "tools/recfile_commands.h"
#include "tools/recfile_progress.h"

namespace {

// Runs the whole-set library calls and turns their results into printed lines and an Outcome. The
// library reports while it works through callbacks: check sends its lines to print_line, and
// reindex sends notes and stages to reindex_note and reindex_progress, which share one Progress
// passed as their context. Findings and figures go to standard output, while the reasons for a
// failed reindex go to standard error. When check finds a torn tail, it also prints a command line
// that can be pasted into a shell.
void print_line(void*, const char* line) {
  printf("%s\n", line);
}

// reindex's notes and its progress line share standard error: the line goes before a note.
void reindex_note(void* context, const char* line) {
  progress_finish(static_cast<Progress*>(context));
  fprintf(stderr, "recfile: %s\n", line);
}

// Waiting and writing have no record count, so they pass -1 as the total and ignore done and
// total; reading and indexing hand both on.
void reindex_progress(void* context, ReindexStage stage, uint32_t done, uint32_t total) {
  Progress* progress = static_cast<Progress*>(context);
  switch (stage) {
    case ReindexStage::waiting_for_lock:
      progress_stage(progress, 0, "waiting for the set's lock", 0, -1);
      break;
    case ReindexStage::reading:
      progress_stage(progress, 1, "read", done, total);
      break;
    case ReindexStage::indexing:
      progress_stage(progress, 2, "indexed", done, total);
      break;
    case ReindexStage::writing:
      progress_stage(progress, 3, "writing the new index", 0, -1);
      break;
  }
}

// A word of a command line as a shell reads it back: as it stands when it is all letters,
// digits and /._-+:,=@%, else in single quotes; a byte that could act on a terminal is shown
// as write_safe shows it.
void print_shell_word(const char* word) {
  // An empty word starts out as not plain, so it prints as '' and still counts as an argument.
  bool plain = *word != 0;
  for (const char* c = word; *c != 0; ++c) {
    // Setting bit 0x20 folds upper case onto lower: 'A' (0x41) becomes 'a' (0x61), so one range
    // test covers both cases.
    plain = plain && (((*c | 0x20) >= 'a' && (*c | 0x20) <= 'z') || (*c >= '0' && *c <= '9') ||
                      strchr("/._-+:,=@%", *c) != nullptr);
  }
  if (plain) {
    fputs(word, stdout);
    return;
  }
  putchar('\'');
  for (const char* c = word; *c != 0; ++c) {
    // A single quote cannot stand inside single quotes, so the quoting is closed, an escaped quote
    // written and the quoting opened again: it's becomes 'it'\''s'.
    if (*c == '\'') {
      fputs("'\\''", stdout);
    } else {
      // A room of 1 keeps print_safe to this byte; a larger one would run on past the next quote.
      print_safe(reinterpret_cast<const unsigned char*>(c), 1);
    }
  }
  putchar('\'');
}

// The command line that runs command on this set, with the switches in force.
void print_repair(const Tool* tool, const char* command) {
  fputs("repair: recfile ", stdout);
  // Switches are printed only where they differ from kind 0 without locking, so a plain set gets
  // the short command.
  if (tool->kind == 1) fputs("--kind=1 ", stdout);
  if (tool->file->locking != 0) fputs("--locking ", stdout);
  print_shell_word(tool->dir);
  putchar(' ');
  print_shell_word(tool->base);
  printf(" %s\n", command);
}

}  // namespace

Outcome command_check(CommandCall* call) {
  Tool* tool = call->tool;
  RecordFileFindings findings;
  int faults = record_file_check(tool->file, print_line, nullptr, &findings);
  // A negative result is no count of faults, so it leaves before findings is read.
  if (faults < 0) return Outcome::failed;
  // Depends on the torn tail alone, not on the fault count, and comes before the closing verdict
  // line.
  if (findings.torn_tail != 0) print_repair(tool, "reindex --trim");
  if (faults == 0) {
    printf("check: ok\n");
    return Outcome::succeeded;
  }
  printf("check: %d fault%s\n", faults, faults == 1 ? "" : "s");
  return Outcome::failed;
}

Outcome command_stats(CommandCall* call) {
  Tool* tool = call->tool;
  RecordFileStats stats;
  WholeSetResult result = record_file_stats(tool->file, &stats);
  if (result == WholeSetResult::no_paths) return Outcome::failed;
  if (result == WholeSetResult::no_table) {
    fprintf(stderr, "recfile: the index holds no table\n");
    return Outcome::failed;
  }
  printf("table_size: %u\n", stats.table_size);
  printf("count: %u\n", stats.count);
  printf("threshold: %u\n", stats.threshold);
  printf("empty: %u\nlive: %u\nmarked: %u\nreused: %u\n", stats.empty, stats.live, stats.marked,
         stats.reused);
  // Printed only when there are such slots, so a reader of this output cannot count on the line
  // being there.
  if (stats.unreachable != 0) printf("unreachable: %u\n", stats.unreachable);
  printf("longest_probe: %u\n", stats.longest_probe);
  printf("mean_probe: %.2f\n", stats.mean_probe);
  return Outcome::succeeded;
}

Outcome command_reindex(CommandCall* call) {
  Tool* tool = call->tool;
  if (call->args == 1 && strcmp(call->arg[0], "--trim") != 0) return complain_usage(call);
  // Without an argument the torn tail is kept; cutting bytes off the data file takes an explicit
  // --trim.
  ReindexTail tail = call->args == 1 ? ReindexTail::trim : ReindexTail::keep;
  RecordFileReindex outcome;
  Progress progress;
  progress_start(&progress, "records", "reindex");
  WholeSetResult result =
      record_file_reindex(tool->file, tail, reindex_note, reindex_progress, &progress, &outcome);
  // The progress line has to end before any result is printed, on success and on failure alike.
  progress_finish(&progress);
  // Stands ahead of the switch so that a cut in the data file is told even when the reindex then
  // fails.
  if (outcome.cut != 0) {
    printf("reindex: cut %u byte%s of a torn record off the end of the data file\n", outcome.cut,
           outcome.cut == 1 ? "" : "s");
  }
  switch (result) {
    case WholeSetResult::done:
      printf("reindex: %u records in a table of %u slots", outcome.records, outcome.table_size);
      // The clause is added to the same line, which is why the newline is printed separately: "; 1
      // duplicate marked" or "; 2 duplicates marked".
      if (outcome.marked != 0) {
        printf("; %u duplicate%s marked", outcome.marked, outcome.marked == 1 ? "" : "s");
      }
      printf("\n");
      return Outcome::succeeded;
    case WholeSetResult::data_not_written:
      fprintf(stderr, "recfile: the data file could not be written: %s; the old index stays\n",
              outcome.error_text);
      return Outcome::failed;
    case WholeSetResult::data_will_not_open:
      fprintf(stderr, "recfile: the data file will not open: %s\n", outcome.error_text);
      return Outcome::failed;
    case WholeSetResult::busy:
      fprintf(stderr, "recfile: %s\n", failure_text(RF_FAILED_BUSY));
      return Outcome::failed;
    case WholeSetResult::too_many_records:
      fprintf(stderr, "recfile: %u records do not fit one index\n", outcome.records);
      return Outcome::failed;
    case WholeSetResult::not_written:
      fprintf(stderr, "recfile: the new index could not be written; the old one stays\n");
      return Outcome::failed;
    // Counts as a failure although a new index was built; the message names the file that holds
    // it, written through write_safe_text so that its bytes cannot act on a terminal.
    case WholeSetResult::backup_stays:
      fputs("recfile: the backup would not go; the new index stays in ", stderr);
      write_safe_text(stderr, outcome.new_index);
      fputc('\n', stderr);
      return Outcome::failed;
    // Any other result gives the failed outcome with no message from here.
    default:
      return Outcome::failed;
  }
}
