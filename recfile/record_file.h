// The record file library: fixed-size records in a data file (.CTL), found by key through
// an open-addressed hash index of 6-byte slots (.IDX). The host BBS shares these files, so
// both formats are fixed to the byte: record_format.h writes them down.
//
// Use: record_file_alloc; record_file_setup (the set, its kind, locking); RF_OPEN (or
// RF_CREATE); operations; RF_CLOSE; record_file_free.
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
//   RF_REBUILD      RF_OK, also when no new index was put in place (failure tells);
//                   RF_NOT_DONE where a name of the set holds no file that will open
//   RF_MARK         RF_OK marked; RF_GUARDED the record's mark_guard is set, nothing
//                   written; RF_NOT_DONE not open, not kind 0, or no record has the key
//   RF_UNMARK       RF_OK found and cleared; RF_NOT_DONE as RF_MARK
// Any other code does nothing and gives RF_NO_OPERATION. With locking set, an operation that
// does not get its locks within the wait writes nothing and gives RF_NOT_DONE (RF_REBUILD
// too), with failure RF_FAILED_BUSY; one that would write a set open for reading only gives
// RF_NOT_DONE with failure RF_FAILED_READ_ONLY. An insertion, mark or unmark whose write fails
// (failure RF_FAILED_DISK_FULL, _QUOTA, _FILE_LIMIT or _IO, at once, without the retries
// that a passing failure gets) or that finds no record number left puts back what it wrote
// and gives RF_NOT_DONE: the files are as they were. RF_CREATE that cannot write its files
// removes them and gives RF_NOT_CREATED with the failure.
//
// Before each operation a handle follows the files the set's names hold now, with or without
// locking: another program's growth, rebuild or replacement of a file is seen, as is every
// write another program made before the operation began. Before, as the kernel orders the two
// programs: the other program's call returned, and then something the kernel carried told
// this one so (it waited for that program, read a pipe or a file that program wrote after,
// took a lock after it, got its signal). A write made while an operation runs is seen by that
// operation or by the next.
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
constexpr uint16_t RF_FAILED_BUSY = 1;              // another program held a lock past the wait
constexpr uint16_t RF_FAILED_READ_ONLY = 2;         // the set is open for reading only
constexpr uint16_t RF_FAILED_NOT_REPLACED = 3;      // rebuild: no new index was put in place
constexpr uint16_t RF_FAILED_DISK_FULL = 4;         // a write found the file system full
constexpr uint16_t RF_FAILED_QUOTA = 5;             // a write found the user's disk quota used up
constexpr uint16_t RF_FAILED_FILE_LIMIT = 6;        // a file would pass its largest size allowed
constexpr uint16_t RF_FAILED_NO_RECORD_NUMBER = 7;  // record numbers end at 65,535
constexpr uint16_t RF_FAILED_IO = 8;    // a transfer failed for good, or a file was cut under it
constexpr uint16_t RF_FAILED_GONE = 9;  // a name of the set holds no file that would open

struct RecordFileState;  // the library's own: what it keeps of the set between operations

// The handle's fields, in the order the host's own programs know them; the caller sets the
// set's and the key's (record_file_setup sets the set's at once) and reads the rest.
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
  uint16_t failure;             // RF_FAILED_*: why the last operation did not do its work
  RecordFileState* state;       // the library's; nothing outside it looks inside
};

// A handle with every field zero and fresh buffers; nullptr when memory runs out.
RecordFile* record_file_alloc();
// Releases the buffers and the handle; nullptr is ignored. Close the set first.
void record_file_free(RecordFile* file);

// Sets up a closed handle for the set base_name in directory: kind 0, the host's 176-byte
// user records keyed by name (key_offset 1), or kind 1, 16-byte records keyed by number
// (key_offset 5), and whether operations take the byte-range locks. directory may be the
// handle's own, to change the kind or locking alone. False, the handle as it was, when it is
// open, the kind is neither, or a name does not fit its field.
bool record_file_setup(RecordFile* file, uint16_t kind, const char* directory,
                       const char* base_name, bool locking);

// True when the open set may be read but not written (file modes, a read-only mount): every
// operation that would write gives RF_NOT_DONE with failure RF_FAILED_READ_ONLY.
bool record_file_read_only(const RecordFile* file);

// Where the library tells of a file it could not create or close while it creates, grows or
// rebuilds a set: by default a "RADO" block on the console (standard error where there is no
// terminal) and then a pause of two seconds, for a person to read it. A handle given a report
// gives the block, line feeds and all, to it instead, with no pause; nullptr is the default.
using RecordFileErrorReport = void (*)(void* context, const char* block);
void record_file_on_error_report(RecordFile* file, RecordFileErrorReport report, void* context);

// Runs one operation on the handle and gives its result (listed with the operation codes).
// A null handle is no operation.
int16_t record_file_call(uint16_t operation, RecordFile* file);

// Two operations of kind-0 sets beyond the codes of record_file_call, each a function of its
// own. Like the operations by name they uppercase key in place, take the set's locks with
// locking set, follow another program's growth or rebuild to the index the name holds, and
// give RF_NOT_DONE with failure set when the set is busy or open for reading only or a write
// did not go (RF_FAILED_DISK_FULL, _QUOTA, _FILE_LIMIT or _IO).
constexpr int16_t RF_MARKED = 1;      // the record with the key is marked: nothing written
constexpr int16_t RF_NAME_TAKEN = 2;  // rename: a record has the new name; nothing written
constexpr int16_t RF_TABLE_FULL = 3;  // rename: the new name's sequence has no empty slot
constexpr int16_t RF_BAD_NAME = 4;    // the name given does not suit; nothing written

// Changes the live record that has the name key in its place, under the set's locks: each
// byte of the stored record for which changed (176 bytes) is nonzero is taken from record,
// every other byte stays as stored, so that a change made from a record read earlier loses
// no other program's change to the bytes it does not name (changed nullptr: the whole
// record). The record keeps its number and slot, and its name must still be the key (else
// RF_BAD_NAME); its hash word is set as insertion sets it. A record given a mark byte other
// than 0 has its slot's mark set to the same, after the record, as RF_MARK does (mark_guard
// does not stop it: the record is written as given, as an insertion writes one). RF_OK, with
// the record as written in record; RF_MARKED when the record with the key is marked;
// RF_NOT_DONE when the handle is not open, the kind is not 0, or no record has the key. The
// record goes by one write: a crash leaves the old record or the new one.
int16_t record_file_update(RecordFile* file, const unsigned char* changed);

// Gives the live record with the name key the name new_name (1 to 45 characters, the host's
// name field), keeping its record number and every other byte. RF_OK; RF_MARKED when the
// record with the key is marked; RF_NAME_TAKEN when a record, live or marked, has new_name
// (record then holds it); RF_TABLE_FULL; RF_BAD_NAME for an empty or longer new name;
// RF_NOT_DONE as record_file_update. Names that differ only in letter case are one key: the
// record is then written with the new spelling and nothing else changes.
int16_t record_file_rename(RecordFile* file, const char* new_name);
