// The record file set's format, written down once: the byte layout of the data file and the
// index, how their numbers are read and written, the key hash, the probe sequence and the table
// sizes. The library, zeblin's user record reader and the recfile tool all take it from here;
// the host BBS writes the same files, so every value below is fixed to the byte.
#pragma once

#include <cstdint>

namespace recfile {

// --- numbers: little-endian words (16 bits) and double words (32 bits)

inline uint16_t get16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t get32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void put16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
inline void put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// --- the data file: record n at n * record size; record 0 is all zeros and holds no data

// Kind 0 (by name) is mark (1 byte), name (zero-terminated), ..., mark_guard (1 byte at 68),
// ..., number (4 bytes at 150), hash (2 bytes at 154), ...; 176 bytes in all.
constexpr int kLongRecordSize = 176;
constexpr int kMarkOffset = 0;  // 0 live; else marked, its place free for a new record
constexpr int kNameOffset = 1;
constexpr int kMarkGuardOffset = 68;  // nonzero: the record may not be marked
constexpr int kNumberOffset = 150;
constexpr int kHashOffset = 154;  // the hash the record was inserted under
// Kind 1 (by number) is mark (1 byte), ..., number (4 bytes at 5), hash (2 bytes at 9), ...;
// 16 bytes in all.
constexpr int kShortRecordSize = 16;
constexpr int kShortNumberOffset = 5;
constexpr int kShortHashOffset = 9;

// The host's user record is a kind-0 record. Its fields, for every reader and writer of them;
// a text field is zero-terminated within its size, which runs up to the next field.
enum class FieldKind { byte, character, text, int16, word, dword };
struct UserField {
  const char* name;
  int offset;
  int size;
  FieldKind kind;
};
constexpr UserField kUserMark = {"mark", kMarkOffset, 1, FieldKind::byte};
constexpr UserField kUserName = {"name", kNameOffset, 46, FieldKind::text};
constexpr UserField kUserLogonDate = {"logon_date", 47, 9, FieldKind::text};   // MM-DD-YY
constexpr UserField kUserLogonTime = {"logon_time", 56, 10, FieldKind::text};  // HH:MM
constexpr UserField kUserTimesOn = {"times_on", 66, 2, FieldKind::int16};
constexpr UserField kUserMarkGuard = {"mark_guard", kMarkGuardOffset, 1, FieldKind::byte};
constexpr UserField kUserExpert = {"expert", 69, 1, FieldKind::byte};
constexpr UserField kUserCity = {"city", 71, 31, FieldKind::text};
constexpr UserField kUserPhone = {"phone", 102, 32, FieldKind::text};
constexpr UserField kUserAccessLevel = {"access_level", 134, 1, FieldKind::character};
constexpr UserField kUserMinutesToday = {"minutes_today", 137, 2, FieldKind::word};
constexpr UserField kUserUploadsKb = {"uploads_kb", 142, 2, FieldKind::word};
constexpr UserField kUserUploadFiles = {"upload_files", 144, 2, FieldKind::word};
constexpr UserField kUserDownloadsKb = {"downloads_kb", 146, 2, FieldKind::word};
constexpr UserField kUserDownloadFiles = {"download_files", 148, 2, FieldKind::word};
constexpr UserField kUserNumber = {"number", kNumberOffset, 4, FieldKind::dword};
constexpr UserField kUserHash = {"hash", kHashOffset, 2, FieldKind::word};
// In the record's order; the bytes between them are the host's and carried unchanged.
constexpr UserField kUserFields[] = {
    kUserMark,         kUserName,      kUserLogonDate,   kUserLogonTime,   kUserTimesOn,
    kUserMarkGuard,    kUserExpert,    kUserCity,        kUserPhone,       kUserAccessLevel,
    kUserMinutesToday, kUserUploadsKb, kUserUploadFiles, kUserDownloadsKb, kUserDownloadFiles,
    kUserNumber,       kUserHash,
};

// --- the index file: slot 0 is the header, table slot i is file slot i + 1

// IndexSlot is mark (1 byte), reused (1 byte), hash (2 bytes), record_no (2 bytes; 0 empty).
constexpr int kSlotSize = 6;
constexpr int kSlotMark = 0;    // a copy of the record's mark
constexpr int kSlotReused = 1;  // 1: the record's place now holds another record
constexpr int kSlotHash = 2;
constexpr int kSlotRecordNo = 4;
// Header is zero (2 bytes), count (2 bytes: records appended after record 0), zero (2 bytes).
constexpr int kHeaderCount = 2;

// The byte place of table slot table_slot.
inline uint32_t slot_place(uint32_t table_slot) {
  return kSlotSize * (table_slot + 1u);
}
// The table slots of an index file of length bytes: -1 or less when it holds no header.
inline int64_t table_slots(int64_t length) {
  return length / kSlotSize - 1;
}

// --- table sizes

// Growth moves a table through these sizes, all prime, so that every probe sequence visits
// the whole table; a new index has the first, and the last is never grown.
constexpr uint16_t kTableSizes[] = {503, 2017, 4127, 8123, 16127, 32117};
constexpr uint16_t kNewTableSize = 503;
constexpr uint16_t kLargestTableSize = 32117;

// An insertion grows the table when the header's count exceeds three quarters of it.
inline uint16_t growth_threshold(uint16_t table_size) {
  return static_cast<uint16_t>(3u * table_size / 4u);
}
// The size that growth moves a table of table_size slots to; 0 when there is none larger.
uint16_t next_table_size(uint16_t table_size);
// The smallest size that holds records without passing its growth threshold, or the largest
// size when records fit in it at all; 0 when they do not.
uint16_t table_size_for(uint32_t records);

// --- the key hash

// Keys are compared and hashed with the letters a to z as A to Z; every other byte as it is.
inline unsigned char upper_ascii(unsigned char c) {
  return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// One byte into the CRC-16 accumulator (polynomial 0x1021), most significant bit first.
uint16_t crc16_step(uint16_t accumulator, unsigned char byte);
// The hash of a name key: the CRC-16 in its augmented form (the key's bytes uppercased, then
// two zero bytes), which equals CRC-16/XMODEM of the uppercased key; ABC hashes to 0x3994.
// The key ends at its terminator or after room bytes, whichever comes first; all room bytes
// must be readable (they are read eight at a time, what follows a terminator left unused).
uint16_t key_hash(const unsigned char* key, int room);

// --- the probe sequence

// The state of one walk along a hash's probe sequence: the table slots that hash visits, in
// order, from home = hash mod table_size on in steps of the high byte mod table_size (1 where
// that is 0). On a prime size it meets every slot once before it comes back to home; on
// another size it comes back sooner, and ends there all the same.
struct ProbeState {
  uint16_t table_size;
  uint16_t hash;
  uint16_t home;
  uint16_t step;
  uint16_t current;  // the slot being examined
};

uint16_t probe_step(uint16_t hash, uint16_t table_size);
// The walk of hash's sequence in a table of table_size slots, at its first slot.
ProbeState probe_start(uint16_t hash, uint16_t table_size);

// Moves one step on; false when that brings the walk back to home, which is not examined
// twice. A table of no slots has nothing to visit.
inline bool probe_next(ProbeState* probe) {
  if (probe->table_size == 0) return false;
  // 32-bit sum: a damaged index may have more slots than the largest growth size. Both
  // current and step are at most table_size, so one subtraction is the remainder.
  uint32_t sum = static_cast<uint32_t>(probe->current) + probe->step;
  probe->current = static_cast<uint16_t>(sum >= probe->table_size ? sum - probe->table_size : sum);
  return probe->current != probe->home;
}

}  // namespace recfile
