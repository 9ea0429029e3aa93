// Rows in: the readers of both formats behind one call, and a row's members into a record,
// each checked as a field of insert is checked.
#include "tools/recfile_rows.h"

#include <cstring>

namespace {

using recfile::FieldKind;
using recfile::UserField;

bool is_text(const UserField& field) {
  return field.kind == FieldKind::text || field.kind == FieldKind::character;
}

bool named(const Member& member, const char* name) {
  return member.name_length == strlen(name) && memcmp(member.name, name, member.name_length) == 0;
}

// A member's value is of the kind its field holds: a text for a text, a number for a
// number. A CSV cell is either.
bool of_kind(const Member& member, bool text, Complaint* complaint) {
  if (member.type == MemberType::cell ||
      member.type == (text ? MemberType::text : MemberType::number)) {
    return true;
  }
  complain(complaint, "%.*s: %s, not %s", static_cast<int>(member.name_length), member.name,
           text ? "a text" : "a number",
           member.type == MemberType::text     ? "a text"
           : member.type == MemberType::number ? "a number"
                                               : "that");
  return false;
}

// A number member that the record does not take (record, hash, mark): checked for its range.
bool number_member(const Member& member, int64_t low, int64_t high, int64_t* value,
                   Complaint* complaint) {
  char digits[24];
  bool fits = member.value_length < sizeof(digits);
  if (fits) {
    memcpy(digits, member.value, member.value_length);
    digits[member.value_length] = 0;
    fits = parse_number(digits, low, high, value);
  }
  if (fits) return true;
  complain(complaint, "%.*s takes a whole number from %lld to %lld, not %.*s",
           static_cast<int>(member.name_length), member.name, static_cast<long long>(low),
           static_cast<long long>(high),
           static_cast<int>(member.value_length < 40 ? member.value_length : 40), member.value);
  return false;
}

// The bytes of a record that no field carries, where a row's extra may write: in no field,
// or in a text field the row gives, after its text's terminator (on it where the text fills
// its room), but never in the name before its terminator.
void free_bytes(const unsigned char* record, const bool* given, bool* free) {
  for (int i = 0; i < recfile::kLongRecordSize; ++i) free[i] = true;
  int f = 0;
  for (const UserField& field : recfile::kUserFields) {
    int first_free = field.size;  // a number, or a text not given: none of it
    if (is_text(field) && given[f] && field.kind == FieldKind::text) {
      const unsigned char* text = record + field.offset;
      int length = 0;
      while (length < field.size - 1 && text[length] != 0) ++length;
      const bool fills = length == field.size - 1 && field.offset != recfile::kNameOffset;
      first_free = fills ? length : length + 1;
    }
    for (int i = 0; i < first_free && i < field.size; ++i) free[field.offset + i] = false;
    ++f;
  }
}

// One "@OFFSET=HEX" at *p: its offset and bytes (at most a record's). False when it is
// not one; *p is then where it broke.
bool read_extra_run(const char** p, const char* end, int* offset, unsigned char* bytes,
                    int* count) {
  const char* q = *p;
  int digits = 0;
  *offset = 0;
  if (*q == '@') {
    for (++q; q < end && *q >= '0' && *q <= '9' && digits < 4; ++q, ++digits) {
      *offset = *offset * 10 + (*q - '0');
    }
  }
  if (digits == 0 || q == end || *q != '=') return false;
  ++q;
  *count = 0;
  for (; q + 1 < end && hex_digit(q[0]) >= 0 && hex_digit(q[1]) >= 0 &&
         *count < recfile::kLongRecordSize;
       q += 2) {
    bytes[(*count)++] = static_cast<unsigned char>(hex_digit(q[0]) * 16 + hex_digit(q[1]));
  }
  *p = q;
  return true;
}

// "@70=5A @120=0102" onto record, each byte where free_bytes allows it.
bool put_extra(const Member& member, unsigned char* record, const bool* free,
               Complaint* complaint) {
  const char* p = member.value;
  const char* end = member.value + member.value_length;
  while (p < end) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    const char* run = p;
    int offset = 0, count = 0;
    unsigned char bytes[recfile::kLongRecordSize];
    if (!read_extra_run(&p, end, &offset, bytes, &count)) {
      complain(complaint, "extra: not @OFFSET=HEX at \"%.*s\"",
               static_cast<int>(end - run < 20 ? end - run : 20), run);
      return false;
    }
    if (count == 0 || (p < end && *p != ' ')) {
      complain(complaint, "extra: @%d needs pairs of hex digits", offset);
      return false;
    }
    for (int i = 0; i < count; ++i, ++offset) {
      if (offset >= recfile::kLongRecordSize || !free[offset]) {
        complain(complaint, "extra: byte %d is %s", offset,
                 offset >= recfile::kLongRecordSize ? "past the record" : "a field's");
        return false;
      }
      record[offset] = bytes[i];
    }
  }
  return true;
}

constexpr int kFields = sizeof(recfile::kUserFields) / sizeof(recfile::kUserFields[0]);

// The member's field's place in kUserFields, or -1.
int field_index(const Member& member) {
  for (int i = 0; i < kFields; ++i) {
    if (named(member, recfile::kUserFields[i].name)) return i;
  }
  return -1;
}

struct Applied {
  const Member* field[kFields];  // by the field's place in kUserFields
  const Member* name;
  const Member* extra;
  int64_t mark;
};

