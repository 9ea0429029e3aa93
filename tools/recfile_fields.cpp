// The user record's fields: values taken in (insert, append, set, import) and shown (show).
#include "tools/recfile_fields.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "tools/recfile_commands.h"
#include "tools/recfile_text.h"

namespace {

using recfile::FieldKind;
using recfile::UserField;

// The digits at text[0] and text[1] as a number from low to high; -1 when they are not.
int two_digits(const char* text, int low, int high) {
  // The && and || order reads text[1] only after text[0] proved a digit, and a sign or a blank is
  // no digit here. The range test turns a readable number outside low to high into -1 as well, so
  // callers need only one test.
  if (text[0] < '0' || text[0] > '9' || text[1] < '0' || text[1] > '9') return -1;
  int n = (text[0] - '0') * 10 + (text[1] - '0');
  return n >= low && n <= high ? n : -1;
}

// MM-DD-YY naming a day that was: a year 00-68 is 2000-2068 and 69-99 is 1969-1999, as
// zeblin reads it, so every year that divides by four has a 29th of February.
bool real_date(const char* value, size_t length) {
  // The exact length is checked first because the lines below read fixed positions up to value[7].
  // It also refuses a date with anything after it.
  if (length != 8 || value[2] != '-' || value[5] != '-') return false;
  int month = two_digits(value, 1, 12);
  int day = two_digits(value + 3, 1, 31);
  int year = two_digits(value + 6, 0, 99);
  if (month < 0 || day < 0 || year < 0) return false;
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The table gives February 29 days, so that day is decided here and the 30th falls to the table.
  // Two digits are enough for the leap test because 1900 and 2000 both divide by four: 02-29-72
  // passes and 02-29-73 does not.
  if (month == 2 && day == 29) return year % 4 == 0;
  return day <= kDays[month - 1];
}

// H:MM or HH:MM of a 24-hour clock.
bool real_time(const char* value, size_t length) {
  // Only the hour may have one digit: 9:05 is taken here, while 9:5 has length 3 and fits neither
  // form.
  if (length == 4) {
    return value[0] >= '0' && value[0] <= '9' && value[1] == ':' &&
           two_digits(value + 2, 0, 59) >= 0;
  }
  return length == 5 && two_digits(value, 0, 23) >= 0 && value[2] == ':' &&
         two_digits(value + 3, 0, 59) >= 0;
}

// The logon fields take only what a host writes there: zeblin reads any bytes a host left,
// but a sysop's typing slip should not become a caller who logged on on the 30th of February.
// @OFFSET=HEX still writes any bytes.
bool logon_value_fits(const UserField& field, const char* value, size_t length,
                      const FieldSource& source, Complaint* complaint) {
  // Only a source that sets empty_logon gets past the checks with an empty value;
  // build_user_record does not set it, so a plain logon_date= is refused there. Text fields other
  // than the two logon fields match neither test below and pass.
  if (length == 0 && source.empty_logon) return true;
  if (field.offset == recfile::kUserLogonDate.offset && !real_date(value, length)) {
    complain(complaint,
             "logon_date must be a real date, MM-DD-YY in digits (month 01-12, day 01-31)");
    return false;
  }
  if (field.offset == recfile::kUserLogonTime.offset && !real_time(value, length)) {
    complain(complaint, "logon_time must be H:MM or HH:MM, hour 0-23, minute 00-59");
    return false;
  }
  return true;
}

// The text in code page 437 into its field, the rest of the field cleared.
bool put_text(unsigned char* record, const UserField& field, const char* value, size_t length,
              const FieldSource& source, Complaint* complaint) {
  // The scratch buffer is as large as a whole record, so it has room for any field, and the record
  // stays untouched until the value has passed every check.
  unsigned char text[recfile::kLongRecordSize];
  // A text field keeps its last byte for the ending zero, so a field of 46 bytes takes 45
  // characters. A character field has no such byte and uses its single one.
  const size_t room = field.kind == FieldKind::character ? 1 : static_cast<size_t>(field.size - 1);
  TextIn in = text_to_cp437(value, length, source.utf8, text, room);
  if (in.fault == TextFault::too_long) {
    if (room == 1) {
      complain(complaint, "%s is one character", field.name);
    } else {
      complain(complaint, "%s holds at most %zu characters", field.name, room);
    }
    return false;
  }
  if (in.fault != TextFault::none) {
    char why[96];
    describe_text_fault(in, why, sizeof(why));
    complain(complaint, "%s: %s", field.name, why);
    return false;
  }
  // The check runs on the converted text, so its lengths count stored bytes and not the bytes of
  // the UTF-8 input.
  if (field.kind == FieldKind::text &&
      !logon_value_fits(field, reinterpret_cast<const char*>(text), in.length, source, complaint)) {
    return false;
  }
  // Without the clearing, a shorter value would leave the tail of the old one behind: ANN written
  // over ROBERT would read ANNERT. As the text is at most size - 1 bytes, the clearing also
  // supplies its ending zero.
  memset(record + field.offset, 0, static_cast<size_t>(field.size));
  memcpy(record + field.offset, text, in.length);
  return true;
}

// Both ends belong to the range. 64 bits hold the negative low end of an int16 and the high end of
// a dword alike.
struct Range {
  int64_t low;
  int64_t high;
};

// A number takes exactly the range of the type it is stored as, as the host reads it.
Range range_of(FieldKind kind) {
  switch (kind) {
    case FieldKind::byte:
      return {0, 255};
    case FieldKind::int16:
      return {-32768, 32767};
    case FieldKind::word:
      return {0, 65535};
    // This is the dword's range. Text and character fields do not get here, since put_field_value
    // and print_field_help deal with them first.
    default:
      return {0, 4294967295LL};
  }
}

bool put_number(unsigned char* record, const UserField& field, const char* value, size_t length,
                Complaint* complaint) {
  const Range range = range_of(field.kind);
  char digits[24];
  int64_t number = 0;
  // The value comes with a length and need not end in a zero, which parse_number relies on, so it
  // is copied and ended here. A value of 24 bytes or more is refused unread, even if it is mostly
  // leading zeros.
  bool fits = length < sizeof(digits);
  if (fits) {
    memcpy(digits, value, length);
    digits[length] = 0;
    fits = parse_number(digits, range.low, range.high, &number);
  }
  if (!fits) {
    complain(complaint, "%s takes a whole number from %lld to %lld, not %.*s", field.name,
             static_cast<long long>(range.low), static_cast<long long>(range.high),
             static_cast<int>(length < 40 ? length : 40), value);
    return false;
  }
  unsigned char* at = record + field.offset;
  // The range check has passed, so these casts lose nothing. A negative int16 is stored as its
  // two's complement, -1 as 0xFFFF, and print_user_field casts it back to show -1.
  if (field.kind == FieldKind::byte) {
    at[0] = static_cast<unsigned char>(number);
  } else if (field.kind == FieldKind::dword) {
    recfile::put32(at, static_cast<uint32_t>(number));
  } else {
    recfile::put16(at, static_cast<uint16_t>(number));
  }
  return true;
}

// @OFFSET=HEX: raw bytes anywhere in the record but over the name.
bool put_raw_bytes(unsigned char* record, const char* name, const char* hex, Complaint* complaint) {
  int64_t offset = 0;
  if (!parse_number(name + 1, 0, recfile::kLongRecordSize - 1, &offset)) {
    complain(complaint, "bad offset in %s", name);
    return false;
  }
  const int64_t bytes = static_cast<int64_t>(strlen(hex) / 2);
  // The halving above rounds down, so an odd digit count needs its own test. This line also bounds
  // bytes by the record size, which keeps the loop below inside raw.
  if (hex[0] == 0 || strlen(hex) % 2 != 0 || offset + bytes > recfile::kLongRecordSize) {
    complain(complaint, "%s needs pairs of hex digits inside the record", name);
    return false;
  }
  // The name is the record's key: bytes written over it would leave the record under a
  // hash its name does not have, where no find by its name reaches it.
  const int64_t name_end = recfile::kUserName.offset + recfile::kUserName.size;
  // Two half-open ranges overlap when each starts before the other ends. A write that stops just
  // before the name, or starts at name_end, therefore passes.
  if (offset < name_end && offset + bytes > recfile::kUserName.offset) {
    complain(complaint, "%s would write over the name, the record's key (bytes %d to %lld)", name,
             recfile::kUserName.offset, static_cast<long long>(name_end - 1));
    return false;
  }
  // The bytes are gathered here first, so a bad digit in the middle leaves the record as it was.
  unsigned char raw[recfile::kLongRecordSize];
  for (int64_t i = 0; i < bytes; ++i) {
    int high = hex_digit(hex[2 * i]);
    int low = hex_digit(hex[2 * i + 1]);
    if (high < 0 || low < 0) {
      complain(complaint, "%s: not hex: %s", name, hex);
      return false;
    }
    raw[i] = static_cast<unsigned char>(high * 16 + low);
  }
  memcpy(record + offset, raw, static_cast<size_t>(bytes));
  return true;
}

// Whether the use may give the field: the name is the key, given on its own (rename changes
// it), the hash is the library's to write, and a live record's mark is mark's and unmark's.
const char* refusal_for(const UserField& field, FieldUse use) {
  // A null result means the field may be given. Fields are told apart by offset, so the names in
  // the table can change without touching these rules.
  if (field.offset == recfile::kNameOffset) {
    return use == FieldUse::insert ? "the name is given as NAME"
                                   : "rename gives a record a new name";
  }
  if (field.offset == recfile::kHashOffset) return "the hash is the library's to write";
  if (field.offset == recfile::kMarkOffset && use == FieldUse::change) {
    return "mark and unmark change a record's mark";
  }
  return nullptr;
}

}  // namespace

