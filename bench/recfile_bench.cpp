// Benchmarks of the record file library on sets made in a temporary folder.
//
// Every file transfer of the library goes through the platform's system-call seam, so a
// counting table installed there (passing each call on to the real one) tells how many
// preads and pwrites an operation makes. A handle's first find costs one pread for each
// table slot it examines and one for each record it reads (slots whose hash equals the
// key's); from its second on, the index and the data file are mapped and a find reads
// nothing (the set does not change under it).
// The find benchmarks work out those numbers for every key from an in-memory copy of the
// files, with a probe walk of their own, and fail when the counted preads differ.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/sys_seam.h"
#include "recfile/record_file.h"

namespace {

// --- the counting seam

struct Counts {
  uint64_t reads = 0;
  uint64_t writes = 0;
  uint64_t opens = 0;
  uint64_t closes = 0;
};

Counts counts;

int counting_open_rw(const char* path) {
  ++counts.opens;
  return sys_calls_real().open_rw(path);
}
int counting_create(const char* path, bool exclusive) {
  ++counts.opens;
  return sys_calls_real().create(path, exclusive);
}
int64_t counting_read_at(int fd, void* buffer, uint32_t count, int64_t place) {
  ++counts.reads;
  return sys_calls_real().read_at(fd, buffer, count, place);
}
int64_t counting_write_at(int fd, const void* buffer, uint32_t count, int64_t place) {
  ++counts.writes;
  return sys_calls_real().write_at(fd, buffer, count, place);
}
int counting_close(int fd) {
  ++counts.closes;
  return sys_calls_real().close(fd);
}
void counting_pause(uint32_t milliseconds) {
  sys_calls_real().pause_ms(milliseconds);
}

int counting_open_read(const char* path) {
  ++counts.opens;
  return sys_calls_real().open_read(path);
}
unsigned char* counting_map_shared(int fd, int64_t length, bool writable) {
  return sys_calls_real().map_shared(fd, length, writable);  // as the program maps
}

const SysCalls kCounting = {.open_rw = counting_open_rw,
                            .create = counting_create,
                            .read_at = counting_read_at,
                            .write_at = counting_write_at,
                            .close = counting_close,
                            .pause_ms = counting_pause,
                            .open_read = counting_open_read,
                            .map_shared = counting_map_shared};

// --- sets in a temporary folder

constexpr int kGrowTo = 24000;   // a growing set passes 503, 2017, ... 16127 to 32117
constexpr int kFullSet = 24087;  // three quarters of 32117: the most the largest table takes
constexpr int kLargestTable = 32117;

std::string work_folder;

const std::string& folder() {
  if (work_folder.empty()) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "recfile-bench.XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    if (mkdtemp(name.data()) == nullptr) {
      perror("mkdtemp");
      exit(1);
    }
    work_folder = name.data();
  }
  return work_folder;
}

std::string caller_name(int i) {
  char name[32];
  snprintf(name, sizeof(name), "Caller %05d", i);
  return name;
}

std::string stranger_name(int i) {
  char name[32];
  snprintf(name, sizeof(name), "Stranger %05d", i);
  return name;
}

// A handle on BASE in the work folder, kind 0 (the host's user records).
RecordFile* new_handle(const std::string& base) {
  RecordFile* file = record_file_alloc();
  if (file == nullptr) return nullptr;
  if (!record_file_setup(file, 0, folder().c_str(), base.c_str(), false)) {
    record_file_free(file);
    return nullptr;
  }
  return file;
}

void remove_set(const std::string& base) {
  for (const char* extension : {".CTL", ".IDX", ".NDX", ".BAK"}) {
    std::filesystem::remove(folder() + "/" + base + extension);
  }
}

// Fills the handle's record as a user record of this name and sets the key.
void fill_record(RecordFile* file, const std::string& name, int i) {
  memset(file->record, 0, recfile::kLongRecordSize);
  snprintf(reinterpret_cast<char*>(file->record) + recfile::kNameOffset, 46, "%s", name.c_str());
  snprintf(reinterpret_cast<char*>(file->record) + 71, 31, "Town %d", i % 97);
  file->record[134] = static_cast<unsigned char>('A' + i % 3);
  snprintf(file->key, sizeof(file->key), "%s", name.c_str());
}

// Creates BASE and adds callers 1..n; false when any step fails.
bool make_set(const std::string& base, int n, uint16_t operation) {
  remove_set(base);
  RecordFile* file = new_handle(base);
  if (file == nullptr || record_file_call(RF_CREATE, file) != 0) return false;
  bool ok = true;
  for (int i = 1; i <= n && ok; ++i) {
    fill_record(file, caller_name(i), i);
    ok = record_file_call(operation, file) == 0;
  }
  record_file_call(RF_CLOSE, file);
  record_file_free(file);
  return ok;
}

