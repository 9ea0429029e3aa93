// Code page 437, the PC's character set, in which the host keeps its records and files, and
// whether the locale's codeset is UTF-8.
//
// Every byte 1 to 255 has one code point: bytes 1 to 31 and 127 the glyphs the PC showed for
// them (the smiley, the arrows, the house), 128 to 255 the accented letters, box drawing and
// Greek. The table is one-to-one, so text turned into Unicode comes back byte for byte; the
// control code points U+0001 to U+001F and U+007F also stand for their own bytes, as the
// usual CP437 codecs have it. Byte 0 ends a text and has no code point here.
#pragma once

#include <cstdint>

// The code point of a byte (1 to 255); byte 0 gives U+0020, the blank the console shows.
uint16_t cp437_code_point(unsigned char byte);
// The byte of a code point, or -1 when code page 437 has none (U+0000 included).
int cp437_byte(uint32_t code_point);
// Up to 3 bytes of UTF-8 for a byte's code point into out; returns how many.
int cp437_utf8(unsigned char byte, char out[3]);

// The next code point of UTF-8 text at text (length bytes left): its length in bytes (1 to
// 4), or 0 when the bytes there are no well-formed UTF-8 (a stray or missing continuation
// byte, an overlong form, a surrogate, or past U+10FFFF).
int utf8_decode(const unsigned char* text, int64_t length, uint32_t* code_point);

// Whether the locale the environment names (LC_ALL, LC_CTYPE, LANG) has the codeset UTF-8.
// Sets the program's character type locale from the environment: ask once, at the start.
bool locale_is_utf8();
