// Bounded copies and the reading of decimal numbers in host texts.
#include "status/text_util.h"

// Bounded copying and decimal parsing, both working in place without allocating. append_text finds
// the end of dest and leaves the bounds check and the terminator to copy_text.
void copy_text(char* dest, int room, const char* source) {
  if (room <= 0) return;
  int n = 0;
  while (n < room - 1 && source[n] != 0) {
    dest[n] = source[n];
    ++n;
  }
  dest[n] = 0;
}

void append_text(char* dest, int room, const char* source) {
  // With no terminator in the first room - 1 bytes, n stops there and copy_text, given a room of
  // 1, writes just the terminator.
  int n = 0;
  while (n < room - 1 && dest[n] != 0) ++n;
  copy_text(dest + n, room - n, source);
}

bool is_white_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int32_t leading_number(const char* text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (is_white_space(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  uint32_t value = 0;
  while (*p >= '0' && *p <= '9') value = value * 10u + static_cast<uint32_t>(*p++ - '0');
  // Unsigned arithmetic makes both the digits and the negation wrap: "4294967295" gives -1.
  return static_cast<int32_t>(negative ? 0u - value : value);
}
