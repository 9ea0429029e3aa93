// The record file library: fixed-size records in a data file (.CTL), found by key through
// an open-addressed hash index of 6-byte slots (.IDX). The host BBS shares these files, so
// both formats are fixed to the byte; all numbers in them are little-endian.
//
// Data file: record n at n * record_size; record 0 is all zeros and never holds data.
//   Kind 0 (176 bytes, by name): mark (1), name (zero-terminated, at 1), mark_guard (at
//   68), number (4, at 150), hash (2, at 154). Kind 1 (16 bytes, by number): mark (1),
//   number (4, at 5), hash (2, at 9). Every other byte belongs to the caller.
// Index file: slot 0 is the header, table slot i is file slot i + 1.
//   IndexSlot is mark (1 byte), reused (1 byte), hash (2 bytes), record_no (2 bytes; 0 empty).
//   Header is zero (2 bytes), count (2 bytes: records appended after record 0), zero (2).
//
// Use: record_file_alloc; set record_size, key_offset, kind, directory, base_name and
// locking; RF_OPEN (or RF_CREATE); operations; RF_CLOSE; record_file_free.
#pragma once

#include <cstdint>

constexpr int kRfLongRecordSize = 176;  // kind 0
constexpr int kRfShortRecordSize = 16;  // kind 1
constexpr int kRfSlotSize = 6;          // one IndexSlot
constexpr int kRfReadBufferSize = 256;  // the largest record_size
constexpr int kRfKeySize = 80;          // the key field, terminator included
constexpr int kRfBaseNameSize = 16;
// The directory and a composed path, terminator included: as long as the system's paths
// (PATH_MAX), so that any set the system can open can be named. A longer one is refused.
constexpr int kRfDirectorySize = 4096;
constexpr int kRfPathSize = 4096;

// Offsets inside a kind-0 record.
constexpr int kRfMarkOffset = 0;
constexpr int kRfNameOffset = 1;
constexpr int kRfMarkGuardOffset = 68;
constexpr int kRfNumberOffset = 150;
constexpr int kRfHashOffset = 154;
// Offsets inside a kind-1 record.
constexpr int kRfShortNumberOffset = 5;
constexpr int kRfShortHashOffset = 9;

// Offsets inside an IndexSlot.
constexpr int kRfSlotMark = 0;
constexpr int kRfSlotReused = 1;
constexpr int kRfSlotHash = 2;
constexpr int kRfSlotRecordNo = 4;
constexpr int kRfHeaderCount = 2;  // in the header slot

constexpr uint16_t RF_CREATE = 0;
constexpr uint16_t RF_OPEN = 1;
constexpr uint16_t RF_CLOSE = 2;
constexpr uint16_t RF_INSERT = 3;
constexpr uint16_t RF_FIND = 4;
constexpr uint16_t RF_REBUILD = 5;
constexpr uint16_t RF_APPEND = 7;
constexpr uint16_t RF_FIND_NUMBER = 9;
constexpr uint16_t RF_MARK = 10;
constexpr uint16_t RF_UNMARK = 11;

struct RecordFile {
  uint16_t is_open;     // 1 while both files are open
  uint16_t locking;     // nonzero: operations take the byte-range locks
  int data_file;        // descriptor
  uint32_t record_pos;  // byte place of the current record
  uint16_t data_locked;
  uint32_t data_lock_start;
  uint32_t data_lock_length;
  int index_file;     // descriptor
  uint32_t slot_pos;  // byte place of the current slot
  uint16_t index_locked;
  uint32_t index_lock_start;
  uint32_t index_lock_length;
  int16_t record_size;               // 176 for kind 0, 16 for kind 1
  uint16_t key_offset;               // 1 for kind 0, 5 for kind 1
  uint16_t kind;                     // 0 by name, 1 by number
  char key[kRfKeySize];              // the name key; operations by name uppercase it in place
  uint32_t number;                   // the number key
  uint16_t number_hash;              // the stored hash that RF_FIND_NUMBER probes with
  char directory[kRfDirectorySize];  // empty, or ending in a backslash for rebuild and growth
  char base_name[kRfBaseNameSize];
  unsigned char* record;        // 176 bytes: the current kind-0 record
  unsigned char* short_record;  // 16 bytes: the current kind-1 record
  unsigned char* slot;          // 6 bytes: the current IndexSlot
};

// A handle with every field zero and fresh buffers; nullptr when memory runs out.
RecordFile* record_file_alloc();
// Releases the buffers and the handle; nullptr is ignored. Close the set first.
void record_file_free(RecordFile* file);

// Runs one operation. Results: 0 success; -1 not open, not found, or a live duplicate on
// insertion; 1 to 4 by operation (see each); a find returns the found record's mark byte.
// Codes 6, 8 and above 11 do nothing and return 1.
int16_t record_file_call(uint16_t operation, RecordFile* file);
