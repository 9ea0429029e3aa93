// The record file library side by side with its peers: tdb, gdbm and SQLite, timed in the
// same run, on the same keys and the same 176-byte records.
//
// Each operation runs 24,000 times, one process each: insert one by one into a new store,
// find every stored key once (in a shuffled order), find as many absent keys, and append
// (RF_APPEND, which does not look for a marked record's place; the peers have no such
// operation and insert as before). Then 8 processes write 3,000 keys each into one shared
// store at once: recfile with its locks, tdb with its own. After each operation every
// store is checked to hold what it should, so that a fast wrong answer cannot win.
// The machine's speed drifts, so the whole round is run several times (STORE_ROUNDS,
// default 3), every other round in reverse order, and the medians are printed, each with
// its ratio to the fastest peer: 1.00 or less is as fast as the fastest.
#include <fcntl.h>
#include <gdbm.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <tdb.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "recfile/record_file.h"
#include "recfile/record_format.h"

namespace {

constexpr int kRecords = 24000;
constexpr int kWriters = 8;
constexpr int kRecordSize = 176;

std::string folder;

std::string stored_key(int i) {
  char key[32];
  snprintf(key, sizeof(key), "USER %06d SMITH", i);
  return key;
}

std::string absent_key(int i) {
  char key[32];
  snprintf(key, sizeof(key), "USER %06d JONES", i);
  return key;
}

// The record stored under a key: a user record with its name, a town and a level.
void make_record(unsigned char* record, const std::string& key, int i) {
  memset(record, 0, kRecordSize);
  memcpy(record + recfile::kNameOffset, key.data(), key.size());
  snprintf(reinterpret_cast<char*>(record) + 71, 31, "Town %d", i % 97);
  record[134] = static_cast<unsigned char>('A' + i % 3);
}

// Key numbers 1..kRecords in a fixed shuffled order.
std::vector<int> shuffled() {
  std::vector<int> order(kRecords);
  for (int i = 0; i < kRecords; ++i) order[i] = i + 1;
  uint32_t state = 12345;
  for (int i = kRecords - 1; i > 0; --i) {
    state = state * 1103515245u + 12345u;
    std::swap(order[i], order[(state >> 8) % static_cast<uint32_t>(i + 1)]);
  }
  return order;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void fail(const char* store, const char* what) {
  fprintf(stderr, "store_bench: %s: %s\n", store, what);
  exit(1);
}

// --- one store's operations, behind one shape

struct Store {
  const char* name;
  std::function<void()> remove;
  std::function<bool()> open;  // a new, empty store, or the existing one when reopen
  std::function<bool()> reopen;
  std::function<bool(const std::string& key, const unsigned char* record, bool append)> put;
  std::function<int(const std::string& key)> get;  // 1 found with the right record, 0 absent
  std::function<void()> close;
};

// recfile: a kind-0 set, the host's user records.
RecordFile* rf = nullptr;
bool rf_locking = false;

bool rf_open(bool create) {
  rf = record_file_alloc();
  if (rf == nullptr) return false;
  return record_file_setup(rf, 0, folder.c_str(), "BENCH", rf_locking) &&
         record_file_call(create ? RF_CREATE : RF_OPEN, rf) == 0;
}

Store recfile_store() {
  Store s;
  s.name = "recfile";
  s.remove = [] {
    for (const char* extension : {".CTL", ".IDX", ".NDX", ".BAK"}) {
      std::filesystem::remove(folder + "/BENCH" + extension);
    }
  };
  s.open = [] { return rf_open(true); };
  s.reopen = [] { return rf_open(false); };
  s.put = [](const std::string& key, const unsigned char* record, bool append) {
    memcpy(rf->record, record, kRecordSize);
    memcpy(rf->key, key.c_str(), key.size() + 1);
    return record_file_call(append ? RF_APPEND : RF_INSERT, rf) == 0;
  };
  s.get = [](const std::string& key) {
    memcpy(rf->key, key.c_str(), key.size() + 1);
    if (record_file_call(RF_FIND, rf) != 0) return 0;
    return strcmp(reinterpret_cast<const char*>(rf->record + recfile::kNameOffset), key.c_str()) ==
                   0
               ? 1
               : -1;
  };
  s.close = [] {
    record_file_call(RF_CLOSE, rf);
    record_file_free(rf);
    rf = nullptr;
  };
  return s;
}

// What a peer's fetch brought, judged as recfile's finds are: 0 absent, 1 the record stored
// under key, -1 anything else (so that a fast wrong answer cannot win).
int fetched(const void* bytes, int size, const std::string& key) {
  if (bytes == nullptr) return 0;
  const unsigned char* record = static_cast<const unsigned char*>(bytes);
  return size == kRecordSize &&
                 memcmp(record + recfile::kNameOffset, key.c_str(), key.size() + 1) == 0
             ? 1
             : -1;
}

// tdb: Samba's trivial database, a hash file shared through fcntl locks (its defaults).
TDB_CONTEXT* tdb = nullptr;

Store tdb_store_of() {
  Store s;
  s.name = "tdb";
  s.remove = [] { std::filesystem::remove(folder + "/bench.tdb"); };
  s.open = [] {
    tdb =
        tdb_open((folder + "/bench.tdb").c_str(), 0, TDB_DEFAULT, O_RDWR | O_CREAT | O_TRUNC, 0600);
    return tdb != nullptr;
  };
  s.reopen = [] {
    tdb = tdb_open((folder + "/bench.tdb").c_str(), 0, TDB_DEFAULT, O_RDWR, 0600);
    return tdb != nullptr;
  };
  s.put = [](const std::string& key, const unsigned char* record, bool) {
    TDB_DATA k = {reinterpret_cast<unsigned char*>(const_cast<char*>(key.data())), key.size()};
    TDB_DATA v = {const_cast<unsigned char*>(record), kRecordSize};
    return tdb_store(tdb, k, v, TDB_INSERT) == 0;
  };
  s.get = [](const std::string& key) {
    TDB_DATA k = {reinterpret_cast<unsigned char*>(const_cast<char*>(key.data())), key.size()};
    TDB_DATA v = tdb_fetch(tdb, k);
    int found = fetched(v.dptr, static_cast<int>(v.dsize), key);
    free(v.dptr);
    return found;
  };
  s.close = [] {
    tdb_close(tdb);
    tdb = nullptr;
  };
  return s;
}

// gdbm without its memory map: every transfer a read or write, as recfile's are.
GDBM_FILE gdbm = nullptr;

Store gdbm_store_of() {
  Store s;
  s.name = "gdbm";
  s.remove = [] { std::filesystem::remove(folder + "/bench.gdbm"); };
  s.open = [] {
    gdbm = gdbm_open((folder + "/bench.gdbm").c_str(), 0, GDBM_NEWDB | GDBM_NOMMAP, 0600, nullptr);
    return gdbm != nullptr;
  };
  s.reopen = [] {
    gdbm = gdbm_open((folder + "/bench.gdbm").c_str(), 0, GDBM_WRITER | GDBM_NOMMAP, 0600, nullptr);
    return gdbm != nullptr;
  };
  s.put = [](const std::string& key, const unsigned char* record, bool) {
    datum k = {const_cast<char*>(key.data()), static_cast<int>(key.size())};
    datum v = {reinterpret_cast<char*>(const_cast<unsigned char*>(record)), kRecordSize};
    return gdbm_store(gdbm, k, v, GDBM_INSERT) == 0;
  };
  s.get = [](const std::string& key) {
    datum k = {const_cast<char*>(key.data()), static_cast<int>(key.size())};
    datum v = gdbm_fetch(gdbm, k);
    int found = fetched(v.dptr, static_cast<int>(v.dsize), key);
    free(v.dptr);
    return found;
  };
  s.close = [] {
    gdbm_close(gdbm);
    gdbm = nullptr;
  };
  return s;
}

// SQLite: one table keyed by name, each statement its own transaction, no syncing.
sqlite3* db = nullptr;
sqlite3_stmt* insert_statement = nullptr;
sqlite3_stmt* select_statement = nullptr;

bool sqlite_prepare() {
  return sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr) == SQLITE_OK &&
         sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS r (k TEXT PRIMARY KEY, v BLOB)", nullptr,
                      nullptr, nullptr) == SQLITE_OK &&
         sqlite3_prepare_v2(db, "INSERT INTO r VALUES (?, ?)", -1, &insert_statement, nullptr) ==
             SQLITE_OK &&
         sqlite3_prepare_v2(db, "SELECT v FROM r WHERE k = ?", -1, &select_statement, nullptr) ==
             SQLITE_OK;
}

