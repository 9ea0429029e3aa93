// zeblin: paints one status screen about the caller online, then exits with a status
// chosen by the caller's connect rate (255 when the caller has no usable user record).
#include "platform/process.h"
#include "status/caller_line.h"
#include "status/connect_rate.h"
#include "status/screen.h"
#include "status/session_times.h"
#include "status/settings.h"
#include "status/transfers.h"
#include "status/user_record.h"
#include "status/whole_arguments.h"

int main(int argc, char** argv) {
  // No file of the run may take the place of a closed standard output, and a closed output
  // loses the screen but never the exit status a batch file branches on.
  if (!process_open_standard_descriptors()) process_exit(255);
  process_survive_closed_output();

  // --help and --version answer before anything is read, and leave the console alone.
  switch (run_kind(argc, argv)) {
    case RunKind::help:
      print_help();
      process_exit(0);
    case RunKind::version:
      print_version();
      process_exit(0);
    default:
      break;
  }

  RunSettings settings;
  read_switches(argc, argv, &settings);
  read_host_config(&settings);

  SessionLine line;
  char display_name[kDisplayNameRoom];
  read_session_line(settings.host_directory, &line, display_name);
  int32_t caller_number =
      read_caller_number(settings.record_directory, settings.caller_number_file);

  // Nothing has been written before this point.
  Output out = make_output(settings);

  UserRecord record;
  SessionTimes times;
  if (!settings.quiet) {
    paint_title(out);
    if (!look_up_caller(settings.record_directory, display_name, &record)) {
      out_colour(out, out.colours.fg);
      process_exit(255);
    }
    char level_line[kLevelLineRoom];
    find_level_line(settings.host_directory, user_access_level(record), level_line);
    apply_one_word_shift(&line);

    int64_t now_secs = read_clock();
    paint_caller_and_time_now(out, display_name, now_secs);
    int64_t logon_secs = read_logon(record);
    int64_t next_event_secs = read_schedule(settings.host_directory, now_secs);
    SessionLimits limits = parse_limits(level_line);
    compute_session_times(now_secs, logon_secs, next_event_secs, limits, user_minutes_today(record),
                          &times);
  }

  char dte_rate[kDteRateRoom];
  dte_rate_of(line, dte_rate);
  if (!settings.quiet) {
    paint_upper_part(out, record, times, caller_number, dte_rate);
  }

  ConnectRate rate = find_connect_rate(dte_rate, settings);
  if (settings.quiet) process_exit(0);

  paint_rate_and_time_left(out, rate, times);
  paint_transfers(out, record, find_trip_ratio(settings.host_directory, user_access_level(record)));
  paint_closing(out);
  process_exit(exit_status_for_rate(rate.number));
}
