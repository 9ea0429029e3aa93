// Key hashing, the probe sequence and the choice of table sizes.
//
// The hash is described bit by bit (crc16_step, the augmented form); lookups compute the same
// value two bytes at a time from two tables, as CRC-16/XMODEM of the key, which the two zero
// bytes of the augmented form make it equal to. A find costs little else, so this counts.
#include <array>
#include <iterator>

#include "recfile/record_file_internal.h"

namespace recfile {

namespace {

// Entry i: the accumulator after eight shifts of i << 8, the byte i's effect on the top byte.
constexpr std::array<uint16_t, 256> crc_table() {
  std::array<uint16_t, 256> table = {};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned t = i << 8;
    for (int bit = 0; bit < 8; ++bit) t = (t & 0x8000u) != 0 ? (t << 1) ^ 0x1021u : t << 1;
    table[i] = static_cast<uint16_t>(t);
  }
  return table;
}
constexpr std::array<uint16_t, 256> kCrcTable = crc_table();

// Entry i: the accumulator after sixteen shifts of i << 8, the effect of the first of two
// bytes. The CRC is linear, so two bytes a, b step a 16-bit accumulator c at once:
// kCrcFirst[(c >> 8) ^ a] ^ kCrcTable[(c & 0xFF) ^ b], the two lookups independent.
constexpr std::array<uint16_t, 256> crc_first_table() {
  std::array<uint16_t, 256> table = {};
  for (unsigned i = 0; i < 256; ++i) {
    const unsigned t = kCrcTable[i];
    table[i] = static_cast<uint16_t>(((t << 8) & 0xFFFFu) ^ kCrcTable[t >> 8]);
  }
  return table;
}
constexpr std::array<uint16_t, 256> kCrcFirst = crc_first_table();

inline uint16_t crc_byte(uint16_t crc, unsigned char c) {
  return static_cast<uint16_t>((crc << 8) ^ kCrcTable[(crc >> 8) ^ c]);
}

inline uint16_t crc_pair(uint16_t crc, unsigned char a, unsigned char b) {
  return static_cast<uint16_t>(kCrcFirst[(crc >> 8) ^ a] ^ kCrcTable[(crc & 0xFFu) ^ b]);
}

// The uppercased key's CRC up to its terminator or room bytes; with kStore the uppercased
// bytes go to out (the key itself, for a handle), the terminator and what follows untouched.
template <bool kStore>
uint16_t hash_uppercased(const unsigned char* key, int room, unsigned char* out) {
  uint16_t crc = 0;
  int i = 0;
  for (; i + 1 < room; i += 2) {
    const unsigned char a = upper_ascii(key[i]);
    const unsigned char b = upper_ascii(key[i + 1]);
    if (a == 0 || b == 0) break;
    if (kStore) {
      out[i] = a;
      out[i + 1] = b;
    }
    crc = crc_pair(crc, a, b);
  }
  if (i < room && key[i] != 0) {  // one byte left before the terminator or the room's end
    const unsigned char a = upper_ascii(key[i]);
    if (kStore) out[i] = a;
    crc = crc_byte(crc, a);
  }
  return crc;
}

}  // namespace

uint16_t crc16_step(uint16_t accumulator, unsigned char byte) {
  for (int bit = 0; bit < 8; ++bit) {
    bool top = (accumulator & 0x8000u) != 0;
    accumulator = static_cast<uint16_t>((accumulator << 1) | (byte >> 7));
    byte = static_cast<unsigned char>(byte << 1);
    if (top) accumulator ^= 0x1021u;
  }
  return accumulator;
}

uint16_t key_hash(const unsigned char* key, int room) {
  return hash_uppercased<false>(key, room, nullptr);
}

uint16_t key_hash(RecordFile* file) {
  // The key uppercased and hashed in one pass, as key_hash(key, RF_KEY_SIZE) would hash it.
  unsigned char* key = reinterpret_cast<unsigned char*>(file->key);
  return hash_uppercased<true>(key, RF_KEY_SIZE, key);
}

namespace {

// The growth sizes' reciprocals, so that a walk of a table of one of them divides nothing.
constexpr std::array<uint64_t, std::size(kTableSizes)> table_size_reciprocals() {
  std::array<uint64_t, std::size(kTableSizes)> reciprocals = {};
  for (size_t i = 0; i < reciprocals.size(); ++i) reciprocals[i] = size_reciprocal(kTableSizes[i]);
  return reciprocals;
}
constexpr std::array<uint64_t, std::size(kTableSizes)> kTableSizeReciprocals =
    table_size_reciprocals();

// hash mod table_size and (hash >> 8) mod table_size; any other size (a damaged index may
// have one) by division.
void reduce_hash(uint16_t hash, uint16_t table_size, uint16_t* home, uint16_t* high) {
  for (size_t i = 0; i < kTableSizeReciprocals.size(); ++i) {
    if (kTableSizes[i] == table_size) {
      *home = remainder_by(hash, table_size, kTableSizeReciprocals[i]);
      *high = remainder_by(static_cast<uint16_t>(hash >> 8), table_size, kTableSizeReciprocals[i]);
      return;
    }
  }
  *home = static_cast<uint16_t>(hash % table_size);
  *high = static_cast<uint16_t>((hash >> 8) % table_size);
}

}  // namespace

uint16_t probe_step(uint16_t hash, uint16_t table_size) {
  if (table_size == 0) return 1;
  uint16_t home = 0, step = 0;
  reduce_hash(hash, table_size, &home, &step);
  return step == 0 ? 1 : step;
}

ProbeSequence probe_sequence(uint16_t hash, uint16_t table_size) {
  if (table_size == 0) return ProbeSequence{0, 0, 1, 0};
  uint16_t home = 0, step = 0;
  reduce_hash(hash, table_size, &home, &step);
  if (step == 0) step = 1;
  return ProbeSequence{table_size, home, step, home};
}

uint16_t next_table_size(uint16_t table_size) {
  for (uint16_t size : kTableSizes) {
    if (size > table_size) return size;
  }
  return 0;
}

uint16_t table_size_for(uint32_t records) {
  for (uint16_t size : kTableSizes) {
    if (records <= growth_threshold(size)) return size;
  }
  return records <= kLargestTableSize ? kLargestTableSize : 0;
}

}  // namespace recfile
