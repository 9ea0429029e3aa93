// The status screen: what stands where, in which colour slot, painted in a fixed order.
//
// Rows 1 and 3 to 10 hold text and the cursor ends on row 12. Left-column labels have
// their colon in column 10, right-column labels in column 51; a piece painted later
// overwrites what an earlier one left in the same cells.
#pragma once

#include <cstdint>

#include "status/connect_rate.h"
#include "status/output.h"
#include "status/session_times.h"
#include "status/transfers.h"
#include "status/user_record.h"

// Clears the screen and writes "ZEBLIN: v", "1.10" and ",  released " (slots OF, HF, OF).
void paint_title(const Output& out);

// "Caller: " and the display name, then the "Time Now:" line.
void paint_caller_and_time_now(const Output& out, const char* display_name, int64_t now_secs);

// City, phone, access level, "Time ON:", caller number, "Time OFF:", times on, DTE rate.
void paint_upper_part(const Output& out, const UserRecord& record, const SessionTimes& times,
                      int32_t caller_number, const char* dte_rate);

// DCE rate, time left and schedule.
void paint_rate_and_time_left(const Output& out, const ConnectRate& rate,
                              const SessionTimes& times);

// Uploads, downloads, ratio and trip ratio.
void paint_transfers(const Output& out, const UserRecord& record, const TripRatio& trip);

// The cursor left at column 1, row 12 in colour FG.
void paint_closing(const Output& out);
