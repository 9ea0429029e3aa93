// Key hashing, the probe sequence and the choice of table sizes.
//
// The hash is described bit by bit (crc16_step, the augmented form); lookups compute the same
// value eight bytes a step from eight tables, as CRC-16/XMODEM of the key, which the two zero
// bytes of the augmented form make it equal to. A find costs little else, so this counts.
#include <array>
#include <bit>
#include <cstring>
#include <iterator>

#include "recfile/record_fast_steps.h"
#include "recfile/record_file_internal.h"

namespace recfile {

namespace {

// Table k, entry i: the accumulator after 8 * (k + 1) shifts of i << 8, the effect of a byte
// that k more bytes follow.
constexpr int kCrcTables = 8;
constexpr std::array<std::array<uint16_t, 256>, kCrcTables> crc_tables() {
  std::array<std::array<uint16_t, 256>, kCrcTables> tables = {};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned t = i << 8;
    for (int bit = 0; bit < 8; ++bit) t = (t & 0x8000u) != 0 ? (t << 1) ^ 0x1021u : t << 1;
    tables[0][i] = static_cast<uint16_t>(t);
  }
  for (int k = 1; k < kCrcTables; ++k) {
    for (unsigned i = 0; i < 256; ++i) {
      const unsigned t = tables[k - 1][i];
      tables[k][i] = static_cast<uint16_t>(((t << 8) & 0xFFFFu) ^ tables[0][t >> 8]);
    }
  }
  return tables;
}
constexpr std::array<std::array<uint16_t, 256>, kCrcTables> kCrc = crc_tables();

inline void store8(unsigned char* p, uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    memcpy(p, &v, sizeof v);  // one store
  } else {
    for (int k = 0; k < 8; ++k) p[k] = static_cast<unsigned char>(v >> (8 * k));
  }
}

inline unsigned char byte_of(uint64_t v, int k) {
  return static_cast<unsigned char>(v >> (8 * k));
}

// Eight bytes b0..b7 stepped through an accumulator of zero: table 7 at b0 down to table 0
// at b7, xored; the lookups do not wait on each other.
inline uint16_t crc_of_word(uint64_t v) {
  return static_cast<uint16_t>(kCrc[7][byte_of(v, 0)] ^ kCrc[6][byte_of(v, 1)] ^
                               kCrc[5][byte_of(v, 2)] ^ kCrc[4][byte_of(v, 3)] ^
                               kCrc[3][byte_of(v, 4)] ^ kCrc[2][byte_of(v, 5)] ^
                               kCrc[1][byte_of(v, 6)] ^ kCrc[0][byte_of(v, 7)]);
}

// The CRC is linear: stepping the accumulator x over bytes b0 b1 ... (two or more) is
// stepping zero over b0 ^ (x >> 8), b1 ^ (x & 0xFF), ...
inline uint64_t with_accumulator(uint64_t v, uint16_t crc) {
  return v ^ (crc >> 8) ^ (uint64_t{crc & 0xFFu} << 8);
}

inline uint16_t crc_of_byte(uint16_t crc, unsigned char a) {
  return static_cast<uint16_t>((crc << 8) ^ kCrc[0][(crc >> 8) ^ a]);
}

// The uppercased key's CRC up to its terminator or room bytes; with kStore the uppercased
// bytes go to out (the key itself, for a handle), the terminator and what follows untouched.
// Eight bytes a step; the word that holds the terminator is the last, its n bytes before the
// terminator moved to the word's top, behind 8 - n zero bytes, which leave an accumulator of
// zero as it was. A room that is no multiple of eight ends byte by byte.
template <bool kStore>
uint16_t hash_uppercased(const unsigned char* key, int room, unsigned char* out) {
  uint16_t crc = 0;
  int i = 0;
  for (; i + 8 <= room; i += 8) {
    const uint64_t bytes = load8(key + i);
    const uint64_t v = upper_ascii8(bytes);
    const uint64_t zeros = zero_byte_marks(bytes);
    if (zeros == 0) {
      if (kStore) store8(out + i, v);
      crc = crc_of_word(with_accumulator(v, crc));
      continue;
    }
    const int n = std::countr_zero(zeros) / 8;             // exact for the lowest zero byte
    const uint64_t before = (uint64_t{1} << (8 * n)) - 1;  // n < 8
    if (kStore) store8(out + i, (v & before) | (bytes & ~before));
    // No branch on n, which a name's length makes hard to guess: what of the accumulator
    // lies in front of the n bytes moved up (all of it for n = 0, its low byte for n = 1)
    // steps on alone, as crc_of_byte shifts it; the shift of 8 * (8 - n) bits in two steps,
    // since it is 64 for n = 0.
    const uint64_t moved = (with_accumulator(v, crc) << (8 * (7 - n))) << 8;
    const uint16_t in_front = static_cast<uint16_t>(uint64_t{crc} << (8 * n));
    return static_cast<uint16_t>(crc_of_word(moved) ^ in_front);
  }
  for (; i < room; ++i) {
    const unsigned char a = upper_ascii(key[i]);
    if (a == 0) break;
    if (kStore) out[i] = a;
    crc = crc_of_byte(crc, a);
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
// have one) by division. The high byte is its own remainder in every table of 256 slots or
// more, which all growth sizes are. The largest sizes first: large sets make most operations.
static_assert(kTableSizes[0] > 0xFF, "the growth sizes, ascending, all above a byte");
void reduce_hash(uint16_t hash, uint16_t table_size, uint16_t* home, uint16_t* high) {
  const uint16_t high_byte = static_cast<uint16_t>(hash >> 8);
  for (size_t i = kTableSizeReciprocals.size(); i-- > 0;) {
    if (kTableSizes[i] == table_size) {
      *home = remainder_by(hash, table_size, kTableSizeReciprocals[i]);
      *high = high_byte;
      return;
    }
  }
  *home = static_cast<uint16_t>(hash % table_size);
  *high = static_cast<uint16_t>(high_byte % table_size);
}

}  // namespace

uint16_t probe_step(uint16_t hash, uint16_t table_size) {
  if (table_size == 0) return 1;
  uint16_t home = 0, step = 0;
  reduce_hash(hash, table_size, &home, &step);
  return step == 0 ? 1 : step;
}

ProbeState probe_start(uint16_t hash, uint16_t table_size) {
  if (table_size == 0)
    return ProbeState{.table_size = 0, .hash = hash, .home = 0, .step = 1, .current = 0};
  uint16_t home = 0, step = 0;
  reduce_hash(hash, table_size, &home, &step);
  if (step == 0) step = 1;
  return ProbeState{
      .table_size = table_size, .hash = hash, .home = home, .step = step, .current = home};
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
