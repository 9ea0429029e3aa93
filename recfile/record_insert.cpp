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
// A handle that has looked before has its index mapped for stores, and puts the slot and the
// header there: the same bytes, in the same order, seen by every program at once, for no call.
// Stores are heard of by no change watch, so what other handles must hear of goes by
// transfers: a record written marked, which makes a free place. Every other insertion only
// takes free places, or changes the count, which every insertion reads.
//
// The free-place scan starts where this handle's last one ended, while the change watch says
// that no program wrote the index since (RecordTableMemory); otherwise at the first slot. A
// mapped table is scanned in memory, a few loads for every sixteen slots.
#include <atomic>
#include <cstring>

#include "platform/fd_file.h"
#include "recfile/record_file_internal.h"

namespace recfile {

int16_t create_set(RecordFile* file) {
  if (file->is_open != 0) return RF_NOT_CREATED;
  SetPaths paths;
  if (!handle_fits(file) || !build_paths(file, &paths)) return RF_NOT_CREATED;
  int data = fd_create_new(paths.data);
  int index = fd_create_new(paths.index);  // tried whatever the first gave
  if (data < 0 || index < 0) {
    // The one that was made stays on disk, empty; its descriptor is not kept.
    if (data >= 0) fd_close(data);
    if (index >= 0) fd_close(index);
    return RF_NOT_CREATED;
  }
  unsigned char empty[(kNewTableSize + 1) * kSlotSize] = {};
  const ReadBuffer zeros = {};  // record 0
  // The header and every slot in one transfer, then record 0.
  const bool written = write_run(index, 0, empty, sizeof(empty)) == sizeof(empty) &&
                       write_retrying(data, 0, zeros.bytes, file->record_size) == file->record_size;
  if (!written) file->failure = failure_of_last_error();
  close_reporting(index, paths.index);
  close_reporting(data, paths.data);
  if (!written) {
    // Files that could not be written whole are no set, and would keep a later create out.
    fd_delete(paths.index);
    fd_delete(paths.data);
    return RF_NOT_CREATED;
  }
  return open_files(file, paths);
}

bool put_slot(RecordFile* file, unsigned char* store, uint32_t place, const unsigned char* slot) {
  file->slot_pos = place;
  if (store == nullptr) {
    if (write_retrying(file->index_file, place, slot, kSlotSize) == kSlotSize) return true;
    file->failure = failure_of_last_error();
    return false;
  }
  // The stores before this one are in the file before it is (a crash between them leaves
  // what a crash between two transfers would).
  std::atomic_thread_fence(std::memory_order_release);
  memcpy(store + place, slot, kSlotSize);
  file->memory->stored = true;
  if (!maps_were_cut(file)) return true;
  file->failure = RF_FAILED_IO;  // a store past a cut another program made went nowhere
  return false;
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

constexpr int16_t kCut = -2;

enum class Scan { none, found, cut };

// The first free place in table order: from where this handle's last scan ended while it may
// trust that (RecordTableMemory), else from the first slot. In the mapping (map, which holds
// the whole table) or read by transfers in runs of slots. Its table slot into *taken and its
// bytes into taken_slot; nothing is written.
Scan scan_for_place(RecordFile* file, const unsigned char* map, uint16_t size, uint32_t* taken,
                    unsigned char* taken_slot) {
  RecordTableMemory* memory = file->memory;
  uint32_t first = 0;
  if (memory->scan_known) {
    if (memory->scan_from >= size) return Scan::none;  // no slot holds a free place
    first = memory->scan_from;
  }
  uint32_t found = size;
  bool seen = true;  // every slot from first on was looked at
  if (map != nullptr) {
    found = first_free_slot(map + slot_place(0), first, size);
    if (maps_were_cut(file)) return Scan::cut;  // zeros past a cut another program made
    if (found < size) memcpy(taken_slot, map + slot_place(found), kSlotSize);
  } else {
    for (uint32_t run = first; run < size && found == size; run += kRunSlots) {
      const uint32_t wanted = size - run < kRunSlots ? size - run : kRunSlots;
      const int64_t n =
          read_run(file->index_file, slot_place(run), memory->run, wanted * kSlotSize);
      const uint32_t slots = n > 0 ? static_cast<uint32_t>(n) / kSlotSize : 0;
      const uint32_t at = first_free_slot(memory->run, 0, slots);
      if (at < slots) {
        found = run + at;
        memcpy(taken_slot, memory->run + size_t{at} * kSlotSize, kSlotSize);
      } else if (slots < wanted) {
        seen = false;  // a read that failed or came back short: the rest is unknown
        break;
      }
    }
  }
  const uint32_t end = found < size ? found + 1 : size;
  memory->scanned += end - first;
  memory->scan_known = seen;
  memory->scan_from = end;  // the place found is taken now
  if (found == size) return Scan::none;
  *taken = found;
  return Scan::found;
}

// What an insertion has written, so that a later write that fails can put it back.
struct Written {
  bool taken;  // the free place's slot, set reused
  uint32_t taken_place;
  unsigned char taken_old[kSlotSize];
  bool record;
  uint32_t record_place;
  int64_t data_length;  // the data file's before the record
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
    if (fd_end(file->data_file) > written.data_length) {
      fd_truncate(file->data_file, written.data_length);  // a torn or refused append: cut back
    }
  }
  if (written.taken) {
    slot_back(written.taken_place, written.taken_old);
    file->memory->scan_known = false;  // the place is free again
  }
}

// A write of the insertion failed (failure set): the rest is put back. kCut where
// another program cut a mapped file, so that the caller tries again on the files as they are.
int16_t give_up(RecordFile* file, const Written& written) {
  const bool cut = maps_were_cut(file);
  put_back(file, written);
  return cut ? kCut : -1;
}

// Under the locks, with follow_set's look at the index just made. kCut, having left
// nothing written (or put back what it wrote), when another program cut a file under it.
int16_t insert_locked(RecordFile* file, int append) {
  RecordTableMemory* memory = file->memory;
  const uint32_t record_size = static_cast<uint32_t>(file->record_size);
  Written written = {};
  written.data_length = fd_end(file->data_file);  // (a stat would slow the record's write)
  if (written.data_length < 0) {
    file->failure = RF_FAILED_IO;
    return -1;
  }
  // A torn append leaves a partial record at the end; nothing names it, so the next
  // record goes over it and every record number stays a whole record.
  const int64_t length = written.data_length;
  uint32_t data_length = length > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(length);
  uint32_t append_place = data_length / record_size * record_size;
  if (append_place < record_size) append_place = record_size;  // never over record 0
  bool can_append = append_place / record_size <= 0xFFFFu;

  uint16_t size = 0;
  if (!table_size_for_length(memory->index_length, &size)) return -1;
  uint16_t threshold = growth_threshold(size);
  const unsigned char* map = index_map(file, memory->index_length);
  if (map != nullptr) {
    memcpy(written.header_old, map, kSlotSize);
  } else if (read_retrying(file->index_file, 0, written.header_old, kSlotSize) != kSlotSize) {
    file->failure = RF_FAILED_IO;
    return -1;
  }
  memcpy(file->slot, written.header_old, kSlotSize);
  uint16_t count = get16(written.header_old + kHeaderCount);

  const uint16_t hash = key_hash(file);
  ProbeSequence probe = probe_sequence(hash, size);
  ReadBuffer read;
  bool candidate = false;
  uint16_t candidate_no = 0;
  bool at_empty = false;
  SlotReader reader = {file, size, 0, false, map};
  for (uint32_t examined = 0; examined < size; ++examined) {
    file->slot_pos = slot_place(probe.current);
    // A slot that would not read might be live: without knowing, write nothing.
    if (!read_table_slot(&reader, probe.current, file->slot)) return -1;
    uint16_t record_no = get16(file->slot + kSlotRecordNo);
    if (record_no == 0) {
      at_empty = true;
      if (!candidate) {
        written.slot_place = file->slot_pos;
        memcpy(written.slot_old, file->slot, kSlotSize);
      }
      break;
    }
    unsigned char mark = file->slot[kSlotMark];
    if (slot_may_match(file->slot, hash)) {
      if (read_record(file, &read) == file->record_size && keys_equal(file, read)) {
        if (mark == 0) return -1;  // a live record has this key
        candidate = true;          // the marked record of this key gives up its slot
        candidate_no = record_no;
        written.slot_place = file->slot_pos;
        memcpy(written.slot_old, file->slot, kSlotSize);
        break;
      }
    } else if (!candidate && mark != 0 && file->slot[kSlotReused] == 0) {
      candidate = true;  // go on: a live record with this key may lie further on
      candidate_no = record_no;
      written.slot_place = file->slot_pos;
      memcpy(written.slot_old, file->slot, kSlotSize);
    }
    if (!probe.next()) break;
  }
  // A mapped file cut shorter by another program: the walk read zeros past the cut, and
  // nothing has been written yet. The caller looks at the files again and starts over.
  if (maps_were_cut(file)) return kCut;
  if (!candidate && !at_empty) return -1;  // the sequence is full: no slot to take

  unsigned char* record = file->kind == 0 ? file->record : file->short_record;
  // The slot and header stores go into the mapping made for this length (index_map).
  unsigned char* store = map != nullptr && map == memory->store_map && record[kMarkOffset] == 0
                             ? memory->store_map
                             : nullptr;
  uint32_t record_place = 0;
  if (candidate) {
    record_place = candidate_no * record_size;
  } else if (append == 0) {
    uint32_t taken = 0;
    unsigned char taken_slot[kSlotSize];
    const Scan scan = scan_for_place(file, map, size, &taken, taken_slot);
    if (scan == Scan::cut) return kCut;
    if (scan == Scan::found) {
      written.taken = true;
      written.taken_place = slot_place(taken);
      memcpy(written.taken_old, taken_slot, kSlotSize);
      taken_slot[kSlotReused] = 1;
      if (!put_slot(file, store, written.taken_place, taken_slot)) return give_up(file, written);
      record_place = get16(taken_slot + kSlotRecordNo) * record_size;
    }
  }
  if (record_place == 0) {
    if (!can_append) {
      file->failure = RF_FAILED_NO_RECORD_NUMBER;  // record numbers are 16 bits
      return -1;
    }
    record_place = append_place;
    ++count;
  }

  file->record_pos = record_place;
  const int16_t record_length = file->kind == 0 ? kLongRecordSize : kShortRecordSize;
  put16(record + (file->kind == 0 ? kHashOffset : kShortHashOffset), hash);
  written.record = true;
  written.record_place = record_place;
  if (record_place < length) {  // over a place that held bytes: keep them to put back
    const int64_t held = length - record_place;
    written.record_kept = static_cast<int16_t>(held < record_length ? held : record_length);
    if (read_retrying(file->data_file, record_place, written.record_old, written.record_kept) !=
        written.record_kept) {
      file->failure = RF_FAILED_IO;
      written.record = false;
      return give_up(file, written);
    }
  }
  if (write_retrying(file->data_file, record_place, record, record_length) != record_length) {
    file->failure = failure_of_last_error();
    return give_up(file, written);
  }

  const uint32_t slot_target = written.slot_place;
  file->slot[kSlotMark] = record[kMarkOffset];
  file->slot[kSlotReused] = 0;
  put16(file->slot + kSlotHash, hash);
  put16(file->slot + kSlotRecordNo, static_cast<uint16_t>(record_place / record_size));
  written.slot = true;
  if (!put_slot(file, store, slot_target, file->slot)) return give_up(file, written);

  unsigned char header[kSlotSize] = {};
  put16(header + kHeaderCount, count);
  written.header = true;
  if (!put_slot(file, store, 0, header)) return give_up(file, written);
  // A cut that no read of a mapping met (the pages read lay before it) leaves the index
  // shorter than the table walked: the entry would lie on the sequence of a table that is
  // no more. Put back, and try again on the index as it is.
  if (fd_end(file->index_file) != memory->index_length) {
    file->failure = RF_FAILED_IO;
    put_back(file, written);
    return kCut;
  }
  memcpy(file->slot, header, kSlotSize);
  file->slot_pos = slot_target;  // the entry made; slot holds the header last put

  if (count > threshold) {
    grow_index(file);  // grown or not, the record is in; a new table: scans start afresh
    return 0;
  }
  // The new entry is a free place itself when its record was written marked.
  uint32_t target_slot = slot_target / kSlotSize - 1;
  if (record[kMarkOffset] != 0 && target_slot < memory->scan_from) {
    memory->scan_from = target_slot;
  }
  return 0;
}

}  // namespace

int16_t insert_record(RecordFile* file, int append) {
  if (file->is_open == 0) return -1;
  if (!handle_fits(file) || !key_fits(file) || refuses_writes(file)) return -1;
  if (!lock_data(file, 0, static_cast<uint32_t>(file->record_size))) return -1;
  int16_t result = -1;
  // A second attempt only after a cut, with the mappings dropped: it reads by transfers
  // from the files as they are then.
  for (int attempt = 0; attempt < 2; ++attempt) {
    result = -1;
    file->failure = RF_FAILED_NONE;
    if (!follow_set(file, true) || !lock_index(file, 0, kSlotSize)) break;
    result = insert_locked(file, append);
    unlock_index(file);
    if (result != kCut) break;
    maps_cut(file);
    file->memory->index_length = fd_length(file->index_file);
  }
  unlock_data(file);
  if (result == kCut) {
    file->failure = RF_FAILED_IO;
    result = -1;
  }
  return result;
}

}  // namespace recfile
