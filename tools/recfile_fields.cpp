// Records from arguments (insert, append) and their fields shown (show).
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "recfile/record_format.h"
#include "tools/recfile_commands.h"

namespace {

using recfile::FieldKind;
using recfile::UserField;

// The name is the key, given on its own, and the hash is the library's to write: a sysop
// sets every other field of the table.
bool settable(const UserField& field) {
  return field.offset != recfile::kNameOffset && field.offset != recfile::kHashOffset;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The digits at text[0] and text[1] as a number from low to high.
bool two_digits(const char* text, int low, int high) {
  if (text[0] < '0' || text[0] > '9' || text[1] < '0' || text[1] > '9') return false;
  int n = (text[0] - '0') * 10 + (text[1] - '0');
  return n >= low && n <= high;
}

// The logon fields take only what a host writes there, MM-DD-YY and H:MM or HH:MM: zeblin
// reads any bytes a host left, but a sysop's typing slip should not become a caller who
// logged on in month 13. @OFFSET=HEX still writes any bytes.
bool logon_date_fits(const char* value) {
  return strlen(value) == 8 && two_digits(value, 1, 12) && value[2] == '-' &&
         two_digits(value + 3, 1, 31) && value[5] == '-' && two_digits(value + 6, 0, 99);
}

bool logon_time_fits(const char* value) {
  size_t length = strlen(value);
  const char* minutes = length == 4 ? value + 2 : value + 3;
  bool hour = length == 4 ? value[0] >= '0' && value[0] <= '9' && value[1] == ':'
                          : length == 5 && two_digits(value, 0, 23) && value[2] == ':';
  return hour && two_digits(minutes, 0, 59);
}

bool logon_value_fits(const char* name, const char* value, Complaint* complaint) {
  if (strcmp(name, "logon_date") == 0 && !logon_date_fits(value)) {
    complain(complaint, "logon_date must be MM-DD-YY in digits, month 01-12, day 01-31");
    return false;
  }
  if (strcmp(name, "logon_time") == 0 && !logon_time_fits(value)) {
    complain(complaint, "logon_time must be H:MM or HH:MM, hour 0-23, minute 00-59");
    return false;
  }
  return true;
}

bool set_field(unsigned char* record, const char* name, const char* value, Complaint* complaint) {
  if (name[0] == '@') {  // @OFFSET=HEX: raw bytes
    int64_t offset = 0;
    if (!parse_number(name + 1, 0, recfile::kLongRecordSize - 1, &offset)) {
      complain(complaint, "bad offset in %s", name);
      return false;
    }
    size_t digits = strlen(value);
    if (digits == 0 || digits % 2 != 0 ||
        offset + static_cast<int64_t>(digits / 2) > recfile::kLongRecordSize) {
      complain(complaint, "%s needs pairs of hex digits inside the record", name);
      return false;
    }
    // The name is the record's key: bytes written over it would leave the record under a
    // hash its name does not have, where no find by its name reaches it.
    const int64_t name_end = recfile::kUserName.offset + recfile::kUserName.size;
    if (offset < name_end &&
        offset + static_cast<int64_t>(digits / 2) > recfile::kUserName.offset) {
      complain(complaint, "%s would write over the name, the record's key (bytes %d to %lld)", name,
               recfile::kUserName.offset, static_cast<long long>(name_end - 1));
      return false;
    }
    for (size_t i = 0; i < digits; i += 2) {
      int high = hex_digit(value[i]);
      int low = hex_digit(value[i + 1]);
      if (high < 0 || low < 0) {
        complain(complaint, "%s: not hex: %s", name, value);
        return false;
      }
      record[offset + static_cast<int64_t>(i / 2)] = static_cast<unsigned char>(high * 16 + low);
    }
    return true;
  }
  for (const UserField& field : recfile::kUserFields) {
    if (!settable(field) || strcmp(field.name, name) != 0) continue;
    int64_t number = 0;
    unsigned char* at = record + field.offset;
    switch (field.kind) {
      case FieldKind::text: {
        size_t length = strlen(value);
        if (length >= static_cast<size_t>(field.size)) {
          complain(complaint, "%s holds at most %d characters", name, field.size - 1);
          return false;
        }
        if (!logon_value_fits(name, value, complaint)) return false;
        memset(at, 0, static_cast<size_t>(field.size));
        memcpy(at, value, length);
        return true;
      }
      case FieldKind::character:
        if (strlen(value) > 1) {
          complain(complaint, "%s is one character", name);
          return false;
        }
        at[0] = static_cast<unsigned char>(value[0]);
        return true;
      case FieldKind::byte:
        if (!parse_number(value, 0, 255, &number)) break;
        at[0] = static_cast<unsigned char>(number);
        return true;
      case FieldKind::int16:
        if (!parse_number(value, -32768, 65535, &number)) break;
        recfile::put16(at, static_cast<uint16_t>(number));
        return true;
      case FieldKind::word:
        if (!parse_number(value, 0, 65535, &number)) break;
        recfile::put16(at, static_cast<uint16_t>(number));
        return true;
      case FieldKind::dword:
        if (!parse_number(value, -2147483648LL, 4294967295LL, &number)) break;
        recfile::put32(at, static_cast<uint32_t>(number));
        return true;
    }
    complain(complaint, "bad value for %s: %s", name, value);
    return false;
  }
  complain(complaint, "no field %s", name);
  return false;
}

}  // namespace

void complain(Complaint* complaint, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(complaint->text, sizeof(complaint->text), format, args);
  va_end(args);
}

bool parse_number(const char* text, int64_t low, int64_t high, int64_t* value) {
  bool negative = text[0] == '-';
  const char* p = negative ? text + 1 : text;
  int base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  }
  if (*p == 0) return false;
  int64_t n = 0;
  for (; *p != 0; ++p) {
    int digit = hex_digit(*p);
    if (digit < 0 || digit >= base) return false;
    n = n * base + digit;
    if (n > (int64_t{1} << 40)) return false;
  }
  if (negative) n = -n;
  if (n < low || n > high) return false;
  *value = n;
  return true;
}

