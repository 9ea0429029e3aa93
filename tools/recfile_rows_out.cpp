// Records as rows: the JSON object or the CSV line of one user record, and the extra member
// that carries the bytes its fields do not.
#include <cstdio>
#include <cstring>

#include "tools/recfile_rows.h"
#include "tools/recfile_text.h"

namespace {

using recfile::FieldKind;
using recfile::UserField;

constexpr int kNameRoom = recfile::kUserName.size;  // the host's name field

// The bytes of a text field that its value is: up to the first zero, and at most the room
// its field keeps for them (the name: as far as the library reads a key).
size_t text_length(const UserField& field, const unsigned char* record) {
  const size_t most =
      field.offset == recfile::kNameOffset
          ? static_cast<size_t>(RF_KEY_SIZE - 1)
          : static_cast<size_t>(field.kind == FieldKind::character ? 1 : field.size - 1);
  const unsigned char* text = record + field.offset;
  size_t n = 0;
  while (n < most && text[n] != 0) ++n;
  return n;
}

// The record as its fields' values alone write it: what an import of the row writes before
// its extra bytes. The bytes where the record differs from it are the extra ones.
void fields_alone(const unsigned char* record, unsigned char* out) {
  memset(out, 0, recfile::kLongRecordSize);
  for (const UserField& field : recfile::kUserFields) {
    size_t n = static_cast<size_t>(field.size);
    if (field.kind == FieldKind::text || field.kind == FieldKind::character) {
      n = text_length(field, record);
      if (field.offset == recfile::kNameOffset && n > kNameRoom - 1) n = kNameRoom - 1;
    }
    memcpy(out + field.offset, record + field.offset, n);
  }
}

// "@70=5A @120=0102": each run of bytes where the record is not its fields alone.
size_t put_extra(const unsigned char* record, char* out) {
  unsigned char alone[recfile::kLongRecordSize];
  fields_alone(record, alone);
  size_t n = 0;
  for (int i = 0; i < recfile::kLongRecordSize;) {
    if (record[i] == alone[i]) {
      ++i;
      continue;
    }
    n += static_cast<size_t>(sprintf(out + n, "%s@%d=", n > 0 ? " " : "", i));
    for (; i < recfile::kLongRecordSize && record[i] != alone[i]; ++i) {
      n += static_cast<size_t>(sprintf(out + n, "%02X", record[i]));
    }
  }
  out[n] = 0;
  return n;
}

// A number field's value in decimal, as its type reads it.
size_t put_number(const UserField& field, const unsigned char* at, char* out) {
  switch (field.kind) {
    case FieldKind::byte:
      return static_cast<size_t>(sprintf(out, "%u", at[0]));
    case FieldKind::int16:
      return static_cast<size_t>(sprintf(out, "%d", static_cast<int16_t>(recfile::get16(at))));
    case FieldKind::word:
      return static_cast<size_t>(sprintf(out, "%u", recfile::get16(at)));
    default:
      return static_cast<size_t>(sprintf(out, "%u", recfile::get32(at)));
  }
}

bool is_text(const UserField& field) {
  return field.kind == FieldKind::text || field.kind == FieldKind::character;
}

// A text as UTF-8 with each '"' doubled (CSV) or escaped with a backslash, as '\' is
// (JSON). The code page's glyphs leave no control character to escape.
size_t put_quoted_text(const UserField& field, const unsigned char* record, bool csv, char* out) {
  const unsigned char* text = record + field.offset;
  const size_t length = text_length(field, record);
  size_t n = 0;
  out[n++] = '"';
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = text[i];
    if (c == '"' || (c == '\\' && !csv)) {
      out[n++] = csv ? '"' : '\\';
      out[n++] = static_cast<char>(c);
    } else {
      n += record_text_utf8(text + i, 1, out + n);
    }
  }
  out[n++] = '"';
  return n;
}

}  // namespace

size_t json_row(uint32_t number, const unsigned char* record, char* out) {
  size_t n = static_cast<size_t>(sprintf(out, "{\"record\":%u", number));
  for (const UserField& field : recfile::kUserFields) {
    n += static_cast<size_t>(sprintf(out + n, ",\"%s\":", field.name));
    n += is_text(field) ? put_quoted_text(field, record, false, out + n)
                        : put_number(field, record + field.offset, out + n);
  }
  char extra[kRowRoom / 2];
  if (put_extra(record, extra) > 0)
    n += static_cast<size_t>(sprintf(out + n, ",\"extra\":\"%s\"", extra));
  out[n++] = '}';
  out[n++] = '\n';
  return n;
}

size_t csv_header(char* out) {
  size_t n = static_cast<size_t>(sprintf(out, "record"));
  for (const UserField& field : recfile::kUserFields) {
    n += static_cast<size_t>(sprintf(out + n, ",%s", field.name));
  }
  n += static_cast<size_t>(sprintf(out + n, ",extra\r\n"));
  return n;
}

size_t csv_row(uint32_t number, const unsigned char* record, char* out) {
  size_t n = static_cast<size_t>(sprintf(out, "%u", number));
  for (const UserField& field : recfile::kUserFields) {
    out[n++] = ',';
    if (!is_text(field)) {
      n += put_number(field, record + field.offset, out + n);
      continue;
    }
    // Quoted only where a cell must be: a comma or a quote in it.
    const size_t start = n;
    n += put_quoted_text(field, record, true, out + n);
    if (memchr(out + start + 1, ',', n - start - 2) == nullptr &&
        memchr(out + start + 1, '"', n - start - 2) == nullptr) {
      memmove(out + start, out + start + 1, n - start - 2);
      n -= 2;
    }
  }
  out[n++] = ',';
  n += put_extra(record, out + n);
  out[n++] = '\r';
  out[n++] = '\n';
  return n;
}
