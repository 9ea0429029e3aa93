// Small bounded text helpers shared by the status modules.
#pragma once

#include <cstdint>

// Copies at most room - 1 bytes of source (up to its terminator) into dest, terminated.
void copy_text(char* dest, int room, const char* source);

// Appends source to the text in dest, never past room - 1 bytes.
void append_text(char* dest, int room, const char* source);

// The leading decimal number of a host text: white space skipped, an optional sign,
// digits up to the first other character; 0 when there are none. Wraps to 32 bits.
int32_t leading_number(const char* text);

bool is_white_space(unsigned char c);  // blank, tab, line feed, vertical tab, form feed, CR