// The text is cut to the size of complaint->text and still ends in a zero, and a later complaint
// replaces an earlier one. Words from the input must be passed as arguments, not as the format, or
// a % in them would be taken for a conversion.
void complain(Complaint* complaint, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(complaint->text, sizeof(complaint->text), format, args);
  va_end(args);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The whole text must be the number: no blanks and no plus sign. A leading 0x means hex, also
// after a minus, so -0x10 is -16, while 010 is plain ten. On failure *value is not written.
bool parse_number(const char* text, int64_t low, int64_t high, int64_t* value) {
  bool negative = text[0] == '-';
  const char* p = negative ? text + 1 : text;
  int base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  }
  // This refuses an empty text, a lone minus and a bare 0x, which would otherwise come out as 0.
  if (*p == 0) return false;
  int64_t n = 0;
  for (; *p != 0; ++p) {
    int digit = hex_digit(*p);
    // hex_digit knows a to f in either base, so the base test is what refuses 12a as a decimal.
    if (digit < 0 || digit >= base) return false;
    n = n * base + digit;
    // Checking after each digit keeps n small enough that the next step, at most 2^40 * 16 + 15,
    // cannot overflow 64 bits, however long the text is.
    if (n > (int64_t{1} << 40)) return false;
  }
  // The sign goes on before the range test, so for an int16 -32768 passes and 32768 does not.
  if (negative) n = -n;
  if (n < low || n > high) return false;
  *value = n;
  return true;
}

