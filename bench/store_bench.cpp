// The record file library beside the fastest embedded stores, timed in the same run on the
// same made-up names and the same 176-byte records: Tkrzw (HashDBM), Kyoto Cabinet
// (HashDB), LMDB, gdbm, tdb, Berkeley DB (hash) and SQLite.
//
// One process, one handle per store and size: insert N names into a new store, find every
// one (shuffled), find N absent names, delete every other name (recfile marks it), insert
// N/2 new names into the deleted places; at 1,000 to 32,000 names, the growth curve. Then
// the same with locking, against the stores that several processes may share (recfile
// --locking, tdb, LMDB, Berkeley DB's concurrent data store, SQLite). Then the near-full
// phases of recfile's largest table of 32,117 slots: fill it from empty to 90% and from 90%
// to 99%, with absent names looked for at each. Then 8 writer processes inserting 16,000
// and 32,000 names into one shared store.
//
// Each store is set up as its documentation advises for speed, all in one durability
// class: every operation's writes leave the process before it returns (into the file, or
// into memory the system shares with other processes), and no store syncs to disk.
// Every answer is checked, in the timed loop and after each phase, so that a fast wrong
// answer cannot win. The machine's speed drifts, so the whole round is run several times,
// every other round with the stores in reverse order, and medians are printed with the
// ratio of recfile's time to the fastest peer's: 1.00 or less is as fast as the fastest.
//
// Usage: store_bench [--rounds R] [--sizes N,N,...] [--stores NAME,NAME,...]
//                    [--parts curve,locking,nearfull,writers] [--mark-phases]
// --mark-phases makes a failing access() before and after each timed phase, so that a trace
// (strace -f) can be cut into phases (bench/run --library counts each phase's calls).
#include <db.h>
#include <fcntl.h>
#include <gdbm.h>
#include <kchashdb.h>
#include <lmdb.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <tdb.h>
#include <tkrzw_dbm_hash.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "recfile/record_file.h"
#include "recfile/record_format.h"

