// One operation's view of the set: the table slots and records it reads, and those it writes.
//
// A handle that looks up more than once maps its index, and its data file too: a slot or a
// record then costs no call and shows every program's writes at once. A handle that looks
// once, as a status run does, reads by transfers (one pread a slot while a walk is short, then
// the whole table in one). The view is the only code that knows which, and that a mapping was
// cut: another program may cut either file shorter under the mappings, and a read past the cut
// then finds zeros (mapping_guard). The view asks before it writes and when the operation's
// walk is done (one load while no mapping was ever cut); after a cut it drops the mappings,
// serves the rest of the operation by transfers, writes nothing more, and on_view runs the
// operation again, since what it handed out may have been zeros.
//
// A view that may write puts slots into the index's mapping as stores where no change watch
// need hear of them: the same bytes, in the same order, for no call.
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/fd_file.h"
#include "recfile/record_fast_steps.h"
#include "recfile/record_file_internal.h"

namespace recfile {

namespace {

// The mapping of the index of this length, made on the second look (so that one find costs
// what it always did), or nullptr; a handle that may write maps it for stores too.
const unsigned char* index_map(RecordFile* file, int64_t length) {
  RecordFileState* state = file->state;
  if (state->map != nullptr && state->map_length != length) forget_index_map(file);
  if (state->map == nullptr && ++state->looks >= 2) {
    state->store_map = state->read_only ? nullptr : fd_map_writable(file->index_file, length);
    state->map = state->store_map;
    if (state->map == nullptr) state->map = fd_map_shared(file->index_file, length);
    state->map_length = state->map != nullptr ? length : 0;
  }
  return fd_maps() ? state->map : nullptr;
}

// True when another program cut the index or the data file shorter under the handle's
// mappings, so that reads from them found zeros past the cut (and stores there went nowhere).
bool maps_were_cut(const RecordFile* file) {
  const RecordFileState* state = file->state;
  if ((state->map == nullptr && state->data_map == nullptr) || !fd_any_map_cut()) return false;
  return (state->map != nullptr && fd_map_cut(state->map)) ||
         (state->data_map != nullptr && fd_map_cut(state->data_map));
}

// The view lost: both mappings dropped (the next look reads by transfers, and maps again on
// the look after), the index's length as it is now. Always false, for the caller to give.
[[gnu::cold, gnu::noinline]] bool lose(TableView* view) {
  RecordFile* file = view->file;
  forget_index_map(file);
  forget_data_map(file);
  file->state->index_length = fd_length(file->index_file);
  view->lost = true;
  view->map = nullptr;
  view->store = nullptr;
  view->whole = false;
  return false;
}

// True when what was read from the mappings so far was the files'; else the view is lost.
bool intact(TableView* view) {
  return view->map == nullptr || !maps_were_cut(view->file) || lose(view);
}

// The data file is mapped with room for every record a record number can name, past the
// file's end: the pages past the end are the file's as soon as it reaches them, so that
// records appended later, by any program, show in the mapping with no remap. Only the bytes
// known to lie inside the file (data_map_length) are read or stored there: a page past the
// end would fault. The handle's own appends move that length; one of another program is
// read by pread, and after kDataRemapAfter of them the file's length is looked at again.
// The bytes from place to place + length within the mapping, or nullptr when they are to be
// moved by transfer. A handle that may write maps the data file for stores too.
unsigned char* mapped_place(TableView* view, uint32_t place, int16_t length) {
  RecordFile* file = view->file;
  RecordFileState* state = file->state;
  if (view->map == nullptr) return nullptr;  // records are mapped while the index is
  const int64_t end = int64_t{place} + length;
  bool inside = state->data_map != nullptr && end <= state->data_map_length;
  if (!inside && (state->data_map == nullptr || state->data_appended ||
                  ++state->data_misses >= kDataRemapAfter)) {
    const int64_t length_now = fd_length(file->data_file);
    if (state->data_map != nullptr && length_now <= state->data_map_room) {
      if (length_now > state->data_map_length) state->data_map_length = length_now;
    } else if (length_now > state->data_map_length) {
      forget_data_map(file);
      const int64_t all_records = int64_t{0x10000} * file->record_size;
      const int64_t room = length_now > all_records ? length_now : all_records;
      state->data_map = state->read_only
                            ? const_cast<unsigned char*>(fd_map_shared(file->data_file, room))
                            : fd_map_writable(file->data_file, room);
      state->data_map_room = state->data_map != nullptr ? room : 0;
      state->data_map_length = state->data_map != nullptr ? length_now : 0;
    }
    state->data_misses = 0;
    state->data_appended = false;
    inside = state->data_map != nullptr && end <= state->data_map_length;
  }
  return inside ? state->data_map + place : nullptr;
}

// A long walk by transfers reads the whole table once: one transfer costs less than the
// reads to come. False when it would not come whole (the walk goes on slot by slot).
bool read_whole_table(TableView* view) {
  RecordFileState* state = view->file->state;
  const uint32_t bytes = uint32_t{view->size} * kSlotSize;
  if (state->table_room < bytes) {
    free(state->table);
    state->table = static_cast<unsigned char*>(malloc(bytes));
    state->table_room = state->table != nullptr ? bytes : 0;
  }
  return state->table != nullptr &&
         read_run(view->file->index_file, slot_place(0), state->table, bytes) == bytes;
}

bool transfer_slot(TableView* view, uint16_t table_slot, unsigned char* out) {
  if (!view->whole && view->singles >= kShortWalk) {
    view->whole = read_whole_table(view);
    if (!view->whole) view->singles = 0;  // go on slot by slot, and try again later
  }
  if (view->whole) {
    memcpy(out, view->file->state->table + uint32_t{table_slot} * kSlotSize, kSlotSize);
    return true;
  }
  ++view->singles;
  return read_retrying(view->file->index_file, slot_place(table_slot), out, kSlotSize) == kSlotSize;
}

// A slot's six bytes from one value, byte k at bits 8k to 8k + 7: read once from a mapping,
// so that what is decided about a slot and what the handle keeps of it are the same bytes.
void put_slot_value(unsigned char* slot, uint64_t value) {
  if constexpr (std::endian::native == std::endian::little) {
    memcpy(slot, &value, kSlotSize);  // two stores, not six bytes shifted into place
  } else {
    put32(slot, static_cast<uint32_t>(value));
    put16(slot + 4, static_cast<uint16_t>(value >> 32));
  }
}

// The walk in a mapped table, which holds the whole table (its size came from the mapping's
// length): only what a slot's bytes decide is here, in a loop of few values, since finds and
// insertions near a full table spend most of their work in it (some 650 slots for a miss in
// the largest table at 32,000 records). A slot is one 8-byte load from 2 bytes before it (the
// header's last bytes come before table slot 0), so it comes with its record number in the top
// 16 bits; the walk steps a pointer, not a slot number.
struct MappedWalk {
  const unsigned char* base;  // table slot t at base + 6t
  const unsigned char* end;   // base + 6 * size
  size_t wrap;                // 6 * size
  size_t step;                // 6 * the probe's step
  const unsigned char* home;
  uint64_t sought;  // the hash at bits 32 to 47, reused (24 to 31) 0
#if defined(__SSE2__)
  const unsigned char* eight_end;  // a round of eight slots from below it lies before end
  __m128i want;                    // two words' bytes as equal_bytes compares them
#endif
};

// In the word: the mark at bits 16 to 23, reused 24 to 31, the hash 32 to 47, the record
// number 48 to 63.
constexpr uint64_t kNamed = uint64_t{1} << 48;  // below it: record number 0, an empty slot
constexpr uint64_t kReusedAndHash = 0x0000FFFFFF000000u;
constexpr uint64_t kWordMark = 0x00FF0000u;
constexpr uint64_t kWordReused = 0xFF000000u;
constexpr int kSlotsBeforeWalk = 3;  // slots a find looks at one by one before walk_mapped

#if defined(__SSE2__)
// Two slots' words side by side in one register.
inline __m128i two_words(const unsigned char* a, const unsigned char* b) {
  const __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a));
  return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(low), reinterpret_cast<const double*>(b)));
}
// A bit for each byte of the two words that equals the byte wanted there: bytes 2 and 3 (mark
// and reused) 0, 4 and 5 the hash sought, 6 and 7 (the record number) 0.
inline uint64_t equal_bytes(__m128i words, __m128i want) {
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(words, want)));
}
constexpr uint64_t kEveryWord = 0x0101010101010101u;
// Whether one of the words whose equal bytes are m (eight bits a word) stops the walk: its
// record number is 0 (empty); it is not reused and holds the hash (may match); for a place,
// it is marked and not reused.
template <bool kForPlace>
inline bool any_stop(uint64_t m) {
  const uint64_t pairs = m & (m >> 1);  // bit 6: bytes 6 and 7 both 0; bit 4: the hash's two
  uint64_t stops = (pairs & (kEveryWord << 6)) | (pairs & (m << 1) & (kEveryWord << 4));
  if (kForPlace) stops |= (m >> 1) & ~m & (kEveryWord << 2);  // bit 2: reused 0, mark not
  return stops != 0;
}
#endif