std::vector<unsigned char> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

uint16_t get16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// CRC-16/XMODEM of the uppercased name: the library's key hash, written here on its own
// (table-free, byte-wise form) on purpose, so that the costs below are the format's and not
// the library's view of itself; likewise the probe walk of expected_cost.
uint16_t name_hash(const std::string& upper) {
  uint16_t crc = 0;
  for (unsigned char c : upper) {
    crc ^= static_cast<uint16_t>(c << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<uint16_t>((crc & 0x8000u) ? (crc << 1) ^ 0x1021u : crc << 1);
    }
  }
  return crc;
}

std::string upper(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

struct FindCost {
  uint32_t slots = 0;    // table slots examined
  uint32_t records = 0;  // records read: slots whose hash is the key's
  bool found = false;
};

// What a find of this name costs, walked over copies of the files.
FindCost expected_cost(const std::vector<unsigned char>& index,
                       const std::vector<unsigned char>& data, const std::string& name) {
  FindCost cost;
  const std::string key = upper(name);
  const uint32_t size = static_cast<uint32_t>(index.size() / 6 - 1);
  const uint16_t hash = name_hash(key);
  const uint32_t home = hash % size;
  uint32_t step = (hash >> 8) % size;
  if (step == 0) step = 1;
  uint32_t current = home;
  do {
    const unsigned char* slot = index.data() + 6 * (current + 1);
    ++cost.slots;
    uint16_t record_no = get16(slot + 4);
    if (record_no == 0) break;
    if (get16(slot + 2) == hash) {
      ++cost.records;
      size_t place = static_cast<size_t>(record_no) * recfile::kLongRecordSize;
      if (place + recfile::kLongRecordSize <= data.size()) {
        const char* stored =
            reinterpret_cast<const char*>(data.data() + place + recfile::kNameOffset);
        if (upper(std::string(stored, strnlen(stored, 79))) == key) {
          cost.found = true;
          break;
        }
      }
    }
    current = (current + step) % size;
  } while (current != home);
  return cost;
}

// A set of n callers for the find benchmarks, with the cost of each find it will make.
struct FindSet {
  bool ok = false;
  std::string base;
  std::vector<std::string> hits;
  std::vector<FindCost> hit_costs;
  std::vector<std::string> misses;
  std::vector<FindCost> miss_costs;
};

const FindSet& find_set(int n) {
  static std::map<int, FindSet> sets;
  FindSet& set = sets[n];
  if (set.ok || !set.base.empty()) return set;
  char base[16];
  snprintf(base, sizeof(base), "F%d", n);
  set.base = base;
  if (!make_set(set.base, n, RF_INSERT)) return set;
  std::vector<unsigned char> index = file_bytes(folder() + "/" + set.base + ".IDX");
  std::vector<unsigned char> data = file_bytes(folder() + "/" + set.base + ".CTL");
  if (index.size() < 12) return set;
  for (int i = 1; i <= n; ++i) {
    set.hits.push_back(caller_name(i));
    set.hit_costs.push_back(expected_cost(index, data, set.hits.back()));
    set.misses.push_back(stranger_name(i));
    set.miss_costs.push_back(expected_cost(index, data, set.misses.back()));
  }
  set.ok = true;
  return set;
}

void run_finds(benchmark::State& state, bool hit) {
  const int n = static_cast<int>(state.range(0));
  const FindSet& set = find_set(n);
  if (!set.ok) {
    state.SkipWithError("the set could not be made");
    return;
  }
  const std::vector<std::string>& names = hit ? set.hits : set.misses;
  const std::vector<FindCost>& costs = hit ? set.hit_costs : set.miss_costs;
  RecordFile* file = new_handle(set.base);
  if (file == nullptr || record_file_call(RF_OPEN, file) != 0) {
    state.SkipWithError("the set would not open");
    record_file_free(file);
    return;
  }
  const SysCalls* previous = sys_calls_install(&kCounting);
  const Counts before = counts;
  uint64_t slots = 0;
  uint64_t records = 0;
  size_t i = 0;
  for (auto _ : state) {
    memcpy(file->key, names[i].c_str(), names[i].size() + 1);
    int16_t result = record_file_call(RF_FIND, file);
    benchmark::DoNotOptimize(result);
    if ((result == 0) != hit) {
      state.SkipWithError(hit ? "a stored caller was not found" : "a stranger was found");
      break;
    }
    if (slots == 0) {  // the first find's; then both files are mapped
      slots = costs[i].slots;
      records = costs[i].records;
    }
    if (++i == names.size()) i = 0;
  }
  const uint64_t reads = counts.reads - before.reads;
  const uint64_t others = (counts.writes - before.writes) + (counts.opens - before.opens) +
                          (counts.closes - before.closes);
  sys_calls_install(previous);
  record_file_call(RF_CLOSE, file);
  record_file_free(file);

  using benchmark::Counter;
  state.counters["preads/find"] = Counter(static_cast<double>(reads), Counter::kAvgIterations);
  state.counters["first_find_slot_preads"] = static_cast<double>(slots);
  state.counters["first_find_record_preads"] = static_cast<double>(records);
  state.counters["other_seam_calls"] = static_cast<double>(others);
  if (reads != slots + records) {
    state.SkipWithError("preads differ from the first find's slots and records");
  }
}

void BM_FindHit(benchmark::State& state) {
  run_finds(state, true);
}
void BM_FindMiss(benchmark::State& state) {
  run_finds(state, false);
}

// Builds a set from empty to kGrowTo records, one iteration per whole set.
void run_growth(benchmark::State& state, uint16_t operation) {
  const std::string base = operation == RF_INSERT ? "GROWI" : "GROWA";
  const Counts before = counts;
  const SysCalls* previous = sys_calls_install(&kCounting);
  bool ok = true;
  for (auto _ : state) {
    state.PauseTiming();
    remove_set(base);
    RecordFile* file = new_handle(base);
    ok = file != nullptr && record_file_call(RF_CREATE, file) == 0;
    state.ResumeTiming();
    for (int i = 1; i <= kGrowTo && ok; ++i) {
      fill_record(file, caller_name(i), i);
      ok = record_file_call(operation, file) == 0;
    }
    state.PauseTiming();
    record_file_call(RF_CLOSE, file);
    record_file_free(file);
    state.ResumeTiming();
    if (!ok) break;
  }
  sys_calls_install(previous);
  if (!ok) {
    state.SkipWithError("an insertion failed");
    return;
  }
  const uintmax_t index_length = std::filesystem::file_size(folder() + "/" + base + ".IDX");
  if (index_length != 6u * (kLargestTable + 1)) {
    state.SkipWithError("the set did not grow to the largest table");
    return;
  }
  using benchmark::Counter;
  const double inserted = static_cast<double>(state.iterations()) * kGrowTo;
  state.SetItemsProcessed(static_cast<int64_t>(inserted));
  state.counters["preads/insert"] = static_cast<double>(counts.reads - before.reads) / inserted;
  state.counters["pwrites/insert"] = static_cast<double>(counts.writes - before.writes) / inserted;
  state.counters["table_slots"] = static_cast<double>(index_length / 6 - 1);
}

void BM_InsertGrowing(benchmark::State& state) {
  run_growth(state, RF_INSERT);
}
void BM_AppendGrowing(benchmark::State& state) {
  run_growth(state, RF_APPEND);
}

// Rebuilds the index of a set that fills the largest table to its threshold.
void BM_RebuildFull(benchmark::State& state) {
  static bool made = make_set("FULL", kFullSet, RF_APPEND);
  if (!made) {
    state.SkipWithError("the set could not be made");
    return;
  }
  RecordFile* file = new_handle("FULL");
  if (file == nullptr || record_file_call(RF_OPEN, file) != 0) {
    state.SkipWithError("the set would not open");
    record_file_free(file);
    return;
  }
  const Counts before = counts;
  const SysCalls* previous = sys_calls_install(&kCounting);
  for (auto _ : state) {
    int16_t result = record_file_call(RF_REBUILD, file);
    benchmark::DoNotOptimize(result);
  }
  sys_calls_install(previous);
  // The rebuilt index still finds every record: spot-check a spread of them.
  bool all_found = true;
  for (int i = 1; i <= kFullSet; i += 997) {
    snprintf(file->key, sizeof(file->key), "%s", caller_name(i).c_str());
    all_found = all_found && record_file_call(RF_FIND, file) == 0;
  }
  record_file_call(RF_CLOSE, file);
  record_file_free(file);
  const uintmax_t index_length = std::filesystem::file_size(folder() + "/FULL.IDX");
  if (!all_found || index_length != 6u * (kLargestTable + 1)) {
    state.SkipWithError("the rebuilt index lost records or changed size");
    return;
  }
  using benchmark::Counter;
  const double n = static_cast<double>(state.iterations());
  state.counters["records"] = kFullSet;
  state.counters["preads/rebuild"] = static_cast<double>(counts.reads - before.reads) / n;
  state.counters["pwrites/rebuild"] = static_cast<double>(counts.writes - before.writes) / n;
}

BENCHMARK(BM_FindHit)->Arg(1000)->Arg(20000);
BENCHMARK(BM_FindMiss)->Arg(1000)->Arg(20000);
BENCHMARK(BM_InsertGrowing)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_AppendGrowing)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_RebuildFull)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!work_folder.empty()) std::filesystem::remove_all(work_folder);
  return 0;
}
