// The record file library: fixed-size records in a data file (.CTL), found by key through
// an open-addressed hash index of 6-byte slots (.IDX). The host BBS shares these files, so
// both formats are fixed to the byte: record_format.h writes them down.
//
// Use: record_file_alloc; set record_size, key_offset, kind, directory, base_name and
// locking; RF_OPEN (or RF_CREATE); operations; RF_CLOSE; record_file_free.
#pragma once

#include <cstdint>

#include "recfile/record_format.h"

constexpr int RF_KEY_SIZE = 80;  // the key field, terminator included
constexpr int RF_BASE_NAME_SIZE = 16;
// The directory and a composed path, terminator included: as long as the system's paths
// (PATH_MAX), so that any set the system can open can be named. A longer one is refused.
constexpr int RF_DIRECTORY_SIZE = 4096;
constexpr int RF_PATH_SIZE = 4096;

// Operation codes of record_file_call, with their results:
//   RF_CREATE       RF_OK created and open; RF_NOT_CREATED the handle is open, or either file
//                   exists or cannot be made (an existing file is never overwritten);
//                   RF_WOULD_NOT_OPEN made, but would not open again
//   RF_OPEN         RF_OK; RF_WOULD_NOT_OPEN either file would not open; RF_ALREADY_OPEN
//   RF_CLOSE        RF_OK; RF_NOT_OPEN
//   RF_INSERT       RF_OK stored, reusing a marked record's place where one is free;
//                   RF_NOT_DONE not open, a live record has the key, or no place for it
//   RF_APPEND       as RF_INSERT, without looking for a free place
//   RF_FIND         the found record's mark byte, 0 to 255 (0: live); RF_NOT_DONE not open
//                   or no record has the key
//   RF_FIND_NUMBER  as RF_FIND, by number and number_hash
//   RF_REBUILD      RF_OK, also when no new index was put in place (failure tells)
//   RF_MARK         RF_OK marked; RF_GUARDED the record's mark_guard is set, nothing
//                   written; RF_NOT_DONE not open, not kind 0, or no record has the key
//   RF_UNMARK       RF_OK found and cleared; RF_NOT_DONE as RF_MARK
// Any other code does nothing and gives RF_NO_OPERATION. With locking set, an operation that
// does not get its locks within the wait writes nothing and gives RF_NOT_DONE (RF_REBUILD
// too), with failure RF_FAILED_BUSY; one that would write a set open for reading only gives
// RF_NOT_DONE with failure RF_FAILED_READ_ONLY.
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

// Results of record_file_call; which an operation gives is listed with its code above.
constexpr int16_t RF_OK = 0;
constexpr int16_t RF_NOT_DONE = -1;
constexpr int16_t RF_WOULD_NOT_OPEN = 1;
constexpr int16_t RF_GUARDED = 1;
constexpr int16_t RF_NO_OPERATION = 1;
constexpr int16_t RF_NOT_CREATED = 2;
constexpr int16_t RF_ALREADY_OPEN = 3;
constexpr int16_t RF_NOT_OPEN = 4;

// Why the last operation did not do its work, in RecordFile::failure; each operation sets it.
// The result alone cannot tell these from a key that is not there.
constexpr uint16_t RF_FAILED_NONE = 0;
constexpr uint16_t RF_FAILED_BUSY = 1;          // another program held a lock past the wait
constexpr uint16_t RF_FAILED_READ_ONLY = 2;     // the set is open for reading only
constexpr uint16_t RF_FAILED_NOT_REPLACED = 3;  // rebuild: no new index was put in place

struct RecordTableMemory;  // the library's own, kept between operations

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
  int16_t record_size;                // 176 for kind 0, 16 for kind 1
  uint16_t key_offset;                // 1 for kind 0, 5 for kind 1
  uint16_t kind;                      // 0 by name, 1 by number
  char key[RF_KEY_SIZE];              // the name key; operations by name uppercase it in place
  uint32_t number;                    // the number key
  uint16_t number_hash;               // the stored hash that RF_FIND_NUMBER probes with
  char directory[RF_DIRECTORY_SIZE];  // empty: the current one; a backslash goes after it unless
                                      // it ends in one, for every file of the set
  char base_name[RF_BASE_NAME_SIZE];
  unsigned char* record;        // 176 bytes: the current kind-0 record
  unsigned char* short_record;  // 16 bytes: the current kind-1 record
  unsigned char* slot;          // 6 bytes: the current IndexSlot
  uint16_t read_only;           // 1 when the set would open for reading only
  uint16_t failure;             // RF_FAILED_*: set by every operation
  RecordTableMemory* memory;    // the library's: what it learnt of the index, and work areas
};

// A handle with every field zero and fresh buffers; nullptr when memory runs out.
RecordFile* record_file_alloc();
// Releases the buffers and the handle; nullptr is ignored. Close the set first.
void record_file_free(RecordFile* file);

// Runs one operation on the handle and gives its result (listed with the operation codes).
// A null handle is no operation.
int16_t record_file_call(uint16_t operation, RecordFile* file);
