// The record file library on any .IDX / .CTL contents, driven by a short sequence of
// operations, with faults in the system calls below it.
//
// Input: a mode byte, a fault byte and a fault place, then (for a damaged set) the two
// file lengths and contents, then pairs of bytes, each an operation and its key.
//   mode bit 0: 1 = a set made fresh by RF_CREATE, 0 = the set is the input's bytes
//   mode bit 1: kind 1 (16-byte records keyed by number) instead of kind 0
//   mode bit 4: the program's own mappings, so that finds read and insertions store through
//               them from a handle's second look on (else every read and write is a transfer)
//   fault byte: low two bits 0 none, 1 the n-th transfers fail (up to 20 in a row),
//               2 the n-th transfer comes back short, 3 (damaged sets only) the n-th open,
//               create or close fails; the rest of the byte is the run length
//
// On a fresh set the library is held to a model of what it stores: a record that the model
// holds live is found, by name and by number, with result 0, and a faulty transfer that a
// retry gets past changes nothing, costing exactly one pause per failure. A marked record
// may be lost to a later insertion that takes its place, as the format allows, but never
// comes back. On a damaged set only the results are checked: no crash, no hang, results
// among those each operation may give, no descriptor left open.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "recfile/record_file.h"

using namespace zeblin_fuzz;

namespace {

// ---- keys: a fixed table with many shared home slots and whole-hash collisions

// The key hash written out again on purpose, apart from the library's: the target checks the
// library against it.
uint16_t crc16(const std::string& key) {
  uint16_t acc = 0;
  auto step = [&acc](uint8_t byte) {
    for (int bit = 0; bit < 8; ++bit) {
      bool top = (acc & 0x8000) != 0;
      acc = static_cast<uint16_t>((acc << 1) | (byte >> 7));
      byte = static_cast<uint8_t>(byte << 1);
      if (top) acc ^= 0x1021;
    }
  };
  for (unsigned char c : key) step(static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 32 : c));
  step(0);
  step(0);
  return acc;
}

std::vector<std::string> keys;  // 64 upper-case keys

void make_keys() {
  keys = {"ABC", "SYSOP", "JOHN SMITH"};
  // Keys that start their sequence where ABC does, in the first table size.
  for (int i = 0; keys.size() < 24; ++i) {
    std::string k = "H" + std::to_string(i);
    if (crc16(k) % 503 == crc16("ABC") % 503) keys.push_back(k);
  }
  // Pairs with the same whole hash: passed over by the key comparison alone.
  std::map<uint16_t, std::string> seen;
  for (int i = 0; keys.size() < 64; ++i) {
    std::string k = "C" + std::to_string(i);
    auto [it, fresh] = seen.emplace(crc16(k), k);
    if (!fresh && it->second != "") {
      keys.push_back(it->second);
      keys.push_back(k);
      it->second = "";
    }
  }
  keys.resize(64);
}

std::string upper_case(std::string key) {
  for (char& c : key) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return key;
}

