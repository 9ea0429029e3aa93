// The record file library's own steps, shared by its source files and by its tests.
//
// Nothing here is kept between operations but what a handle itself keeps of its own index
// (RecordTableMemory, below): a probe sequence, a composed path and a read buffer are each a
// value of the operation that uses them, so handles never share state.
#pragma once

#include <cstdint>

#include "platform/fd_file.h"
#include "platform/file_changes.h"
#include "recfile/record_file.h"
#include "recfile/record_format.h"

namespace recfile {

constexpr int kTransferChunk = 512;  // the work area of a retrying transfer
constexpr int kRetryLimit = 20;      // failures retried within one transfer
constexpr uint32_t kRetryPauseMs = 500;
constexpr int kCreateAttempts = 32;
constexpr uint32_t kReportPauseMs = 2000;
constexpr uint32_t kRunSlots = 4096;      // slots per transfer of a walk over many slots
constexpr uint32_t kDataRemapAfter = 64;  // records read past the data mapping, then remap
constexpr uint32_t kShortWalk = 16;       // slots a probe reads one by one before it reads all

// A walk along one probe sequence: each slot by its own read while the walk is short, and
// then the whole table in one transfer, so that a long or full sequence is walked in memory.
struct SlotReader {
  RecordFile* file;
  uint16_t size;
  uint32_t singles;          // slots read one by one so far
  bool whole;                // the handle's memory holds the table as read during this walk
  const unsigned char* map;  // the index mapped (see index_map), or nullptr
};

// A slot whose record may carry the key sought: it has the hash, and its place has not been
// given to another record. A reused slot is passed over like one of another hash.
inline bool slot_may_match(const unsigned char* slot, uint16_t hash) {
  return get16(slot + kSlotHash) == hash && slot[kSlotReused] == 0;
}

// A record read from the data file before it is compared and copied: one of either kind
// (176 bytes at most, as handle_fits holds every handle to), in a buffer of the operation.
constexpr int kReadBufferSize = 256;
struct ReadBuffer {
  unsigned char bytes[kReadBufferSize];
};

// The two files of a set, as an open or a create composes them.
struct SetPaths {
  char data[RF_PATH_SIZE];
  char index[RF_PATH_SIZE];
};

// A set open for reading only takes no write: the operation gives -1 and says why.
inline bool refuses_writes(RecordFile* file) {
  if (file->read_only == 0) return false;
  file->failure = RF_FAILED_READ_ONLY;
  return true;
}

// --- hashing and probing (record_hash.cpp)
uint16_t key_hash(RecordFile* file);  // uppercases file->key in place, then hashes it

// --- the handle (record_file.cpp)
// Composes the data and index paths: directory, a backslash unless the directory is empty
// or ends in one, base name, extension. False (paths unchanged) when either would not fit.
bool build_paths(const RecordFile* file, SetPaths* paths);
// The handle's own path for an extension, composed as build_paths does; false if too long.
// Every file of the set (.CTL, .IDX, .NDX, .BAK) is named by it, and by nothing else.
bool compose_path(const RecordFile* file, const char* extension, char* out);
// The caller's fields keep the rules the formats need: kind 0 with 176-byte records keyed
// at 1, kind 1 with 16-byte records keyed at 5; directory and base name terminated.
bool handle_fits(const RecordFile* file);
bool key_fits(const RecordFile* file);  // key terminated within its field

// --- shared I/O steps (record_io.cpp)
// Bytes moved, fewer at the end of the file, or -1 after the 21st failure of the call.
int16_t read_retrying(int fd, uint32_t place, void* buffer, int16_t count);
int16_t write_retrying(int fd, uint32_t place, const void* buffer, int16_t count);
// write_retrying that says why in failure when the bytes did not all go
// (failure_of_last_error); true when they did.
bool write_all(RecordFile* file, int fd, uint32_t place, const void* buffer, int16_t count);
// The same retry rules for a run of many slots, in one transfer where the system allows.
int64_t read_run(int fd, uint32_t place, void* buffer, uint32_t count);
int64_t write_run(int fd, uint32_t place, const void* buffer, uint32_t count);
int open_shared(const char* path);  // an existing file, read/write, shared with others
// True when the range is held (or locking is 0); false when another program held it past
// the wait, with failure set to RF_FAILED_BUSY: the operation then writes nothing.
bool lock_data(RecordFile* file, uint32_t start, uint32_t length);
bool lock_index(RecordFile* file, uint32_t start, uint32_t length);
void unlock_data(RecordFile* file);
void unlock_index(RecordFile* file);
void report_error(const char* tag, const char* message, const char* path);
int create_retrying(const char* path);
bool close_reporting(int fd, const char* path);  // false, reported, when the close failed
// The table size of an open index from its length now; false when the file is no index
// (shorter than two slots, or more slots than 16 bits count).
bool table_size_of(int fd, uint16_t* size);
bool table_size_for_length(int64_t length, uint16_t* size);  // the same, from a length known
// The failure reason (RF_FAILED_*) for the transfer that failed last: the disk full, the
// quota used up, the size limit passed, or any other failure.
uint16_t failure_of_last_error();

// --- following the files (record_follow.cpp)
// Operations a handle makes before it starts a change watch (see RecordTableMemory).
constexpr uint32_t kWatchFrom = 1024;
// Before an operation reads the set, once it holds the data lock: makes the handle's files
// the ones the names hold now (another program may have grown or rebuilt the set, putting a
// new file under the index name, or replaced the data file), and keeps what the handle learnt
// of them only where nothing may have changed them since. Then memory->index_length is the
// open index's length now. writes: the operation writes, and a name that holds no file
// refuses it (RF_FAILED_GONE), since nobody would find what it wrote. False when the
// operation must not go on, with failure set.
bool follow_set(RecordFile* file, bool writes);
// The handle's index becomes fd, the file the index name holds now (growth, rebuild, or
// another program's): mappings dropped, the old descriptor closed, what was learnt of the old
// file forgotten.
void take_index(RecordFile* file, int fd);
void forget_set(RecordFile* file);  // at close: nothing learnt is kept, nothing watched

// --- lookup (record_lookup.cpp)
int16_t open_files(RecordFile* file, const SetPaths& paths);  // RF_OK or RF_WOULD_NOT_OPEN
int16_t open_set(RecordFile* file);
int16_t close_set(RecordFile* file);
int16_t find_record(RecordFile* file, int by_number);
// Walks hash's probe sequence to the first slot whose record matches (slot, slot_pos and
// record_pos then name it); false at an empty slot or the sequence's end. matches is given
// the record's record_size bytes as read (in the data mapping, or a buffer of the walk) and
// copies what it needs out of them.
using RecordMatcher = bool (*)(RecordFile* file, const unsigned char* record, int by_number);
bool probe_for_record(RecordFile* file, uint16_t hash, RecordMatcher matches, int by_number);
int read_record(RecordFile* file, ReadBuffer* buffer);  // the record that slot names
void forget_data_map(RecordFile* file);                 // before the data file is closed
// A handle that looks up more than once maps its index: a slot then costs no call, and
// shows every program's writes at once. index_map gives the mapping of the index of this
// length, made on the second look (so that one find costs what it always did), or nullptr;
// a handle that may write maps it for stores too (store_map). forget_index_map drops it,
// before the handle's index is closed or replaced, and dates the index's last change by a
// touch where stores went into it.
const unsigned char* index_map(RecordFile* file, int64_t length);
void forget_index_map(RecordFile* file);
// True when another program cut the index or the data file shorter under the handle's
// mappings, so that reads from them found zeros past the cut (and stores there went
// nowhere). maps_were_cut only tells; maps_cut drops both mappings too, so that the next look
// reads by transfers (and maps again on the look after). Nothing may hold a mapping's address
// across maps_cut.
bool maps_were_cut(const RecordFile* file);
bool maps_cut(RecordFile* file);
// Table slot n of the walk into out (6 bytes); false when it would not read whole.
bool read_table_slot(SlotReader* reader, uint16_t table_slot, unsigned char* out);
// Copies the first 176 bytes read into record; true when its name is the handle's key.
bool record_matches_key(RecordFile* file, const unsigned char* read, unsigned char* record);
// The stored name at name (room bytes at most) equals the key after uppercasing.
bool name_matches(const unsigned char* name, int room, const char* key);

// --- insertion (record_insert.cpp)
int16_t create_set(RecordFile* file);
int16_t insert_record(RecordFile* file, int append);
// The slot (kSlotSize bytes) put at place in the index: into store, the handle's mapping of
// the index open for stores, or by a transfer where store is nullptr. False when it did not go
// (failure set; a store into a mapping another program cut goes nowhere).
bool put_slot(RecordFile* file, unsigned char* store, uint32_t place, const unsigned char* slot);
// The first table slot from first on (of count slots at table, table slot 0 first) whose
// place may be taken: marked, not reused, naming a record. count when there is none.
uint32_t first_free_slot(const unsigned char* table, uint32_t first, uint32_t count);

// --- growth and rebuild (record_growth.cpp)
// True when the table moved to the next size. An insertion goes on either way: a table
// that did not grow is the table as it was, complete.
bool grow_index(RecordFile* file);
int16_t rebuild_index(RecordFile* file);
// Writes the new index at new_path; false when any of it did not go (the old one stays).
bool rehash_table(RecordFile* file, uint16_t old_size, uint16_t new_size, const char* new_path);
bool replace_index_file(const RecordFile* file);  // true when the new index has the index name
bool file_exists(const char* path);

// --- marks (record_marks.cpp)
int16_t mark_record(RecordFile* file);
int16_t unmark_record(RecordFile* file);

// --- changing a record in place (record_update.cpp, record_rename.cpp)
// The live record with the handle's key into record, its places in record_pos and slot_pos
// and its slot in slot, under the locks the caller holds: RF_OK, RF_MARKED, or RF_NOT_DONE
// when no record has the key. Uppercases the key; *hash gets its hash.
int16_t find_for_change(RecordFile* file, uint16_t* hash);
// Takes the data lock and then the index lock, following the index name to a new index
// between the two as a writer must; false (nothing held) when the set is closed, of another
// kind, open for reading only, or busy, or the key is not terminated.
bool lock_for_change(RecordFile* file);
void unlock_after_change(RecordFile* file);

}  // namespace recfile