// From *at, examining at most *left slots (at least one), to where the walk stops; *at is
// then that slot, *word its bytes, and *left less the slots passed. A walk for a place also
// stops at a marked slot not reused. Where every sequence goes round the whole table (a growth
// size: a prime), the count alone ends it, since examined counts the slots from home on; on
// another size it may come back to home sooner, and the loop looks for that too.
template <bool kForPlace, bool kMayComeBackEarly>
Stop walk_slots(const MappedWalk& w, const unsigned char** at_slot, uint32_t* left,
                uint64_t* word_out) {
  const unsigned char* at = *at_slot;
  uint32_t n = *left;
  Stop stop = Stop::end;
  uint64_t word = 0;
  // Most walks stop at the first slot they examine (in a table at most three quarters full),
  // so that slot comes alone, and a walk that passes it is one step on, as the loop below
  // would leave it. Then rounds of slots that lie before the table's end, while none of them
  // may stop the walk: no wrap to compute, one step of the pointer a round. Where the
  // processor compares sixteen bytes at once, eight slots a round, two words to a register;
  // then (a find's walk only) four a round of plain loads. A round that holds a stop, or would
  // pass the table's end, is walked slot by slot below; after a slot passed there the rounds
  // are tried again unless a round saw the stop ahead, so that a walk that wraps goes back to
  // them.
  constexpr bool kRounds = !kMayComeBackEarly;
  const size_t step2 = 2 * w.step, step3 = 3 * w.step, step4 = 4 * w.step;
  bool rounds = false;
  bool stop_ahead = false;  // a round found a stop among its slots
  if (kRounds) {
    const uint64_t first = load8(at);
    const bool place = kForPlace && (first & kWordMark) != 0 && (first & kWordReused) == 0;
    if (first >= kNamed && (first & kReusedAndHash) != w.sought && !place && n > 1) {
      at += w.step;
      if (at >= w.end) at -= w.wrap;
      --n;
      rounds = true;
    }
  }
  for (;;) {
    if (rounds) {
#if defined(__SSE2__)
      while (n > 8 && at < w.eight_end) {
        const __m128i v0 = two_words(at, at + w.step), v1 = two_words(at + step2, at + step3);
        const unsigned char* at4 = at + step4;
        const __m128i v2 = two_words(at4, at4 + w.step), v3 = two_words(at4 + step2, at4 + step3);
        const uint64_t m = equal_bytes(v0, w.want) | equal_bytes(v1, w.want) << 16 |
                           (equal_bytes(v2, w.want) | equal_bytes(v3, w.want) << 16) << 32;
        if (any_stop<kForPlace>(m)) {
          stop_ahead = true;  // within these eight: the loop below comes to it
          break;
        }
        at = at4 + step4;
        if (at >= w.end) at -= w.wrap;
        n -= 8;
      }
#endif
      while (!kForPlace && !stop_ahead && n > 4 && at + step3 < w.end) {
        const uint64_t w0 = load8(at), w1 = load8(at + w.step), w2 = load8(at + step2),
                       w3 = load8(at + step3);
        stop_ahead = w0 < kNamed || w1 < kNamed || w2 < kNamed || w3 < kNamed ||
                     (w0 & kReusedAndHash) == w.sought || (w1 & kReusedAndHash) == w.sought ||
                     (w2 & kReusedAndHash) == w.sought || (w3 & kReusedAndHash) == w.sought;
        if (stop_ahead) break;
        at += step4;
        if (at >= w.end) at -= w.wrap;
        n -= 4;
      }
    }
    word = load8(at);
    if (word < kNamed) {
      stop = Stop::empty;
      break;
    }
    if ((word & kReusedAndHash) == w.sought) {
      stop = Stop::may_match;
      break;
    }
    if (kForPlace && (word & kWordMark) != 0 && (word & kWordReused) == 0) {
      stop = Stop::marked;
      break;
    }
    const unsigned char* next = at + w.step;
    if (next >= w.end) next -= w.wrap;
    if ((kMayComeBackEarly && next == w.home) || --n == 0) break;
    at = next;
    rounds = kRounds && !stop_ahead;
  }
  *at_slot = at;
  *left = n;
  *word_out = word;
  return stop;
}