const UserField* find_user_field(const char* name, size_t length) {
  for (const UserField& field : recfile::kUserFields) {
    // The name may be a piece of a longer text, so the lengths are compared first: a mere prefix
    // does not match, and memcmp stays within both names. Upper and lower case differ.
    if (strlen(field.name) == length && memcmp(field.name, name, length) == 0) return &field;
  }
  return nullptr;
}

bool put_field_value(unsigned char* record, const UserField& field, const char* value,
                     size_t length, const FieldSource& source, Complaint* complaint) {
  if (field.kind == FieldKind::text || field.kind == FieldKind::character) {
    return put_text(record, field, value, length, source, complaint);
  }
  return put_number(record, field, value, length, complaint);
}

bool apply_assignment(unsigned char* record, const char* assignment, FieldUse use,
                      const FieldSource& source, Complaint* complaint) {
  // The first equals sign splits the word, so the value may hold more of them: X=a=b gives X the
  // value a=b.
  const char* equals = strchr(assignment, '=');
  size_t name_length = equals == nullptr ? 0 : static_cast<size_t>(equals - assignment);
  // Names stop at 63 bytes, which leaves room for the ending zero in name[64].
  if (equals == nullptr || name_length == 0 || name_length >= 64) {
    complain(complaint, "expected FIELD=VALUE, got %s", assignment);
    return false;
  }
  char name[64];
  memcpy(name, assignment, name_length);
  name[name_length] = 0;
  // Raw bytes branch off before the field lookup, so refusal_for does not see them; put_raw_bytes
  // guards the name itself.
  if (name[0] == '@') return put_raw_bytes(record, name, equals + 1, complaint);
  const UserField* field = find_user_field(name, name_length);
  if (field == nullptr) {
    complain(complaint, "no field %s", name);
    return false;
  }
  const char* refusal = refusal_for(*field, use);
  if (refusal != nullptr) {
    complain(complaint, "%s: %s", name, refusal);
    return false;
  }
  return put_field_value(record, *field, equals + 1, strlen(equals + 1), source, complaint);
}

