// The record file library's own steps, shared by its source files and by its unit tests;
// nothing else includes this header (a test of the build says so).
//
// Nothing here is kept between operations but what a handle itself keeps of its own set
// (RecordFileState, below): a probe sequence, a composed path, a view of the table and a read
// buffer are each a value of the operation that uses them, so handles never share state.
//
// One way to fail: a step gives bool (or a named outcome) and, where the caller is to know
// why, sets the handle's failure; only the public entries turn what an operation came to into
// an RF_* result (result_of).
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/fd_file.h"
#include "platform/file_changes.h"
#include "recfile/record_fast_steps.h"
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
constexpr uint32_t kShortWalk = 16;       // slots a walk reads one by one before it reads all
constexpr int16_t kTransferFailed = -1;   // a retrying transfer that gave up
constexpr int kNoFile = -1;               // a descriptor not open
constexpr int64_t kUnknownLength = -1;    // a file's length not known

// What an operation came to, by name.
enum class Outcome {
  done,
  not_done,    // not open, no such record, a live duplicate, or failure says why
  guarded,     // mark: the record's mark_guard is set; nothing written
  marked,      // a change: the record with the key is marked; nothing written
  name_taken,  // rename: a record has the new name; nothing written
  table_full,  // rename: the new name's sequence has no empty slot
  bad_name,    // a change: the name does not suit; nothing written
};
int16_t result_of(Outcome outcome);  // the public result: RF_OK, RF_NOT_DONE, RF_GUARDED...

enum class FindBy { name, number };
enum class Placement { free_place_first, append };  // RF_INSERT, RF_APPEND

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

// --- hashing and probing (record_hash.cpp)
uint16_t key_hash(RecordFile* file);  // uppercases file->key in place, then hashes it
// probe_start for a table of 1 slot or more whose size_reciprocal the caller has at hand: the
// same walk, from two remainders without a division or a look for the size among the growth
// sizes (in every growth size the high byte is its own remainder, as reduce_hash takes it).
inline ProbeState probe_start_by(uint16_t hash, uint16_t table_size, uint64_t reciprocal) {
  const uint16_t home = remainder_by(hash, table_size, reciprocal);
  const uint16_t high = remainder_by(static_cast<uint16_t>(hash >> 8), table_size, reciprocal);
  return ProbeState{.table_size = table_size,
                    .hash = hash,
                    .home = home,
                    .step = static_cast<uint16_t>(high == 0 ? 1 : high),
                    .current = home};
}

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
// The kind's record size and key offset. Every operation asks this and the two below, so
// they are here, where the compiler can fold them into the operation.
inline bool shape_fits(const RecordFile* file) {
  return (file->kind == 0 && file->record_size == kLongRecordSize &&
          file->key_offset == kNameOffset) ||
         (file->kind == 1 && file->record_size == kShortRecordSize &&
          file->key_offset == kShortNumberOffset);
}
// The key terminated within its field: a word at a time, since names are short and end in
// the field's first words.
static_assert(RF_KEY_SIZE % 8 == 0, "the key field in whole words");
inline bool key_fits(const RecordFile* file) {
  const unsigned char* key = reinterpret_cast<const unsigned char*>(file->key);
  for (int i = 0; i < RF_KEY_SIZE; i += 8) {
    if (has_zero_byte(load8(key + i))) return true;
  }
  return false;
}
// Open, with the kind's shape. The names are looked at only where a path is composed, and
// compose_path refuses one that does not fit: an operation on an open set composes none
// while nothing changed.
inline bool open_and_fits(const RecordFile* file) {
  return file->is_open != 0 && shape_fits(file);
}
// A set open for reading only takes no write: true, with failure RF_FAILED_READ_ONLY.
bool refuses_writes(RecordFile* file);

