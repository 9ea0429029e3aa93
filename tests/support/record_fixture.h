// Helpers for the record file library's tests: sets in temporary folders, files written
// byte by byte from the formats, a handle that cleans up after itself, a fault seam that
// counts and fails system calls, and a runner for the recfile tool with standard input.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "recfile/record_file.h"
#include "tests/support/host_tree.h"

namespace record_test {

// --- bytes of the formats
std::string slot_bytes(uint8_t mark, uint8_t reused, uint16_t hash, uint16_t record_no);
std::string header_bytes(uint16_t count);
// An index of table_size empty slots with this count in its header.
std::string empty_index(uint32_t table_size, uint16_t count = 0);
void put_slot(std::string* index, uint32_t table_slot, const std::string& slot);
std::string slot_at(const std::string& index, uint32_t table_slot);
// A kind-0 record: name at 1, the stored hash at 154 (the name's hash unless given).
std::string long_record(const std::string& name, uint8_t mark = 0, int hash = -1);
std::string short_record(uint8_t mark, uint32_t number, uint16_t hash);
uint16_t word_at(const std::string& bytes, size_t offset);

uint16_t hash_of(const std::string& key);
uint16_t home_of(uint16_t hash, uint16_t table_size);
uint16_t step_of(uint16_t hash, uint16_t table_size);
// The first name "prefix0", "prefix1", ... that the test accepts.
std::string find_name(const std::string& prefix,
                      const std::function<bool(const std::string&, uint16_t)>& accept);

// --- a handle on the set BASE in a folder
class Handle {
 public:
  Handle(const std::string& native_dir, int kind, const char* base = "USER");
  ~Handle();
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  RecordFile* operator->() const { return file_; }
  RecordFile* get() const { return file_; }
  int16_t call(uint16_t operation) { return record_file_call(operation, file_); }
  int16_t find(const std::string& key);
  int16_t insert(const std::string& name, uint8_t mark = 0, uint16_t operation = RF_INSERT);
  int16_t mark(const std::string& key, uint16_t operation = RF_MARK);
  uint32_t record_number() const;  // of the current record

 private:
  RecordFile* file_;
};

// A folder with a set made by RF_CREATE (kind 0 unless told), and reads of its files.
struct SetFolder {
  zeblin_test::HostTree tree;
  std::string ctl(const char* base = "USER") const { return tree.read(std::string(base) + ".CTL"); }
  std::string idx(const char* base = "USER") const { return tree.read(std::string(base) + ".IDX"); }
  std::string bak(const char* base = "USER") const { return tree.read(std::string(base) + ".BAK"); }
  void write_set(const std::string& index, const std::string& data,
                 const char* base = "USER") const;
};

// Makes in set a kind-0 set of two records: KEPT, live, and MARKED, marked. False when a
// step of it fails.
bool make_kept_and_marked(const SetFolder& set);

// The lines record_file_check reports of the handle's set: none when it is sound.
std::vector<std::string> faults_of(const RecordFile* file);

// --- the fault seam
// open: read/write. lock counts every lock and unlock request; rename both kinds.
enum class Call { open, create, read, write, close, open_read, lock, rename, link, unlink, count_ };

struct CallRecord {
  Call call;
  int fd;
  int64_t place;
  uint32_t count;
};

class FaultSeam {
 public:
  FaultSeam();  // installs itself: every pause instant, every call counted
  ~FaultSeam();
  FaultSeam(const FaultSeam&) = delete;
  FaultSeam& operator=(const FaultSeam&) = delete;

  // Calls numbered first .. first + times - 1 (counted from 1) of this kind fail with error.
  void fail(Call call, int first, int times, int error);
  // Transfers numbered first .. first + times - 1 move at most bytes bytes.
  void shorten(Call call, int first, int times, uint32_t bytes);
  void reset_counts();

  int calls(Call call) const { return counts_[static_cast<int>(call)]; }
  int pauses() const { return static_cast<int>(pause_log.size()); }
  std::vector<uint32_t> pause_log;  // milliseconds of each pause
  std::vector<CallRecord> log;      // reads and writes in order

  // Used by the seam's functions.
  bool should_fail(Call call, int* error);
  uint32_t allowed(Call call, uint32_t count);
  int next(Call call) { return ++counts_[static_cast<int>(call)]; }

 private:
  struct Rule {
    Call call;
    int first;
    int times;
    int error;       // 0: a short transfer instead
    uint32_t bytes;  // the short length
  };
  std::vector<Rule> rules_;
  int counts_[static_cast<int>(Call::count_)] = {};
  const void* previous_;
};

// --- the recfile tool
struct ToolRun {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or -1 when killed or not started
};
// Runs recfile with these arguments and this standard input, killed after timeout_ms.
// nobody_in: when not empty, run in that folder (so that folders above it need not be open
// to others) as the user nobody when the tests run as root, whom file modes do not stop.
// It runs in the C locale, where text goes in and out as bytes (\xHH out).
ToolRun run_tool(const std::vector<std::string>& args, const std::string& input = "",
                 int timeout_ms = 20000, const std::string& nobody_in = "");
// The same in the C.UTF-8 locale: text in and out as UTF-8.
ToolRun run_tool_utf8(const std::vector<std::string>& args, const std::string& input = "");

// recfile --batch kept running, fed one line at a time: a program that holds the set open
// while others change it.
class BatchSession {
 public:
  explicit BatchSession(const std::vector<std::string>& args);  // recfile args... --batch
  ~BatchSession();
  BatchSession(const BatchSession&) = delete;
  BatchSession& operator=(const BatchSession&) = delete;
  // Sends one line (its line end added) and gives the line it answers, without its line
  // end; empty when none came within the timeout.
  std::string say(const std::string& line, int timeout_ms = 10000);
  // Ends the input and gives what the run wrote on standard error and its exit status.
  ToolRun finish(int timeout_ms = 10000);

 private:
  int pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string pending_;  // read past the last line given
};

}  // namespace record_test