bool name_from_input(const char* text, size_t length, bool utf8, char key[RF_KEY_SIZE],
                     Complaint* complaint) {
  constexpr size_t kRoom = recfile::kUserName.size - 1;
  unsigned char bytes[RF_KEY_SIZE];
  TextIn in = text_to_cp437(text, length, utf8, bytes, RF_KEY_SIZE - 1);
  // The conversion has room for a whole key, 79 bytes, but the record's name field holds 45. A
  // name of 60 characters converts without a fault and is stopped by the second test; in.length is
  // looked at only when there was no fault.
  if (in.fault == TextFault::too_long || (in.fault == TextFault::none && in.length > kRoom)) {
    complain(complaint, "a name holds at most %zu characters", kRoom);
    return false;
  }
  if (in.fault != TextFault::none) {
    char why[96];
    describe_text_fault(in, why, sizeof(why));
    complain(complaint, "name: %s", why);
    return false;
  }
  if (in.length == 0) {
    complain(complaint, "a name must not be empty");  // no caller is called so
    return false;
  }
  memcpy(key, bytes, in.length);
  key[in.length] = 0;
  return true;
}

// The limit is the key's room and not the name field's, so a longer name can still be asked for
// than name_from_input lets into a record.
bool key_from_input(const char* text, bool utf8, char key[RF_KEY_SIZE], Complaint* complaint) {
  unsigned char bytes[RF_KEY_SIZE];
  TextIn in = text_to_cp437(text, strlen(text), utf8, bytes, RF_KEY_SIZE - 1);
  if (in.fault == TextFault::too_long) {
    complain(complaint, "a name holds at most %d characters", RF_KEY_SIZE - 1);
    return false;
  }
  if (in.fault != TextFault::none) {
    char why[96];
    describe_text_fault(in, why, sizeof(why));
    complain(complaint, "name: %s", why);
    return false;
  }
  memcpy(key, bytes, in.length);
  key[in.length] = 0;
  return true;
}

namespace {

// The record is built in a local buffer and copied to the file's buffers at the end, so a refused
// word leaves file->record and file->key as they were.
bool build_user_record(Tool* tool, int argc, char** argv, Complaint* complaint) {
  RecordFile* file = tool->file;
  char name[RF_KEY_SIZE];
  if (!name_from_input(argv[0], strlen(argv[0]), tool->utf8, name, complaint)) return false;
  // Fields that no word names stay zero.
  unsigned char record[recfile::kLongRecordSize] = {};
  memcpy(record + recfile::kNameOffset, name, strlen(name));
  const FieldSource source = {tool->utf8, false};
  // A field given twice keeps its last value. No word can change the name, as refusal_for and
  // put_raw_bytes both refuse it, so the record's name and the key copied below agree.
  for (int i = 1; i < argc; ++i) {
    if (!apply_assignment(record, argv[i], FieldUse::insert, source, complaint)) return false;
  }
  memcpy(file->record, record, sizeof(record));
  memcpy(file->key, name, strlen(name) + 1);
  return true;
}

bool build_short_record(RecordFile* file, int argc, char** argv, Complaint* complaint) {
  int64_t number = 0;
  // The range joins signed and unsigned 32-bit numbers, and both are stored as the same 32 bits:
  // -1 and 4294967295 give the same record.
  if (argc < 2 || !parse_number(argv[1], -2147483648LL, 4294967295LL, &number)) {
    complain(complaint, "insert needs KEY NUMBER");
    return false;
  }
  if (strlen(argv[0]) >= static_cast<size_t>(RF_KEY_SIZE)) {
    complain(complaint, "a key holds at most %d characters", RF_KEY_SIZE - 1);
    return false;
  }
  // The clearing makes the mark 0 unless a mark=N word follows; of several, the last counts.
  memset(file->short_record, 0, recfile::kShortRecordSize);
  recfile::put32(file->short_record + recfile::kShortNumberOffset, static_cast<uint32_t>(number));
  file->number = static_cast<uint32_t>(number);
  for (int i = 2; i < argc; ++i) {
    int64_t mark = 0;
    if (strncmp(argv[i], "mark=", 5) != 0 || !parse_number(argv[i] + 5, 0, 255, &mark)) {
      complain(complaint, "kind 1 takes only mark=N, got %s", argv[i]);
      return false;
    }
    file->short_record[recfile::kMarkOffset] = static_cast<unsigned char>(mark);
  }
  memcpy(file->key, argv[0], strlen(argv[0]) + 1);
  return true;
}

}  // namespace