bool growth_size(uint32_t size) {
  for (uint16_t s : kTableSizes) {
    if (s == size) return true;
  }
  return false;
}

// The probe is left at the slot where the walk stops. Out of line, as is the walk by
// transfers, so that view_walk's look at a find's first slots does not carry their setup.
[[gnu::noinline]] Stop walk_mapped(TableView* view, ProbeState* probe, uint32_t* examined,
                                   WalkFor walk) {
  static_assert(kSlotMark == 0 && kSlotReused == 1 && kSlotHash == 2 && kSlotRecordNo == 4,
                "the slot's bytes in the loaded word");
  const uint32_t size = probe->table_size;
  MappedWalk w;
  w.base = view->map + slot_place(0) - 2;
  w.wrap = size_t{size} * kSlotSize;
  w.end = w.base + w.wrap;
  w.step = size_t{probe->step} * kSlotSize;
  w.home = w.base + size_t{probe->home} * kSlotSize;
  w.sought = uint64_t{probe->hash} << 32;
#if defined(__SSE2__)
  const short hash = static_cast<short>(probe->hash);
  w.want = _mm_set_epi16(0, hash, 0, 0, 0, hash, 0, 0);
  w.eight_end = w.wrap > 7 * w.step ? w.end - 7 * w.step : w.base;
#endif
  const unsigned char* at = w.base + size_t{probe->current} * kSlotSize;
  // Slots it may examine, as the count examined allows (one when it allows none).
  const uint32_t allowed = *examined < size ? size - *examined : 1;
  uint32_t left = allowed;
  uint64_t word = 0;
  const bool for_place = walk == WalkFor::place;
  Stop stop;
  if (growth_size(size)) {
    stop = for_place ? walk_slots<true, false>(w, &at, &left, &word)
                     : walk_slots<false, false>(w, &at, &left, &word);
  } else {
    stop = for_place ? walk_slots<true, true>(w, &at, &left, &word)
                     : walk_slots<false, true>(w, &at, &left, &word);
  }
  const uint32_t current = static_cast<uint32_t>((at - w.base) / kSlotSize);
  probe->current = static_cast<uint16_t>(current);
  *examined += allowed - left;
  view->file->slot_pos = slot_place(current);
  put_slot_value(view->file->slot, word >> 16);
  return stop;
}

