// Waiting for the host's files to change, for a screen that stays true while it stands.
//
// The folders that hold the files of interest are watched (inotify), so that a write to
// one, a new file, a rename over one or a removal ends the wait, and so does a file that
// appears later under a name that was looked for. Where a folder does not exist, the
// nearest one above it that does is watched for the name that leads down to the file, so
// that a host folder removed and made again is seen. The wait also ends on a signal that
// asks the program to end (SIGINT, SIGTERM, SIGHUP), on a resize of the terminal, on a stop
// from the terminal (Ctrl-Z) and after a given time. In between, the process sleeps in
// the kernel: nothing is polled.
#pragma once

struct ChangeWatch;

// Starts watching: from now on the ending, resize and stop signals wait for
// change_watch_wait instead of acting at once. nullptr, with the system's reason in
// *why, when the kernel gives no watch.
ChangeWatch* change_watch_start(const char** why);

// Ends the watch: the signals act as before again.
void change_watch_end(ChangeWatch* watch);

// The files of interest, by host path (as found, or as looked for). A set is given
// anew each time: cleared, its files added, then put in force by change_watch_commit,
// which returns the number of folders that were not watched before. A change made in
// such a folder before the commit was not seen, so the caller reads again.
void change_watch_clear_files(ChangeWatch* watch);
void change_watch_add_file(ChangeWatch* watch, const char* host_path);
int change_watch_commit(ChangeWatch* watch);

enum class WatchWake {
  changed,  // a file of interest (or a folder on its way) was written, made, renamed or removed
  time_up,
  resized,  // the terminal's size changed, or the program was continued after a stop
  stop,     // Ctrl-Z: give the terminal back, then change_watch_suspend
  end,      // SIGINT, SIGTERM or SIGHUP
};
// Waits up to timeout_ms milliseconds (negative: with no end) for the first of them.
WatchWake change_watch_wait(ChangeWatch* watch, int timeout_ms);

// Stops the process as Ctrl-Z asks; returns once it is continued.
void change_watch_suspend(ChangeWatch* watch);
