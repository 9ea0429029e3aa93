// The record library's test helpers.
#include "tests/support/record_fixture.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/sys_seam.h"
#include "recfile/record_check.h"
#include "recfile/record_format.h"
#include "tests/support/other_user.h"

namespace record_test {

// Both words are stored low byte first: hash 0x1234 and record 5 give the bytes 34 12 05 00 after
// mark and reused.
std::string slot_bytes(uint8_t mark, uint8_t reused, uint16_t hash, uint16_t record_no) {
  std::string s(6, '\0');
  s[0] = static_cast<char>(mark);
  s[1] = static_cast<char>(reused);
  s[2] = static_cast<char>(hash & 0xFF);
  s[3] = static_cast<char>(hash >> 8);
  s[4] = static_cast<char>(record_no & 0xFF);
  s[5] = static_cast<char>(record_no >> 8);
  return s;
}

// The header has the size of a slot, with the count where a slot has its hash: a count of 3 is 00
// 00 03 00 00 00.
std::string header_bytes(uint16_t count) {
  return slot_bytes(0, 0, count, 0);
}

// The header comes before the slots, hence the one extra: a table of 7 takes 6 * 8 = 48 bytes, all
// zero but the count.
std::string empty_index(uint32_t table_size, uint16_t count) {
  std::string index(6 * (table_size + 1), '\0');
  index.replace(0, 6, header_bytes(count));
  return index;
}

// Slots are numbered from 0 after the header, so slot 3 begins at byte 24. The index must already
// reach that far, and slot must be 6 bytes long, or the slots behind it would shift.
void put_slot(std::string* index, uint32_t table_slot, const std::string& slot) {
  index->replace(6 * (table_slot + 1), 6, slot);
}

std::string slot_at(const std::string& index, uint32_t table_slot) {
  return index.substr(6 * (table_slot + 1), 6);
}

// A negative hash stands for the name's own; any other value is stored as given, so a fixture can
// hold a record whose hash does not fit its name. The name must fit before the hash at byte 154,
// which is written after it.
std::string long_record(const std::string& name, uint8_t mark, int hash) {
  std::string r(recfile::kLongRecordSize, '\0');
  r[0] = static_cast<char>(mark);
  r.replace(1, name.size(), name);
  uint16_t h = hash < 0 ? hash_of(name) : static_cast<uint16_t>(hash);
  r[154] = static_cast<char>(h & 0xFF);
  r[155] = static_cast<char>(h >> 8);
  return r;
}

// Bytes 1 to 4 stay zero. The number follows in bytes 5 to 8, low byte first: 0x01020304 is stored
// as 04 03 02 01.
std::string short_record(uint8_t mark, uint32_t number, uint16_t hash) {
  std::string r(recfile::kShortRecordSize, '\0');
  r[0] = static_cast<char>(mark);
  for (int i = 0; i < 4; ++i) r[5 + i] = static_cast<char>(number >> (8 * i));
  r[9] = static_cast<char>(hash & 0xFF);
  r[10] = static_cast<char>(hash >> 8);
  return r;
}

// Without the casts a byte of 0x80 or more could be negative where char is signed, and would spoil
// the high half of the word. An offset past the end throws, as at() does.
uint16_t word_at(const std::string& bytes, size_t offset) {
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes.at(offset)) |
                               (static_cast<unsigned char>(bytes.at(offset + 1)) << 8));
}

// The key is cut to RF_KEY_SIZE - 1 characters, leaving room for the final zero, so a longer name
// hashes by its first part only.
uint16_t hash_of(const std::string& key) {
  int room = key.size() < RF_KEY_SIZE - 1 ? static_cast<int>(key.size()) : RF_KEY_SIZE - 1;
  return recfile::key_hash(reinterpret_cast<const unsigned char*>(key.data()), room);
}

// The start slot and step written out apart from the library's on purpose: fixtures place
// slots by them, so that a fault in the library's sequence cannot hide in its own tests.
uint16_t home_of(uint16_t hash, uint16_t table_size) {
  return hash % table_size;
}

// The step comes from the high byte of the hash. A step of 0 would stay on one slot for good, so
// it becomes 1: in a table of 7, hash 0x0A00 gives 10 % 7 = 3, and 0x0700 gives 0 and so 1.
uint16_t step_of(uint16_t hash, uint16_t table_size) {
  uint16_t step = static_cast<uint16_t>((hash >> 8) % table_size);
  return step == 0 ? 1 : step;
}

