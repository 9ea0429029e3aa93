// Screens that stand: painted by a run, and painted again whenever a host file that the
// run read or looked for changes, at each new minute and after a resize, until a signal
// ends them (zeblin --watch, and --nodes --watch).
#pragma once

struct ChangeWatch;
struct FileTrace;

// One painting of a standing screen. paint(context, painted, watch) makes the runs of one
// painting: it paints when painted is true, and only reads (writing nothing) when it is
// false, to learn the files; either way it gives the watch every file its runs read or
// looked for (watch_traced_files).
struct LiveScreen {
  void (*paint)(void* context, bool painted, ChangeWatch* watch);
  void* context;
};

// Paints the screen and keeps it true until SIGINT, SIGTERM or SIGHUP, then gives the
// terminal back. Returns the exit status: 0, or 1 (with a line on standard error) when
// there is no terminal or the files cannot be watched.
int keep_painted(const LiveScreen& screen);

// The files a traced run read or looked for, given to the watch.
void watch_traced_files(const FileTrace& trace, ChangeWatch* watch);

// zeblin --watch [switches]: the status screen of a run with these switches, standing.
int watch_status_screen(int argc, const char* const* argv);