// What a handle keeps of its set between operations. Its mappings of the index and the data
// file are the files themselves (every program's writes show in them at once), so reading a
// slot or a record there is reading it fresh. What else it remembers holds only while nothing
// may have changed the files since it was learnt: before each operation follow_set asks the
// change watch, one call, or where there is none looks at both names (two stats) and takes
// everything else as changed. A watch costs its start and, at the close (or the process's
// exit), a wait of up to milliseconds for the kernel to let go of it: a handle starts one at
// its kWatchFrom-th operation, when the looks it has made cost about as much as the watch
// will, so that a handle that makes few operations, as a status run or one command does,
// never pays for one, and one that makes many pays at most about twice the better choice.
//
// The free-place scan's memory: no table slot before scan_from holds a free place (a marked
// record's place that may be taken), while scan_known. Only a write can make a free place;
// this library's own writes that make one (a mark, a record inserted marked) go by transfers,
// which the watch hears of, and a handle that makes one lowers scan_from itself. Stores into a
// mapping only take free places or fill slots: a program that ever makes a free place by a
// store must fd_touch the index afterwards, or other handles' scans will not know of it.
struct RecordTableMemory {
  FileChanges changes;   // the watch over the set's names and the index's contents
  bool watch_tried;      // a watch was started, or could not be, for the index open now
  uint32_t operations;   // since the open: the second starts the watch
  bool identified;       // index_id and data_id are those of the files open now
  bool names_unsettled;  // a name held no file that would open when last looked at
  FdStamp index_id;
  FdStamp data_id;
  int64_t index_length;  // of the open index, as follow_set found it
  bool scan_known;
  uint32_t scan_from;
  uint64_t scanned;          // slots free-place scans examined since the open (their cost)
  unsigned char* table;      // a whole table, for walks too long for one read a slot
  uint32_t table_room;       // bytes allocated at table
  uint32_t looks;            // operations that probed the index since it was opened
  const unsigned char* map;  // the index, mapped from the second look on (index_map)
  int64_t map_length;
  unsigned char* store_map;       // the same mapping where it takes stores too, or nullptr
  bool stored;                    // stores made into it that no touch of the index has dated yet
  const unsigned char* data_map;  // the data file, mapped once the index is (read_record)
  int64_t data_map_length;
  uint32_t data_misses;  // records read past data_map since it was made
  unsigned char run[recfile::kRunSlots * recfile::kSlotSize];
};
