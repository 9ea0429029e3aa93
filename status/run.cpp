// The run order: each step reads its host file, and the screen is painted between them.
#include "status/run.h"

#include "status/caller_line.h"
#include "status/connect_rate.h"
#include "status/screen.h"
#include "status/session_times.h"
#include "status/settings.h"
#include "status/text_util.h"
#include "status/transfers.h"
#include "status/user_record.h"

// A quiet run goes straight from the caller number to the connect rate: it looks up no record,
// paints nothing and ends with 0, and the report's record, limits and times keep their initial
// values. Other runs end with 255 when no record is found, else with the status the rate gives.
int make_run(int argc, const char* const* argv, RunMode mode, RunReport* report_out) {
  RunReport& report = *report_out;
  bool explain = mode == RunMode::explain;

  RunSettings& settings = report.settings;
  begin_step(&report, ReportStep::config);
  // The switches go first because read_host_config works on the settings they have filled.
  read_switches(argc, argv, &settings);
  read_host_config(&settings);

  SessionLine& line = report.line;
  begin_step(&report, ReportStep::caller_line);
  read_session_line(settings.host_directory, &line, report.display_name);
  report.one_word_name = is_one_word_name(line);
  copy_text(report.third_word, kTokenRoom, line.token[2]);  // the one-word shift moves it on
  begin_step(&report, ReportStep::caller_number);
  report.caller_number = read_caller_number(settings.record_directory, settings.caller_number_file);

  // Nothing has been written before this point.
  Output out = make_output(settings);
  // Explain and look still make the painting calls below; the output layer drops them, so the
  // steps keep one order in each mode.
  out.silent = mode != RunMode::paint;

  UserRecord& record = report.record;
  SessionTimes& times = report.times;
  if (!settings.quiet) {
    paint_title(out);
    begin_step(&report, ReportStep::user_set);
    report.lookup = find_caller(settings.record_directory, report.display_name, &record);
    if (report.lookup != CallerLookup::found) {
      // An early return here skips paint_closing, so the closing colour is set now.
      out_colour(out, out.colours.fg);
      report.status = 255;
      if (!explain) return report.status;
      report.past_the_end = true;  // shows the files a run with a record would read
    }
    begin_step(&report, ReportStep::level_line);
    find_level_line(settings.host_directory, user_access_level(record), report.level_line);
    // The display name and third word were taken from the line as read; dte_rate_of below gets it
    // after the shift.
    apply_one_word_shift(&line);

    // One reading serves both the painted time and the minutes left, so a clock tick between them
    // cannot make them disagree.
    int64_t now_secs = read_clock();
    paint_caller_and_time_now(out, report.display_name, now_secs);
    int64_t logon_secs = read_logon(record);
    begin_step(&report, ReportStep::schedule);
    int64_t next_event_secs = read_schedule(settings.host_directory, now_secs);
    report.limits = parse_limits(report.level_line);
    compute_session_times(now_secs, logon_secs, next_event_secs, report.limits,
                          user_minutes_today(record), &times);
  }

  dte_rate_of(line, report.dte_rate);
  if (!settings.quiet) {
    paint_upper_part(out, record, times, report.caller_number, report.dte_rate);
  }

  begin_step(&report, ReportStep::connect_rate);
  ConnectRate& rate = report.rate;
  rate = find_connect_rate(report.dte_rate, settings);
  if (settings.quiet) {
    report.status = 0;
  } else {
    paint_rate_and_time_left(out, rate, times);
    begin_step(&report, ReportStep::trip_ratio);
    report.trip = find_trip_ratio(settings.host_directory, user_access_level(record));
    paint_transfers(out, record, report.trip);
    paint_closing(out);
    // An explaining run that went on without a record still gives 255, whatever rate it found.
    report.status = report.past_the_end ? 255 : exit_status_for_rate(rate.number);
  }
  return report.status;
}