// --- shared I/O steps (record_io.cpp)
// Bytes moved, fewer at the end of the file, or kTransferFailed after the 21st failure.
int16_t read_retrying(int fd, uint32_t place, void* buffer, int16_t count);
int16_t write_retrying(int fd, uint32_t place, const void* buffer, int16_t count);
// write_retrying that says why in failure when the bytes did not all go
// (failure_of_last_error); true when they did.
bool write_all(RecordFile* file, int fd, uint32_t place, const void* buffer, int16_t count);
// The same retry rules for a run of many slots, in one transfer where the system allows.
int64_t read_run(int fd, uint32_t place, void* buffer, uint32_t count);
int64_t write_run(int fd, uint32_t place, const void* buffer, uint32_t count);
int open_shared(const char* path);  // an existing file, read/write, shared with others
// The "RADO" block for a file the library could not create or close, given to the handle's
// report (record_file_on_error_report), by default the console's with a pause.
void report_error(const RecordFile* file, const char* tag, const char* message, const char* path);
int create_retrying(const RecordFile* file, const char* path);  // a descriptor or kNoFile
// false, reported, when the close failed
bool close_reporting(const RecordFile* file, int fd, const char* path);
// The table size of an open index from its length now; false when the file is no index
// (shorter than two slots, or more slots than 16 bits count).
bool table_size_of(int fd, uint16_t* size);
inline bool table_size_for_length(int64_t length, uint16_t* size) {  // from a length known
  if (length < 2 * kSlotSize) return false;  // no table slot: nothing to probe
  const int64_t slots = length / kSlotSize - 1;
  if (slots > 0xFFFF) return false;
  *size = static_cast<uint16_t>(slots);
  return true;
}
// The failure reason (RF_FAILED_*) for the transfer that failed last: the disk full, the
// quota used up, the size limit passed, or any other failure.
uint16_t failure_of_last_error();

// --- following the files (record_follow.cpp)
// Operations a handle makes before it starts a change watch (see RecordFileState).
constexpr uint32_t kWatchFrom = 128;
// Before an operation reads the set, once it holds the data lock: makes the handle's files
// the ones the names hold now (another program may have grown or rebuilt the set, putting a
// new file under the index name, or replaced the data file), and keeps what the handle learnt
// of them only where nothing may have changed them since. Then state->index_length is the
// open index's length now. writes: the operation writes, and a name that holds no file
// refuses it (RF_FAILED_GONE), since nobody would find what it wrote. contents: whether what
// the watch queued of the index's contents is read now, or may be left (an operation that
// writes the index by a call, which its own watch hears); either way a change of them is
// taken as one. False when the operation must not go on, with failure set.
bool follow_set(RecordFile* file, bool writes, ContentsRead contents = ContentsRead::now);
// The handle's index becomes fd, the file the index name holds now (growth, rebuild, or
// another program's): mappings dropped, the old descriptor closed, what was learnt of the old
// file forgotten.
void take_index(RecordFile* file, int fd);
// The handle's index becomes the file the index name holds now; false (the index as it was)
// when the name holds none that will open.
bool reopen_index(RecordFile* file);
void forget_set(RecordFile* file);  // at close: nothing learnt is kept, nothing watched

// --- the set's lock (record_locks.cpp)
// True when the range is held (or locking is 0), shared or exclusive; false when another
// program held it past the wait, with failure set to RF_FAILED_BUSY: the operation then
// writes nothing. A set open for reading only takes it shared.
bool lock_range(RecordFile* file, int fd, uint32_t start, uint32_t length, bool shared);
bool lock_data(RecordFile* file, uint32_t start, uint32_t length, bool shared);
void unlock_data(RecordFile* file);

// What an operation holds the set for: a find reads, and takes the data lock shared; a change
// and a rebuild write, and take it exclusive; a mark is a change that writes the index by a
// call, which every watch hears, its own too, so that what its watch queued of the contents
// may stay unread (ContentsRead::later); a growth, within the insertion that holds the set,
// takes the data lock again and follows no names.
enum class SetUse { find, change, mark, rebuild, growth };

// The set's lock for one operation, LevelDB's MutexLock in manner: the data lock, then,
// unless use is growth, the handle follows the set's names (follow_set, which may give it
// other files). The lock is let go when the guard goes out of scope, on every return. A use
// that writes is refused at once on a set open for reading only. held() false: nothing more
// is held than the guard will let go, and failure says why.
class SetLocks {
 public:
  SetLocks(RecordFile* file, SetUse use) : file_(file), use_(use) {
    if (use != SetUse::find && use != SetUse::growth && refuses_writes(file)) return;
    // A handle without locking takes none: no call (lock_data would give true at once).
    if (file->locking != 0 &&
        !lock_data(file, 0, static_cast<uint32_t>(file->record_size), use == SetUse::find)) {
      return;
    }
    held_ = use == SetUse::growth || follow_set(file, use != SetUse::find, contents_read());
  }
  // Growth lets go of the insertion's own lock: it ends with growth.
  // Nothing to let go while nothing is held (unlock_data would only clear data_locked).
  ~SetLocks() {
    if (file_->data_locked != 0) unlock_data(file_);
  }
  SetLocks(const SetLocks&) = delete;
  SetLocks& operator=(const SetLocks&) = delete;
  bool held() const { return held_; }
  RecordFile* file() const { return file_; }
  // For an operation that starts over on the files as they are now: the names followed
  // again, the lock kept. False as held().
  bool refresh() {
    held_ = follow_set(file_, use_ != SetUse::find, contents_read());
    return held_;
  }

