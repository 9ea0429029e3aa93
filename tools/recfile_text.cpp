// Code page 437 in and out of recfile: UTF-8 typed and read by a person, and in files.
#include "tools/recfile_text.h"

#include "platform/code_page.h"

// Converts text between UTF-8 and code page 437 one character at a time, through the platform's
// utf8_decode, cp437_byte and cp437_utf8. Inward, text_to_cp437 stops at the first character it
// cannot store and returns the fault, its offset and the count of bytes already written, which
// describe_text_fault puts into words. Outward, the other two functions stop at a zero byte or
// after room bytes.
TextIn text_to_cp437(const char* text, size_t length, bool utf8, unsigned char* out, size_t room) {
  TextIn in = {TextFault::none, 0, 0, 0};
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  for (size_t i = 0; i < length;) {
    uint32_t code_point = p[i];
    int size = 1;
    if (utf8) {
      size = utf8_decode(p + i, static_cast<int64_t>(length - i), &code_point);
      if (size == 0) return {TextFault::not_utf8, in.length, i, 0};
    }
    // Record text ends at its first zero byte, so a stored NUL would hide whatever follows it.
    if (code_point == 0) return {TextFault::nul, in.length, i, 0};
    int byte = utf8 ? cp437_byte(code_point) : static_cast<int>(code_point);
    if (byte < 0) return {TextFault::no_form, in.length, i, code_point};
    // Tested before the write, so a text of exactly room bytes fits: with room 3, "abcd" fails at
    // offset 3 with length 3.
    if (in.length == room) return {TextFault::too_long, in.length, i, 0};
    out[in.length++] = static_cast<unsigned char>(byte);
    i += static_cast<size_t>(size);
  }
  return in;
}

void describe_text_fault(const TextIn& in, char* out, size_t room) {
  switch (in.fault) {
    case TextFault::not_utf8:
      // Offsets count from 0 and the message from 1, so an offset of 2 reads as byte 3.
      snprintf(out, room, "not UTF-8 at byte %zu", in.at + 1);
      break;
    case TextFault::no_form:
      snprintf(out, room, "the character U+%04X has no form in code page 437",
               static_cast<unsigned>(in.code_point));
      break;
    case TextFault::nul:
      snprintf(out, room, "holds a NUL character");
      break;
    case TextFault::too_long:
      snprintf(out, room, "too long");
      break;
    case TextFault::none:
      snprintf(out, room, "fits");
      break;
  }
}

void write_record_text(FILE* out, const unsigned char* bytes, int room, bool utf8) {
  for (int i = 0; i < room && bytes[i] != 0; ++i) {
    unsigned char c = bytes[i];
    if (utf8) {
      // A three-byte form leaves no place for a terminator, hence fwrite with the length.
      char glyph[3];
      int length = cp437_utf8(c, glyph);
      fwrite(glyph, 1, static_cast<size_t>(length), out);
    } else if (c == '\\') {
      fputs("\\\\", out);
    } else if (c >= 0x20 && c < 0x7F) {
      putc(c, out);
    } else {
      fprintf(out, "\\x%02X", c);
    }
  }
}

size_t record_text_utf8(const unsigned char* bytes, int room, char* out) {
  size_t n = 0;
  for (int i = 0; i < room && bytes[i] != 0; ++i) {
    if (bytes[i] >= 0x20 && bytes[i] < 0x7F) {  // the most of any text: itself
      out[n++] = static_cast<char>(bytes[i]);
    } else {
      n += static_cast<size_t>(cp437_utf8(bytes[i], out + n));
    }
  }
  return n;
}
