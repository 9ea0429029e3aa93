// The caller's UserRecord: the lookup through the record file library and its fields.
#include "status/user_record.h"

#include <cstring>

#include "recfile/record_file.h"
#include "status/text_util.h"

namespace {

using recfile::UserField;

// In the order of UserText.
constexpr const UserField* kTextFields[] = {
    &recfile::kUserName, &recfile::kUserLogonDate, &recfile::kUserLogonTime,
    &recfile::kUserCity, &recfile::kUserPhone,
};

uint16_t word_at(const UserRecord& record, const UserField& field) {
  return recfile::get16(record.bytes + field.offset);
}

}  // namespace

void user_text(const UserRecord& record, UserText field, char* out, int out_room) {
  if (out_room <= 0) return;
  // The enum value is the index, so a new UserText needs its entry at the same place in
  // kTextFields.
  const UserField& text = *kTextFields[static_cast<int>(field)];
  int n = 0;
  // A field that fills its whole size has no terminator, so the size has to end the copy too.
  while (n < text.size && n < out_room - 1 && record.bytes[text.offset + n] != 0) {
    out[n] = static_cast<char>(record.bytes[text.offset + n]);
    ++n;
  }
  out[n] = 0;
}

int16_t user_times_on(const UserRecord& record) {
  // The same 16 bits read as signed: a stored 65535 comes back as -1, where the unsigned counters
  // below would give 65535.
  return static_cast<int16_t>(word_at(record, recfile::kUserTimesOn));
}
bool user_expert(const UserRecord& record) {
  return record.bytes[recfile::kUserExpert.offset] != 0;
}
char user_access_level(const UserRecord& record) {
  return static_cast<char>(record.bytes[recfile::kUserAccessLevel.offset]);
}
uint16_t user_minutes_today(const UserRecord& record) {
  return word_at(record, recfile::kUserMinutesToday);
}
uint16_t user_uploads_kb(const UserRecord& record) {
  return word_at(record, recfile::kUserUploadsKb);
}
uint16_t user_upload_files(const UserRecord& record) {
  return word_at(record, recfile::kUserUploadFiles);
}
uint16_t user_downloads_kb(const UserRecord& record) {
  return word_at(record, recfile::kUserDownloadsKb);
}
uint16_t user_download_files(const UserRecord& record) {
  return word_at(record, recfile::kUserDownloadFiles);
}

void user_phone_shown(const UserRecord& record, char* out, int out_room) {
  // The cut to 39 characters comes before the white space is skipped, so leading blanks use up
  // part of that room.
  char phone[40];
  user_text(record, UserText::phone, phone, sizeof(phone));
  const char* p = phone;
  while (is_white_space(static_cast<unsigned char>(*p))) ++p;
  copy_text(out, out_room, p);
}

bool look_up_caller(const char* record_directory, const char* display_name, UserRecord* record) {
  return find_caller(record_directory, display_name, record) == CallerLookup::found;
}

CallerLookup find_caller(const char* record_directory, const char* display_name,
                         UserRecord* record) {
  // A directory longer than the handle holds would name another set if it were cut, and
  // an empty one names nothing.
  size_t length = strlen(record_directory);
  // The array's size counts its terminator, so a directory of exactly that length is refused as
  // well.
  if (length == 0 || length >= sizeof(RecordFile::directory)) return CallerLookup::no_set;
  RecordFile* file = record_file_alloc();
  if (file == nullptr) return CallerLookup::no_set;
  if (!record_file_setup(file, 0, record_directory, "USER", false)) {
    record_file_free(file);
    return CallerLookup::no_set;
  }

  // Stays no_set when the open fails; from here on both paths reach the single free at the end.
  CallerLookup outcome = CallerLookup::no_set;
  if (record_file_call(RF_OPEN, file) == 0) {
    copy_text(file->key, sizeof(file->key), display_name);
    // The find takes its name from file->key, so the key has to be filled between the open and
    // this call.
    int16_t mark = record_file_call(RF_FIND, file);
    // Closed whatever the find returned. The handle itself must outlive the close, because
    // file->record is copied from it below.
    record_file_call(RF_CLOSE, file);
    // The sign decides: -1 is not_in_set, 0 is found, and 1 or more is marked.
    outcome = mark < 0    ? CallerLookup::not_in_set
              : mark == 0 ? CallerLookup::found
                          : CallerLookup::marked;
    // The caller's record is written for found alone; with any other outcome it keeps what it held
    // before the call.
    if (outcome == CallerLookup::found) memcpy(record->bytes, file->record, kUserRecordSize);
  }
  record_file_free(file);
  return outcome;
}