 private:
  ContentsRead contents_read() const {
    return use_ == SetUse::mark ? ContentsRead::later : ContentsRead::now;
  }
  RecordFile* file_;
  SetUse use_;
  bool held_ = false;
};

// --- the table view (record_table_view.cpp)
// One operation's view of the set's index and records: it hands out table slots and records
// from the handle's mappings or by transfers, takes slots and records to write the same way,
// and is the only code that knows which, and that another program cut a mapped file under it.
// A read past a cut finds zeros; the view asks whether a mapping was cut before it writes
// and when the walk is done, and after a cut it drops the mappings and serves the rest of the
// operation by transfers. What it handed out may have been zeros, and the table it began on
// is no more, so it is lost: it writes nothing more, and on_view runs the operation again.
struct TableView {
  RecordFile* file = nullptr;
  uint16_t size = 0;                   // table slots, from the index's length as the view began
  int64_t length = 0;                  // that length
  const unsigned char* map = nullptr;  // the index mapped, or nullptr: by transfers
  unsigned char* store = nullptr;      // the same mapping where it takes stores, or nullptr
  bool lost = false;                   // a file was cut under the view (view_lost)
  bool unchecked = false;  // a mapping was read since the view last asked whether it was cut
  uint32_t singles = 0;    // slots read one by one so far
  bool whole = false;      // state->table holds the whole table, read for this view
};
// A view newly made becomes one of the index as follow_set found it; false when the index
// holds no table.
bool view_begin(TableView* view, RecordFile* file);
// Table slot n into out (6 bytes); false when it would not read whole.
bool view_slot(TableView* view, uint16_t table_slot, unsigned char* out);
bool view_header(TableView* view, unsigned char* out);  // file slot 0
// How a walk stops: at a slot whose record may carry the key (slot_may_match), at an empty
// slot (the key is absent), at the sequence's end; a walk for a place also at a marked slot
// whose place may be taken (marked, not reused) while it has no candidate yet, and at a slot
// that would not read, which might be live.
enum class Stop { may_match, empty, end, marked, unreadable };
enum class WalkFor { find, place, place_past_candidate };
// Walks on from probe's current slot, examining at most the table's size in all (examined
// counts them), to where it stops; the slot stopped at is in the handle's slot and slot_pos.
// A find passes over a slot that would not read, and never takes it for the end.
Stop view_walk(TableView* view, ProbeState* probe, uint32_t* examined,
               WalkFor walk = WalkFor::find);
// The record the handle's slot names (record_pos then its place), record_size bytes into
// out; false when it would not come whole (past the end of the data file, a failed read).
bool view_record(TableView* view, unsigned char* out);
// The first table slot from first on whose place is free (first_free_slot), its bytes into
// slot; size when there is none. *seen: every slot from first on was looked at.
uint32_t view_free_slot(TableView* view, uint32_t first, unsigned char* slot, bool* seen);
// Whether a write must go where every program's change watch hears of it: a write that makes
// a free place does (the others' free-place scans start again), one that takes one or fills a
// slot need not, and may then go into the index's mapping as a store.
enum class Heard { not_needed, by_watches };
// Writes the slot (6 bytes) at place in the index, or the record at place in the data file;
// false (failure set) when it did not go, or the view is lost (nothing written then).
bool view_put_slot(TableView* view, uint32_t place, const unsigned char* slot, Heard heard);
// How a record may go: by one write, which no kill can tear (a live record changed in place),
// or over a place whose record is marked or that the file does not hold yet, as stores into
// the data file's mapping where the view has one, the mark byte last, so that a program killed
// between the stores leaves the place as marked as it was.
enum class RecordWrite { one_write, mark_last };
bool view_put_record(TableView* view, uint32_t place, const unsigned char* record, int16_t length,
                     RecordWrite how);
