// The plain-text report of zeblin --explain.
//
// Every host text in it is shown safely: printable ASCII but the double quote as it is, any
// other byte as \xHH,
// so that no host file can act on the terminal of the sysop who reads the report.
#include "status/explain.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/dos_path.h"
#include "platform/fd_file.h"
#include "platform/process.h"
#include "platform/std_output.h"
#include "recfile/record_check.h"
#include "recfile/record_file.h"
#include "status/text_util.h"

namespace {

// Turns a filled RunReport into plain text on standard output. print_run_report calls one report
// function for each step in the run's order; each of these finds its part of the file trace with
// step_files, lists it through put_files and then prints the values the run took. Some helpers go
// back to the disk after the run: the directory findings, the partner file, the check of the user
// set and the look behind a ^Z in the log, so they tell the state of the files now, not at the
// run. no_caller_reason reads the same report but puts one short reason into its caller's buffer
// and prints nothing.
constexpr int kLineRoom = 2 * kHostPathMax;

void put(const char* text) {
  stdout_write(text, static_cast<int>(strlen(text)));
}

void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
  // One buffer serves every call: its text lasts only until the next one, and two threads must not
  // be in here at once.
  static char line[kLineRoom];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  if (n < 0) return;
  // vsnprintf returns the length the whole text would have had, so a text too long for the buffer
  // is written cut, without the terminating zero.
  stdout_write(line, n < static_cast<int>(sizeof(line)) ? n : static_cast<int>(sizeof(line)) - 1);
}

// A host text, every byte but printable ASCII (and the double quote) as \xHH.
void put_escaped(const char* text) {
  // Read as unsigned, so that a byte above 127 prints as two hex digits and not as a negative
  // number. An escape byte comes out as \x1B and a double quote as \x22; a backslash passes
  // unchanged, so DOS paths stay readable.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    char piece[8];
    if (*p >= 32 && *p < 127 && *p != '"') {
      piece[0] = static_cast<char>(*p);
      piece[1] = 0;
    } else {
      snprintf(piece, sizeof(piece), "\\x%02X", *p);
    }
    put(piece);
  }
}

// The same in double quotes.
void put_quoted(const char* text) {
  put("\"");
  put_escaped(text);
  put("\"");
}

// A line end inside a text read from a host line is not part of the value.
void put_quoted_line(const char* text) {
  // The cut needs a copy, as the text belongs to the report; what does not fit the copy is
  // dropped.
  char copy[kLineRoom];
  snprintf(copy, sizeof(copy), "%s", text);
  copy[strcspn(copy, "\n")] = 0;
  put_quoted(copy);
}

void put_moment(int64_t moment) {
  LocalTime t;
  if (!moment_to_local(moment, &t)) {
    say("(moment %lld)", static_cast<long long>(moment));
    return;
  }
  // The month counts from 0 in LocalTime, hence the one added; a moment that does not convert is
  // printed as its bare number above.
  say("%04d-%02d-%02d %02d:%02d", t.year, t.month + 1, t.day, t.hour, t.minute);
}

// The trace entries of one step: from its first to the first of the next step that ran.
void step_files(const RunReport& report, ReportStep step, int* first, int* end) {
  // The step's number is the index into both arrays, so the order of ReportStep must be the order
  // of the run. With a first entry of 2 and the next step that ran starting at 5, the step owns
  // entries 2, 3 and 4; a step that opened nothing gets first equal to end.
  int s = static_cast<int>(step);
  *first = report.step_first_file[s];
  *end = report.files->count;
  // A step that did not run marks no boundary and is passed over; when no later step ran, the
  // range goes to the end of the trace.
  for (int later = s + 1; later < kReportSteps; ++later) {
    if (report.step_ran[later]) {
      *end = report.step_first_file[later];
      return;
    }
  }
}