// Tries prefix0, prefix1 and so on until accept, given the name and its hash, takes one; this is
// how a test gets names with a wanted home slot or a collision. The search has a fixed order, so
// the same condition finds the same name on each run.
std::string find_name(const std::string& prefix,
                      const std::function<bool(const std::string&, uint16_t)>& accept) {
  for (int i = 0; i < 10000000; ++i) {
    std::string name = prefix + std::to_string(i);
    if (accept(name, hash_of(name))) return name;
  }
  ADD_FAILURE() << "no name with prefix " << prefix << " fits";
  return prefix;
}

// --- Handle

Handle::Handle(const std::string& native_dir, int kind, const char* base) {
  file_ = record_file_alloc();
  std::string dir = native_dir.empty() ? "" : native_dir + "\\";
  EXPECT_TRUE(record_file_setup(file_, static_cast<uint16_t>(kind), dir.c_str(), base, false));
}

Handle::~Handle() {
  // A test may have closed the file itself or not opened it at all, so the close depends on
  // is_open; the structure is freed in either case.
  if (file_->is_open != 0) record_file_call(RF_CLOSE, file_);
  record_file_free(file_);
}

// snprintf cuts a key that is too long for the field and still ends it with a zero.
int16_t Handle::find(const std::string& key) {
  snprintf(file_->key, sizeof(file_->key), "%s", key.c_str());
  return call(RF_FIND);
}

// The record is cleared first, so nothing of an earlier one stays behind the new name, which is
// copied without a final zero. The name goes into both the record and the key; it must fit the
// record's name field.
int16_t Handle::insert(const std::string& name, uint8_t mark, uint16_t operation) {
  memset(file_->record, 0, recfile::kLongRecordSize);
  file_->record[0] = mark;
  memcpy(file_->record + 1, name.data(), name.size());
  snprintf(file_->key, sizeof(file_->key), "%s", name.c_str());
  return call(operation);
}

int16_t Handle::mark(const std::string& key, uint16_t operation) {
  snprintf(file_->key, sizeof(file_->key), "%s", key.c_str());
  return call(operation);
}

// record_pos counts bytes, so a position of three record sizes is record 3, the first being 0.
uint32_t Handle::record_number() const {
  return file_->record_pos / static_cast<uint32_t>(file_->record_size);
}

void SetFolder::write_set(const std::string& index, const std::string& data,
                          const char* base) const {
  tree.write(std::string(base) + ".IDX", index);
  tree.write(std::string(base) + ".CTL", data);
}

// --- FaultSeam

namespace {

// The functions in a SysCalls table are plain ones with no object passed to them, so they find
// their FaultSeam here. Only one can be in use at a time.
FaultSeam* active = nullptr;

// As in the other seams, next comes before should_fail, which compares the rules with the count
// for this kind of call. A call made to fail does not reach the real system; it only leaves its
// error where the library looks for it.
int seam_open_rw(const char* path) {
  int error = 0;
  active->next(Call::open);
  if (active->should_fail(Call::open, &error)) {
    sys_set_last_error(error);
    return -1;
  }
  return sys_calls_real().open_rw(path);
}

int seam_create(const char* path, bool exclusive) {
  int error = 0;
  active->next(Call::create);
  if (active->should_fail(Call::create, &error)) {
    sys_set_last_error(error);
    return -1;
  }
  return sys_calls_real().create(path, exclusive);
}

int64_t seam_read_at(int fd, void* buffer, uint32_t count, int64_t place) {
  int error = 0;
  active->next(Call::read);
  // Logged before the rules are applied, so the log also holds reads that fail, and a shortened
  // read with the size that was asked for.
  active->log.push_back({Call::read, fd, place, count});
  if (active->should_fail(Call::read, &error)) {
    sys_set_last_error(error);
    return -1;
  }
  return sys_calls_real().read_at(fd, buffer, active->allowed(Call::read, count), place);
}

// A shortened write really puts its first bytes into the file and reports that smaller count,
// while a failed one leaves the file untouched. This lets a test see what an interrupted change
// leaves on disk.
int64_t seam_write_at(int fd, const void* buffer, uint32_t count, int64_t place) {
  int error = 0;
  active->next(Call::write);
  active->log.push_back({Call::write, fd, place, count});
  if (active->should_fail(Call::write, &error)) {
    sys_set_last_error(error);
    return -1;
  }
  return sys_calls_real().write_at(fd, buffer, active->allowed(Call::write, count), place);
}

int seam_close(int fd) {
  int error = 0;
  active->next(Call::close);
  int result = sys_calls_real().close(fd);  // the descriptor goes either way
  if (active->should_fail(Call::close, &error)) {
    sys_set_last_error(error);
    return -1;
  }
  return result;
}

// Does not sleep: the wait is only noted in pause_log, so a test of retries runs at once and can
// check the waits asked for.
void seam_pause(uint32_t milliseconds) {
  active->pause_log.push_back(milliseconds);
}

int seam_open_read(const char* path) {
  int error = 0;
  active->next(Call::open_read);
  if (active->should_fail(Call::open_read, &error)) {
    sys_set_last_error(error);
    return -1;
  }
  return sys_calls_real().open_read(path);
}

// A call that fails when a rule says so, and otherwise is the real one.
bool fails(Call call) {
  int error = 0;
  active->next(call);
  if (!active->should_fail(call, &error)) return false;
  sys_set_last_error(error);
  return true;
}

// A lock call that is made to fail takes or releases nothing, as the real call is skipped.
int seam_lock(int fd, SysLock kind, bool wait, uint32_t start, uint32_t length) {
  return fails(Call::lock) ? -1 : sys_calls_real().lock(fd, kind, wait, start, length);
}

int seam_rename(const char* from, const char* to, bool replace) {
  return fails(Call::rename) ? -1 : sys_calls_real().rename(from, to, replace);
}

int seam_link(const char* from, const char* to) {
  return fails(Call::link) ? -1 : sys_calls_real().link(from, to);
}

int seam_unlink(const char* path) {
  return fails(Call::unlink) ? -1 : sys_calls_real().unlink(path);
}

const SysCalls kSeam = {.open_rw = seam_open_rw,
                        .create = seam_create,
                        .read_at = seam_read_at,
                        .write_at = seam_write_at,
                        .close = seam_close,
                        .pause_ms = seam_pause,
                        .open_read = seam_open_read,
                        .lock = seam_lock,
                        .rename = seam_rename,
                        .link = seam_link,
                        .unlink = seam_unlink};

}  // namespace

