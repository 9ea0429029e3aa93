// The user record's fields as recfile takes them in: FIELD=VALUE words of the command line
// and of batch lines, and the members of imported rows. A value is taken only in the form
// and the range the host reads: numbers in exactly their stored type's range, the logon
// fields as real dates and times, texts in code page 437 within their room.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "recfile/record_format.h"
#include "tools/recfile_tool.h"

// What a set of values is for: which fields it may give.
enum class FieldUse {
  insert,  // insert and append: every field but the name (NAME) and the hash (the library's)
  change,  // set and import --update: nor the mark, which mark and unmark change
};

// Where the values come from.
struct FieldSource {
  bool utf8;         // texts are UTF-8 (a UTF-8 locale, JSON and CSV), else bytes as they are
  bool empty_logon;  // logon_date and logon_time may be empty, as in a record never logged on
};

// The field of that name (length bytes), or nullptr.
const recfile::UserField* find_user_field(const char* name, size_t length);

// One value (length bytes) into its field of record, checked against the field's type and
// room. False, with a complaint that names the field, when it does not fit; the field is
// then as it was.
bool put_field_value(unsigned char* record, const recfile::UserField& field, const char* value,
                     size_t length, const FieldSource& source, Complaint* complaint);

// FIELD=VALUE, or @OFFSET=HEX (raw bytes anywhere but over the name), into record.
bool apply_assignment(unsigned char* record, const char* assignment, FieldUse use,
                      const FieldSource& source, Complaint* complaint);

// A change to a record: its new bytes, and which of them it names (1) and which it leaves as
// stored (0), for record_file_update.
struct ChangedRecord {
  unsigned char record[recfile::kLongRecordSize];
  unsigned char changed[recfile::kLongRecordSize];
};
// FIELD=VALUE and @OFFSET=HEX words as a change: a text names its field's whole room, a
// number its bytes. (recfile_change_commands.cpp)
bool assignments_to_change(const Tool* tool, int count, char* const* words, FieldUse use,
                           ChangedRecord* change, Complaint* complaint);

// A name as a person gives it, in code page 437 into key: 1 to 79 characters (what the key
// field holds). False with a complaint when it will not go.
bool key_from_input(const char* text, bool utf8, char key[RF_KEY_SIZE], Complaint* complaint);
// The same for a name that goes into a record: 1 to 45 characters, the host's name field.
bool name_from_input(const char* text, size_t length, bool utf8, char key[RF_KEY_SIZE],
                     Complaint* complaint);

// One field's value as show, list and search give it: texts as a person reads them (see
// write_record_text), numbers in their stored type, the hash in hex.
void print_user_field(const Tool* tool, const recfile::UserField& field,
                      const unsigned char* record);

// The fields, each with what it takes, for --help.
void print_field_help(FILE* out);

// The hex digit's value, or -1.
int hex_digit(char c);