namespace {

bool build_user_record(RecordFile* file, int argc, char** argv, Complaint* complaint) {
  const char* name = argv[0];
  if (name[0] == 0) {
    complain(complaint, "a name must not be empty");  // no caller is called so
    return false;
  }
  if (strlen(name) >= static_cast<size_t>(recfile::kUserName.size)) {
    complain(complaint, "a name holds at most %d characters", recfile::kUserName.size - 1);
    return false;
  }
  memset(file->record, 0, recfile::kLongRecordSize);
  memcpy(file->record + recfile::kNameOffset, name, strlen(name));
  for (int i = 1; i < argc; ++i) {
    char pair[256];
    const char* equals = strchr(argv[i], '=');
    size_t name_length = equals == nullptr ? 0 : static_cast<size_t>(equals - argv[i]);
    if (equals == nullptr || name_length == 0 || name_length >= sizeof(pair)) {
      complain(complaint, "expected FIELD=VALUE, got %s", argv[i]);
      return false;
    }
    memcpy(pair, argv[i], name_length);
    pair[name_length] = 0;
    if (!set_field(file->record, pair, equals + 1, complaint)) return false;
  }
  return true;
}

bool build_short_record(RecordFile* file, int argc, char** argv, Complaint* complaint) {
  int64_t number = 0;
  if (argc < 2 || !parse_number(argv[1], -2147483648LL, 4294967295LL, &number)) {
    complain(complaint, "insert needs KEY NUMBER");
    return false;
  }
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
  return true;
}

}  // namespace

bool build_record(Tool* tool, int argc, char** argv, Complaint* complaint) {
  RecordFile* file = tool->file;
  if (argc < 1) {
    complain(complaint, tool->kind == 0 ? "insert needs NAME" : "insert needs KEY NUMBER");
    return false;
  }
  const char* key = argv[0];
  if (strlen(key) >= static_cast<size_t>(RF_KEY_SIZE)) {
    complain(complaint, "a key holds at most %d characters", RF_KEY_SIZE - 1);
    return false;
  }
  bool built = tool->kind == 0 ? build_user_record(file, argc, argv, complaint)
                               : build_short_record(file, argc, argv, complaint);
  if (built) memcpy(file->key, key, strlen(key) + 1);
  return built;
}

void write_safe(FILE* out, const unsigned char* bytes, int room) {
  for (int i = 0; i < room && bytes[i] != 0; ++i) {
    unsigned char c = bytes[i];
    if (c == '\\') {
      fputs("\\\\", out);
    } else if (c >= 0x20 && c < 0x7F) {
      putc(c, out);
    } else {
      fprintf(out, "\\x%02X", c);
    }
  }
}

void write_safe_text(FILE* out, const char* text) {
  write_safe(out, reinterpret_cast<const unsigned char*>(text), static_cast<int>(strlen(text)));
}

void print_safe(const unsigned char* bytes, int room) {
  write_safe(stdout, bytes, room);
}

Outcome command_show(CommandCall* call) {
  const char* name = call->arg[0];
  RecordFile* file = call->tool->file;
  if (strlen(name) >= static_cast<size_t>(RF_KEY_SIZE)) {
    complain(&call->complaint, "a name holds at most %d characters", RF_KEY_SIZE - 1);
    return Outcome::unusable;
  }
  memcpy(file->key, name, strlen(name) + 1);
  int16_t result = record_file_call(RF_FIND, file);
  if (result < 0) {
    if (failure_text(file->failure) == nullptr) complain(&call->reason, "no record has that name");
    return Outcome::failed;
  }
  const unsigned char* r = file->record;
  printf("record: %u\n", static_cast<unsigned>(file->record_pos / recfile::kLongRecordSize));
  for (const UserField& field : recfile::kUserFields) {
    printf("%s: ", field.name);
    const unsigned char* at = r + field.offset;
    if (field.offset == recfile::kNameOffset) {
      print_safe(at, RF_KEY_SIZE);  // as far as the library reads a name
    } else if (field.offset == recfile::kHashOffset) {
      printf("0x%04X", recfile::get16(at));
    } else {
      switch (field.kind) {
        case FieldKind::text:
          print_safe(at, field.size);
          break;
        case FieldKind::character:
          print_safe(at, 1);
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
    putchar('\n');
  }
  return Outcome::succeeded;
}