FaultSeam::FaultSeam() {
  // Must be set before the table is installed, since the seam functions use it without a check;
  // the destructor goes the other way round.
  active = this;
  previous_ = sys_calls_install(&kSeam);
}

FaultSeam::~FaultSeam() {
  sys_calls_install(static_cast<const SysCalls*>(previous_));
  active = nullptr;
}

// Covers calls first to first + times - 1 of that kind: first 2 and times 3 fail calls 2, 3 and 4.
// The error must not be 0, as 0 marks a rule that shortens.
void FaultSeam::fail(Call call, int first, int times, int error) {
  rules_.push_back({call, first, times, error, 0});
}

// The error of 0 keeps should_fail from using this rule. Only reads and writes ask allowed, so for
// other kinds of call it has no effect.
void FaultSeam::shorten(Call call, int first, int times, uint32_t bytes) {
  rules_.push_back({call, first, times, 0, bytes});
}

// The rules stay. A test can thus do its setup, reset, and have first count from the operation it
// wants to disturb.
void FaultSeam::reset_counts() {
  for (int& c : counts_) c = 0;
  pause_log.clear();
  log.clear();
}

bool FaultSeam::should_fail(Call call, int* error) {
  int n = counts_[static_cast<int>(call)];
  for (const Rule& rule : rules_) {
    if (rule.call == call && rule.error != 0 && n >= rule.first && n < rule.first + rule.times) {
      *error = rule.error;
      return true;
    }
  }
  return false;
}

// A rule only ever lowers the count: with 4 bytes allowed, a request for 6 becomes 4 and one for 3
// stays 3. The first rule that fits and cuts the request decides.
uint32_t FaultSeam::allowed(Call call, uint32_t count) {
  int n = counts_[static_cast<int>(call)];
  for (const Rule& rule : rules_) {
    if (rule.call == call && rule.error == 0 && n >= rule.first && n < rule.first + rule.times &&
        rule.bytes < count) {
      return rule.bytes;
    }
  }
  return count;
}

// --- the tool

