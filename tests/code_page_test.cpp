// Code page 437 and UTF-8: every byte comes back from its code point, and malformed UTF-8 is
// told from well-formed.
#include "platform/code_page.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace {

TEST(CodePage, EveryByteComesBackFromItsCodePoint) {
  std::set<uint16_t> seen;
  for (int byte = 1; byte < 256; ++byte) {
    const uint16_t code = cp437_code_point(static_cast<unsigned char>(byte));
    EXPECT_TRUE(seen.insert(code).second) << "byte " << byte << " shares U+" << std::hex << code;
    EXPECT_EQ(cp437_byte(code), byte) << byte;
    // Its UTF-8 decodes to the same code point.
    char utf8[3];
    int n = cp437_utf8(static_cast<unsigned char>(byte), utf8);
    uint32_t back = 0;
    EXPECT_EQ(utf8_decode(reinterpret_cast<const unsigned char*>(utf8), n, &back), n) << byte;
    EXPECT_EQ(back, code) << byte;
  }
}

TEST(CodePage, CodePoints) {
  const struct {
    uint32_t code_point;
    int byte;
  } kCases[] = {
      {'A', 'A'},     {0x00C9, 0x90},  // É
      {0x00E9, 0x82},                  // é
      {0x00ED, 0xA1},                  // í
      {0x00CD, -1},                    // Í: the code page has none
      {0x263A, 0x01},                  // the smiley is byte 1
      {0x0001, 0x01},                  // and so is the control character
      {0x001B, 0x1B}, {0x2190, 0x1B}, {0x007F, 0x7F}, {0x2302, 0x7F},
      {0x00A0, 0xFF}, {0x0000, -1},   {0x0085, -1},  // a C1 control
      {0x20AC, -1},                                  // the euro sign
      {0x1F600, -1},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(cp437_byte(c.code_point), c.byte) << "U+" << std::hex << c.code_point;
  }
}

TEST(CodePage, Utf8Decoding) {
  const struct {
    const char* bytes;
    int length;         // of the first code point, 0 when malformed
    uint32_t expected;  // its code point
  } kCases[] = {
      {"A", 1, 'A'},
      {"\xC3\xA9", 2, 0xE9},
      {"\xE2\x98\xBA", 3, 0x263A},
      {"\xF0\x9F\x98\x80", 4, 0x1F600},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"\xC3", 0, 0},              // cut short
      {"\xE2\x98", 0, 0},          // cut short
      {"\xA9", 0, 0},              // a continuation byte alone
      {"\xC0\x80", 0, 0},          // overlong NUL
      {"\xC1\xBF", 0, 0},          // overlong
      {"\xE0\x80\xAF", 0, 0},      // overlong slash
      {"\xF0\x80\x80\xAF", 0, 0},  // overlong
      {"\xED\xA0\x80", 0, 0},      // a surrogate
      {"\xF4\x90\x80\x80", 0, 0},  // past U+10FFFF
      {"\xF5\x80\x80\x80", 0, 0},
      {"\xFF", 0, 0},
      {"\xC3\x28", 0, 0},  // a continuation that is not one
  };
  for (const auto& c : kCases) {
    uint32_t code_point = 0;
    const int n = utf8_decode(reinterpret_cast<const unsigned char*>(c.bytes),
                              static_cast<int64_t>(strlen(c.bytes)), &code_point);
    EXPECT_EQ(n, c.length) << c.bytes;
    if (c.length > 0) {
      EXPECT_EQ(code_point, c.expected) << c.bytes;
    }
  }
  uint32_t code_point = 0;
  EXPECT_EQ(utf8_decode(reinterpret_cast<const unsigned char*>("\xC3\xA9"), 1, &code_point), 0)
      << "the length given ends the text";
}

}  // namespace