// The files one step opened, and, for a run that writes, the file it would write.
void put_files(const RunReport& report, ReportStep step) {
  int first, end;
  step_files(report, step, &first, &end);
  if (first == end) put("   (no file: its directory names nothing)\n");
  for (int i = first; i < end; ++i) {
    const TracedFile& file = report.files->files[i];
    put("   ");
    put_quoted(file.dos_path);
    // A write entry comes first, because for it only exists matters: whether it was opened says
    // nothing in a report that does not write.
    if (file.use == TracedUse::write) {
      put(file.exists ? " is " : " would be made as ");
      put_quoted(file.host_path);
      put(": a run writes the rate there (--explain writes nothing)\n");
    } else if (file.opened) {
      put(" is ");
      put_quoted(file.host_path);
      put("\n");
    } else if (file.exists) {
      // Found but not opened: the trace's error text tells why, and "refused" stands in when it
      // holds none.
      put(" is ");
      put_quoted(file.host_path);
      say(", which would not open: %s\n", file.error[0] != 0 ? file.error : "refused");
    } else if (file.host_path[0] == 0) {
      // An empty Linux path must be caught before the last branch, which would print it as the
      // place that was looked in.
      put(": not looked for, the path is too long\n");
    } else {
      put(": not there (looked for ");
      put_quoted(file.host_path);
      put(" in any letter case)\n");
    }
  }
}

// Whether the step opened any file for reading.
bool step_read_a_file(const RunReport& report, ReportStep step) {
  int first, end;
  step_files(report, step, &first, &end);
  for (int i = first; i < end; ++i) {
    const TracedFile& file = report.files->files[i];
    // A write entry does not count: the step of the connect rate also has the cache it would
    // rewrite, and that must not pass for a log that was read.
    if (file.use == TracedUse::read && file.opened) return true;
  }
  return false;
}

void put_directory(const char* label, const char* directory, const char* why) {
  say("%s ", label);
  if (directory[0] == 0) {
    say("(none: too long to hold)");
  } else {
    put_quoted(directory);
  }
  say("%s\n", why);
}

// What a directory text says of itself, each under the line that names it: that it does
// not exist, a drive that maps nowhere, what a relative text was resolved against.
void put_directory_findings(const char* directory, const char* named_by) {
  char mapped[kHostPathMax];
  // Without a text, or with one that does not map to a Linux path, there is nothing to look up;
  // put_directory has already told of the empty one.
  if (directory[0] == 0 || !dos_to_host_path(directory, mapped, sizeof(mapped))) return;
  char found[kHostPathMax];
  // The mapping above gives the path to look for, while this looks it up on the disk; when it
  // fails, the mapped text is what the report can show.
  if (!resolve_dos_path(directory, found, sizeof(found))) {
    say("   %s names a directory that does not exist (looked for ", named_by);
    put_quoted(mapped);
    put(" in any letter case)\n");
  }
  // Clearing this bit turns a lower-case letter into its capital, 'c' (0x63) into 'C' (0x43); no
  // character but a letter lands in A to Z this way.
  char letter = static_cast<char>(directory[0] & ~0x20);
  if (letter >= 'A' && letter <= 'Z' && directory[1] == ':') {
    char variable[] = "ZEBLIN_DRIVE_X";
    // sizeof counts the terminating zero, so two back from it is the X: drive d: asks for
    // ZEBLIN_DRIVE_D.
    variable[sizeof(variable) - 2] = letter;
    const char* drive = environment_value(variable);
    if (drive == nullptr || drive[0] == 0) {
      say("   %c: maps nowhere, so it was dropped: set %s to the Linux directory of %c:\n", letter,
          variable, letter);
    }
  }
  // The same text names another directory when the run starts elsewhere, so the working directory
  // is part of the answer.
  if (mapped[0] != '/') {
    char here[kHostPathMax];
    put("   a relative directory: resolved against the working directory ");
    if (process_working_directory(here, sizeof(here))) {
      put_quoted(here);
    } else {
      put("(not to be had)");
    }
    put("\n");
  }
}

