// Work on a record file set as a whole: list its records, check it, count its slots, and
// write its index anew from the data file (reindex).
//
// These read both files whole into memory (an index has at most 65,536 slots, a data file
// at most 65,536 records that a slot can name) and check every number from disk against the
// lengths read before they use it. They take the set's files from the handle's directory,
// base_name and kind; the handle need not be open.
#pragma once

#include <cstdint>

#include "recfile/record_file.h"

enum class WholeSetResult {
  done,
  no_paths,            // the directory and base name compose no path that fits
  no_table,            // stats: the index holds no table slot
  records_not_listed,  // list: records past number 65535 were not visited
  data_will_not_open,  // reindex: nothing written
  busy,                // reindex: another program held the data lock past the wait
  too_many_records,    // reindex: more records than the largest table holds; nothing written
  not_written,         // reindex: the new index could not be written; the old one stays
  backup_stays,        // reindex: the old backup would not go; the new index is left beside
  data_not_written,    // reindex: a mark or the cut of a torn record would not go; no index
};

// A line for a person, without its line end: a fault that check found, or a note of reindex.
using RecordFileReport = void (*)(void* context, const char* line);

// Calls visit with each record after record 0, in file order, the bytes of the handle's kind.
WholeSetResult record_file_list(const RecordFile* file,
                                void (*visit)(void* context, uint32_t number,
                                              const unsigned char* record),
                                void* context);

// What check found that a repair mends, so that the caller can name the repair.
struct RecordFileFindings {
  uint32_t torn_tail;  // bytes of a torn record after the last whole one: reindex, trimming
};

// Reports each fault of the set through report, one line each: the files' lengths, record 0,
// the header, every occupied slot against its record and its hash's probe sequence, every
// record against the slots and its own hash, each group of live records that share a key
// (one line per group), and each live record that a marked one of its key hides from finds.
// Returns the number of faults, 0 for a sound set, or kRecordFileCheckNoPaths when the set's
// paths do not compose. findings, where not null, is filled.
constexpr int kRecordFileCheckNoPaths = -1;
int record_file_check(const RecordFile* file, RecordFileReport report, void* context,
                      RecordFileFindings* findings);

struct RecordFileStats {
  uint32_t table_size;
  uint16_t count;  // the header's
  uint16_t threshold;
  uint32_t empty;
  uint32_t live;
  uint32_t marked;
  uint32_t reused;
  uint32_t unreachable;    // live or marked, but off its hash's sequence or behind an empty slot
  uint32_t longest_probe;  // slots examined to reach a live or marked slot, at most
  double mean_probe;       // and on average
};
// done, no_paths or no_table.
WholeSetResult record_file_stats(const RecordFile* file, RecordFileStats* stats);

// What reindex does with a data file that ends in a torn record (a partial one after the
// last whole record): leave it, or cut it off (trim), before it reads the records.
enum class ReindexTail { keep, trim };

struct RecordFileReindex {
  uint32_t records;              // after record 0
  uint32_t table_size;           // of the new index
  uint32_t marked;               // live records marked because another of their key was kept
  uint32_t cut;                  // trim: bytes of the torn record cut from the data file
  char error_text[128];          // data_will_not_open, data_not_written: the system's reason
  char new_index[RF_PATH_SIZE];  // backup_stays: where the new index was left
};
// What reindex is doing, for a person watching it.
enum class ReindexStage {
  waiting_for_lock,  // another program holds the data lock; done and total are 0
  reading,           // done of total records of the data file read
  indexing,          // done of total records placed in the new table
  writing,           // the new index going to disk; done and total are 0
};
// Called as each stage begins, and within a long one at a modest interval (each mebibyte
// read, each 1,024 records placed, each half second of a wait), never per record.
using RecordFileProgress = void (*)(void* context, ReindexStage stage, uint32_t done,
                                    uint32_t total);

// Writes a new index of the smallest table size that holds every record of the data file
// below its growth threshold, each record under the hash of its name (kind 0) or its stored
// hash (kind 1), and puts it in place of the index, the old one becoming the backup. A kind-0
// record whose stored hash is not its name's is noted through note. Of several live records
// of one key it keeps the one the index named (of several named, the last in the data file),
// else the last, and marks the others in the data file first, noting each key; a marked
// record of a live one's key is placed after it, so that finds give the live one. With tail
// trim, a torn record at the end of the data file is cut off first (never record 0). With
// locking set, holds the data lock (record 0) throughout. Progress goes to progress where it
// is not null; both get context.
WholeSetResult record_file_reindex(const RecordFile* file, ReindexTail tail, RecordFileReport note,
                                   RecordFileProgress progress, void* context,
                                   RecordFileReindex* outcome);

// True when the open set's index has no empty table slot, so that a key not in the set has
// no place to go; slots is then the table's size. False for a closed handle.
bool record_file_table_full(const RecordFile* file, uint32_t* slots);
