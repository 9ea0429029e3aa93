// zeblin: paints one status screen about the caller online, then exits with a status
// chosen by the caller's connect rate (255 when the caller has no usable user record).
//
// zeblin --explain makes the same steps with a file trace on and a silent screen, and
// then reports what they read instead of painting it. zeblin --watch and --nodes repeat
// the run while their screen stands (status/live_screen.h, status/nodes.h).
#include "platform/file_trace.h"
#include "platform/process.h"
#include "status/explain.h"
#include "status/live_screen.h"
#include "status/nodes.h"
#include "status/run.h"
#include "status/run_report.h"
#include "status/whole_arguments.h"

namespace {

FileTrace trace;  // the opens of an explaining run

}  // namespace

int main(int argc, char** argv) {
  // No file of the run may take the place of a closed standard output, and a closed output
  // loses the screen but never the exit status a batch file branches on.
  if (!process_open_standard_descriptors()) process_exit(255);
  process_survive_closed_output();

  // --help and --version answer before anything is read, and leave the console alone.
  WholeArguments whole = read_whole_arguments(argc, argv);
  switch (whole.kind) {
    case RunKind::help:
      print_help();
      process_exit(0);
    case RunKind::version:
      print_version();
      process_exit(0);
    case RunKind::usage_error:
      print_usage_error(whole.problem);
      process_exit(2);
    case RunKind::watch:
      process_exit(watch_status_screen(argc, argv));
    case RunKind::nodes:
      process_exit(show_nodes(whole, argc, argv));
    default:
      break;
  }
  // From here on an explaining run notes every open and writes no file.
  RunReport report;  // the run's state, step by step
  bool explain = whole.kind == RunKind::explain;
  if (explain) {
    file_trace_begin(&trace);
    report.files = &trace;
  }
  int status = make_run(argc, argv, explain ? RunMode::explain : RunMode::paint, &report);
  if (explain) {
    file_trace_end();  // what the report opens itself is not the run's
    print_run_report(report, argc, argv);
  }
  process_exit(status);
}