void report_config(const RunReport& report, int argc, const char* const* argv) {
  const RunSettings& s = report.settings;
  put("GT.CNF, the host's configuration\n");
  put_files(report, ReportStep::config);
  const char* value = nullptr;
  const char* gtpath = environment_value("GTPATH");
  // The settings hold the directory but not where it came from, so the switches and the
  // environment are asked again here; /G is named before GTPATH.
  bool from_g = find_switch(argc, argv, 'G', &value);
  put_directory("   host directory", s.host_directory,
                from_g              ? " (from /G)"
                : gtpath != nullptr ? " (from GTPATH)"
                                    : " (no /G and no GTPATH: the root)");
  put_directory_findings(s.host_directory, from_g ? "/G" : "GTPATH");
  if (!step_read_a_file(report, ReportStep::config)) {
    put("   nothing read: the colours keep their defaults, the directories are the host's\n");
  }
  say("   takes: colours FG %d, WF %d, HF %d, OF %d, DU %d\n", s.colours.fg, s.colours.wf,
      s.colours.hf, s.colours.of, s.colours.du);
  // A directory equal to the host directory had its findings printed above, so they are not
  // repeated for it.
  bool log_is_host = strcmp(s.log_directory, s.host_directory) == 0;
  put_directory("   takes: log directory", s.log_directory,
                log_is_host ? " (the host directory)" : "");
  if (!log_is_host) put_directory_findings(s.log_directory, "LO in GT.CNF");
  bool record_is_host = strcmp(s.record_directory, s.host_directory) == 0;
  put_directory("   takes: record directory", s.record_directory,
                record_is_host ? " (the host directory)" : "");
  if (!record_is_host) put_directory_findings(s.record_directory, "LR in GT.CNF");
}

void report_caller(const RunReport& report) {
  put("GTUSER.BBS, the caller line\n");
  put_files(report, ReportStep::caller_line);
  put("   takes: caller name ");
  put_quoted(report.display_name);
  put(report.one_word_name ? " (a one-word name)" : "");
  put(", terminal rate ");
  put_quoted(report.dte_rate);
  put("\n");
  if (report.one_word_name) {
    // A caller line in capitals reads so: "1 JOHN SMITH ..." is the one-word name JOHN.
    put("   the third word ");
    put_escaped(report.third_word);
    put(" has an upper-case second letter, so the name is one word: ");
    put_escaped(report.display_name);
    put("\n");
  }
  put("CALLS.BBS (or the /C file), the caller number\n");
  put_files(report, ReportStep::caller_number);
  say("   takes: caller number %ld\n", static_cast<long>(report.caller_number));
}

// The set opens its index first and its data file only when the index opened: when the
// open stopped at the index, say where the data file stands too.
void put_partner(const RunReport& report) {
  int first, end;
  step_files(report, ReportStep::user_set, &first, &end);
  // A single entry means the open stopped at the index. With two, put_files has already shown the
  // data file.
  if (end - first != 1) return;
  const TracedFile& index = report.files->files[first];
  size_t n = strlen(index.dos_path);
  if (n < 4 || strcmp(index.dos_path + n - 4, ".IDX") != 0) return;
  char data[kTracedDosRoom];
  // The precision drops the last four characters, ".IDX": C:\GT\USER.IDX gives C:\GT\USER.CTL.
  snprintf(data, sizeof(data), "%.*s.CTL", static_cast<int>(n - 4), index.dos_path);
  char found[kHostPathMax];
  put("   ");
  put_quoted(data);
  if (resolve_dos_path(data, found, sizeof(found))) {
    put(" is ");
    put_quoted(found);
    put(" (not opened: the index did not open)\n");
  } else {
    put(": not there either\n");
  }
}

