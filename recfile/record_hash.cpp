// Key hashing and the probe sequence.
//
// The hash is CRC-16 with polynomial 0x1021 in its augmented form (the key, then two zero
// bytes, shifted in bit by bit), which equals CRC-16/XMODEM of the uppercased key. A
// sequence starts at hash mod size and steps by the high byte mod size (1 for 0); table
// sizes are prime, so it meets every slot once before it comes back to its start.
#include "recfile/record_file_internal.h"

namespace recfile {

ProbeState probe;

uint16_t crc16_step(uint16_t accumulator, unsigned char byte) {
  for (int bit = 0; bit < 8; ++bit) {
    bool top = (accumulator & 0x8000u) != 0;
    accumulator = static_cast<uint16_t>((accumulator << 1) | (byte >> 7));
    byte = static_cast<unsigned char>(byte << 1);
    if (top) accumulator ^= 0x1021u;
  }
  return accumulator;
}

uint16_t key_hash(RecordFile* file) {
  uint16_t accumulator = 0;
  for (int i = 0; i < kRfKeySize && file->key[i] != 0; ++i) {
    char c = file->key[i];
    if (c >= 'a' && c <= 'z') file->key[i] = static_cast<char>(c - 'a' + 'A');
    accumulator = crc16_step(accumulator, static_cast<unsigned char>(file->key[i]));
  }
  accumulator = crc16_step(accumulator, 0);
  return crc16_step(accumulator, 0);
}

uint16_t probe_step() {
  if (probe.table_size == 0) return 1;
  uint16_t step = static_cast<uint16_t>((probe.hash >> 8) % probe.table_size);
  return step == 0 ? 1 : step;
}

uint16_t probe_start() {
  if (probe.table_size == 0) {  // no table: nothing to visit
    probe.home = probe.current = 0;
    probe.step = 1;
    probe.more = 0;
    return probe.step;
  }
  probe.home = static_cast<uint16_t>(probe.hash % probe.table_size);
  probe.current = probe.home;
  probe.step = probe_step();
  probe.more = 1;
  return probe.step;
}

uint16_t probe_next() {
  if (probe.table_size == 0) return 0;
  // 32-bit sum: a damaged index may have more slots than the largest growth size.
  probe.current =
      static_cast<uint16_t>((static_cast<uint32_t>(probe.current) + probe.step) % probe.table_size);
  return probe.current == probe.home ? 0 : 1;
}

}  // namespace recfile