[[gnu::noinline]] Stop walk_by_transfers(TableView* view, ProbeState* probe, uint32_t* examined,
                                         WalkFor walk) {
  RecordFile* file = view->file;
  for (; *examined < view->size; ++*examined) {
    file->slot_pos = slot_place(probe->current);
    if (transfer_slot(view, probe->current, file->slot)) {
      const unsigned char* slot = file->slot;
      if (get16(slot + kSlotRecordNo) == 0) return Stop::empty;
      if (slot_may_match(slot, probe->hash)) return Stop::may_match;
      if (walk == WalkFor::place && slot[kSlotMark] != 0 && slot[kSlotReused] == 0) {
        return Stop::marked;
      }
    } else if (walk != WalkFor::find) {
      return Stop::unreadable;
    }
    if (!probe_next(probe)) break;
  }
  return Stop::end;
}

}  // namespace

bool view_begin(TableView* view, RecordFile* file) {
  RecordFileState* state = file->state;
  view->file = file;
  view->length = state->index_length;
  if (!table_size_for_length(view->length, &view->size)) return false;
  view->map = index_map(file, view->length);
  if (view->map != nullptr && view->map == state->store_map) view->store = state->store_map;
  return true;
}

bool view_slot(TableView* view, uint16_t table_slot, unsigned char* out) {
  if (view->map == nullptr) return transfer_slot(view, table_slot, out);
  memcpy(out, view->map + slot_place(table_slot), kSlotSize);
  view->unchecked = true;
  return true;
}