// The faults the whole-set check finds in the user set, and how many of them a new index
// mends (the index's own, and records no slot names).
struct SetFaults {
  int all = 0;
  int index = 0;
  bool data_missing = false;
  uint32_t torn_tail = 0;  // bytes of a torn record at the data file's end
};

// Called back by record_file_check with the text of a fault. The faults are sorted by how that
// text begins, so the wording of the checker and the prefixes here must change together, and each
// length must match its prefix.
void count_fault(void* context, const char* line) {
  auto* faults = static_cast<SetFaults*>(context);
  ++faults->all;
  if (strncmp(line, "data file: missing", 18) == 0) faults->data_missing = true;
  if (strncmp(line, "index:", 6) == 0 || strncmp(line, "header:", 7) == 0 ||
      strncmp(line, "slot ", 5) == 0 || strstr(line, "is named by no slot") != nullptr) {
    ++faults->index;
  }
}

// When the memory or the setup fails, the counts stay zero, and put_reindex_hint then says
// nothing.
SetFaults check_user_set(const char* record_directory) {
  SetFaults faults;
  RecordFile* file = record_file_alloc();
  if (file == nullptr) return faults;
  RecordFileFindings findings = {};
  if (record_file_setup(file, 0, record_directory, "USER", false)) {
    record_file_check(file, count_fault, &faults, &findings);
  }
  faults.torn_tail = findings.torn_tail;
  record_file_free(file);
  return faults;
}

