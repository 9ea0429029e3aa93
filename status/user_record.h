// The caller's user record, found by name in the host's USER record file set. Its layout
// is the record library's (recfile/record_format.h, kUserFields).
#pragma once

#include <cstdint>

#include "recfile/record_format.h"

constexpr int kUserRecordSize = recfile::kLongRecordSize;

struct UserRecord {
  unsigned char bytes[kUserRecordSize] = {};
};

// A text field of the record: up to its terminator or the end of its room, whichever
// comes first, copied into out (room + 1 bytes at most are needed).
enum class UserText { name, logon_date, logon_time, city, phone };
void user_text(const UserRecord& record, UserText field, char* out, int out_room);

int16_t user_times_on(const UserRecord& record);
bool user_expert(const UserRecord& record);
char user_access_level(const UserRecord& record);
uint16_t user_minutes_today(const UserRecord& record);
uint16_t user_uploads_kb(const UserRecord& record);
uint16_t user_upload_files(const UserRecord& record);
uint16_t user_downloads_kb(const UserRecord& record);
uint16_t user_download_files(const UserRecord& record);

// The phone number with its leading white space removed.
void user_phone_shown(const UserRecord& record, char* out, int out_room);

// Looks the caller up by display name in USER.CTL / USER.IDX of the record directory,
// reading only, with no locks. False when the set cannot be opened, the name is not in
// it or its record is marked.
bool look_up_caller(const char* record_directory, const char* display_name, UserRecord* record);

// The same lookup, with why it found no usable record.
enum class CallerLookup {
  found,
  no_set,      // the set cannot be opened (a file missing, unreadable, or the directory)
  not_in_set,  // no record has the name
  marked,      // the record is there but marked
};
CallerLookup find_caller(const char* record_directory, const char* display_name,
                         UserRecord* record);