bool view_header(TableView* view, unsigned char* out) {
  if (view->map == nullptr) {
    return read_retrying(view->file->index_file, 0, out, kSlotSize) == kSlotSize;
  }
  memcpy(out, view->map, kSlotSize);
  view->unchecked = true;
  return true;
}

Stop view_walk(TableView* view, ProbeState* probe, uint32_t* examined, WalkFor walk) {
  if (view->map == nullptr) return walk_by_transfers(view, probe, examined, walk);
  view->unchecked = true;
  // Most finds stop within their first few slots: those are looked at here one by one, before
  // a walk over many is set up. A walk that does not look for a place stops at the slot it is
  // at when that slot is empty or may match, whatever the count allows (it examines one slot
  // at least); the slot stopped at is the handle's, the probe at it and the count of the slots
  // passed, as walk_mapped leaves them. A slot passed moves the walk one step on only where it
  // surely goes on there (the count allows another slot, and the sequence does not come back
  // to home); else walk_mapped takes the walk from that slot and ends it as it does.
  if (walk != WalkFor::place) {
    const uint64_t sought = uint64_t{probe->hash} << 32;
    for (int k = 0; k < kSlotsBeforeWalk; ++k) {
      const uint32_t place = slot_place(probe->current);
      const uint64_t word = load8(view->map + place - 2);
      const bool empty = word < kNamed;
      if (empty || (word & kReusedAndHash) == sought) {
        view->file->slot_pos = place;
        put_slot_value(view->file->slot, word >> 16);
        return empty ? Stop::empty : Stop::may_match;
      }
      uint32_t next = uint32_t{probe->current} + probe->step;
      if (next >= probe->table_size) next -= probe->table_size;
      if (*examined + 1 >= probe->table_size || next == probe->home) break;
      probe->current = static_cast<uint16_t>(next);
      ++*examined;
    }
  }
  return walk_mapped(view, probe, examined, walk);
}