// A Linux path as a shell word: as it is when it holds only the usual characters, else in
// single quotes.
void put_shell_word(const char* path) {
  // An empty path is not plain, so it is written as '' and still makes a word.
  bool plain = path[0] != 0;
  for (const char* p = path; *p != 0; ++p) {
    plain &= (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') ||
             strchr("/._-+,:@%", *p) != nullptr;
  }
  if (plain) {
    put_escaped(path);
    return;
  }
  put("'");
  for (const char* p = path; *p != 0; ++p) {
    char one[2] = {*p, 0};
    if (*p == '\'') {
      // A single quote cannot stand inside single quotes: this ends the quoting, adds an escaped
      // quote and begins again, so it's becomes 'it'\''s'.
      put("'\\''");
    } else {
      put_escaped(one);
    }
  }
  put("'");
}

// Under a lookup that failed on an index that is missing or damaged: the command line that
// makes it anew from the records.
void put_reindex_hint(const RunReport& report) {
  SetFaults faults = check_user_set(report.settings.record_directory);
  // With a sound index and no torn tail a new index would change nothing, and without the data
  // file there are no records to make one from.
  if ((faults.index == 0 && faults.torn_tail == 0) || faults.data_missing) return;
  char directory[kHostPathMax];
  if (!resolve_dos_path(report.settings.record_directory, directory, sizeof(directory))) return;
  // Trailing slashes go, but the length never falls below one, so that the root stays "/".
  size_t n = strlen(directory);
  while (n > 1 && directory[n - 1] == '/') directory[--n] = 0;
  // The torn tail is told before the index faults, because its command cuts the tail and makes the
  // index too: one command covers both.
  if (faults.torn_tail != 0) {
    say("   the data file ends in %u bytes of a torn record: ", faults.torn_tail);
  } else {
    say("   the index is missing or damaged (%d fault%s): ", faults.index,
        faults.index == 1 ? "" : "s");
  }
  put("recfile ");
  put_shell_word(directory);
  put(faults.torn_tail != 0 ? " USER reindex --trim cuts it and makes the index anew\n"
                            : " USER reindex makes it anew from the records\n");
}

void report_user_set(const RunReport& report) {
  put("USER.IDX and USER.CTL, the user record set\n");
  put_files(report, ReportStep::user_set);
  // The case of no set prints whole lines with their own indent, the first of them perhaps from
  // put_partner; the other cases go on from this one.
  if (report.lookup != CallerLookup::no_set) put("   ");
  switch (report.lookup) {
    case CallerLookup::found: {
      put("takes: the record of ");
      put_quoted(report.display_name);
      char level[2] = {user_access_level(report.record), 0};
      put(", access level ");
      put_quoted(level);
      put("\n");
      // Returning here keeps the closing words about status 255 for the lookups that gave no
      // usable record.
      return;
    }
    case CallerLookup::no_set:
      put_partner(report);
      put("   the set cannot be opened: a file of it is missing, unreadable or not a file\n");
      put_reindex_hint(report);
      break;
    case CallerLookup::not_in_set:
      put("no record has the name ");
      put_quoted(report.display_name);
      put(" (names compare in upper case)\n");
      put_reindex_hint(report);
      break;
    case CallerLookup::marked:
      put("the record of ");
      put_quoted(report.display_name);
      put(" is marked (free for reuse)\n");
      break;
  }
  put("   a run ends here with status 255; the steps below are those a run with a record\n"
      "   makes, shown for their files\n");
}

void report_times(const RunReport& report) {
  put("GTPASSWD.BBS, the access-level limits\n");
  put_files(report, ReportStep::level_line);
  // The level is taken from the record, so without a usable one the files are listed but no limits
  // or times are shown.
  if (!report.past_the_end) {
    char level = user_access_level(report.record);
    if (report.level_line[0] == 0) {
      put("   takes: no level line");
    } else {
      // The first character of the line is its level; when it differs from the caller's, the line
      // shown is the fallback.
      put(report.level_line[0] == level ? "   takes: the line of the level "
                                        : "   takes: no line of the level, so the last one ");
      put_quoted_line(report.level_line);
    }
    say("; limits %ld minutes a call, %ld a day\n", static_cast<long>(report.limits.per_call_limit),
        static_cast<long>(report.limits.daily_limit));
  }
  put("SCHEDULE.BBS, the event schedule\n");
  put_files(report, ReportStep::schedule);
  if (!report.past_the_end) {
    // Zero stands for no event, so it must not reach put_moment, which would print it as a date.
    if (report.times.next_event_secs == 0) {
      put("   takes: no event within 24 hours\n");
    } else {
      put("   takes: the next event at ");
      // The time is held 300 seconds before the event itself, and these are added back: 22:55 held
      // is printed as 23:00.
      put_moment(report.times.next_event_secs + 300);
      put(report.times.event_cut ? ", which cuts the call short\n"
                                 : ", after the call's own end\n");
    }
    put("   the call: logon ");
    put_moment(report.times.logon_secs);
    put(", logoff ");
    put_moment(report.times.logoff_secs);
    say(", %ld minutes left\n", static_cast<long>(report.times.minutes_left));
  }
}

// A ^Z ends a DOS text file: one in the log's window with lines behind it hides them, and
// any ANSWER among them, from the run.
void put_log_cut(const RunReport& report) {
  int first, end;
  step_files(report, ReportStep::connect_rate, &first, &end);
  const TracedFile* log = nullptr;
  for (int i = first; i < end; ++i) {
    const TracedFile& file = report.files->files[i];
    // The loop goes on to the end, so the last file opened for reading is taken; the cache's write
    // entry is passed over.
    if (file.use == TracedUse::read && file.opened) log = &file;
  }
  if (log == nullptr) return;
  // Read again as raw bytes, since a text reader stops at the very ^Z this is looking for.
  int fd = fd_open_existing_read(log->dos_path);
  if (fd < 0) return;
  unsigned char window[2048];
  // These sizes must agree with the windows of the log scan in connect_rate.cpp, and the larger
  // with the buffer, or the report would tell of bytes the run never looked at.
  int32_t room = report.settings.short_log ? 512 : 2048;
  int64_t length = fd_length(fd);
  // A log of 5000 bytes is read from byte 2952 with the long window; one shorter than the window
  // from its start.
  int64_t start = length > room ? length - room : 0;
  int64_t held = 0;
  // One read may give fewer bytes than asked, so it goes on until the window is full. An error or
  // a log that has shrunk ends it early, and only the bytes held are looked at below.
  while (held < length - start) {
    int64_t n =
        fd_read_at(fd, window + held, static_cast<uint32_t>(length - start - held), start + held);
    if (n <= 0) break;
    held += n;
  }
  fd_close(fd);
  int64_t cut = 0;
  while (cut < held && window[cut] != 26) ++cut;
  int lines = 0;
  int answers = 0;
  // Without a ^Z, cut equals held, so this loop does not run and nothing is reported.
  for (int64_t at = cut + 1; at < held;) {
    int64_t line_end = at;
    bool text = false;
    while (line_end < held && window[line_end] != '\n') {
      // Carriage returns, blanks and further ^Z do not make a line, so a log merely padded at its
      // end is not reported.
      text |= window[line_end] != '\r' && window[line_end] != 26 && window[line_end] != ' ';
      ++line_end;
    }
    if (text) {
      ++lines;
      // Room for a whole window and the terminating zero that strstr needs.
      char piece[2049];
      memcpy(piece, window + at, static_cast<size_t>(line_end - at));
      piece[line_end - at] = 0;
      if (strstr(piece, "ANSWER") != nullptr) ++answers;
    }
    at = line_end + 1;
  }
  if (lines == 0) return;
  // cut counts from the start of the window, so start is added to give the offset in the whole
  // log, counted from 0.
  say("   a ^Z at byte %lld ends the log for the run: the %d line%s behind it (%d with ANSWER) %s "
      "not read\n",
      static_cast<long long>(start + cut), lines, lines == 1 ? "" : "s", answers,
      lines == 1 ? "is" : "are");
}

void report_rate(const RunReport& report) {
  const RunSettings& s = report.settings;
  put(s.rate_cache ? "ZEBLIN.BBS, the cached connect rate (/U)\n"
                   : "GT.LOG, the activity log, and the cache ZEBLIN.BBS\n");
  put_files(report, ReportStep::connect_rate);
  put("   takes: connect rate ");
  put_quoted(report.rate.text);
  // LOCAL is tested first because it replaces whatever the cache or the log gave, so neither is
  // the source then.
  if (strcmp(report.dte_rate, "LOCAL") == 0) {
    put(" (the terminal rate says LOCAL)\n");
  } else if (s.rate_cache) {
    put(" from the cache\n");
  } else if (!step_read_a_file(report, ReportStep::connect_rate)) {
    put(" (no log to read)\n");
  } else if (report.rate.text[0] == 0) {
    // An ANSWER line with nothing behind the word also leaves the rate empty, so this covers both
    // no such line and one without a rate.
    say(" (no ANSWER line with a rate in the last %d bytes of the log)\n",
        s.short_log ? 512 : 2048);
  } else {
    say(" from the last ANSWER line in the last %d bytes of the log\n", s.short_log ? 512 : 2048);
  }
  if (!s.rate_cache) put_log_cut(report);
}

void report_trip(const RunReport& report) {
  put("QUAVEL.BBS, the trip-ratio table\n");
  put_files(report, ReportStep::trip_ratio);
  // When the table did not open, put_files has already said so, and without a record there is no
  // level to match.
  if (report.past_the_end || !report.trip.table_opened) return;
  if (!report.trip.matched) {
    char level[2] = {user_access_level(report.record), 0};
    put("   takes: no line of the level ");
    put_quoted(level);
    put(": no trip ratio\n");
    return;
  }
  const TripRatioLine& l = report.trip.line;
  put("   takes: the line of levels ");
  put_quoted(l.first_level);
  put(" and ");
  put_quoted(l.second_level);
  put(": ");
  put_quoted_line(l.ratio);
  put(" at ");
  put_quoted_line(l.kilobytes);
  put(" kb\n");
}

void report_status(const RunReport& report) {
  say("exit status %d: ", report.status);
  // Quiet mode is tested first: it looks up no caller, so the state of the record has no part in
  // its status.
  if (report.settings.quiet) {
    put("quiet mode (/Q) ends with 0 after the connect rate\n");
  } else if (report.past_the_end) {
    put("the caller has no usable user record\n");
  } else {
    put("the connect rate ");
    put_quoted(report.rate.text);
    say(" (number %ld)\n", static_cast<long>(report.rate.number));
  }
}

}  // namespace