// The count is checked here because build_user_record reads argv[0] without a test of its own. On
// success the file's buffers hold the key and the record.
bool build_record(Tool* tool, int argc, char** argv, Complaint* complaint) {
  if (argc < 1) {
    complain(complaint, tool->kind == 0 ? "insert needs NAME" : "insert needs KEY NUMBER");
    return false;
  }
  return tool->kind == 0 ? build_user_record(tool, argc, argv, complaint)
                         : build_short_record(tool->file, argc, argv, complaint);
}

void write_safe(FILE* out, const unsigned char* bytes, int room) {
  write_record_text(out, bytes, room, false);
}

void write_safe_text(FILE* out, const char* text) {
  write_safe(out, reinterpret_cast<const unsigned char*>(text), static_cast<int>(strlen(text)));
}

void print_safe(const unsigned char* bytes, int room) {
  write_safe(stdout, bytes, room);
}

void print_user_field(const Tool* tool, const UserField& field, const unsigned char* r) {
  const unsigned char* at = r + field.offset;
  // The name and the hash are picked out before the switch because their kind alone would print
  // them differently: the name is read past its own field, and the hash goes out in hex. No line
  // end is written, so the caller adds what should follow.
  if (field.offset == recfile::kNameOffset) {
    write_record_text(stdout, at, RF_KEY_SIZE, tool->utf8);  // as far as the library reads a name
  } else if (field.offset == recfile::kHashOffset) {
    printf("0x%04X", recfile::get16(at));
  } else {
    switch (field.kind) {
      case FieldKind::text:
      case FieldKind::character:
        write_record_text(stdout, at, field.kind == FieldKind::text ? field.size : 1, tool->utf8);
        break;
      case FieldKind::byte:
        printf("%u", at[0]);
        break;
      case FieldKind::int16:
        printf("%d", static_cast<int16_t>(recfile::get16(at)));
        break;
      case FieldKind::word:
        printf("%u", recfile::get16(at));
        break;
      case FieldKind::dword:
        printf("%u", recfile::get32(at));
        break;
    }
  }
}

void print_field_help(FILE* out) {
  fputs(
      "Fields of a user record (FIELD=VALUE of insert and set, list --fields, the members of\n"
      "export and import, where record is the record's number and extra its other bytes):\n",
      out);
  for (const UserField& field : recfile::kUserFields) {
    char what[48];
    // The logon fields are of kind text, so they must be tested before it, or they would be listed
    // by their length alone.
    if (field.offset == recfile::kUserLogonDate.offset) {
      snprintf(what, sizeof(what), "MM-DD-YY, a real date");
    } else if (field.offset == recfile::kUserLogonTime.offset) {
      snprintf(what, sizeof(what), "H:MM or HH:MM");
    } else if (field.kind == FieldKind::character) {
      snprintf(what, sizeof(what), "one character");
    } else if (field.kind == FieldKind::text) {
      snprintf(what, sizeof(what), "up to %d characters", field.size - 1);
    } else {
      // The limits come from range_of, as in put_number, so the help shows what is really taken.
      const Range range = range_of(field.kind);
      snprintf(what, sizeof(what), "%lld to %lld", static_cast<long long>(range.low),
               static_cast<long long>(range.high));
    }
    const char* note = field.offset == recfile::kNameOffset   ? " (the key: NAME, rename)"
                       : field.offset == recfile::kHashOffset ? " (the library's to write)"
                                                              : "";
    fprintf(out, "    %-16s%s%s\n", field.name, what, note);
  }
  fputs("    @OFFSET=HEX     raw bytes from the decimal OFFSET on, but not over the name\n", out);
}

Outcome command_show(CommandCall* call) {
  RecordFile* file = call->tool->file;
  // The name is converted straight into file->key, where RF_FIND looks for it.
  if (!key_from_input(call->arg[0], call->tool->utf8, file->key, &call->complaint)) {
    return Outcome::unusable;
  }
  int16_t result = record_file_call(RF_FIND, file);
  if (result < 0) {
    // Only a plain miss gets this reason. When the handle holds a failure, that has its own text,
    // and command_reason puts it before any reason given here.
    if (failure_text(file->failure) == nullptr) complain(&call->reason, "no record has that name");
    return Outcome::failed;
  }
  // record_pos is a byte position in the data file, so dividing by the record size gives a number
  // that counts from 0: a position three records in prints 3.
  printf("record: %u\n", static_cast<unsigned>(file->record_pos / recfile::kLongRecordSize));
  for (const UserField& field : recfile::kUserFields) {
    printf("%s: ", field.name);
    print_user_field(call->tool, field, file->record);
    putchar('\n');
  }
  return Outcome::succeeded;
}