MappedFind view_find_name(RecordFile* file, uint16_t hash) {
  RecordFileState* state = file->state;
  const unsigned char* map = state->map;
  uint16_t size = 0;
  // The view would begin on this mapping as it is (index_map keeps it, and counts no look).
  if (map == nullptr || state->map_length != state->index_length ||
      !table_size_for_length(state->map_length, &size) || !fd_maps()) {
    return MappedFind::not_mapped;
  }
  if (state->reciprocal_size != size) {  // a division once for each table the handle maps
    state->reciprocal_size = size;
    state->reciprocal = size_reciprocal(size);
  }
  ProbeState probe = probe_start_by(hash, size, state->reciprocal);
  uint32_t examined = 0;
  const uint64_t sought = uint64_t{hash} << 32;
  const unsigned char* words = map + slot_place(0) - 2;  // table slot t's word at words + 6t
  for (;;) {
    // The slots view_walk looks at one by one, the same way; a walk past them goes on in
    // walk_mapped from where they leave it.
    Stop stop = Stop::end;
    for (int k = 0;; ++k) {
      const uint32_t at = probe.current;
      const uint64_t word = load8(words + size_t{at} * kSlotSize);
      const bool empty = word < kNamed;
      if (empty || (word & kReusedAndHash) == sought) {
        file->slot_pos = slot_place(at);
        put_slot_value(file->slot, word >> 16);
        stop = empty ? Stop::empty : Stop::may_match;
        break;
      }
      uint32_t next = at + probe.step;
      if (next >= size) next -= size;
      if (k + 1 == kSlotsBeforeWalk || examined + 1 >= size || next == probe.home) {
        if (k + 1 == kSlotsBeforeWalk && examined + 1 < size && next != probe.home) {
          probe.current = static_cast<uint16_t>(next);
          ++examined;
        }
        TableView view;
        view.file = file;
        view.size = size;
        view.length = state->map_length;
        view.map = map;
        stop = walk_mapped(&view, &probe, &examined, WalkFor::find);
        break;
      }
      probe.current = static_cast<uint16_t>(next);
      ++examined;
    }
    if (stop != Stop::may_match) break;
    // The record, copied as view_record copies it: a find that fails leaves the last record
    // it compared in the buffer. One the data mapping does not hold yet is for the view.
    const uint32_t place = uint32_t{kLongRecordSize} * get16(file->slot + kSlotRecordNo);
    file->record_pos = place;
    if (state->data_map == nullptr || int64_t{place} + kLongRecordSize > state->data_map_length) {
      return MappedFind::not_mapped;
    }
    memcpy(file->record, state->data_map + place, kLongRecordSize);
    if (name_matches(file->record + kNameOffset, kLongRecordSize - kNameOffset, file->key)) {
      return maps_were_cut(file) ? MappedFind::not_mapped : MappedFind::found;
    }
    if (!probe_next(&probe) || ++examined >= size) break;
  }
  return maps_were_cut(file) ? MappedFind::not_mapped : MappedFind::absent;
}

bool view_record(TableView* view, unsigned char* out) {
  RecordFile* file = view->file;
  const int16_t size = file->record_size;
  file->record_pos =
      static_cast<uint32_t>(static_cast<int32_t>(size)) * get16(file->slot + kSlotRecordNo);
  const unsigned char* mapped = mapped_place(view, file->record_pos, size);
  if (mapped != nullptr) {  // the kind's length, known to the compiler: a few moves
    if (size == kLongRecordSize) {
      memcpy(out, mapped, kLongRecordSize);
    } else {
      memcpy(out, mapped, kShortRecordSize);
    }
    view->unchecked = true;
    return true;
  }
  ReadBuffer read;
  if (read_retrying(file->data_file, file->record_pos, read.bytes, size) != size) return false;
  memcpy(out, read.bytes, static_cast<size_t>(size));
  return true;
}

int16_t view_old_record(TableView* view, uint32_t place, unsigned char* out, int16_t length) {
  const unsigned char* mapped = mapped_place(view, place, length);
  if (mapped == nullptr) return read_retrying(view->file->data_file, place, out, length);
  memcpy(out, mapped, static_cast<size_t>(length));
  view->unchecked = true;
  return length;
}

uint32_t view_free_slot(TableView* view, uint32_t first, unsigned char* slot, bool* seen) {
  *seen = true;
  const uint32_t size = view->size;
  if (view->map != nullptr) {  // a few loads for every sixteen slots, in memory
    const uint32_t found = first_free_slot(view->map + slot_place(0), first, size);
    if (!intact(view)) {  // the view is lost: nothing will be written, nothing is known
      *seen = false;
      return size;
    }
    if (found < size) memcpy(slot, view->map + slot_place(found), kSlotSize);
    return found;
  }
  unsigned char* run = view->file->state->run;
  for (uint32_t at = first; at < size; at += kRunSlots) {
    const uint32_t wanted = size - at < kRunSlots ? size - at : kRunSlots;
    const int64_t n = read_run(view->file->index_file, slot_place(at), run, wanted * kSlotSize);
    const uint32_t slots = n > 0 ? static_cast<uint32_t>(n) / kSlotSize : 0;
    const uint32_t free_slot = first_free_slot(run, 0, slots);
    if (free_slot < slots) {
      memcpy(slot, run + size_t{free_slot} * kSlotSize, kSlotSize);
      return at + free_slot;
    }
    if (slots < wanted) {
      *seen = false;  // a read that failed or came back short: the rest is unknown
      break;
    }
  }
  return size;
}

