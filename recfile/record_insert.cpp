// Creating a set, and inserting records: RF_INSERT and RF_APPEND.
//
// An insertion walks the key's probe sequence to its first empty slot. On the way it
// refuses a live record with the same key, takes the slot of a marked record with the
// same key outright, and otherwise notes the first marked slot of another hash as the
// candidate to take. Without a candidate the new entry goes into the empty slot, and its
// record into the first free place in table order (a marked record's, RF_INSERT only) or at
// the end of the data file. Writes come in the order taken slot, record, slot, header, so that
// a crash leaves at worst a record no slot names yet; a write that fails puts back those made
// before it, so that a failed insertion leaves the files as they were.
//
// The slots go through the operation's table view, which puts them into the index's mapping as
// stores where it has one: the same bytes, in the same order, seen by every program at once,
// for no call. Stores are heard of by no change watch, so what other handles must hear of goes
// by transfers: a record written marked, which makes a free place. Every other insertion only
// takes free places, or changes the count, which every insertion reads.
//
// The free-place scan starts where this handle's last one ended, while the change watch says
// that no program wrote the index since (RecordFileState); otherwise at the first slot.
#include <cstring>

#include "platform/fd_file.h"
#include "recfile/record_fast_steps.h"
#include "recfile/record_file_internal.h"

