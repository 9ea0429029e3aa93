// What a change in place costs beside an insertion: record_file_update (recfile set) of
// records already in a set, against RF_INSERT of new ones into the same set, with and
// without locking, on sets copied afresh for each round from one made once.
//
// Usage: editor_bench [DIR]   (a folder to work in; default a new one under TMPDIR)
// Prints the median time of one operation of each kind over the rounds, their ratio, and
// the verdict against the target: a change costs no more than an insertion.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "recfile/record_file.h"
#include "recfile/record_format.h"

namespace {

constexpr int kRecords = 20000;  // in the set at the start: a table of 32117 slots
constexpr int kOperations = 2000;
constexpr int kRounds = 9;

std::string name_of(int n) {
  char text[32];
  snprintf(text, sizeof(text), "CALLER %05d", n);
  return text;
}

RecordFile* open_set(const std::string& dir, bool create, uint16_t locking) {
  RecordFile* file = record_file_alloc();
  if (file == nullptr) return nullptr;
  if (!record_file_setup(file, 0, (dir + "/").c_str(), "USER", locking != 0) ||
      record_file_call(create ? RF_CREATE : RF_OPEN, file) != 0) {
    record_file_free(file);
    return nullptr;
  }
  return file;
}

void fill(RecordFile* file, const std::string& name, int times_on) {
  memset(file->record, 0, recfile::kLongRecordSize);
  memcpy(file->record + recfile::kNameOffset, name.data(), name.size());
  memcpy(file->record + recfile::kUserCity.offset, "Springfield", 11);
  recfile::put16(file->record + recfile::kUserTimesOn.offset, static_cast<uint16_t>(times_on));
  snprintf(file->key, sizeof(file->key), "%s", name.c_str());
}

bool make_template(const std::string& dir) {
  std::filesystem::create_directories(dir);
  RecordFile* file = open_set(dir, true, 0);
  bool ok = file != nullptr;
  for (int n = 1; n <= kRecords && ok; ++n) {
    fill(file, name_of(n), n % 500);
    ok = record_file_call(RF_APPEND, file) == 0;
  }
  if (file != nullptr) record_file_call(RF_CLOSE, file);
  record_file_free(file);
  return ok;
}

// Seconds for kOperations insertions of new names, or changes of the times_on of names in
// the set, on a fresh copy of the template.
double time_round(const std::string& from, const std::string& dir, bool change, uint16_t locking,
                  int round) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  for (const char* name : {"USER.CTL", "USER.IDX"}) {
    std::filesystem::copy_file(from + "/" + name, dir + "/" + name);
  }
  RecordFile* file = open_set(dir, false, locking);
  if (file == nullptr) return -1;
  unsigned char changed[recfile::kLongRecordSize] = {};
  changed[recfile::kUserTimesOn.offset] = changed[recfile::kUserTimesOn.offset + 1] = 1;
  bool ok = true;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kOperations && ok; ++i) {
    // Changes spread over the set; insertions of names it does not have.
    const int n = change ? 1 + (i * 7919 + round) % kRecords : kRecords + 1 + i;
    fill(file, name_of(n), 1000 + i);
    ok = change ? record_file_update(file, changed) == 0 : record_file_call(RF_INSERT, file) == 0;
  }
  const auto end = std::chrono::steady_clock::now();
  record_file_call(RF_CLOSE, file);
  record_file_free(file);
  return ok ? std::chrono::duration<double>(end - start).count() : -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string work;
  if (argc > 1) {
    work = argv[1];
  } else {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/editor-bench.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return 1;
    work = pattern;
  }
  const std::string from = work + "/template", dir = work + "/round";
  if (!make_template(from)) {
    fprintf(stderr, "editor_bench: could not make the set\n");
    return 1;
  }
  printf("A set of %d callers; %d operations a round, medians of %d rounds:\n", kRecords,
         kOperations, kRounds);
  bool met = true;
  for (uint16_t locking : {0, 1}) {
    std::vector<double> inserts, changes;
    for (int round = 0; round < kRounds; ++round) {
      // Each round both, in turn, the order changing, so that drift falls on both alike.
      for (bool change :
           round % 2 == 0 ? std::vector<bool>{false, true} : std::vector<bool>{true, false}) {
        double t = time_round(from, dir, change, locking, round);
        if (t < 0) {
          fprintf(stderr, "editor_bench: an operation failed\n");
          return 1;
        }
        (change ? changes : inserts).push_back(t / kOperations);
      }
    }
    const double insert = median(inserts), change = median(changes);
    const double ratio = change / insert;
    met = met && ratio <= 1.0;
    printf("  %-10s insert %7.2f us   set %7.2f us   set / insert %5.2f  (target <= 1.00: %s)\n",
           locking != 0 ? "--locking" : "no locks", insert * 1e6, change * 1e6, ratio,
           ratio <= 1.0 ? "ok" : "MISSED");
  }
  std::filesystem::remove_all(from);
  std::filesystem::remove_all(dir);
  if (argc <= 1) std::filesystem::remove_all(work);
  return met ? 0 : 1;
}