namespace {

long long now_ms() {
  // The monotonic clock does not jump when the system time is set, so the deadlines built on it
  // hold.
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

}  // namespace

namespace {

// Feeds the input and gathers both outputs in one poll loop, since doing one after the other could
// leave tool and test each waiting on a full pipe. A run past the deadline is killed and fails the
// test, and what it wrote until then is still returned.
ToolRun run_tool_in(const char* locale, const std::vector<std::string>& args,
                    const std::string& input, int timeout_ms, const std::string& nobody_in) {
  ToolRun run;
  signal(SIGPIPE, SIG_IGN);  // a tool that stops reading early must not end the test
  int in[2], out[2], err[2];
  // With O_CLOEXEC the tool keeps only the copies that dup2 makes as 0, 1 and 2. If it also held
  // the write end of its own input, it would never see that input end.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << strerror(errno);
    return run;
  }
  // nobody may not reach the checkout the tool was built in: it runs a copy staged for it.
  bool as_nobody = !nobody_in.empty() && geteuid() == 0;
  // When the tests do not run as root there is no user to change to: the program runs in place, as
  // the current user, but still in the folder nobody_in.
  std::string program = as_nobody ? zeblin_test::program_for_other_users(RECFILE_BIN) : RECFILE_BIN;
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of words, so words must not change from here until the exec.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // The environment is made before the fork: between fork and exec the child of a program
  // with threads may call nothing that allocates (another thread may hold the allocator's
  // lock, and the child would wait for it forever).
  std::vector<std::string> variables = {std::string("LC_ALL=") + locale};
  for (char** v = environ; *v != nullptr; ++v) {
    // An inherited LC_ALL is left out, so that the one put first is the only one; it outranks LANG
    // and the other LC_ variables.
    if (strncmp(*v, "LC_ALL=", 7) != 0) variables.push_back(*v);
  }
  std::vector<char*> envp;
  for (std::string& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    setsid();  // no controlling terminal: reports go to standard error
    if (!nobody_in.empty()) {
      if (chdir(nobody_in.c_str()) != 0) _exit(126);
      // The order matters: once setuid has given up root, the process may no longer change its
      // groups.
      if (as_nobody && (setgroups(0, nullptr) != 0 || setgid(zeblin_test::kNobody) != 0 ||
                        setuid(zeblin_test::kNobody) != 0)) {
        _exit(126);
      }
    }
    execve(argv[0], argv.data(), envp.data());
    // _exit skips the exit handlers and buffered output that the child has copied from the test
    // program. A status of 127 means the program did not start, 126 that the folder or user could
    // not be set.
    _exit(127);
  }
  // The parent must drop its copies of the child's ends: while it held a write end, reading that
  // pipe would never come to its end.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // poll only tells that there is some room. A blocking write of a large input could then hang,
  // with the tool itself stuck on output that nobody reads.
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  size_t written = 0;
  // Closing at once shows the tool an empty input; there is nothing for the loop to send.
  if (input.empty()) {
    close(in[1]);
    in[1] = -1;
  }
  long long deadline = now_ms() + timeout_ms;
  bool out_open = true, err_open = true;
  // Runs until both outputs are closed, whether or not all the input was taken, as a tool may end
  // without reading it.
  while (out_open || err_open) {
    struct pollfd fds[3];
    int n = 0;
    int out_at = -1, err_at = -1, in_at = -1;
    // Only open pipes are entered, so their places vary; each *_at keeps the index, or -1 for a
    // pipe not polled this time.
    if (out_open) fds[out_at = n++] = {out[0], POLLIN, 0};
    if (err_open) fds[err_at = n++] = {err[0], POLLIN, 0};
    if (in[1] >= 0) fds[in_at = n++] = {in[1], POLLOUT, 0};
    long long left = deadline - now_ms();
    if (left <= 0) break;
    // After a signal (EINTR) the revents are still the zeros set above, so nothing is read and the
    // next round works out the time left anew.
    if (poll(fds, n, static_cast<int>(left)) < 0 && errno != EINTR) break;
    char buffer[65536];
    if (out_at >= 0 && fds[out_at].revents != 0) {
      ssize_t got = read(out[0], buffer, sizeof(buffer));
      if (got > 0)
        run.out.append(buffer, static_cast<size_t>(got));
      else
        out_open = false;
    }
    if (err_at >= 0 && fds[err_at].revents != 0) {
      ssize_t got = read(err[0], buffer, sizeof(buffer));
      if (got > 0)
        run.err.append(buffer, static_cast<size_t>(got));
      else
        err_open = false;
    }
    if (in_at >= 0 && fds[in_at].revents != 0) {
      ssize_t put = write(in[1], input.data() + written, input.size() - written);
      if (put > 0) written += static_cast<size_t>(put);
      // An error other than a full pipe, such as EPIPE from a tool that stopped reading, counts as
      // all written: the input is closed while the outputs are still read to their end.
      if (put < 0 && errno != EAGAIN) written = input.size();
      if (written == input.size()) {
        close(in[1]);
        in[1] = -1;
      }
    }
  }
  if (in[1] >= 0) close(in[1]);
  close(out[0]);
  close(err[0]);
  int status = 0;
  if (out_open || err_open) {
    // The kill has to come before waitpid, which has no time limit and would wait as long as the
    // tool ran.
    kill(pid, SIGKILL);
    ADD_FAILURE() << "recfile did not end within " << timeout_ms << " ms";
  }
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

}  // namespace

// The C locale keeps the tool's messages and character handling the same whatever the tester's own
// settings.
ToolRun run_tool(const std::vector<std::string>& args, const std::string& input, int timeout_ms,
                 const std::string& nobody_in) {
  return run_tool_in("C", args, input, timeout_ms, nobody_in);
}

ToolRun run_tool_utf8(const std::vector<std::string>& args, const std::string& input) {
  return run_tool_in("C.UTF-8", args, input, 20000, "");
}

// Starts one recfile that stays up between calls, to be driven by say and ended by finish. It
// takes over the test's environment as it is. If the pipes cannot be made, pid_ is not set, and
// finish then returns an empty run.
BatchSession::BatchSession(const std::vector<std::string>& args) {
  signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << strerror(errno);
    return;
  }
  std::vector<std::string> words = {RECFILE_BIN};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    setsid();
    execv(RECFILE_BIN, argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
}

BatchSession::~BatchSession() {
  if (pid_ > 0) finish(2000);
}

// Sends one line and returns one line of answer without its newline. An operation that prints more
// leaves the rest in pending_, where the next say would take it for its own answer.
std::string BatchSession::say(const std::string& line, int timeout_ms) {
  std::string text = line + "\n";
  if (in_ < 0 || write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    ADD_FAILURE() << "recfile --batch took no input";
    return "";
  }
  long long deadline = now_ms() + timeout_ms;
  for (;;) {
    // Looked at before reading, since one read may have brought several lines; waiting for new
    // output could then time out with the answer already here.
    size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string answer = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return answer;
    }
    long long left = deadline - now_ms();
    struct pollfd fd = {out_, POLLIN, 0};
    if (left <= 0 || poll(&fd, 1, static_cast<int>(left)) <= 0) break;
    char buffer[4096];
    ssize_t got = read(out_, buffer, sizeof(buffer));
    if (got <= 0) break;
    pending_.append(buffer, static_cast<size_t>(got));
  }
  ADD_FAILURE() << "no answer to " << line;
  return "";
}