bool view_cut(TableView* view) {
  view->unchecked = false;
  return !intact(view);
}

bool view_put_slot(TableView* view, uint32_t place, const unsigned char* slot, Heard heard) {
  RecordFile* file = view->file;
  if (view_lost(view)) {
    file->failure = RF_FAILED_IO;
    return false;
  }
  view->whole = false;  // the table read in memory is the index no more
  file->slot_pos = place;
  if (view->store == nullptr || heard == Heard::by_watches) {
    return write_all(file, file->index_file, place, slot, kSlotSize);
  }
  // The stores before this one are in the file before it is (a crash between them leaves
  // what a crash between two transfers would).
  std::atomic_thread_fence(std::memory_order_release);
  memcpy(view->store + place, slot, kSlotSize);
  file->state->stored = true;
  view->unchecked = true;
  if (!view_lost(view)) return true;
  file->failure = RF_FAILED_IO;  // a store past a cut another program made went nowhere
  return false;
}

bool view_put_record(TableView* view, uint32_t place, const unsigned char* record, int16_t length,
                     RecordWrite how) {
  RecordFile* file = view->file;
  if (view_lost(view)) {
    file->failure = RF_FAILED_IO;
    return false;
  }
  // Stores only inside the mapping as it stands: a place past it is the end of the file, or
  // near it, where the file is to grow, which only a write does.
  RecordFileState* state = file->state;
  unsigned char* mapped = nullptr;
  if (how == RecordWrite::mark_last && view->store != nullptr && !state->read_only &&
      state->data_map != nullptr && int64_t{place} + length <= state->data_map_length) {
    mapped = state->data_map + place;
  }
  if (mapped == nullptr) {
    if (write_retrying(file->data_file, place, record, length) == length) {
      // The file reaches past the record now: within the mapping's room, the bytes up to
      // its end are the file's.
      const int64_t end = int64_t{place} + length;
      if (end > state->data_map_length) {
        if (state->data_map != nullptr && end <= state->data_map_room) {
          state->data_map_length = end;
        } else {
          state->data_appended = true;
        }
      }
      return true;
    }
    file->failure = failure_of_last_error();
    return false;
  }
  // A program killed between two stores leaves what the stores before made: the mark byte
  // last, so that the place keeps the mark it had until the record is whole.
  memcpy(mapped + 1, record + 1, static_cast<size_t>(length - 1));
  std::atomic_signal_fence(std::memory_order_seq_cst);
  __atomic_store_n(mapped, record[0], __ATOMIC_RELEASE);
  state->data_stored = true;
  view->unchecked = true;
  if (!view_lost(view)) return true;
  file->failure = RF_FAILED_IO;  // a store past a cut another program made went nowhere
  return false;
}

bool view_still_whole(TableView* view) {
  // Nothing queued on the watch since the operation's look: no program cut the index since.
  if (file_changes_quiet(&view->file->state->changes)) return true;
  if (fd_end(view->file->index_file) == view->length) return true;
  view->file->failure = RF_FAILED_IO;
  return lose(view);
}

void forget_index_map(RecordFile* file) {
  RecordFileState* state = file->state;
  if (state->stored) fd_touch(file->index_file);  // the times a write would have given it
  state->stored = false;
  if (state->map != nullptr) fd_unmap(state->map, state->map_length);
  state->map = nullptr;
  state->store_map = nullptr;
  state->map_length = 0;
  state->looks = 0;
}

void forget_data_map(RecordFile* file) {
  RecordFileState* state = file->state;
  if (state->data_stored) fd_touch(file->data_file);  // the times a write would have given it
  state->data_stored = false;
  if (state->data_map != nullptr) fd_unmap(state->data_map, state->data_map_room);
  state->data_map = nullptr;
  state->data_map_room = 0;
  state->data_map_length = 0;
  state->data_misses = 0;
}

}  // namespace recfile
