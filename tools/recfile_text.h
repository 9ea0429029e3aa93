// Text between the sysop and the records. Records keep code page 437, the host's; a person
// types and reads UTF-8 under a UTF-8 locale, and JSON and CSV files are always UTF-8.
// Under any other locale bytes go in as they are, and come out as printable ASCII with every
// other byte as \xHH (a backslash doubled), as they always did.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Why a text would not go into a record.
enum class TextFault {
  none,
  not_utf8,  // at: the byte where the malformed UTF-8 starts
  no_form,   // code_point: a character code page 437 does not have
  nul,       // a NUL character, which would end the text
  too_long,  // more bytes than the room
};

struct TextIn {
  TextFault fault;
  size_t length;        // bytes written, no terminator counted
  size_t at;            // not_utf8: the byte's place in the input
  uint32_t code_point;  // no_form
};

// text (length bytes) as code page 437 into out, at most room bytes (no terminator
// written): each UTF-8 character as its byte when utf8, else the bytes as they are.
TextIn text_to_cp437(const char* text, size_t length, bool utf8, unsigned char* out, size_t room);

// "not UTF-8 at byte 3", "the character U+20AC has no form in code page 437": a fault in
// words, for a complaint that names the field before it.
void describe_text_fault(const TextIn& in, char* out, size_t room);

// Record text (up to a zero, at most room bytes) to a stream, as a person reads it: each byte
// as UTF-8 of its glyph when utf8, else printable ASCII, \\ and \xHH.
void write_record_text(FILE* out, const unsigned char* bytes, int room, bool utf8);

// Record text as UTF-8 into out, which holds 3 bytes for each byte of the text; gives the
// bytes written. Up to a zero, at most room bytes.
size_t record_text_utf8(const unsigned char* bytes, int room, char* out);