std::string key_as_given(uint8_t selector) {
  std::string k = keys[selector & 63];
  if (selector & 64) {  // the same key in lower case: names compare case blind
    for (char& c : k) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  return k;
}
// Number keys: one per key, told apart from every other key's.
uint32_t number_of(const std::string& key) {
  static std::map<std::string, uint32_t> numbers;
  static uint32_t next = 1000;
  auto [it, fresh] = numbers.emplace(upper_case(key), next);
  if (fresh) ++next;
  return it->second;
}
bool guarded(const std::string& key) {
  return key.size() % 5 == 1;
}  // mark_guard set

// A slot whose record place went to another record is passed over by every lookup, as a
// slot of another hash is: it never matches and is never a candidate. Were it compared,
// a key whose place came back to a record of the slot's hash (the same key re-inserted, or
// a key of the same hash) would meet it first and be inserted a second time, two slots
// naming one record.

// ---- faults below the library

struct Faults {
  int kind = 0;        // 0 none, 1 fail, 2 short, 3 open/create/close fail
  long first = -1;     // the call number at which faults start
  long run = 0;        // how many calls in a row
  long transfers = 0;  // transfer calls seen
  long others = 0;     // open, create and close calls seen
  long injected = 0;   // transfer failures made
  long pauses = 0;
};
Faults faults;

bool fault_now(long* counter) {
  long n = (*counter)++;
  return faults.first >= 0 && n >= faults.first && n < faults.first + faults.run;
}

int64_t faulty_read(int fd, void* buffer, uint32_t count, int64_t place) {
  if ((faults.kind == 1 || faults.kind == 2) && fault_now(&faults.transfers)) {
    if (faults.kind == 1) {
      ++faults.injected;
      sys_set_last_error(5);  // EIO
      return -1;
    }
    if (count > 1) count /= 2;
  }
  return sys_calls_real().read_at(fd, buffer, count, place);
}

int64_t faulty_write(int fd, const void* buffer, uint32_t count, int64_t place) {
  if ((faults.kind == 1 || faults.kind == 2) && fault_now(&faults.transfers)) {
    if (faults.kind == 1) {
      ++faults.injected;
      sys_set_last_error(5);
      return -1;
    }
    if (count > 1) count /= 2;
  }
  return sys_calls_real().write_at(fd, buffer, count, place);
}

int faulty_open(const char* path) {
  if (faults.kind == 3 && fault_now(&faults.others)) {
    sys_set_last_error(24);  // EMFILE
    return -1;
  }
  return sys_calls_real().open_rw(path);
}

int faulty_open_read(const char* path) {
  if (faults.kind == 3 && fault_now(&faults.others)) {
    sys_set_last_error(24);  // EMFILE
    return -1;
  }
  return sys_calls_real().open_read(path);
}

int faulty_create(const char* path, bool exclusive) {
  if (faults.kind == 3 && fault_now(&faults.others)) {
    sys_set_last_error(16);  // EBUSY: retried by create_retrying
    return -1;
  }
  return sys_calls_real().create(path, exclusive);
}

int faulty_close(int fd) {
  if (faults.kind == 3 && fault_now(&faults.others)) {
    sys_calls_real().close(fd);  // the descriptor goes either way, as close(2) says
    sys_set_last_error(5);
    return -1;
  }
  return sys_calls_real().close(fd);
}

void counted_pause(uint32_t) {
  ++faults.pauses;
}

// The calls it leaves null (the mapping, locks, renames, links, unlinks, truncation) are the
// real ones.
const SysCalls kFaulty = {.open_rw = faulty_open,
                          .create = faulty_create,
                          .read_at = faulty_read,
                          .write_at = faulty_write,
                          .close = faulty_close,
                          .pause_ms = counted_pause,
                          .open_read = faulty_open_read};

unsigned char* real_mapping(int fd, int64_t length, bool writable) {
  return sys_calls_real().map_shared(fd, length, writable);
}

// The same faults, with the files mapped as the program maps them.
SysCalls with_mappings() {
  SysCalls calls = kFaulty;
  calls.map_shared = real_mapping;
  return calls;
}
const SysCalls kFaultyMapped = with_mappings();

// ---- the set

const char* const kFiles[] = {"SET.CTL", "SET.IDX", "SET.NDX", "SET.BAK"};

RecordFile* new_handle(int kind) {
  RecordFile* file = record_file_alloc();
  if (file == nullptr || !record_file_setup(file, static_cast<uint16_t>(kind),
                                            workspace().host_dir_text.c_str(), "SET", false)) {
    abort();
  }
  return file;
}

void set_key(RecordFile* file, const std::string& key) {
  memset(file->key, 0, sizeof(file->key));
  memcpy(file->key, key.data(), key.size());
}

void fill_record(RecordFile* file, const std::string& key) {
  uint32_t number = number_of(key);
  set_key(file, key);
  file->number = number;
  if (file->kind == 0) {
    memset(file->record, 0, recfile::kLongRecordSize);
    memcpy(file->record + recfile::kNameOffset, key.data(), key.size());
    file->record[recfile::kMarkGuardOffset] = guarded(key) ? 1 : 0;
    for (int i = 0; i < 4; ++i)
      file->record[recfile::kNumberOffset + i] = static_cast<unsigned char>(number >> (8 * i));
  } else {
    memset(file->short_record, 0, recfile::kShortRecordSize);
    for (int i = 0; i < 4; ++i) {
      file->short_record[recfile::kShortNumberOffset + i] =
          static_cast<unsigned char>(number >> (8 * i));
    }
  }
}

// What the model knows of a key (by its upper-case form).
enum class State { absent, live, marked, marked_or_gone };

struct Model {
  std::map<std::string, State> keys;
  State of(const std::string& key) const {
    auto it = keys.find(key);
    return it == keys.end() ? State::absent : it->second;
  }
  // An insertion may give a marked record's place to the new record.
  void insertion_made() {
    for (auto& [key, state] : keys) {
      if (state == State::marked) state = State::marked_or_gone;
    }
  }
};

int16_t find_by_name(RecordFile* file, const std::string& key) {
  set_key(file, key);
  file->number = number_of(key);
  return record_file_call(RF_FIND, file);
}

int16_t find_by_number(RecordFile* file, const std::string& key) {
  file->number = number_of(key);
  file->number_hash = crc16(key);
  return record_file_call(RF_FIND_NUMBER, file);
}

// The model's expectation for a find of key; updates a marked-or-gone key once seen.
void check_find(Model* model, const std::string& key, int16_t result, const char* how) {
  State state = model->of(key);
  switch (state) {
    case State::absent:
      if (result != -1) {
        fprintf(stderr, "%s of absent %s gave %d\n", how, key.c_str(), result);
        fail("an absent key was found");
      }
      break;
    case State::live:
      if (result != 0) {
        fprintf(stderr, "%s of live %s gave %d\n", how, key.c_str(), result);
        fail("a live record was lost");
      }
      break;
    case State::marked:
      if (result != 1) {
        fprintf(stderr, "%s of marked %s gave %d\n", how, key.c_str(), result);
        fail("a marked record was not found as marked");
      }
      break;
    case State::marked_or_gone:
      if (result != 1 && result != -1) fail("a marked record came back live");
      if (result == -1) model->keys.erase(key);
      break;
  }
}

struct Reader {
  const uint8_t* p;
  const uint8_t* end;
  bool has(size_t n) const { return static_cast<size_t>(end - p) >= n; }
  uint8_t byte() { return p < end ? *p++ : 0; }
  uint16_t word() {
    uint16_t lo = byte();
    return static_cast<uint16_t>(lo | (byte() << 8));
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  set_up();
  make_keys();
  sys_calls_install(&kFaulty);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, data + size};
  uint8_t mode = in.byte();
  uint8_t fault = in.byte();
  uint8_t fault_place = in.byte();
  bool fresh = (mode & 1) != 0;
  int kind = (mode & 2) != 0 ? 1 : 0;
  for (const char* name : kFiles) remove_file(name);
  sys_calls_install((mode & 16) != 0 ? &kFaultyMapped : &kFaulty);

  faults = Faults{};
  RecordFile* file = new_handle(kind);
  if (fresh) {
    if (record_file_call(RF_CREATE, file) != 0) fail("a fresh set would not be made");
  } else {
    uint16_t index_length = in.word() % 4096;
    uint16_t data_length = in.word() % 8192;
    std::string index(index_length, '\0');
    std::string records(data_length, '\0');
    for (char& c : index) c = static_cast<char>(in.byte());
    for (char& c : records) c = static_cast<char>(in.byte());
    write_file("SET.IDX", reinterpret_cast<const uint8_t*>(index.data()), index.size());
    write_file("SET.CTL", reinterpret_cast<const uint8_t*>(records.data()), records.size());
    if ((mode & 4) != 0) write_file("SET.BAK", nullptr, 0);  // a backup from before
    if ((mode & 8) != 0) write_file("SET.NDX", data, size);  // a growth that stopped midway
  }
  // Faults begin with the operations; on a fresh set only those a retry gets past.
  faults.kind = fault & 3;
  if (fresh && faults.kind == 3) faults.kind = 0;
  faults.first = fault_place;
  faults.run = fresh ? 1 + (fault >> 2) % 20 : 1 + (fault >> 2);

  Model model;
  int bulk_serial = 0;
  if (!fresh) {
    int16_t opened = record_file_call(RF_OPEN, file);
    if (opened != 0 && opened != 1) fail("RF_OPEN gave a result it has not");
  }
  int operations = 0;
  int rewrites = 0;  // rebuilds and bulk insertions: each writes the whole index
  while (in.has(2) && operations++ < 32) {
    uint8_t op = in.byte();
    if ((op % 10 == 6 || op % 10 == 8) && rewrites++ >= 2) op = 0;
    uint8_t selector = in.byte();
    std::string key = key_as_given(selector);
    std::string key_up = upper_case(key);
    State state = model.of(key_up);
    int16_t r;
    switch (op % 10) {
      case 0:
        r = find_by_name(file, key);
        if (fresh) check_find(&model, key_up, r, "find");
        if (r < -1 || r > 255) fail("find gave a result it has not");
        break;
      case 1:
        r = find_by_number(file, key);
        if (fresh) check_find(&model, key_up, r, "find-number");
        if (r < -1 || r > 255) fail("find-number gave a result it has not");
        break;
      case 2:
      case 3:
        fill_record(file, key);
        r = record_file_call(op % 10 == 2 ? RF_INSERT : RF_APPEND, file);
        if (r != 0 && r != -1) fail("insertion gave a result it has not");
        if (fresh) {
          if (state == State::live && r != -1) {
            fprintf(stderr, "insertion %d of live %s gave %d\n", operations, key_up.c_str(), r);
            fail("a live duplicate was inserted");
          }
          if (state == State::absent && r != 0) fail("a new key was refused");
          // A marked key whose slot lies behind a live slot of the same hash is refused.
          if (r == 0) {
            model.insertion_made();
            model.keys[key_up] = State::live;
          }
        }
        break;
      case 4:
        set_key(file, key);
        r = record_file_call(RF_MARK, file);
        if (r < -1 || r > 1) fail("RF_MARK gave a result it has not");
        if (fresh) {
          if (kind == 1 && r != -1) fail("a kind-1 set was marked");
          if (kind == 0 && state == State::absent && r != -1) fail("an absent key was marked");
          if (kind == 0 && (state == State::live || state == State::marked)) {
            if (r != (guarded(key_up) ? 1 : 0)) fail("RF_MARK ignored or invented a guard");
            if (r == 0) model.keys[key_up] = State::marked;
          }
          if (state == State::marked_or_gone) {
            if (r == -1) model.keys.erase(key_up);
            if (r == 0) model.keys[key_up] = State::marked;
          }
        }
        break;
      case 5:
        set_key(file, key);
        r = record_file_call(RF_UNMARK, file);
        if (r != 0 && r != -1) fail("RF_UNMARK gave a result it has not");
        if (fresh) {
          if (kind == 1 && r != -1) fail("a kind-1 set was unmarked");
          if (kind == 0 && state == State::absent && r != -1) fail("an absent key was unmarked");
          if (kind == 0 && (state == State::live || state == State::marked) && r != 0) {
            fail("a stored record would not unmark");
          }
          if (r == 0) model.keys[key_up] = State::live;
          if (r == -1 && state == State::marked_or_gone) model.keys.erase(key_up);
        }
        break;
      case 6:
        // A rebuild that cannot follow the set's names (a file that will not open, a lock
        // not had) writes nothing and says so; on a fresh set with no failing open it works.
        r = record_file_call(RF_REBUILD, file);
        if (r != 0 && (r != -1 || fresh ||
                       (file->failure != RF_FAILED_GONE && file->failure != RF_FAILED_BUSY))) {
          fail("RF_REBUILD gave a result it has not");
        }
        break;
      case 7:
        r = record_file_call(RF_CLOSE, file);
        if (r != 0 && r != 4) fail("RF_CLOSE gave a result it has not");
        r = record_file_call(RF_OPEN, file);
        if (r != 0 && r != 1) fail("RF_OPEN gave a result it has not");
        if (fresh && r != 0) fail("a good set would not open again");
        break;
      case 8: {
        // Many new keys at once, enough to make the index grow.
        // Capped past the first growth (378 records), so that an input takes milliseconds.
        int count = selector * 2;
        for (int i = 0; i < count && model.keys.size() < 420; ++i) {
          std::string bulk = "B" + std::to_string(bulk_serial) + "-" + std::to_string(i);
          fill_record(file, bulk);
          r = record_file_call(RF_APPEND, file);
          if (r != 0 && r != -1) fail("insertion gave a result it has not");
          if (fresh) {
            if (r != 0) fail("a new key was refused");
            model.insertion_made();
            model.keys[bulk] = State::live;
          }
        }
        ++bulk_serial;
        break;
      }
      default: {
        static const uint16_t kUnknown[] = {6, 8, 12, 13, 255, 256, 0x8000, 0xFFFF};
        if (record_file_call(kUnknown[selector & 7], file) != 1)
          fail("an unknown code did something");
        break;
      }
    }
  }

  if (fresh) {
    // Every key the model holds, once more, by name and by number.
    std::vector<std::string> held;
    for (const auto& entry : model.keys) held.push_back(entry.first);
    for (const std::string& key : held) {
      check_find(&model, key, find_by_name(file, key), "final find");
      if (model.of(key) != State::absent) {
        check_find(&model, key, find_by_number(file, key), "final find-number");
      }
    }
    if (faults.kind == 1 && faults.pauses != faults.injected) {
      fail("retried transfers paused other than once per failure");
    }
  }
  record_file_call(RF_CLOSE, file);
  record_file_free(file);
  sys_calls_install(&kFaulty);
  check_no_descriptor_left();
  return 0;
}
