// Key hashing, the probe sequence and the choice of table sizes.
//
// The hash is described bit by bit (crc16_step, the augmented form); lookups compute the same
// value a byte at a time from a table, as CRC-16/XMODEM of the key, which the two zero bytes
// of the augmented form make it equal to. A find costs little else, so this counts.
#include <array>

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
  uint16_t crc = 0;
  for (int i = 0; i < room && key[i] != 0; ++i) {
    crc = static_cast<uint16_t>((crc << 8) ^ kCrcTable[(crc >> 8) ^ upper_ascii(key[i])]);
  }
  return crc;
}

uint16_t key_hash(RecordFile* file) {
  // The key uppercased and hashed in one pass, as key_hash(key, RF_KEY_SIZE) would hash it.
  unsigned char* key = reinterpret_cast<unsigned char*>(file->key);
  uint16_t crc = 0;
  for (int i = 0; i < RF_KEY_SIZE && key[i] != 0; ++i) {
    const unsigned char c = upper_ascii(key[i]);
    key[i] = c;
    crc = static_cast<uint16_t>((crc << 8) ^ kCrcTable[(crc >> 8) ^ c]);
  }
  return crc;
}

uint16_t probe_step(uint16_t hash, uint16_t table_size) {
  if (table_size == 0) return 1;
  uint16_t step = static_cast<uint16_t>((hash >> 8) % table_size);
  return step == 0 ? 1 : step;
}

ProbeSequence probe_sequence(uint16_t hash, uint16_t table_size) {
  uint16_t home = table_size == 0 ? 0 : static_cast<uint16_t>(hash % table_size);
  return ProbeSequence{table_size, home, probe_step(hash, table_size), home};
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