namespace {

constexpr int kRecordSize = recfile::kLongRecordSize;
constexpr int kWriters = 8;
constexpr int kLargestTable = recfile::kLargestTableSize;            // 32,117 slots
constexpr int kNinetyPercent = (kLargestTable * 90 + 50) / 100;      // 28,905 names
constexpr int kNinetyNinePercent = (kLargestTable * 99 + 50) / 100;  // 31,796 names
constexpr int kNearFullMisses = 16000;
constexpr int kNamePool = 100000;  // names 0 .. 49,999 may be stored; the rest never are
constexpr int kFirstAbsent = 50000;

[[noreturn]] void fail(const std::string& store, const std::string& what) {
  fprintf(stderr, "store_bench: %s: %s\n", store.c_str(), what.c_str());
  exit(1);
}

// --- made-up names: "KORAVEN MILDOTH", two to four syllables a word, all different

std::vector<std::string> made_up_names() {
  static const char* const kSyllables[] = {
      "A",   "BA",  "BE",  "BRO", "CA",  "CHA", "DA",  "DEL", "DO",  "E",  "FA", "FEN",
      "GA",  "GOR", "HA",  "HEL", "I",   "JA",  "JO",  "KA",  "KEL", "KO", "LA", "LEN",
      "LI",  "LO",  "MA",  "MER", "MI",  "MO",  "NA",  "NE",  "NOR", "O",  "PA", "PER",
      "QUI", "RA",  "REN", "RI",  "RO",  "SA",  "SEL", "SHA", "SI",  "SO", "TA", "TER",
      "TH",  "TO",  "U",   "VA",  "VEN", "VI",  "WA",  "WIL", "XA",  "YA", "ZA", "ZEN"};
  constexpr uint64_t kCount = sizeof(kSyllables) / sizeof(kSyllables[0]);
  uint64_t state = 0x2545F4914F6CDD1Dull;
  auto next = [&state] {  // splitmix64
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  };
  auto word = [&] {
    std::string w;
    int syllables = 2 + static_cast<int>(next() % 3);
    for (int s = 0; s < syllables; ++s) w += kSyllables[next() % kCount];
    return w;
  };
  std::unordered_set<std::string> seen;
  std::vector<std::string> names;
  while (static_cast<int>(names.size()) < kNamePool) {
    std::string name = word() + " " + word();
    if (seen.insert(name).second) names.push_back(name);
  }
  return names;
}

// The record stored under a name: a user record with its name, a town and a level; the
// generation tells a reused place's record from the one it replaced.
void make_record(unsigned char* record, std::string_view name, int i, int generation) {
  memset(record, 0, kRecordSize);
  memcpy(record + recfile::kNameOffset, name.data(), name.size());
  snprintf(reinterpret_cast<char*>(record) + 71, 31, "Town %d/%d", i % 97, generation);
  record[134] = static_cast<unsigned char>('A' + i % 3);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// --- the stores, behind one shape

enum class Mode { single, shared };  // shared: several processes may use the store at once

class Store {
 public:
  virtual ~Store() = default;
  virtual const char* name() const = 0;
  virtual bool can_share() const { return false; }
  // A new, empty store in dir (create), or the existing one.
  virtual bool open(const std::string& dir, Mode mode, bool create) = 0;
  virtual bool put(std::string_view key, const unsigned char* record) = 0;  // new keys only
  // 1: found, with the record stored under key; 0: absent; -1: anything else.
  virtual int get(std::string_view key, const unsigned char* record) = 0;
  virtual bool remove(std::string_view key) = 0;
  virtual void close() = 0;
};

// What a peer's fetch brought, judged as recfile's finds are.
int judged(const void* bytes, size_t size, const unsigned char* record) {
  if (bytes == nullptr) return 0;
  return size == kRecordSize && memcmp(bytes, record, kRecordSize) == 0 ? 1 : -1;
}

// recfile: a kind-0 set, the host's user records; --locking is the shared mode.
class RecfileStore : public Store {
 public:
  const char* name() const override { return "recfile"; }
  bool can_share() const override { return true; }
  bool open(const std::string& dir, Mode mode, bool create) override {
    file_ = record_file_alloc();
    if (file_ == nullptr) return false;
    if (record_file_setup(file_, 0, dir.c_str(), "USER", mode == Mode::shared) &&
        record_file_call(create ? RF_CREATE : RF_OPEN, file_) == 0) {
      return true;
    }
    record_file_free(file_);
    file_ = nullptr;
    return false;
  }
  bool put(std::string_view key, const unsigned char* record) override {
    memcpy(file_->record, record, kRecordSize);
    set_key(key);
    return record_file_call(RF_INSERT, file_) == 0;
  }
  int get(std::string_view key, const unsigned char* record) override {
    set_key(key);
    int16_t mark = record_file_call(RF_FIND, file_);
    if (mark != 0) return mark > 0 ? 0 : (file_->failure == RF_FAILED_NONE ? 0 : -1);
    // The library stores the key's hash in the record: all else is as given.
    const unsigned char* got = file_->record;
    return memcmp(got, record, recfile::kHashOffset) == 0 &&
                   memcmp(got + recfile::kHashOffset + 2, record + recfile::kHashOffset + 2,
                          kRecordSize - recfile::kHashOffset - 2) == 0
               ? 1
               : -1;
  }
  bool remove(std::string_view key) override {
    set_key(key);
    return record_file_call(RF_MARK, file_) == 0;
  }
  void close() override {
    record_file_call(RF_CLOSE, file_);
    record_file_free(file_);
    file_ = nullptr;
  }

 private:
  void set_key(std::string_view key) {
    memcpy(file_->key, key.data(), key.size());
    file_->key[key.size()] = 0;
  }
  RecordFile* file_ = nullptr;
};

// Tkrzw's HashDBM with its defaults: a million buckets, the file mapped, records updated in
// place. One writer process at a time (the file is locked at open).
class TkrzwStore : public Store {
 public:
  const char* name() const override { return "Tkrzw"; }
  bool open(const std::string& dir, Mode, bool create) override {
    db_ = std::make_unique<tkrzw::HashDBM>();
    return db_
        ->Open(dir + "/store.tkh", true,
               create ? tkrzw::File::OPEN_TRUNCATE : tkrzw::File::OPEN_DEFAULT)
        .IsOK();
  }
  bool put(std::string_view key, const unsigned char* record) override {
    return db_
        ->Set(key, std::string_view(reinterpret_cast<const char*>(record), kRecordSize), false)
        .IsOK();
  }
  int get(std::string_view key, const unsigned char* record) override {
    tkrzw::Status status = db_->Get(key, &value_);
    if (status == tkrzw::Status::NOT_FOUND_ERROR) return 0;
    return status.IsOK() ? judged(value_.data(), value_.size(), record) : -1;
  }
  bool remove(std::string_view key) override { return db_->Remove(key).IsOK(); }
  void close() override {
    db_->Close();
    db_.reset();
  }

 private:
  std::unique_ptr<tkrzw::HashDBM> db_;
  std::string value_;  // reused: no allocation per find
};

// Kyoto Cabinet's HashDB: a million buckets (the default), each a linear chain, which its
// documentation gives as the faster where buckets outnumber records.
class KyotoStore : public Store {
 public:
  const char* name() const override { return "Kyoto"; }
  bool open(const std::string& dir, Mode, bool create) override {
    db_ = std::make_unique<kyotocabinet::HashDB>();
    db_->tune_options(kyotocabinet::HashDB::TLINEAR);
    uint32_t mode = kyotocabinet::HashDB::OWRITER | kyotocabinet::HashDB::OCREATE;
    if (create) mode |= kyotocabinet::HashDB::OTRUNCATE;
    return db_->open(dir + "/store.kch", mode);
  }
  bool put(std::string_view key, const unsigned char* record) override {
    return db_->add(key.data(), key.size(), reinterpret_cast<const char*>(record), kRecordSize);
  }
  int get(std::string_view key, const unsigned char* record) override {
    char value[kRecordSize + 1];
    int32_t size = db_->get(key.data(), key.size(), value, sizeof(value));
    if (size < 0) return db_->error().code() == kyotocabinet::BasicDB::Error::NOREC ? 0 : -1;
    return judged(value, static_cast<size_t>(size), record);
  }
  bool remove(std::string_view key) override { return db_->remove(key.data(), key.size()); }
  void close() override {
    db_->close();
    db_.reset();
  }

 private:
  std::unique_ptr<kyotocabinet::HashDB> db_;
};

// LMDB: each operation a transaction of its own, committed without a sync (MDB_NOSYNC)
// through a writable map; finds renew one read transaction. In one process it takes no
// locks (MDB_NOLOCK); shared, its readers' table and writer's mutex.
class LmdbStore : public Store {
 public:
  const char* name() const override { return "LMDB"; }
  bool can_share() const override { return true; }
  bool open(const std::string& dir, Mode mode, bool create) override {
    std::string path = dir + "/store.mdb";
    if (create) {
      std::filesystem::remove(path);
      std::filesystem::remove(path + "-lock");
    }
    unsigned flags = MDB_NOSUBDIR | MDB_NOSYNC | MDB_WRITEMAP;
    if (mode == Mode::single) flags |= MDB_NOLOCK;
    if (mdb_env_create(&env_) != 0) return false;
    mdb_env_set_mapsize(env_, size_t{1} << 28);
    MDB_txn* txn = nullptr;
    if (mdb_env_open(env_, path.c_str(), flags, 0600) != 0 ||
        mdb_txn_begin(env_, nullptr, 0, &txn) != 0) {
      mdb_env_close(env_);
      return false;
    }
    if (mdb_dbi_open(txn, nullptr, 0, &dbi_) != 0 || mdb_txn_commit(txn) != 0) {
      mdb_env_close(env_);
      return false;
    }
    if (mdb_txn_begin(env_, nullptr, MDB_RDONLY, &reader_) != 0) {
      mdb_env_close(env_);
      return false;
    }
    mdb_txn_reset(reader_);  // renewed by each find
    return true;
  }
  bool put(std::string_view key, const unsigned char* record) override {
    MDB_txn* txn = nullptr;
    if (mdb_txn_begin(env_, nullptr, 0, &txn) != 0) return false;
    MDB_val k = {key.size(), const_cast<char*>(key.data())};
    MDB_val v = {kRecordSize, const_cast<unsigned char*>(record)};
    if (mdb_put(txn, dbi_, &k, &v, MDB_NOOVERWRITE) != 0) {
      mdb_txn_abort(txn);
      return false;
    }
    return mdb_txn_commit(txn) == 0;
  }
  int get(std::string_view key, const unsigned char* record) override {
    if (mdb_txn_renew(reader_) != 0) return -1;
    MDB_val k = {key.size(), const_cast<char*>(key.data())};
    MDB_val v;
    int rc = mdb_get(reader_, dbi_, &k, &v);
    int found = rc == MDB_NOTFOUND ? 0 : rc != 0 ? -1 : judged(v.mv_data, v.mv_size, record);
    mdb_txn_reset(reader_);
    return found;
  }
  bool remove(std::string_view key) override {
    MDB_txn* txn = nullptr;
    if (mdb_txn_begin(env_, nullptr, 0, &txn) != 0) return false;
    MDB_val k = {key.size(), const_cast<char*>(key.data())};
    if (mdb_del(txn, dbi_, &k, nullptr) != 0) {
      mdb_txn_abort(txn);
      return false;
    }
    return mdb_txn_commit(txn) == 0;
  }
  void close() override {
    mdb_txn_abort(reader_);
    mdb_env_close(env_);
    env_ = nullptr;
  }

 private:
  MDB_env* env_ = nullptr;
  MDB_dbi dbi_ = 0;
  MDB_txn* reader_ = nullptr;
};

// gdbm with its defaults (the file mapped, the cache sized by itself). One writer process
// at a time.
class GdbmStore : public Store {
 public:
  const char* name() const override { return "gdbm"; }
  bool open(const std::string& dir, Mode, bool create) override {
    db_ = gdbm_open((dir + "/store.gdbm").c_str(), 0, create ? GDBM_NEWDB : GDBM_WRITER, 0600,
                    nullptr);
    return db_ != nullptr;
  }
  bool put(std::string_view key, const unsigned char* record) override {
    datum k = {const_cast<char*>(key.data()), static_cast<int>(key.size())};
    datum v = {reinterpret_cast<char*>(const_cast<unsigned char*>(record)), kRecordSize};
    return gdbm_store(db_, k, v, GDBM_INSERT) == 0;
  }
  int get(std::string_view key, const unsigned char* record) override {
    datum k = {const_cast<char*>(key.data()), static_cast<int>(key.size())};
    datum v = gdbm_fetch(db_, k);
    int found = v.dptr == nullptr && gdbm_errno != GDBM_ITEM_NOT_FOUND
                    ? -1
                    : judged(v.dptr, static_cast<size_t>(v.dsize), record);
    free(v.dptr);
    return found;
  }
  bool remove(std::string_view key) override {
    datum k = {const_cast<char*>(key.data()), static_cast<int>(key.size())};
    return gdbm_delete(db_, k) == 0;
  }
  void close() override {
    gdbm_close(db_);
    db_ = nullptr;
  }

 private:
  GDBM_FILE db_ = nullptr;
};

// tdb, Samba's trivial database: 65,521 hash chains (its default of 131 is for small
// stores) and its better hash; no locks in one process, shared with its fcntl chain locks.
// (Its faster mutex locks need TDB_CLEAR_IF_FIRST, which empties the store whenever no
// process has it open: not a store of user records.)
class TdbStore : public Store {
 public:
  const char* name() const override { return "tdb"; }
  bool can_share() const override { return true; }
  bool open(const std::string& dir, Mode mode, bool create) override {
    int flags = TDB_INCOMPATIBLE_HASH | (mode == Mode::single ? TDB_NOLOCK : TDB_DEFAULT);
    db_ = tdb_open((dir + "/store.tdb").c_str(), 65521, flags,
                   O_RDWR | (create ? O_CREAT | O_TRUNC : 0), 0600);
    return db_ != nullptr;
  }
  bool put(std::string_view key, const unsigned char* record) override {
    TDB_DATA k = {reinterpret_cast<unsigned char*>(const_cast<char*>(key.data())), key.size()};
    TDB_DATA v = {const_cast<unsigned char*>(record), kRecordSize};
    return tdb_store(db_, k, v, TDB_INSERT) == 0;
  }
  int get(std::string_view key, const unsigned char* record) override {
    TDB_DATA k = {reinterpret_cast<unsigned char*>(const_cast<char*>(key.data())), key.size()};
    TDB_DATA v = tdb_fetch(db_, k);
    int found = v.dptr == nullptr && tdb_error(db_) != TDB_ERR_NOEXIST
                    ? -1
                    : judged(v.dptr, v.dsize, record);
    free(v.dptr);
    return found;
  }
  bool remove(std::string_view key) override {
    TDB_DATA k = {reinterpret_cast<unsigned char*>(const_cast<char*>(key.data())), key.size()};
    return tdb_delete(db_, k) == 0;
  }
  void close() override {
    tdb_close(db_);
    db_ = nullptr;
  }

 private:
  TDB_CONTEXT* db_ = nullptr;
};

// Berkeley DB's hash in an environment of its own with a 64 MiB shared cache, told how many
// records to expect; shared, its concurrent data store (many readers, one writer at a time).
// Finds fetch into the caller's buffer.
class BerkeleyStore : public Store {
 public:
  const char* name() const override { return "BerkeleyDB"; }
  bool can_share() const override { return true; }
  bool open(const std::string& dir, Mode mode, bool create) override {
    if (create) {
      std::filesystem::remove_all(dir + "/bdb");
      std::filesystem::create_directories(dir + "/bdb");
    }
    if (db_env_create(&env_, 0) != 0) return false;
    env_->set_cachesize(env_, 0, 64u << 20, 1);
    uint32_t flags = DB_CREATE | DB_INIT_MPOOL | (mode == Mode::shared ? DB_INIT_CDB : 0);
    if (env_->open(env_, (dir + "/bdb").c_str(), flags, 0600) != 0 ||
        db_create(&db_, env_, 0) != 0) {
      env_->close(env_, 0);
      return false;
    }
    db_->set_h_nelem(db_, 32768);
    if (db_->open(db_, nullptr, "store.db", nullptr, DB_HASH, DB_CREATE, 0600) != 0) {
      db_->close(db_, 0);
      env_->close(env_, 0);
      return false;
    }
    return true;
  }
  bool put(std::string_view key, const unsigned char* record) override {
    DBT k = {}, v = {};
    k.data = const_cast<char*>(key.data());
    k.size = static_cast<uint32_t>(key.size());
    v.data = const_cast<unsigned char*>(record);
    v.size = kRecordSize;
    return db_->put(db_, nullptr, &k, &v, DB_NOOVERWRITE) == 0;
  }
  int get(std::string_view key, const unsigned char* record) override {
    unsigned char value[kRecordSize];
    DBT k = {}, v = {};
    k.data = const_cast<char*>(key.data());
    k.size = static_cast<uint32_t>(key.size());
    v.data = value;
    v.ulen = sizeof(value);
    v.flags = DB_DBT_USERMEM;
    int rc = db_->get(db_, nullptr, &k, &v, 0);
    if (rc == DB_NOTFOUND) return 0;
    return rc == 0 ? judged(value, v.size, record) : -1;
  }
  bool remove(std::string_view key) override {
    DBT k = {};
    k.data = const_cast<char*>(key.data());
    k.size = static_cast<uint32_t>(key.size());
    return db_->del(db_, nullptr, &k, 0) == 0;
  }
  void close() override {
    db_->close(db_, 0);
    env_->close(env_, 0);
    db_ = nullptr;
    env_ = nullptr;
  }

 private:
  DB_ENV* env_ = nullptr;
  DB* db_ = nullptr;
};

// SQLite: a table keyed by name without row ids, write-ahead log, no syncing, the file
// mapped for reads, every statement its own transaction; in one process the file is held
// exclusively (locking_mode=EXCLUSIVE), shared it waits for other writers.
class SqliteStore : public Store {
 public:
  const char* name() const override { return "SQLite"; }
  bool can_share() const override { return true; }
  bool open(const std::string& dir, Mode mode, bool create) override {
    std::string path = dir + "/store.sqlite";
    if (create) {
      for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        std::filesystem::remove(path + suffix);
      }
    }
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) return false;
    std::string setup =
        "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;"
        " PRAGMA mmap_size=268435456;";
    setup += mode == Mode::single ? " PRAGMA locking_mode=EXCLUSIVE;" : "";
    setup += " CREATE TABLE IF NOT EXISTS r (k TEXT PRIMARY KEY, v BLOB) WITHOUT ROWID;";
    sqlite3_busy_timeout(db_, 10000);
    return sqlite3_exec(db_, setup.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
           prepare("INSERT INTO r VALUES (?, ?)", &insert_) &&
           prepare("SELECT v FROM r WHERE k = ?", &select_) &&
           prepare("DELETE FROM r WHERE k = ?", &delete_);
  }
  bool put(std::string_view key, const unsigned char* record) override {
    sqlite3_reset(insert_);
    sqlite3_bind_text(insert_, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    sqlite3_bind_blob(insert_, 2, record, kRecordSize, SQLITE_STATIC);
    return sqlite3_step(insert_) == SQLITE_DONE;
  }
  int get(std::string_view key, const unsigned char* record) override {
    sqlite3_reset(select_);
    sqlite3_bind_text(select_, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    int rc = sqlite3_step(select_);
    if (rc == SQLITE_DONE) return 0;
    if (rc != SQLITE_ROW) return -1;
    const void* v = sqlite3_column_blob(select_, 0);
    int found = v == nullptr ? -1 : judged(v, sqlite3_column_bytes(select_, 0), record);
    sqlite3_reset(select_);  // ends the read transaction before the next write
    return found;
  }
  bool remove(std::string_view key) override {
    sqlite3_reset(delete_);
    sqlite3_bind_text(delete_, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    return sqlite3_step(delete_) == SQLITE_DONE && sqlite3_changes(db_) == 1;
  }
  void close() override {
    for (sqlite3_stmt* s : {insert_, select_, delete_}) sqlite3_finalize(s);
    sqlite3_close(db_);
    db_ = nullptr;
  }

 private:
  bool prepare(const char* sql, sqlite3_stmt** statement) {
    return sqlite3_prepare_v2(db_, sql, -1, statement, nullptr) == SQLITE_OK;
  }
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
  sqlite3_stmt* delete_ = nullptr;
};

// --- the phases

struct Options {
  int rounds = 5;
  std::vector<int> sizes = {1000, 2000, 4000, 8000, 16000, 32000};
  std::set<std::string> stores;  // empty: all
  std::set<std::string> parts = {"curve", "locking", "nearfull", "writers"};
  bool mark_phases = false;
};

Options options;
std::string work;

// The names side by side in one table, a fixed stride each, so that fetching one for an
// operation costs every store the same single cache line.
constexpr int kNameStride = 64;
std::vector<char> name_table;
std::vector<unsigned char> name_length;

std::string_view name(int i) {
  return std::string_view(name_table.data() + static_cast<size_t>(i) * kNameStride, name_length[i]);
}

void make_name_table() {
  std::vector<std::string> names = made_up_names();
  name_table.assign(static_cast<size_t>(kNamePool) * kNameStride, 0);
  name_length.resize(kNamePool);
  for (int i = 0; i < kNamePool; ++i) {
    if (names[i].size() >= kNameStride) fail("store_bench", "a made-up name is too long");
    memcpy(name_table.data() + static_cast<size_t>(i) * kNameStride, names[i].data(),
           names[i].size());
    name_length[i] = static_cast<unsigned char>(names[i].size());
  }
}

// A timed stretch of operations. With --mark-phases its start is marked in a trace as
// access("/phase/STORE/PHASE/OPERATIONS") and its end as access("/phase/end").
struct Timer {
  Timer(const Store& s, Mode mode, const char* phase, int operations) {
    if (options.mark_phases) {
      std::string mark = std::string("/phase/") + s.name() + "/" +
                         (mode == Mode::shared ? "locking-" : "") + phase + "/" +
                         std::to_string(operations);
      access(mark.c_str(), F_OK);
    }
    start = std::chrono::steady_clock::now();
  }
  double stop() const {
    double t = seconds_since(start);
    if (options.mark_phases) access("/phase/end", F_OK);
    return t;
  }
  std::chrono::steady_clock::time_point start;
};

// The record of each name in each generation, made before any timing starts, so that the
// timed loops spend their time in the stores.
std::vector<unsigned char> records[2];

const unsigned char* record_of(int i, int generation) {
  return records[generation].data() + static_cast<size_t>(i) * kRecordSize;
}

void make_records() {
  for (int generation = 0; generation < 2; ++generation) {
    records[generation].resize(static_cast<size_t>(kNamePool) * kRecordSize);
    for (int i = 0; i < kNamePool; ++i) {
      make_record(records[generation].data() + static_cast<size_t>(i) * kRecordSize, name(i), i,
                  generation);
    }
  }
}

// Inserts names[first, last) with records of this generation; the count that failed.
inline int put_each(Store& s, int first, int last, int generation) {
  int failed = 0;
  for (int i = first; i < last; ++i) failed += !s.put(name(i), record_of(i, generation));
  return failed;
}

// Looks names up in a fixed shuffled order; the count whose answer was not `want`.
inline int get_each(Store& s, const std::vector<int>& which, int generation, int want) {
  int wrong = 0;
  for (int i : which) wrong += s.get(name(i), record_of(i, generation)) != want;
  return wrong;
}

// Each kind of timed loop is a function of its own, so that a profile can be cut by phase:
// perf report --parent=find_names, or valgrind --tool=callgrind --toggle-collect=find_names.
[[gnu::noinline]] int insert_names(Store& s, int first, int last) {
  return put_each(s, first, last, 0);
}
[[gnu::noinline]] int reuse_names(Store& s, int first, int last) {
  return put_each(s, first, last, 1);
}
[[gnu::noinline]] int find_names(Store& s, const std::vector<int>& which) {
  return get_each(s, which, 0, 1);
}
[[gnu::noinline]] int miss_names(Store& s, const std::vector<int>& which) {
  return get_each(s, which, 0, 0);
}
[[gnu::noinline]] int delete_names(Store& s, const std::vector<int>& which) {
  int failed = 0;
  for (int i : which) failed += !s.remove(name(i));
  return failed;
}
// The untimed checks: the count of names whose answer was not `want`.
[[gnu::noinline]] int check_names(Store& s, const std::vector<int>& which, int generation,
                                  int want) {
  return get_each(s, which, generation, want);
}

std::vector<int> shuffled(int first, int last) {
  std::vector<int> order;
  for (int i = first; i < last; ++i) order.push_back(i);
  uint32_t state = 12345;
  for (int i = static_cast<int>(order.size()) - 1; i > 0; --i) {
    state = state * 1103515245u + 12345u;
    std::swap(order[i], order[(state >> 8) % static_cast<uint32_t>(i + 1)]);
  }
  return order;
}

// Seconds of every (table, row, store) in every round.
using Times =
    std::map<std::string, std::map<std::string, std::map<std::string, std::vector<double>>>>;
Times times;
std::map<std::string, std::vector<std::string>> row_order;  // rows of each table, as met
std::map<std::string, std::map<std::string, int>> row_ops;  // operations in a row

void note(const std::string& table, const std::string& row, int ops, const Store& s, double t) {
  auto& rows = row_order[table];
  if (std::find(rows.begin(), rows.end(), row) == rows.end()) rows.push_back(row);
  row_ops[table][row] = ops;
  times[table][row][s.name()].push_back(t);
}

std::string store_dir(const Store& s) {
  std::string dir = work + "/" + s.name();
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// The growth curve at n names: insert, find, miss, delete half, reuse their places.
void run_curve(Store& s, int n, Mode mode) {
  const std::string table = std::string(mode == Mode::shared ? "with locking" : "one process") +
                            ", " + std::to_string(n) + " names";
  const std::string dir = store_dir(s);
  if (!s.open(dir, mode, true)) fail(s.name(), "a new store would not open");
  const std::vector<int> stored = shuffled(0, n);
  const std::vector<int> absent = shuffled(kFirstAbsent, kFirstAbsent + n);
  std::vector<int> deleted, kept;
  for (int i = 0; i < n; ++i) (i % 2 == 0 ? deleted : kept).push_back(i);
  const int fresh_first = n, fresh_last = n + static_cast<int>(deleted.size());

  Timer insert(s, mode, "insert", n);
  if (insert_names(s, 0, n) != 0) fail(s.name(), "an insertion failed at " + table);
  note(table, "insert", n, s, insert.stop());

  Timer find(s, mode, "find", n);
  int wrong = find_names(s, stored);
  note(table, "find every name", n, s, find.stop());
  if (wrong != 0) fail(s.name(), "a stored name was not found at " + table);

  Timer miss(s, mode, "miss", n);
  wrong = miss_names(s, absent);
  note(table, "find absent names", n, s, miss.stop());
  if (wrong != 0) fail(s.name(), "an absent name was found at " + table);

  Timer remove(s, mode, "delete", static_cast<int>(deleted.size()));
  int failed = delete_names(s, deleted);
  note(table, "delete every other (recfile: mark)", static_cast<int>(deleted.size()), s,
       remove.stop());
  if (failed != 0) fail(s.name(), "a deletion failed at " + table);

  Timer reuse(s, mode, "reuse", fresh_last - fresh_first);
  failed = reuse_names(s, fresh_first, fresh_last);
  note(table, "insert as many new (reuse)", fresh_last - fresh_first, s, reuse.stop());
  if (failed != 0) fail(s.name(), "an insertion into the deleted places failed at " + table);

  // Untimed: the store holds what it should.
  if (check_names(s, deleted, 0, 0) != 0 || check_names(s, kept, 0, 1) != 0 ||
      check_names(s, shuffled(fresh_first, fresh_last), 1, 1) != 0) {
    fail(s.name(), "after the deletions and reuse the store holds the wrong records at " + table);
  }
  s.close();
}

// recfile's largest table from empty to 90% and to 99% full, absent names at each.
void run_near_full(Store& s) {
  const std::string table =
      "near full: recfile's largest table, " + std::to_string(kLargestTable) + " slots";
  const std::string dir = store_dir(s);
  if (!s.open(dir, Mode::single, true)) fail(s.name(), "a new store would not open");
  const std::vector<int> absent = shuffled(kFirstAbsent, kFirstAbsent + kNearFullMisses);

  Timer fill(s, Mode::single, "fill-90", kNinetyPercent);
  if (insert_names(s, 0, kNinetyPercent) != 0) fail(s.name(), "an insertion failed below 90%");
  note(table, "fill from 0 to 90% (" + std::to_string(kNinetyPercent) + ")", kNinetyPercent, s,
       fill.stop());

  Timer miss(s, Mode::single, "miss-90", kNearFullMisses);
  int wrong = miss_names(s, absent);
  note(table, "find absent names at 90%", kNearFullMisses, s, miss.stop());
  if (wrong != 0) fail(s.name(), "an absent name was found at 90%");

  Timer more(s, Mode::single, "fill-99", kNinetyNinePercent - kNinetyPercent);
  if (insert_names(s, kNinetyPercent, kNinetyNinePercent) != 0) {
    fail(s.name(), "an insertion failed between 90% and 99%");
  }
  note(table, "fill from 90% to 99% (" + std::to_string(kNinetyNinePercent - kNinetyPercent) + ")",
       kNinetyNinePercent - kNinetyPercent, s, more.stop());

  Timer miss99(s, Mode::single, "miss-99", kNearFullMisses);
  wrong = miss_names(s, absent);
  note(table, "find absent names at 99%", kNearFullMisses, s, miss99.stop());
  if (wrong != 0) fail(s.name(), "an absent name was found at 99%");

  if (check_names(s, shuffled(0, kNinetyNinePercent), 0, 1) != 0) {
    fail(s.name(), "a name stored near full was lost");
  }
  s.close();
}

// kWriters processes, each inserting its own n / kWriters names into one store at once.
void run_writers(Store& s, int n) {
  const std::string table = "8 writer processes into one store";
  const std::string dir = store_dir(s);
  if (!s.open(dir, Mode::shared, true)) fail(s.name(), "a new store would not open");
  s.close();
  const int each = n / kWriters;
  int ready[2];
  if (pipe(ready) != 0) fail(s.name(), "no pipe");
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = fork();
    if (pid == 0) {
      close(ready[1]);
      char go;
      if (read(ready[0], &go, 1) < 0) _exit(2);  // all start together
      if (!s.open(dir, Mode::shared, false)) _exit(1);
      int failed = insert_names(s, w * each, (w + 1) * each);
      s.close();
      _exit(failed == 0 ? 0 : 1);
    }
    if (pid < 0) fail(s.name(), "no fork");
    children.push_back(pid);
  }
  close(ready[0]);
  Timer writers(s, Mode::shared, ("writers-" + std::to_string(n)).c_str(), n);
  close(ready[1]);  // the end of the pipe: every writer's read returns
  bool ok = true;
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  note(table, std::to_string(n) + " names, " + std::to_string(each) + " each", n, s,
       writers.stop());
  if (!ok) fail(s.name(), "a writer failed");
  if (!s.open(dir, Mode::shared, false)) fail(s.name(), "the shared store would not open");
  int lost = check_names(s, shuffled(0, each * kWriters), 0, 1);
  s.close();
  if (lost != 0) fail(s.name(), "the writers lost " + std::to_string(lost) + " records");
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Each table: microseconds per operation (medians over rounds) of every store that ran it,
// then recfile's time over the fastest peer's.
void print_tables(const std::vector<std::unique_ptr<Store>>& stores) {
  std::vector<std::string> tables;
  for (const auto& [table, rows] : row_order) tables.push_back(table);
  // One process and locking tables by size, then near full, then writers.
  auto rank = [](const std::string& t) {
    int kind = t.rfind("one process", 0) == 0    ? 0
               : t.rfind("with locking", 0) == 0 ? 1
               : t.rfind("near full", 0) == 0    ? 2
                                                 : 3;
    size_t comma = t.find(", ");
    int size = comma == std::string::npos ? 0 : atoi(t.c_str() + comma + 2);
    return std::make_pair(kind, size);
  };
  std::sort(tables.begin(), tables.end(),
            [&](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
  for (const std::string& table : tables) {
    printf("\n%s (microseconds per operation)\n%-38s", table.c_str(), "");
    std::vector<const Store*> shown;
    for (const auto& s : stores) {
      bool ran = false;
      for (const auto& [row, by_store] : times[table]) ran = ran || by_store.count(s->name()) > 0;
      if (ran) shown.push_back(s.get());
    }
    for (const Store* s : shown) printf(" %10s", s->name());
    printf("   recfile / fastest peer\n");
    for (const std::string& row : row_order[table]) {
      printf("%-38s", row.c_str());
      const auto& by_store = times[table][row];
      const double ops = row_ops[table][row];
      double fastest = 0;
      std::string fastest_name;
      for (const Store* s : shown) {
        auto it = by_store.find(s->name());
        if (it == by_store.end()) {
          printf(" %10s", "-");
          continue;
        }
        double us = median(it->second) / ops * 1e6;
        printf(" %10.3f", us);
        if (strcmp(s->name(), "recfile") != 0 && (fastest == 0 || us < fastest)) {
          fastest = us;
          fastest_name = s->name();
        }
      }
      auto mine = by_store.find("recfile");
      if (mine != by_store.end() && fastest > 0) {
        printf("   %6.2f (%s)", median(mine->second) / ops * 1e6 / fastest, fastest_name.c_str());
      }
      printf("\n");
    }
  }
}

// recfile / fastest peer of a row, or 0 where either is missing.
double ratio_of(const std::string& table, const std::string& row) {
  const auto& by_store = times[table][row];
  auto mine = by_store.find("recfile");
  if (mine == by_store.end()) return 0;
  double fastest = 0;
  for (const auto& [store, seconds] : by_store) {
    if (store != "recfile" && (fastest == 0 || median(seconds) < fastest))
      fastest = median(seconds);
  }
  return fastest > 0 ? median(mine->second) / fastest : 0;
}

// The growth curve in one table: each row's ratio at each size, one process and locking.
void print_curve() {
  for (const char* mode : {"one process", "with locking"}) {
    std::vector<int> sizes;
    for (int n : options.sizes) {
      if (times.count(std::string(mode) + ", " + std::to_string(n) + " names")) sizes.push_back(n);
    }
    if (sizes.empty()) continue;
    printf("\nrecfile / fastest peer, %s, by names stored\n%-38s", mode, "");
    for (int n : sizes) printf(" %7d", n);
    printf("\n");
    const std::string first = std::string(mode) + ", " + std::to_string(sizes[0]) + " names";
    for (const std::string& row : row_order[first]) {
      printf("%-38s", row.c_str());
      for (int n : sizes) {
        double r = ratio_of(std::string(mode) + ", " + std::to_string(n) + " names", row);
        printf(" %7.2f", r);
      }
      printf("\n");
    }
  }
}

std::vector<std::string> split(const char* text) {
  std::vector<std::string> parts;
  std::string part;
  for (const char* p = text;; ++p) {
    if (*p == ',' || *p == 0) {
      if (!part.empty()) parts.push_back(part);
      part.clear();
      if (*p == 0) break;
    } else {
      part += *p;
    }
  }
  return parts;
}

void read_options(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool has_value = i + 1 < argc;
    if (a == "--rounds" && has_value) {
      options.rounds = std::max(1, atoi(argv[++i]));
    } else if (a == "--sizes" && has_value) {
      options.sizes.clear();
      for (const std::string& n : split(argv[++i])) {
        int size = atoi(n.c_str());
        if (size < 2 || size > kFirstAbsent - size / 2) fail("store_bench", "a size of " + n);
        options.sizes.push_back(size);
      }
    } else if (a == "--stores" && has_value) {
      for (const std::string& s : split(argv[++i])) options.stores.insert(s);
    } else if (a == "--parts" && has_value) {
      options.parts.clear();
      for (const std::string& p : split(argv[++i])) options.parts.insert(p);
    } else if (a == "--mark-phases") {
      options.mark_phases = true;
    } else {
      fprintf(stderr,
              "usage: store_bench [--rounds R] [--sizes N,...] [--stores NAME,...]\n"
              "                   [--parts curve,locking,nearfull,writers] [--mark-phases]\n");
      exit(2);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  read_options(argc, argv);
  std::string pattern = (std::filesystem::temp_directory_path() / "store-bench.XXXXXX").string();
  std::vector<char> folder(pattern.begin(), pattern.end());
  folder.push_back(0);
  if (mkdtemp(folder.data()) == nullptr) fail("store_bench", "no temporary folder");
  work = folder.data();
  make_name_table();
  make_records();

  std::vector<std::unique_ptr<Store>> all;
  all.push_back(std::make_unique<RecfileStore>());
  all.push_back(std::make_unique<TkrzwStore>());
  all.push_back(std::make_unique<KyotoStore>());
  all.push_back(std::make_unique<LmdbStore>());
  all.push_back(std::make_unique<GdbmStore>());
  all.push_back(std::make_unique<TdbStore>());
  all.push_back(std::make_unique<BerkeleyStore>());
  all.push_back(std::make_unique<SqliteStore>());
  std::vector<std::unique_ptr<Store>> stores;
  for (auto& s : all) {
    if (options.stores.empty() || options.stores.count(s->name()) > 0)
      stores.push_back(std::move(s));
  }
  if (stores.empty()) fail("store_bench", "no such store");

  for (int round = 0; round < options.rounds; ++round) {
    std::vector<Store*> turn;
    for (auto& s : stores) turn.push_back(s.get());
    if (round % 2 == 1) std::reverse(turn.begin(), turn.end());
    for (Store* s : turn) {
      for (int n : options.sizes) {
        if (options.parts.count("curve")) run_curve(*s, n, Mode::single);
        if (options.parts.count("locking") && s->can_share()) run_curve(*s, n, Mode::shared);
      }
      if (options.parts.count("nearfull")) run_near_full(*s);
      if (options.parts.count("writers") && s->can_share()) {
        for (int n : {16000, 32000}) run_writers(*s, n);
      }
      std::filesystem::remove_all(work + "/" + s->name());
    }
  }

  printf(
      "The library beside its peers: made-up names like \"%s\", records of %d bytes,\n"
      "medians of %d rounds. recfile / fastest peer: 1.00 or less is as fast.\n",
      std::string(name(0)).c_str(), kRecordSize, options.rounds);
  print_tables(stores);
  print_curve();
  std::filesystem::remove_all(work);
  return 0;
}