// The bytes at place in the data file, length of them, into out: how many the file holds
// there (fewer at its end, 0 past it), or -1 when a read failed.
int16_t view_old_record(TableView* view, uint32_t place, unsigned char* out, int16_t length);
// True when a file was cut under the view: what it handed out may not be the files'. It asks
// only after the view read a mapping (view_cut asks, and loses the view on a cut).
bool view_cut(TableView* view);
// While no mapping of this program was ever cut (one load, the common case) view_cut would
// only clear unchecked and give false: that is done here, without the call.
inline bool view_lost(TableView* view) {
  if (view->lost) return true;
  if (!view->unchecked) return false;
  if (!fd_any_map_cut()) {
    view->unchecked = false;
    return false;
  }
  return view_cut(view);
}
// After an operation's writes: true when the index is still the length the view began on. A
// cut that no read or store met (all lay before it) leaves it shorter, and what was written
// lies on the sequences of a table that is no more; the view is lost then.
bool view_still_whole(TableView* view);
// Runs walk (bool (TableView*)) on a view of the set the locks hold; on a view that was lost,
// once more on the files as they are now (the locks refreshed), by transfers. The second
// view lost too is a failure (RF_FAILED_IO). walk puts back what it wrote before it returns.
template <typename Walk>
bool on_view(SetLocks* locks, Walk walk) {
  RecordFile* file = locks->file();
  for (int attempt = 1;; ++attempt) {
    TableView view;
    if (!view_begin(&view, file)) return false;
    const bool done = walk(&view);
    if (!view_lost(&view)) return done;
    if (attempt == 2) {
      file->failure = RF_FAILED_IO;
      return false;
    }
    file->failure = RF_FAILED_NONE;
    if (!locks->refresh()) return false;
  }
}
// A find by name of a kind-0 handle whose index and data file are mapped as a view would
// begin on them, in one piece: the same slots examined in the same order as view_walk and
// probe_for_record examine them, the same record compared (and left in the buffer), the same
// slot, slot_pos and record_pos. not_mapped where the view would read something by transfer
// or remap, or a mapping was cut: nothing is decided then, and the find goes by a view, from
// the start.
enum class MappedFind { found, absent, not_mapped };
MappedFind view_find_name(RecordFile* file, uint16_t hash);
void forget_index_map(RecordFile* file);  // before the handle's index is closed or replaced
void forget_data_map(RecordFile* file);   // before the data file is closed or replaced

// --- lookup (record_lookup.cpp)
bool open_files(RecordFile* file, const SetPaths& paths);
bool open_set(RecordFile* file);
void close_set(RecordFile* file);
bool find_record(RecordFile* file, FindBy by);  // the record then in the kind's buffer
// Walks hash's probe sequence on the view to the first slot whose record is the one sought
// (slot, slot_pos and record_pos then name it, the record is in the kind's buffer); false at
// an empty slot or the sequence's end.
bool probe_for_record(TableView* view, uint16_t hash, FindBy by);
// The stored name at name (room bytes at most) equals the key after uppercasing.
bool name_matches(const unsigned char* name, int room, const char* key);

// --- insertion (record_insert.cpp)
bool create_files(RecordFile* file);  // both files made, empty; then open_set opens them
bool insert_record(RecordFile* file, Placement placement);
// The first table slot from first on (of count slots at table, table slot 0 first) whose
// place may be taken: marked, not reused, naming a record. count when there is none.
uint32_t first_free_slot(const unsigned char* table, uint32_t first, uint32_t count);