namespace recfile {

bool create_files(RecordFile* file) {
  SetPaths paths;
  if (!handle_fits(file) || !build_paths(file, &paths)) return false;
  int data = fd_create_new(paths.data);
  int index = fd_create_new(paths.index);  // tried whatever the first gave
  if (data < 0 || index < 0) {
    // The one that was made stays on disk, empty; its descriptor is not kept.
    if (data >= 0) fd_close(data);
    if (index >= 0) fd_close(index);
    return false;
  }
  unsigned char empty[(kNewTableSize + 1) * kSlotSize] = {};
  const ReadBuffer zeros = {};  // record 0
  // The header and every slot in one transfer, then record 0.
  const bool written = write_run(index, 0, empty, sizeof(empty)) == sizeof(empty) &&
                       write_retrying(data, 0, zeros.bytes, file->record_size) == file->record_size;
  if (!written) file->failure = failure_of_last_error();
  close_reporting(file, index, paths.index);
  close_reporting(file, data, paths.data);
  if (!written) {
    // Files that could not be written whole are no set, and would keep a later create out.
    fd_delete(paths.index);
    fd_delete(paths.data);
  }
  return written;
}

uint32_t first_free_slot(const unsigned char* table, uint32_t first, uint32_t count) {
  // Four slots are three words, their mark bytes at bytes 0 and 6 of the first, 4 of the
  // second and 2 of the third: sixteen slots without a mark cost twelve loads and one test.
  constexpr uint64_t kMarks[3] = {0x00FF0000000000FFu, 0x000000FF00000000u, 0x0000000000FF0000u};
  constexpr uint32_t kGroup = 16;
  uint32_t n = first;
  while (n < count) {
    const uint32_t end = count - n < kGroup ? count : n + kGroup;
    if (end - n == kGroup) {
      const unsigned char* p = table + size_t{n} * kSlotSize;
      uint64_t marks = 0;
      for (uint32_t k = 0; k < kGroup * kSlotSize; k += 24) {
        marks |= (load8(p + k) & kMarks[0]) | (load8(p + k + 8) & kMarks[1]) |
                 (load8(p + k + 16) & kMarks[2]);
      }
      if (marks == 0) {
        n = end;
        continue;
      }
    }
    for (; n < end; ++n) {
      const unsigned char* slot = table + size_t{n} * kSlotSize;
      // A record number past the end of a set cut short is taken too: appends would reach
      // it, and the slot would then name a live record.
      if (slot[kSlotMark] != 0 && slot[kSlotReused] == 0 && get16(slot + kSlotRecordNo) != 0) {
        return n;
      }
    }
  }
  return count;
}

namespace {

bool keys_equal(const RecordFile* file, const ReadBuffer& read) {
  const unsigned char* stored = read.bytes + file->key_offset;
  if (file->kind == 0) return name_matches(stored, file->record_size - file->key_offset, file->key);
  return get32(stored) == file->number;
}

// What an insertion has written, so that a later write that fails can put it back.
struct Written {
  bool taken;  // the free place's slot, set reused
  uint32_t taken_place;
  unsigned char taken_old[kSlotSize];
  bool record;
  uint32_t record_place;
  int64_t data_length;  // the data file's before the record, where the record reaches past it
  int16_t record_kept;  // bytes of record_old that the file held at record_place
  unsigned char record_old[kLongRecordSize];
  bool slot;
  uint32_t slot_place;
  unsigned char slot_old[kSlotSize];
  bool header;
  unsigned char header_old[kSlotSize];
};

// Puts back, newest first, what the insertion wrote, by transfers, where the files still
// reach: another program may have cut one meanwhile, and nothing is written past its end.
void put_back(RecordFile* file, const Written& written) {
  const int64_t index_length = fd_length(file->index_file);
  auto slot_back = [&](uint32_t place, const unsigned char* old) {
    if (int64_t{place} + kSlotSize <= index_length) {
      write_retrying(file->index_file, place, old, kSlotSize);
    }
  };
  if (written.header) slot_back(0, written.header_old);
  if (written.slot) slot_back(written.slot_place, written.slot_old);
  if (written.record) {
    if (written.record_kept > 0) {
      write_retrying(file->data_file, written.record_place, written.record_old,
                     written.record_kept);
    }
    if (written.data_length != kUnknownLength && fd_end(file->data_file) > written.data_length) {
      fd_truncate(file->data_file, written.data_length);  // a torn or refused append: cut back
    }
  }
  if (written.taken) {
    slot_back(written.taken_place, written.taken_old);
    file->state->scan_known = false;  // the place is free again
  }
}

// How the walk along the key's sequence ended.
enum class Walked {
  live_twin,   // a live record has the key: nothing is written
  candidate,   // a marked record's slot and place are the new one's
  empty,       // the first empty slot is the new entry's
  full,        // no empty slot and no candidate: no slot to take
  unreadable,  // a slot would not read, and might be live: nothing is written
};

// One insertion on one view: what it read of the files, where it goes, what it wrote.
struct Insertion {
  Placement placement;
  uint16_t hash;
  unsigned char* record;  // the kind's buffer: what is inserted
  int16_t record_length;  // the kind's, not record_size
  Heard heard;            // a record written marked makes a free place: watches must hear
  uint16_t count;         // the header's
  uint16_t threshold;     // of growth, for this table
  bool can_grow;          // a larger size follows this table's
  uint16_t candidate_no;  // a marked record whose slot and place the new one takes, or 0
  uint32_t record_place;
  Written written;  // slot_place is where the new entry goes
};

// Step 1, the files' state: the index's header. The data file's length is looked at only
// where the record goes at its end (choose_place) or reaches past it (keep_old_record).
bool read_files(TableView* view, Insertion* in) {
  RecordFile* file = view->file;
  in->written.data_length = kUnknownLength;
  if (!view_header(view, in->written.header_old)) {
    file->failure = RF_FAILED_IO;
    return false;
  }
  memcpy(file->slot, in->written.header_old, kSlotSize);
  in->count = get16(in->written.header_old + kHeaderCount);
  in->threshold = growth_threshold(view->size);
  in->can_grow = next_table_size(view->size) != 0;
  return true;
}

// The slot the walk stands at (the handle's) is where the new entry goes.
void aim_at(const RecordFile* file, Insertion* in) {
  in->written.slot_place = file->slot_pos;
  memcpy(in->written.slot_old, file->slot, kSlotSize);
}

// Step 2, the walk to one outcome. It refuses a live record with the key, takes the slot of a
// marked one with the key outright, and notes the first marked slot of another hash as the
// candidate, going on: a live record with this key may lie further on.
Walked walk_to_place(TableView* view, Insertion* in) {
  RecordFile* file = view->file;
  ProbeState probe = probe_start(in->hash, view->size);
  ReadBuffer read;
  uint32_t examined = 0;
  for (;;) {
    const WalkFor walk = in->candidate_no == 0 ? WalkFor::place : WalkFor::place_past_candidate;
    const Stop stop = view_walk(view, &probe, &examined, walk);
    if (stop == Stop::end) break;
    if (stop == Stop::unreadable) return Walked::unreadable;
    const uint16_t record_no = get16(file->slot + kSlotRecordNo);
    if (stop == Stop::empty) {
      if (in->candidate_no != 0) return Walked::candidate;
      aim_at(file, in);
      return Walked::empty;
    }
    if (stop == Stop::marked) {  // of another hash: the first such is the candidate
      in->candidate_no = record_no;
      aim_at(file, in);
    } else if (view_record(view, read.bytes) && keys_equal(file, read)) {
      if (file->slot[kSlotMark] == 0) return Walked::live_twin;
      in->candidate_no = record_no;  // the marked record of this key gives up its slot
      aim_at(file, in);
      return Walked::candidate;
    }
    if (!probe_next(&probe) || ++examined >= view->size) break;
  }
  return in->candidate_no != 0 ? Walked::candidate : Walked::full;
}

// The first free place in table order, its slot set reused: from where this handle's last
// scan ended while it may trust that (RecordFileState), else from the first slot. False when
// the slot's write did not go.
bool take_free_place(TableView* view, Insertion* in) {
  RecordFileState* state = view->file->state;
  const uint32_t size = view->size;
  uint32_t first = 0;
  if (state->scan_known) {
    if (state->scan_from >= size) return true;  // no slot holds a free place
    first = state->scan_from;
  }
  unsigned char taken[kSlotSize];
  bool seen = true;
  const uint32_t found = view_free_slot(view, first, taken, &seen);
  const uint32_t end = found < size ? found + 1 : size;
  state->scanned += end - first;
  state->scan_known = seen;
  state->scan_from = end;  // the place found is taken now
  if (found == size) return true;
  Written& written = in->written;
  written.taken = true;
  written.taken_place = slot_place(found);
  memcpy(written.taken_old, taken, kSlotSize);
  taken[kSlotReused] = 1;
  if (!view_put_slot(view, written.taken_place, taken, in->heard)) return false;
  in->record_place = get16(taken + kSlotRecordNo) * static_cast<uint32_t>(view->file->record_size);
  return true;
}

// Step 3, the record's place: the candidate's; else (RF_INSERT) a free place; else the end of
// the data file, which the header counts.
bool choose_place(TableView* view, Insertion* in) {
  RecordFile* file = view->file;
  const uint32_t record_size = static_cast<uint32_t>(file->record_size);
  if (in->candidate_no != 0) {
    in->record_place = in->candidate_no * record_size;
    return true;
  }
  if (in->placement == Placement::free_place_first && !take_free_place(view, in)) return false;
  if (in->record_place != 0) return true;
  // The end, as the data file's length gives it now (another program may have appended). A
  // torn append leaves a partial record there; nothing names it, so the record goes over it
  // and every record number stays a whole record.
  const int64_t length = fd_end(file->data_file);  // (a stat would slow the record's write)
  if (length < 0) {
    file->failure = RF_FAILED_IO;
    return false;
  }
  const uint32_t whole = length > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(length);
  uint32_t place = whole / record_size * record_size;
  if (place < record_size) place = record_size;  // never over record 0
  if (place / record_size > 0xFFFFu) {
    file->failure = RF_FAILED_NO_RECORD_NUMBER;  // record numbers are 16 bits
    return false;
  }
  in->written.data_length = length;
  in->record_place = place;
  ++in->count;
  return true;
}

// The bytes the record's place held, kept to be put back; false when they would not read.
// A place that the file does not hold whole (past a cut, or the end) makes the data file's
// length known, to cut it back there.
bool keep_old_record(TableView* view, Insertion* in) {
  Written& written = in->written;
  written.record_place = in->record_place;
  if (written.data_length != kUnknownLength && in->record_place >= written.data_length) {
    return true;  // an append: nothing held there
  }
  written.record_kept =
      view_old_record(view, in->record_place, written.record_old, in->record_length);
  if (written.record_kept == in->record_length) return true;
  if (written.record_kept >= 0) written.data_length = fd_end(view->file->data_file);
  if (written.record_kept >= 0 && written.data_length >= 0) return true;
  view->file->failure = RF_FAILED_IO;
  return false;
}

// Step 4, the writes in their order: the record, the new slot, the header. The handle's slot
// then holds the header as written, slot_pos the new entry's place.
bool write_entry(TableView* view, Insertion* in) {
  RecordFile* file = view->file;
  Written& written = in->written;
  file->record_pos = in->record_place;
  put16(in->record + (file->kind == 0 ? kHashOffset : kShortHashOffset), in->hash);
  if (!keep_old_record(view, in)) return false;
  written.record = true;
  if (!view_put_record(view, in->record_place, in->record, in->record_length,
                       RecordWrite::mark_last)) {
    return false;
  }

  file->slot[kSlotMark] = in->record[kMarkOffset];
  file->slot[kSlotReused] = 0;
  put16(file->slot + kSlotHash, in->hash);
  put16(file->slot + kSlotRecordNo,
        static_cast<uint16_t>(in->record_place / static_cast<uint32_t>(file->record_size)));
  written.slot = true;
  if (!view_put_slot(view, written.slot_place, file->slot, in->heard)) return false;

  unsigned char header[kSlotSize] = {};
  put16(header + kHeaderCount, in->count);
  written.header = true;
  if (!view_put_slot(view, 0, header, in->heard) || !view_still_whole(view)) return false;
  memcpy(file->slot, header, kSlotSize);
  file->slot_pos = written.slot_place;
  return true;
}

// One attempt on one view, steps 1 to 4; whatever it wrote is put back when a write fails.
bool insert_on_view(TableView* view, Insertion* in) {
  RecordFile* file = view->file;
  const Placement placement = in->placement;
  *in = Insertion{};
  in->placement = placement;
  in->record = file->kind == 0 ? file->record : file->short_record;
  in->record_length = file->kind == 0 ? kLongRecordSize : kShortRecordSize;
  in->heard = in->record[kMarkOffset] != 0 ? Heard::by_watches : Heard::not_needed;
  if (!read_files(view, in)) return false;
  in->hash = key_hash(file);
  const Walked walked = walk_to_place(view, in);
  if (walked != Walked::candidate && walked != Walked::empty) return false;
  if (choose_place(view, in) && write_entry(view, in)) return true;
  put_back(file, in->written);
  return false;
}

// Step 5, afterwards: growth past the threshold, or what the handle remembers of free places.
// A table that cannot grow is left as it is: growth would only open the index again by its
// name, which the next operation's look at the names does wherever another program put a new
// file there, and dropping the mappings would make every later insertion read the whole table.
void after_insertion(RecordFile* file, const Insertion& in) {
  if (in.count > in.threshold && in.can_grow) {
    grow_index(file);  // grown or not, the record is in; a new table: scans start afresh
    return;
  }
  // The new entry is a free place itself when its record was written marked.
  const uint32_t target_slot = in.written.slot_place / kSlotSize - 1;
  RecordFileState* state = file->state;
  if (in.record[kMarkOffset] != 0 && target_slot < state->scan_from) {
    state->scan_from = target_slot;
  }
}

}  // namespace

bool insert_record(RecordFile* file, Placement placement) {
  if (!open_and_fits(file) || !key_fits(file)) return false;
  SetLocks locks(file, SetUse::change);
  if (!locks.held()) return false;
  Insertion in = {};
  in.placement = placement;
  if (!on_view(&locks, [&](TableView* view) { return insert_on_view(view, &in); })) return false;
  after_insertion(file, in);
  return true;
}

}  // namespace recfile
