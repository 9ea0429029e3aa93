// JSON Lines in: each line one JSON object of texts and numbers, read strictly (RFC 8259).
//
// A text is decoded into the reader's storage (escapes resolved, \uXXXX and surrogate pairs
// as UTF-8), a number kept as written; a member's value of any other kind is kept as such
// for the member's own refusal. Whatever breaks the grammar refuses the line, with the byte
// where it broke.
#include <cstring>

#include "platform/code_page.h"
#include "tools/recfile_rows.h"

namespace {

struct Cursor {
  const char* p;
  const char* start;  // of the line, for the place of a fault
  const char* end;
  char* out;  // decoded texts go here
  Complaint* complaint;
};

bool broken(Cursor* c, const char* what) {
  complain(c->complaint, "not JSON: %s at byte %ld", what, static_cast<long>(c->p - c->start) + 1);
  return false;
}

void skip_space(Cursor* c) {
  while (c->p < c->end && (*c->p == ' ' || *c->p == '\t' || *c->p == '\r' || *c->p == '\n')) ++c->p;
}

int hex_value(const char* p) {
  int v = 0;
  for (int i = 0; i < 4; ++i) {
    int d = hex_digit(p[i]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

void put_utf8(Cursor* c, uint32_t cp) {
  if (cp < 0x80) {
    *c->out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *c->out++ = static_cast<char>(0xC0 | (cp >> 6));
    *c->out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *c->out++ = static_cast<char>(0xE0 | (cp >> 12));
    *c->out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *c->out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *c->out++ = static_cast<char>(0xF0 | (cp >> 18));
    *c->out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *c->out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *c->out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// \uXXXX, after the backslash and the u; a high surrogate takes the low one that follows.
bool unicode_escape(Cursor* c) {
  if (c->end - c->p < 4) return broken(c, "a \\u escape cut short");
  int unit = hex_value(c->p);
  if (unit < 0) return broken(c, "a \\u escape that is not four hex digits");
  c->p += 4;
  uint32_t cp = static_cast<uint32_t>(unit);
  if (unit >= 0xDC00 && unit <= 0xDFFF) return broken(c, "a lone low surrogate");
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    int low = c->end - c->p >= 6 && c->p[0] == '\\' && c->p[1] == 'u' ? hex_value(c->p + 2) : -1;
    if (low < 0xDC00 || low > 0xDFFF) return broken(c, "a high surrogate without its low one");
    c->p += 6;
    cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00);
  }
  put_utf8(c, cp);
  return true;
}

bool escape(Cursor* c) {
  if (c->p == c->end) return broken(c, "a text cut short");
  static constexpr char kFrom[] = "\"\\/bfnrt";
  static constexpr char kTo[] = "\"\\/\b\f\n\r\t";
  const char* which = strchr(kFrom, *c->p);
  if (*c->p == 'u') {
    ++c->p;
    return unicode_escape(c);
  }
  if (which == nullptr || *c->p == 0) return broken(c, "an unknown escape");
  *c->out++ = kTo[which - kFrom];
  ++c->p;
  return true;
}

// A string from its opening quote on, decoded to the output.
bool read_string(Cursor* c, const char** value, size_t* length) {
  ++c->p;  // the quote
  *value = c->out;
  while (true) {
    if (c->p == c->end) return broken(c, "a text with no closing quote");
    unsigned char b = static_cast<unsigned char>(*c->p);
    if (b == '"') break;
    if (b < 0x20) return broken(c, "a control character in a text");
    if (b == '\\') {
      ++c->p;
      if (!escape(c)) return false;
      continue;
    }
    uint32_t cp = 0;
    int n = utf8_decode(reinterpret_cast<const unsigned char*>(c->p), c->end - c->p, &cp);
    if (n == 0) return broken(c, "bytes that are not UTF-8");
    memcpy(c->out, c->p, static_cast<size_t>(n));
    c->out += n;
    c->p += n;
  }
  ++c->p;
  *length = static_cast<size_t>(c->out - *value);
  return true;
}

bool digits(Cursor* c) {
  const char* from = c->p;
  while (c->p < c->end && *c->p >= '0' && *c->p <= '9') ++c->p;
  return c->p > from;
}

// The part of a number after its integer part: .DIGITS, then e or E, a sign and DIGITS,
// each where it stands.
bool read_fraction_and_exponent(Cursor* c) {
  if (c->p < c->end && *c->p == '.') {
    ++c->p;
    if (!digits(c)) return broken(c, "a number with no digits after its point");
  }
  if (c->p < c->end && (*c->p == 'e' || *c->p == 'E')) {
    ++c->p;
    if (c->p < c->end && (*c->p == '+' || *c->p == '-')) ++c->p;
    if (!digits(c)) return broken(c, "a number with no digits in its exponent");
  }
  return true;
}

// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, kept as written.
bool read_number(Cursor* c, const char** value, size_t* length) {
  *value = c->p;
  if (c->p < c->end && *c->p == '-') ++c->p;
  if (c->p < c->end && *c->p == '0') {
    ++c->p;
  } else if (!digits(c)) {
    return broken(c, "a number with no digits");
  }
  if (!read_fraction_and_exponent(c)) return false;
  *length = static_cast<size_t>(c->p - *value);
  return true;
}

// Passes over a value of another kind (true, false, null, an array, an object), which no
// member takes: nested ones are counted through, texts in them read past.
bool skip_other(Cursor* c) {
  for (const char* word : {"true", "false", "null"}) {
    size_t n = strlen(word);
    if (static_cast<size_t>(c->end - c->p) >= n && memcmp(c->p, word, n) == 0) {
      c->p += n;
      return true;
    }
  }
  if (*c->p != '[' && *c->p != '{') return broken(c, "a value that is none");
  int depth = 0;
  char* keep = c->out;
  do {
    if (c->p == c->end) return broken(c, "an array or object with no end");
    if (*c->p == '"') {
      const char* ignored = nullptr;
      size_t n = 0;
      if (!read_string(c, &ignored, &n)) return false;
      c->out = keep;
      continue;
    }
    if (*c->p == '[' || *c->p == '{') ++depth;
    if (*c->p == ']' || *c->p == '}') --depth;
    ++c->p;
  } while (depth > 0);
  return true;
}

bool read_value(Cursor* c, Member* member) {
  if (c->p == c->end) return broken(c, "a member with no value");
  if (*c->p == '"') {
    member->type = MemberType::text;
    return read_string(c, &member->value, &member->value_length);
  }
  if (*c->p == '-' || (*c->p >= '0' && *c->p <= '9')) {
    member->type = MemberType::number;
    return read_number(c, &member->value, &member->value_length);
  }
  member->type = MemberType::other;
  member->value = c->p;
  if (!skip_other(c)) return false;
  member->value_length = static_cast<size_t>(c->p - member->value);
  return true;
}

bool read_member(Cursor* c, Row* row) {
  if (c->p == c->end || *c->p != '"')
    return broken(c, "a member that does not start with its name");
  if (row->count == kMostMembers) return broken(c, "more members than a record has");
  Member* member = &row->member[row->count];
  if (!read_string(c, &member->name, &member->name_length)) return false;
  for (int i = 0; i < row->count; ++i) {
    if (row->member[i].name_length == member->name_length &&
        memcmp(row->member[i].name, member->name, member->name_length) == 0) {
      complain(c->complaint, "%.*s: given twice", static_cast<int>(member->name_length),
               member->name);
      return false;
    }
  }
  skip_space(c);
  if (c->p == c->end || *c->p != ':') return broken(c, "no ':' after a member's name");
  ++c->p;
  skip_space(c);
  if (!read_value(c, member)) return false;
  ++row->count;
  return true;
}

bool read_object(Cursor* c, Row* row) {
  skip_space(c);
  if (c->p == c->end || *c->p != '{') return broken(c, "a line that is not an object");
  ++c->p;
  skip_space(c);
  if (c->p < c->end && *c->p == '}') {
    ++c->p;
  } else {
    while (true) {
      if (!read_member(c, row)) return false;
      skip_space(c);
      if (c->p < c->end && *c->p == ',') {
        ++c->p;
        skip_space(c);
        continue;
      }
      if (c->p < c->end && *c->p == '}') break;
      return broken(c, "no ',' or '}' after a member");
    }
    ++c->p;
  }
  skip_space(c);
  if (c->p != c->end) return broken(c, "more after the object");
  return true;
}

}  // namespace

RowRead read_json_row(RowReader* reader, Row* row, Complaint* complaint) {
  while (reader->at < reader->end) {
    const char* start = reader->at;
    const char* newline = static_cast<const char*>(memchr(start, '\n', reader->end - start));
    const char* end = newline != nullptr ? newline : reader->end;
    reader->at = newline != nullptr ? newline + 1 : reader->end;
    row->line = reader->line++;
    row->count = 0;
    const char* p = start;
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r')) ++p;
    if (p == end) continue;  // a blank line
    if (memchr(start, 0, static_cast<size_t>(end - start)) != nullptr) {
      complain(complaint, "holds a NUL byte");
      return RowRead::refused;
    }
    reader->storage.resize(static_cast<size_t>(end - start) + 1);
    Cursor c = {start, start, end, reader->storage.data(), complaint};
    return read_object(&c, row) ? RowRead::row : RowRead::refused;
  }
  return RowRead::end;
}
