// The steps that make hashing, comparing names and probing fast, for the library's own
// use: eight bytes at a time in one 64-bit word, and a remainder by a multiply. What they
// compute is written down plainly in record_format.h (upper_ascii, the CRC, hash mod size);
// these give the same values.
#pragma once

#include <cstdint>

namespace recfile {

constexpr uint64_t kEveryByte = 0x0101010101010101u;  // times a byte: that byte in all eight
constexpr uint64_t kTopBits = 0x8080808080808080u;

// Eight bytes as one little-endian word.
inline uint64_t load8(const unsigned char* p) {
  return uint64_t{p[0]} | (uint64_t{p[1]} << 8) | (uint64_t{p[2]} << 16) | (uint64_t{p[3]} << 24) |
         (uint64_t{p[4]} << 32) | (uint64_t{p[5]} << 40) | (uint64_t{p[6]} << 48) |
         (uint64_t{p[7]} << 56);
}

// Eight bytes at once as upper_ascii takes them one by one. A byte's low seven bits plus
// 0x80 - 'a' reach its top bit when they are 'a' or more, plus 0x80 - 'z' - 1 when they are
// past 'z' (neither sum carries into the next byte); a letter is that range with its own top
// bit clear, and loses 0x20.
inline uint64_t upper_ascii8(uint64_t v) {
  const uint64_t low = v & ~kTopBits;
  const uint64_t from_a = low + kEveryByte * (0x80u - 'a');
  const uint64_t past_z = low + kEveryByte * (0x80u - 'z' - 1u);
  return v ^ ((from_a & ~past_z & ~v & kTopBits) >> 2);
}

// The top bit of each byte of v that is zero: exact for the lowest zero byte, which is all a
// search for a terminator needs (a byte above a zero may show as zero too).
inline uint64_t zero_byte_marks(uint64_t v) {
  return (v - kEveryByte) & ~v & kTopBits;
}

inline bool has_zero_byte(uint64_t v) {
  return zero_byte_marks(v) != 0;
}

// n mod size without a division, given size_reciprocal(size) = ceil(2^32 / size) for a size
// of 1 to 65,535. The quotient (n * reciprocal) >> 32 is n / size exactly for every 16-bit n:
// the reciprocal exceeds 2^32 / size by less than 1, so the product exceeds n / size by less
// than n / 2^32 < 1 / size, too little to reach the next whole number.
constexpr uint64_t size_reciprocal(uint16_t size) {
  return ((uint64_t{1} << 32) + size - 1) / size;
}
inline uint16_t remainder_by(uint16_t n, uint16_t size, uint64_t reciprocal) {
  const uint32_t quotient = static_cast<uint32_t>((uint64_t{n} * reciprocal) >> 32);
  return static_cast<uint16_t>(n - quotient * size);
}

}  // namespace recfile
