// Painting the status screen through the output layer, piece by piece.
#include "status/screen.h"

namespace {

// Leaves the colour at WF, so a value written after a label must set DU again itself.
void label(const Output& out, const char* text) {
  out_colour(out, out.colours.wf);
  out_text(out, text);
}

// A moment that cannot be converted is shown as a default LocalTime. The label is padded to nine
// cells from column 43, which puts its colon in column 51 even for the shorter "Time ON:".
void time_line(const Output& out, int row, const char* text, int64_t moment) {
  LocalTime local;
  if (!moment_to_local(moment, &local)) local = LocalTime{};
  out_time_line(out, row, text, local);
}

}  // namespace

void paint_title(const Output& out) {
  out_clear(out);
  out_colour(out, out.colours.of);
  out_text(out, "ZEBLIN: v");
  out_colour(out, out.colours.hf);
  out_text(out, ZEBLIN_VERSION);  // the program's own version, as --version gives it
  out_colour(out, out.colours.of);
  out_text(out, ",  released ");
}

void paint_caller_and_time_now(const Output& out, const char* display_name, int64_t now_secs) {
  // A left label starts at column 11 minus its length up to the colon: "Caller:" has seven
  // characters, so 4. Right labels count from 52 in the same way.
  out_goto(out, 4, 3);
  label(out, "Caller: ");
  out_colour(out, out.colours.du);
  out_text(out, display_name);
  time_line(out, 4, "Time Now:", now_secs);
}

void paint_upper_part(const Output& out, const UserRecord& record, const SessionTimes& times,
                      int32_t caller_number, const char* dte_rate) {
  char text[kPieceRoom];
  out_goto(out, 6, 4);
  label(out, "From: ");
  out_colour(out, out.colours.du);
  user_text(record, UserText::city, text, sizeof(text));
  out_text(out, text);

  out_goto(out, 5, 5);
  label(out, "Phone: ");
  out_colour(out, out.colours.du);
  user_phone_shown(record, text, sizeof(text));
  out_text(out, text);

  // Painted after the display name, which starts at column 12 of this row: a name longer than 27
  // characters is overwritten from column 39 on.
  out_goto(out, 39, 3);
  label(out, "Access Level: ");
  out_colour(out, out.colours.du);
  out_format(out, "%c", user_access_level(record));
  if (user_expert(record)) out_text(out, " EXPERT");

  time_line(out, 5, "Time ON:", times.logon_secs);

  // Zero stands for no caller number: the left half of row 6 then stays blank, while "Time OFF:"
  // is painted regardless.
  if (caller_number != 0) {
    out_goto(out, 2, 6);
    label(out, "Caller #: ");
    out_colour(out, out.colours.du);
    out_format(out, "%ld", static_cast<long>(caller_number));
  }

  time_line(out, 6, "Time OFF:", times.logoff_secs);

  out_goto(out, 2, 7);
  label(out, "Times On: ");
  out_colour(out, out.colours.du);
  out_format(out, "%d", user_times_on(record));

  out_goto(out, 43, 7);
  label(out, "DTE Rate: ");
  out_colour(out, out.colours.du);
  out_text(out, dte_rate);
}

void paint_rate_and_time_left(const Output& out, const ConnectRate& rate,
                              const SessionTimes& times) {
  // The DTE rate already stands on this row from column 53, so this label covers whatever it holds
  // beyond seven characters.
  out_goto(out, 60, 7);
  label(out, "DCE Rate: ");
  out_colour(out, out.colours.du);
  out_text(out, rate.text);

  out_goto(out, 1, 8);
  label(out, "Time Left: ");
  out_colour(out, out.colours.du);
  out_format(out, "%d ", static_cast<int16_t>(times.minutes_left));
  label(out, "minutes");

  out_goto(out, 43, 8);
  label(out, "Schedule: ");
  // event_cut is set only when the event shortens the caller's time. With 60 minutes allowed and
  // an event three hours after logon, the screen says that none is pending.
  if (times.event_cut) {
    label(out, "next event is at ");
    LocalTime event;
    // read_schedule gives a moment five minutes ahead of the event, so the 300 seconds are put
    // back: an event at 14:00 is held as 13:55 and shown as 14:00.
    if (!moment_to_local(times.next_event_secs + 300, &event)) event = LocalTime{};
    out_colour(out, out.colours.du);
    out_format(out, "%02d:%02d", event.hour, event.minute);
  } else {
    label(out, "no events are pending");
  }
}

void paint_transfers(const Output& out, const UserRecord& record, const TripRatio& trip) {
  // "%uk / %u files" for uploads and downloads alike; uploads carry six trailing blanks.
  auto totals = [&](int column, const char* text, uint16_t kb, uint16_t files, const char* tail) {
    out_goto(out, column, 9);
    label(out, text);
    out_colour(out, out.colours.du);
    out_format(out, "%uk", static_cast<unsigned>(kb));
    label(out, " / ");
    out_colour(out, out.colours.du);
    out_format(out, "%u", static_cast<unsigned>(files));
    label(out, tail);
  };
  // At the 16-bit maximum the upload figures and their tail, blanks included, take 26 cells from
  // column 12 and end at column 37, short of the downloads label at 42.
  totals(3, "Uploads: ", user_uploads_kb(record), user_upload_files(record), " files      ");
  totals(42, "Downloads: ", user_downloads_kb(record), user_download_files(record), " files");

  out_goto(out, 5, 10);
  label(out, "Ratio: ");
  out_colour(out, out.colours.du);
  char ratio[kRatioRoom];
  ratio_text(user_uploads_kb(record), user_downloads_kb(record), ratio);
  out_text(out, ratio);

  if (!trip.table_opened) return;  // no table: no trip ratio at all
  out_goto(out, 41, 10);
  label(out, "Trip Ratio: ");
  // A table that was opened but has no line for this level still gets the label, with a message in
  // place of the figures.
  if (trip.matched) {
    out_colour(out, out.colours.du);
    out_format(out, "%s:1", trip.line.ratio);
    label(out, " at ");
    out_colour(out, out.colours.du);
    out_text(out, trip.line.kilobytes);
    label(out, " kb");
  } else {
    label(out, "no ratios at this level");
  }
}

// Must be the last piece painted, since it decides where the cursor rests and which colour later
// console text starts in.
void paint_closing(const Output& out) {
  out_goto(out, 1, 12);
  out_colour(out, out.colours.fg);
}