// --- growth and rebuild (record_growth.cpp)
// True when the table moved to the next size. An insertion goes on either way: a table
// that did not grow is the table as it was, complete.
bool grow_index(RecordFile* file);
// False when the rebuild was refused (busy, read only, a name gone); true when it ran,
// failure RF_FAILED_NOT_REPLACED where no new index took the index name.
bool rebuild_index(RecordFile* file);
// Writes the new index at new_path; false when any of it did not go (the old one stays).
bool rehash_table(RecordFile* file, uint16_t old_size, uint16_t new_size, const char* new_path);
// Puts one slot into a table in memory of size slots (table slot 0 at table), on its hash's
// sequence: the first empty slot it meets, or where a size that is not prime leaves none
// there, the first empty slot from its home on. False when the table is full.
inline bool place_slot(unsigned char* table, uint16_t size, const unsigned char* slot) {
  auto occupied = [&](uint16_t table_slot) {
    return get16(table + slot_place(table_slot) + kSlotRecordNo) != 0;
  };
  ProbeState probe = probe_start(get16(slot + kSlotHash), size);
  if (occupied(probe.current)) {
    bool more = true;
    do {
      more = probe_next(&probe);
    } while (occupied(probe.current) && more);
    // A size that is not prime can leave a sequence with no free slot. Never write over an
    // occupied one: take the first empty slot from home on, in file order, wrapping.
    for (uint32_t n = 1; occupied(probe.current) && n < size; ++n) {
      probe.current = static_cast<uint16_t>((probe.home + n) % size);
    }
    if (occupied(probe.current)) return false;  // a full table: give up
  }
  memcpy(table + slot_place(probe.current), slot, kSlotSize);
  return true;
}
bool replace_index_file(const RecordFile* file);  // true when the new index has the index name
bool file_exists(const char* path);

// --- marks (record_marks.cpp)
Outcome mark_record(RecordFile* file);
Outcome unmark_record(RecordFile* file);

// --- changing a record in place (record_update.cpp, record_rename.cpp)
// The live record with the handle's key into record, its places in record_pos and slot_pos
// and its slot in slot: done, marked, or not_done when no record has the key. Uppercases the
// key; *hash gets its hash.
Outcome find_for_change(TableView* view, uint16_t* hash);
// The handle may take a change by name: open, kind 0, its fields as they should be.
bool ready_for_change(const RecordFile* file);

}  // namespace recfile

// What a handle keeps of its set between operations. Its mappings of the index and the data
// file are the files themselves (every program's writes show in them at once), so reading a
// slot or a record there is reading it fresh. What else it remembers holds only while nothing
// may have changed the files since it was learnt: before each operation follow_set asks the
// change watch (a look at the kernel's completion ring, no call; one call where the kernel
// gives no ring), or where there is none looks at both names (two stats) and takes everything
// else as changed. A watch costs its start, some 120 microseconds (a queue, two watches, a
// ring), and its close about half as much (the ring lets go of the queue in the kernel's own
// time; without a ring the close waits up to milliseconds for the kernel to let go of the
// watches), against a microsecond or two for the looks at the names: a handle starts one at
// its kWatchFrom-th operation, when the looks it has made cost about as much as the watch
// will, so that a handle that makes few operations, as a status run or one command does,
// never pays for one, and one that makes many pays at most about twice the better choice.
//
// The free-place scan's memory: no table slot before scan_from holds a free place (a marked
// record's place that may be taken), while scan_known. Only a write can make a free place;
// this library's own writes that make one (a mark, a record inserted marked) write the slot
// by transfer, which the watch hears of, and a handle that makes one lowers scan_from itself.
// Stores into a mapping only take free places or fill slots: a program that ever makes a free place
// by a store must fd_touch the index afterwards, or other handles' scans will not know of it.
struct RecordFileState {
  bool read_only;                // the set opened for reading only
  RecordFileErrorReport report;  // nullptr: the console's, with its pause
  void* report_context;
  FileChanges changes;    // the watch over the set's names and the index's contents
  bool watch_tried;       // a watch was started, or could not be, for the index open now
  uint32_t operations;    // since the open: the second starts the watch
  bool data_lock_shared;  // the data lock held is shared (a find's)
  bool identified;        // index_id and data_id are those of the files open now
  bool names_unsettled;   // a name held no file that would open when last looked at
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
  uint16_t reciprocal_size;  // of the last mapped find's table (0: none yet), and
  uint64_t reciprocal;       // its size_reciprocal, for probe_start_by
  int64_t map_length;
  unsigned char* store_map;  // the same mapping where it takes stores too, or nullptr
  bool stored;               // stores made into it that no touch of the index has dated yet
  unsigned char* data_map;   // the data file, mapped once the index is (for stores too where
                             // the set may be written), with room past its end
  int64_t data_map_room;     // bytes mapped
  int64_t data_map_length;   // of them, those known to lie inside the file
  uint32_t data_misses;      // records read past data_map since it was made
  bool data_appended;        // this handle wrote past data_map's room since it was made
  bool data_stored;          // stores made into data_map that no touch of the file has dated yet
  unsigned char run[recfile::kRunSlots * recfile::kSlotSize];
};