Store sqlite_store_of() {
  Store s;
  s.name = "SQLite";
  s.remove = [] {
    for (const char* suffix : {"", "-journal"}) {
      std::filesystem::remove(folder + "/bench.sqlite" + suffix);
    }
  };
  s.open = [] {
    return sqlite3_open((folder + "/bench.sqlite").c_str(), &db) == SQLITE_OK && sqlite_prepare();
  };
  s.reopen = s.open;
  s.put = [](const std::string& key, const unsigned char* record, bool) {
    sqlite3_reset(insert_statement);
    sqlite3_bind_text(insert_statement, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    sqlite3_bind_blob(insert_statement, 2, record, kRecordSize, SQLITE_STATIC);
    return sqlite3_step(insert_statement) == SQLITE_DONE;
  };
  s.get = [](const std::string& key) {
    sqlite3_reset(select_statement);
    sqlite3_bind_text(select_statement, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    if (sqlite3_step(select_statement) != SQLITE_ROW) return 0;
    const void* v = sqlite3_column_blob(select_statement, 0);
    return v == nullptr ? -1 : fetched(v, sqlite3_column_bytes(select_statement, 0), key);
  };
  s.close = [] {
    sqlite3_finalize(insert_statement);
    sqlite3_finalize(select_statement);
    sqlite3_close(db);
    db = nullptr;
  };
  return s;
}

// --- the operations

// Inserts keys first..last one by one; false at the first that fails.
bool put_range(Store& s, int first, int last, bool append) {
  unsigned char record[kRecordSize];
  for (int i = first; i <= last; ++i) {
    std::string key = stored_key(i);
    make_record(record, key, i);
    if (!s.put(key, record, append)) return false;
  }
  return true;
}

double time_fill(Store& s, bool append) {
  s.remove();
  if (!s.open()) fail(s.name, "the new store would not open");
  auto start = std::chrono::steady_clock::now();
  bool ok = put_range(s, 1, kRecords, append);
  double t = seconds_since(start);
  s.close();
  if (!ok) fail(s.name, append ? "an append failed" : "an insertion failed");
  return t;
}

double time_finds(Store& s, bool hit, const std::vector<int>& order) {
  if (!s.reopen()) fail(s.name, "the filled store would not open");
  int wrong = 0;
  auto start = std::chrono::steady_clock::now();
  for (int i : order) {
    int got = s.get(hit ? stored_key(i) : absent_key(i));
    wrong += got != (hit ? 1 : 0);
  }
  double t = seconds_since(start);
  s.close();
  if (wrong != 0) fail(s.name, hit ? "a stored key was not found" : "an absent key was found");
  return t;
}

// kWriters processes, each inserting its own kRecords / kWriters keys into one store.
double time_writers(Store& s) {
  s.remove();
  if (!s.open()) fail(s.name, "the new store would not open");
  s.close();
  const int each = kRecords / kWriters;
  int ready[2];
  if (pipe(ready) != 0) fail(s.name, "no pipe");
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = fork();
    if (pid == 0) {
      close(ready[1]);
      char go;
      if (read(ready[0], &go, 1) < 0) _exit(2);  // all start together
      if (!s.reopen()) _exit(1);
      bool ok = put_range(s, w * each + 1, (w + 1) * each, false);
      s.close();
      _exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  close(ready[0]);
  auto start = std::chrono::steady_clock::now();
  close(ready[1]);  // the end of the pipe: every writer's read returns
  bool ok = true;
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  double t = seconds_since(start);
  if (!ok) fail(s.name, "a writer failed");
  if (!s.reopen()) fail(s.name, "the shared store would not open");
  int lost = 0;
  for (int i = 1; i <= kRecords; ++i) lost += s.get(stored_key(i)) != 1;
  s.close();
  if (lost != 0) fail(s.name, "the writers lost records");
  return t;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main() {
  std::string pattern = (std::filesystem::temp_directory_path() / "store-bench.XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back(0);
  if (mkdtemp(name.data()) == nullptr) fail("store_bench", "no temporary folder");
  folder = name.data();
  const char* rounds_text = getenv("STORE_ROUNDS");
  const int rounds = rounds_text != nullptr && atoi(rounds_text) > 0 ? atoi(rounds_text) : 3;

  std::vector<Store> stores = {recfile_store(), tdb_store_of(), gdbm_store_of(), sqlite_store_of()};
  const char* operations[] = {"insert 24,000", "find hit 24,000", "find miss 24,000",
                              "append 24,000", "8 locking writers x 3,000"};
  constexpr int kOperations = 5;
  std::map<std::string, std::vector<double>> times[kOperations];
  const std::vector<int> order = shuffled();

  for (int round = 0; round < rounds; ++round) {
    std::vector<Store*> turn;
    for (Store& s : stores) turn.push_back(&s);
    if (round % 2 == 1) std::reverse(turn.begin(), turn.end());
    for (Store* s : turn) {
      rf_locking = false;
      times[0][s->name].push_back(time_fill(*s, false));
      times[1][s->name].push_back(time_finds(*s, true, order));
      times[2][s->name].push_back(time_finds(*s, false, order));
      times[3][s->name].push_back(time_fill(*s, true));
      if (strcmp(s->name, "recfile") == 0 || strcmp(s->name, "tdb") == 0) {
        rf_locking = true;
        times[4][s->name].push_back(time_writers(*s));
      }
      s->remove();
    }
  }

  printf("Side by side, %d records of %d bytes, keys like %s; medians of %d rounds, seconds\n",
         kRecords, kRecordSize, stored_key(123).c_str(), rounds);
  printf("%-28s %9s %9s %9s %9s   %s\n", "operation", "recfile", "tdb", "gdbm", "SQLite",
         "recfile / fastest peer");
  for (int op = 0; op < kOperations; ++op) {
    double fastest = 0;
    const char* fastest_name = "";
    printf("%-28s", operations[op]);
    for (const char* store : {"recfile", "tdb", "gdbm", "SQLite"}) {
      auto it = times[op].find(store);
      if (it == times[op].end()) {
        printf(" %9s", "-");
        continue;
      }
      double t = median(it->second);
      printf(" %9.4f", t);
      if (strcmp(store, "recfile") != 0 && (fastest == 0 || t < fastest)) {
        fastest = t;
        fastest_name = store;
      }
    }
    double ratio = median(times[op]["recfile"]) / fastest;
    printf("   %6.2f (%s)%s\n", ratio, fastest_name, ratio <= 1.0 ? "" : "  slower");
  }
  std::filesystem::remove_all(folder);
  return 0;
}