bool no_caller_reason(const RunReport& report, char* text, int room) {
  const RunSettings& s = report.settings;
  if (s.quiet || report.lookup == CallerLookup::found) return false;
  char found[kHostPathMax];
  // Gives the first file of a step that did not open, or null when all of them opened, the step
  // has no file or the report carries no trace.
  auto first_unopened = [&](ReportStep step) -> const TracedFile* {
    if (report.files == nullptr) return nullptr;
    int first, end;
    step_files(report, step, &first, &end);
    for (int i = first; i < end; ++i) {
      if (!report.files->files[i].opened) return &report.files->files[i];
    }
    return nullptr;
  };
  const TracedFile* missing = nullptr;
  // The causes are tested in the order the run depends on them, so the earliest one is named. A
  // missing GTUSER.BBS, tested later, would show as a user set without a record for a blank name.
  if (s.host_directory[0] == 0) {
    snprintf(text, room, "the host directory is too long to hold");
  } else if (!resolve_dos_path(s.host_directory, found, sizeof(found))) {
    snprintf(text, room, "the host directory does not exist");
  } else if (first_unopened(ReportStep::caller_line) != nullptr) {
    snprintf(text, room, "no caller line: GTUSER.BBS is not there");
  } else if (strcmp(report.display_name, " ") == 0) {
    // One blank is the name read_session_line builds from an empty caller line.
    snprintf(text, room, "no caller line: GTUSER.BBS holds none");
  } else if (report.lookup == CallerLookup::no_set) {
    missing = first_unopened(ReportStep::user_set);
    const char* name = missing == nullptr ? "" : strrchr(missing->dos_path, '\\');
    // Keeps what follows the last backslash, USER.IDX of C:\GT\USER.IDX, or the whole text when it
    // has none.
    name = name == nullptr ? (missing != nullptr ? missing->dos_path : "") : name + 1;
    if (missing == nullptr) {
      snprintf(text, room, "the user set cannot be opened");
    } else if (!missing->exists) {
      snprintf(text, room, "the user set cannot be opened: %s is not there", name);
    } else {
      snprintf(text, room, "the user set cannot be opened: %s: %s", name,
               missing->error[0] != 0 ? missing->error : "refused");
    }
  } else if (report.lookup == CallerLookup::not_in_set) {
    snprintf(text, room, "no record has the name \"%s\"%s", report.display_name,
             report.one_word_name ? " (read as a one-word name)" : "");
  } else {
    // Only a marked record is left here, as a found one returned at the top.
    snprintf(text, room, "the record of \"%s\" is marked", report.display_name);
  }
  return true;
}

// report.files must be set: the step listings read the trace without a test for null, unlike
// no_caller_reason.
void print_run_report(const RunReport& report, int argc, const char* const* argv) {
  put("zeblin --explain: what a run with these switches reads, in its order\n");
  report_config(report, argc, argv);
  report_caller(report);
  if (report.settings.quiet) {
    put("(quiet mode, /Q: the caller is not looked up, nothing is painted)\n");
  } else {
    report_user_set(report);
    report_times(report);
  }
  report_rate(report);
  if (!report.settings.quiet) report_trip(report);
  // The trace counts the opens it did not note, so the lists above may be short by this many.
  if (report.files->dropped > 0) say("(%d more opens not noted)\n", report.files->dropped);
  report_status(report);
}