// Closing the input is what tells the program to end, so it comes before the wait. The output
// starts with what say had read but not handed out. A second call finds pid_ at -1 and returns an
// empty run, so the destructor does nothing after a finish by the test.
ToolRun BatchSession::finish(int timeout_ms) {
  ToolRun run;
  if (pid_ <= 0) return run;
  close(in_);
  in_ = -1;
  run.out = pending_;
  long long deadline = now_ms() + timeout_ms;
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    // poll skips an entry whose descriptor is negative and gives it no events, so the two places
    // stay fixed when one pipe has closed.
    struct pollfd fds[2] = {{out_open ? out_ : -1, POLLIN, 0}, {err_open ? err_ : -1, POLLIN, 0}};
    long long left = deadline - now_ms();
    if (left <= 0 || poll(fds, 2, static_cast<int>(left)) <= 0) break;
    char buffer[4096];
    if (fds[0].revents != 0) {
      ssize_t got = read(out_, buffer, sizeof(buffer));
      if (got > 0)
        run.out.append(buffer, static_cast<size_t>(got));
      else
        out_open = false;
    }
    if (fds[1].revents != 0) {
      ssize_t got = read(err_, buffer, sizeof(buffer));
      if (got > 0)
        run.err.append(buffer, static_cast<size_t>(got));
      else
        err_open = false;
    }
  }
  if (out_open || err_open) {
    kill(pid_, SIGKILL);
    ADD_FAILURE() << "recfile --batch did not end within " << timeout_ms << " ms";
  }
  int status = 0;
  waitpid(pid_, &status, 0);
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  close(out_);
  close(err_);
  pid_ = -1;
  return run;
}

// The steps run in this order and stop at the first that does not return 0. The handle closes the
// set on return, so the caller finds finished files with one plain and one marked record.
bool make_kept_and_marked(const SetFolder& set) {
  Handle make(set.tree.dir(), 0);
  return make.call(RF_CREATE) == 0 && make.insert("KEPT") == 0 && make.insert("MARKED") == 0 &&
         make.mark("MARKED") == 0;
}

// The lambda captures nothing, so it can be passed as a plain function pointer, and the vector
// reaches it through context. An empty result means that the check reported no line.
std::vector<std::string> faults_of(const RecordFile* file) {
  std::vector<std::string> lines;
  record_file_check(
      file,
      [](void* context, const char* line) {
        static_cast<std::vector<std::string>*>(context)->push_back(line);
      },
      &lines, nullptr);
  return lines;
}

}  // namespace record_test
