// Key hashing, the probe sequence and the choice of table sizes.
//
// The hash is computed bit by bit, as the format describes it; any method with the same
// result would serve, and a table-driven one may replace it where speed asks for it.
#include "recfile/record_file_internal.h"

namespace recfile {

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
  uint16_t accumulator = 0;
  for (int i = 0; i < room && key[i] != 0; ++i)
    accumulator = crc16_step(accumulator, upper_ascii(key[i]));
  accumulator = crc16_step(accumulator, 0);
  return crc16_step(accumulator, 0);
}

uint16_t key_hash(RecordFile* file) {
  unsigned char* key = reinterpret_cast<unsigned char*>(file->key);
  for (int i = 0; i < RF_KEY_SIZE && key[i] != 0; ++i) key[i] = upper_ascii(key[i]);
  return key_hash(key, RF_KEY_SIZE);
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