// One member into its place: a field, the name, extra, or one of those the record does not
// take (record, hash), which are checked and let go.
bool take_member(const Member& m, Applied* applied, Complaint* complaint) {
  int64_t ignored = 0;
  if (named(m, "record")) {
    return of_kind(m, false, complaint) && number_member(m, 1, 65535, &ignored, complaint);
  }
  if (named(m, "extra")) {
    applied->extra = &m;
    return of_kind(m, true, complaint);
  }
  const int index = field_index(m);
  if (index < 0) {
    complain(complaint, "no member %.*s", static_cast<int>(m.name_length < 40 ? m.name_length : 40),
             m.name);
    return false;
  }
  const UserField& field = recfile::kUserFields[index];
  if (!of_kind(m, is_text(field), complaint)) return false;
  if (field.offset == recfile::kNameOffset) {
    applied->name = &m;
  } else if (field.offset == recfile::kHashOffset) {
    return number_member(m, 0, 65535, &ignored, complaint);
  } else if (field.offset == recfile::kMarkOffset) {
    return number_member(m, 0, 255, &applied->mark, complaint);
  } else {
    applied->field[index] = &m;
  }
  return true;
}

// Sorts the members out; every row needs a name.
bool sort_members(const Row& row, Applied* applied, Complaint* complaint) {
  *applied = {};
  for (int i = 0; i < row.count; ++i) {
    if (!take_member(row.member[i], applied, complaint)) return false;
  }
  if (applied->name == nullptr) complain(complaint, "name: not given; every row needs one");
  return applied->name != nullptr;
}

// The fields on base (all zeros or all ones), then the extra bytes.
bool apply_members(const Applied& applied, FieldUse use, unsigned char* base,
                   Complaint* complaint) {
  const FieldSource source = {true, true};
  bool given[kFields] = {};
  int f = 0;
  for (const UserField& field : recfile::kUserFields) {
    const Member* m = applied.field[f];
    given[f] = m != nullptr || use == FieldUse::insert;
    if (m != nullptr &&
        !put_field_value(base, field, m->value, m->value_length, source, complaint)) {
      return false;
    }
    ++f;
  }
  if (applied.extra == nullptr) return true;
  bool free[recfile::kLongRecordSize];
  free_bytes(base, given, free);
  return put_extra(*applied.extra, base, free, complaint);
}

}  // namespace

RowRead read_json_row(RowReader* reader, Row* row, Complaint* complaint);
bool start_csv(RowReader* reader, Complaint* complaint);
RowRead read_csv_row(RowReader* reader, Row* row, Complaint* complaint);

bool start_rows(RowReader* reader, RowFormat format, const char* input, size_t length,
                Complaint* complaint) {
  reader->format = format;
  reader->at = input;
  reader->end = input + length;
  reader->line = 1;
  reader->columns = 0;
  if (length >= 3 && memcmp(input, "\xEF\xBB\xBF", 3) == 0) reader->at += 3;
  if (format == RowFormat::jsonl) return true;
  if (!start_csv(reader, complaint)) return false;
  for (int i = 0; i < reader->columns; ++i) {
    const Member& column = reader->column[i];
    for (int j = 0; j < i; ++j) {
      if (column.name_length == reader->column[j].name_length &&
          memcmp(column.name, reader->column[j].name, column.name_length) == 0) {
        complain(complaint, "the header names %.*s twice", static_cast<int>(column.name_length),
                 column.name);
        return false;
      }
    }
    if (!named(column, "record") && !named(column, "extra") &&
        find_user_field(column.name, column.name_length) == nullptr) {
      complain(complaint, "the header's column %d is no member: %.*s", i + 1,
               static_cast<int>(column.name_length < 40 ? column.name_length : 40), column.name);
      return false;
    }
  }
  return true;
}

RowRead read_row(RowReader* reader, Row* row, Complaint* complaint) {
  return reader->format == RowFormat::jsonl ? read_json_row(reader, row, complaint)
                                            : read_csv_row(reader, row, complaint);
}

bool row_to_record(const Row& row, FieldUse use, RowRecord* out, Complaint* complaint) {
  Applied applied;
  if (!sort_members(row, &applied, complaint)) return false;
  const Member& name = *applied.name;
  if (!name_from_input(name.value, name.value_length, true, out->key, complaint)) {
    if (strncmp(complaint->text, "name:", 5) != 0) {
      char why[sizeof(complaint->text)];
      memcpy(why, complaint->text, sizeof(why));
      complain(complaint, "name: %s", why);
    }
    return false;
  }
  // Over two bases, all zeros and all ones: a byte the row writes is the same in both, a
  // byte it leaves is not, and so the change names exactly the bytes it writes.
  unsigned char ones[recfile::kLongRecordSize];
  unsigned char* record = out->change.record;
  memset(record, 0, recfile::kLongRecordSize);
  memset(ones, 0xFF, sizeof(ones));
  if (use == FieldUse::insert) {
    memcpy(record + recfile::kNameOffset, out->key, strlen(out->key));
    memcpy(ones, record, sizeof(ones));
  }
  if (!apply_members(applied, use, record, complaint)) return false;
  apply_members(applied, use, ones, complaint);
  for (int i = 0; i < recfile::kLongRecordSize; ++i) {
    out->change.changed[i] = record[i] == ones[i] ? 1 : 0;
  }
  out->mark = static_cast<uint8_t>(applied.mark);
  return true;
}
