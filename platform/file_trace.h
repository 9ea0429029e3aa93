// A trace of the host files a run opens: for zeblin --explain, and for the live modes,
// which watch the files a run read or looked for.
//
// While a trace is on, every open of an existing file by a DOS path is noted in order,
// with the Linux path it resolved to (or the one it was looked for at), and a whole-file
// write is noted; unless the trace makes writes, it is noted instead of made: the run that
// explains itself, or only looks, reads what a run reads and leaves every file as it was.
// With no trace on (every normal run) nothing is noted and nothing changes.
#pragma once

#include "platform/dos_path.h"

enum class TracedUse { read, write };

constexpr int kTracedDosRoom = 512;  // the DOS text as the run composed it, cut to fit
constexpr int kTracedErrorRoom = 64;
constexpr int kTracedFileMax = 24;

struct TracedFile {
  TracedUse use = TracedUse::read;
  bool opened = false;  // read: it was opened; write: a normal run would write it
  bool exists = false;  // something of that name is there (opened or not)
  char dos_path[kTracedDosRoom] = "";
  char host_path[kHostPathMax] = "";  // as found on disk, else as mapped
  char error[kTracedErrorRoom] = "";  // why an existing file would not open
};

struct FileTrace {
  TracedFile files[kTracedFileMax];
  int count = 0;
  int dropped = 0;  // opens past the room, counted only
};

// Turns the trace on until file_trace_end: opens are noted in trace. With writes_made,
// whole-file writes are made as in any run, and noted too.
void file_trace_begin(FileTrace* trace, bool writes_made = false);
void file_trace_end();
// True while a trace is on.
bool file_trace_on();
// True while a trace is on that makes no writes: whole-file writes must not be made.
bool file_trace_holds_writes();
// Notes one open (or, for a write, one file a run would write). error: the errno of a
// failed open, 0 otherwise.
void file_trace_note(const char* dos_path, TracedUse use, bool opened, int error);
