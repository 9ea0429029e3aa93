// What a run reads and decides, in the order it reads them.
//
// The run order (main) keeps its state here as it goes, step by step; zeblin --explain
// prints it afterwards. With a file trace on, each step's opens are the trace entries
// from the step's first one up to the next step's.
#pragma once

#include <cstdint>

#include "platform/file_trace.h"
#include "status/caller_line.h"
#include "status/connect_rate.h"
#include "status/session_times.h"
#include "status/settings.h"
#include "status/transfers.h"
#include "status/user_record.h"

enum class ReportStep {
  config,         // GT.CNF
  caller_line,    // GTUSER.BBS
  caller_number,  // CALLS.BBS or the /C file
  user_set,       // USER.IDX, USER.CTL
  level_line,     // GTPASSWD.BBS
  schedule,       // SCHEDULE.BBS
  connect_rate,   // GT.LOG or ZEBLIN.BBS, and the rewrite of ZEBLIN.BBS
  trip_ratio,     // QUAVEL.BBS
};
constexpr int kReportSteps = 8;

struct RunReport {
  const FileTrace* files = nullptr;  // the trace of an explaining run, else none
  bool step_ran[kReportSteps] = {};
  int step_first_file[kReportSteps] = {};

  RunSettings settings;
  SessionLine line;
  char display_name[kDisplayNameRoom] = "";
  bool one_word_name = false;
  char third_word[kTokenRoom] = "";  // token 3 as read, before the one-word shift
  int32_t caller_number = 0;
  CallerLookup lookup = CallerLookup::no_set;
  UserRecord record;
  char level_line[kLevelLineRoom] = "";
  SessionLimits limits;
  SessionTimes times;
  char dte_rate[kDteRateRoom] = "";
  ConnectRate rate;
  TripRatio trip;
  bool past_the_end = false;  // a normal run ended with 255 at the lookup, before this
  int status = 0;
};

// The run is about to make this step: its opens start at the trace's present end.
inline void begin_step(RunReport* report, ReportStep step) {
  int s = static_cast<int>(step);
  report->step_ran[s] = true;
  report->step_first_file[s] = report->files != nullptr ? report->files->count : 0;
}
