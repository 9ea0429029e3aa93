// A handle sees what other programs did to the set before each of its operations, with or
// without locking: a growth or rebuild that put a new index under the index name, a data file
// replaced by a copy, a name that holds no file any more. Handles stand in for programs (they
// share nothing but the files), and recfile processes for the real thing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/sys_seam.h"
#include "recfile/record_file_internal.h"
#include "tests/support/record_fixture.h"

namespace {

using record_test::BatchSession;
using record_test::Handle;
using record_test::run_tool;
using record_test::SetFolder;
using record_test::word_at;

std::string caller(int n) {
  return "CALLER " + std::to_string(n);
}

int no_queue() {
  sys_set_last_error(EMFILE);
  return -1;
}

int no_ring(uint32_t, SysRing*) {
  sys_set_last_error(ENOSYS);
  return -1;
}

// How far the handle that follows has come: a few operations (each looks at both names), past
// the start of its change watch (asked through the kernel's completion ring, or where there is
// none by a call), or past it where no watch is to be had.
enum class Follower { fresh, watched, watched_by_calls, unwatched };
const struct {
  const char* name;
  Follower follower;
  uint16_t locking;
} kFollowers[] = {
    {"a few operations", Follower::fresh, 0},
    {"a few operations, locking", Follower::fresh, 1},
    {"watched", Follower::watched, 0},
    {"watched, locking", Follower::watched, 1},
    {"watched, no completion ring", Follower::watched_by_calls, 0},
    {"watched, no completion ring, locking", Follower::watched_by_calls, 1},
    {"no watch to be had", Follower::unwatched, 0},
};

class FollowerSeam {
 public:
  explicit FollowerSeam(Follower follower) {
    if (follower == Follower::unwatched) calls_.changes_open = no_queue;
    if (follower == Follower::watched_by_calls) calls_.ring_open = no_ring;
    calls_.map_shared = [](int fd, int64_t length, bool writable) {
      return sys_calls_real().map_shared(fd, length, writable);
    };
    previous_ = sys_calls_install(&calls_);
  }
  ~FollowerSeam() { sys_calls_install(previous_); }
  FollowerSeam(const FollowerSeam&) = delete;
  FollowerSeam& operator=(const FollowerSeam&) = delete;

 private:
  SysCalls calls_ = {};
  const SysCalls* previous_;
};

// Creates the set with callers 1 to records in it, by a handle closed again.
void make_set(const SetFolder& set, int records) {
  Handle make(set.tree.dir(), 0);
  ASSERT_EQ(make.call(RF_CREATE), 0);
  for (int n = 1; n <= records; ++n) ASSERT_EQ(make.insert(caller(n)), 0);
}

// Opens h on the set and brings it to where the case wants it.
void get_ready(Handle& h, Follower follower, uint16_t locking) {
  ASSERT_EQ(h.call(RF_OPEN), 0);
  h->locking = locking;
  ASSERT_EQ(h.find(caller(1)), 0);
  ASSERT_EQ(h.find(caller(2)), 0);  // the second look maps the files
  if (follower == Follower::fresh) return;
  while (h->state->operations <= recfile::kWatchFrom) ASSERT_EQ(h.find(caller(3)), 0);
  ASSERT_EQ(h->state->changes.queue >= 0, follower != Follower::unwatched);
  ASSERT_EQ(h->state->changes.ring.fd >= 0, follower == Follower::watched);
}

// Another program grows the set (a new index under the name, the old one now the backup) and
// inserts after it: the follower finds what was inserted after the growth, and its own
// insertion goes into the new index, none into the backup.
TEST(FollowTheFiles, AnotherProgramsGrowthIsFollowed) {
  for (const auto& c : kFollowers) {
    SCOPED_TRACE(c.name);
    FollowerSeam seam(c.follower);
    SetFolder set;
    Handle writer(set.tree.dir(), 0);
    ASSERT_EQ(writer.call(RF_CREATE), 0);
    for (int n = 1; n <= 300; ++n) ASSERT_EQ(writer.insert(caller(n)), 0);
    Handle follower(set.tree.dir(), 0);
    get_ready(follower, c.follower, c.locking);
    for (int n = 301; n <= 378; ++n) ASSERT_EQ(writer.insert(caller(n)), 0);
    ASSERT_EQ(set.idx().size(), 12108u) << "grown to 2017 slots";
    ASSERT_EQ(writer.insert("AFTER THE GROWTH"), 0);
    EXPECT_EQ(follower.find("AFTER THE GROWTH"), 0);
    EXPECT_EQ(follower.find(caller(377)), 0);
    ASSERT_EQ(follower.insert("BY THE FOLLOWER"), 0);
    EXPECT_EQ(writer.find("BY THE FOLLOWER"), 0);
    EXPECT_EQ(word_at(set.bak(), 2), 378) << "nothing went into the backup";
    EXPECT_EQ(follower.mark(caller(5)), 0);
    EXPECT_EQ(writer.find(caller(5)), 1) << "the mark went into the index the name holds";
  }
}

// The same for a rebuild, and for an index replaced by a copy of itself (as a sysop restoring
// it would): after either, what the other program inserts is found.
TEST(FollowTheFiles, AnIndexReplacedByARebuildOrACopyIsFollowed) {
  for (bool rebuild : {true, false}) {
    for (const auto& c : kFollowers) {
      SCOPED_TRACE(std::string(c.name) + (rebuild ? ", a rebuild" : ", a copy moved over it"));
      FollowerSeam seam(c.follower);
      SetFolder set;
      Handle writer(set.tree.dir(), 0);
      ASSERT_EQ(writer.call(RF_CREATE), 0);
      for (int n = 1; n <= 40; ++n) ASSERT_EQ(writer.insert(caller(n)), 0);
      Handle follower(set.tree.dir(), 0);
      get_ready(follower, c.follower, c.locking);
      if (rebuild) {
        ASSERT_EQ(writer.call(RF_REBUILD), 0);
        ASSERT_EQ(writer->failure, RF_FAILED_NONE);
      } else {
        namespace fs = std::filesystem;
        fs::copy_file(set.tree.path("USER.IDX"), set.tree.path("USER.NEW"));
        fs::rename(set.tree.path("USER.NEW"), set.tree.path("USER.IDX"));
        ASSERT_EQ(writer.call(RF_CLOSE), 0);
        ASSERT_EQ(writer.call(RF_OPEN), 0);
      }
      ASSERT_EQ(writer.insert("AFTER IT"), 0);
      EXPECT_EQ(follower.find("AFTER IT"), 0);
      ASSERT_EQ(follower.insert("BY THE FOLLOWER"), 0);
      EXPECT_EQ(writer.find("BY THE FOLLOWER"), 0);
    }
  }
}

// As another program would: appends the record of name to the data file and moves over the
// index a copy of it that names the record, so that only the file the name holds now finds it.
bool rename_in_a_copy_naming(const SetFolder& set, const std::string& name) {
  std::string index = set.idx();
  const std::string data = set.ctl();
  const uint16_t size = static_cast<uint16_t>(index.size() / 6 - 1);
  const std::string slot =
      record_test::slot_bytes(0, 0, record_test::hash_of(name), data.size() / 176);
  if (!recfile::place_slot(reinterpret_cast<unsigned char*>(index.data()), size,
                           reinterpret_cast<const unsigned char*>(slot.data()))) {
    return false;
  }
  const std::string record = record_test::long_record(name);
  int fd = open(set.tree.path("USER.CTL").c_str(), O_WRONLY | O_APPEND);
  bool written = fd >= 0 && write(fd, record.data(), record.size()) == 176;
  if (fd >= 0) close(fd);
  const std::string fresh = set.tree.path("USER.NEW");
  fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  written = written && fd >= 0 &&
            write(fd, index.data(), index.size()) == static_cast<ssize_t>(index.size());
  if (fd >= 0) close(fd);
  return written && rename(fresh.c_str(), set.tree.path("USER.IDX").c_str()) == 0;
}

// Another process renames a new index in and then tells this one so through a pipe; this one
// reads the pipe and at once finds what only the new index holds, round after round. What the
// kernel carried (the pipe) orders the other program's rename before the find, and that is
// what a handle keeps up with, watched or not.
TEST(FollowTheFiles, AnIndexRenamedInBeforeAMessageIsSeenByTheFindAfterIt) {
  constexpr int kRounds = 100;
  for (const auto& c : kFollowers) {
    SCOPED_TRACE(c.name);
    FollowerSeam seam(c.follower);
    SetFolder set;
    ASSERT_NO_FATAL_FAILURE(make_set(set, 3));
    Handle h(set.tree.dir(), 0);
    get_ready(h, c.follower, c.locking);
    int told[2], go[2];
    ASSERT_EQ(pipe(told), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(told[0]);
      close(go[1]);
      for (int round = 1; round <= kRounds; ++round) {
        char ack = 0;
        if (!rename_in_a_copy_naming(set, "ONLY IN THE NEW ONE " + std::to_string(round)) ||
            write(told[1], "!", 1) != 1 || read(go[0], &ack, 1) != 1) {
          _exit(1);
        }
      }
      _exit(0);
    }
    close(told[1]);
    close(go[0]);
    int missed = 0, rounds = 0;
    for (char message = 0; read(told[0], &message, 1) == 1;) {
      ++rounds;
      if (h.find("ONLY IN THE NEW ONE " + std::to_string(rounds)) != 0) ++missed;
      if (write(go[1], "g", 1) != 1) break;
    }
    close(told[0]);
    close(go[1]);
    int status = -1;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process failed";
    EXPECT_EQ(rounds, kRounds);
    EXPECT_EQ(missed, 0) << "finds that did not see the index renamed in before the message";
  }
}

int asked_pending = 0, asked_read = 0, looked = 0;
int64_t counted_pending(int queue) {
  ++asked_pending;
  return sys_calls_real().changes_pending(queue);
}
int64_t counted_read(int queue, void* buffer, uint32_t count) {
  ++asked_read;
  return sys_calls_real().changes_read(queue, buffer, count);
}
int counted_path_facts(const char* path, bool follow, SysFileFacts* facts) {
  ++looked;
  return sys_calls_real().path_facts(path, follow, facts);
}
int counted_facts(int fd, SysFileFacts* facts) {
  ++looked;
  return sys_calls_real().facts(fd, facts);
}

// While nothing happens to the set, a watched handle's question is a look at the completion
// ring: no call at all (where there is no ring, one call asks the queue). After another
// program's write the queue is read, by a call, once.
TEST(FollowTheFiles, AWatchedHandleAsksByNoCallWhileNothingHappens) {
  for (Follower follower : {Follower::watched, Follower::watched_by_calls}) {
    SCOPED_TRACE(follower == Follower::watched ? "a completion ring" : "no completion ring");
    SetFolder set;
    Handle h(set.tree.dir(), 0);
    Handle other(set.tree.dir(), 0);
    {
      FollowerSeam seam(follower);
      ASSERT_EQ(other.call(RF_CREATE), 0);
      for (int n = 1; n <= 3; ++n) ASSERT_EQ(other.insert(caller(n)), 0);
      get_ready(h, follower, 0);
    }
    SysCalls calls = {};
    calls.map_shared = sys_calls_real().map_shared;
    calls.changes_pending = counted_pending;
    calls.changes_read = counted_read;
    calls.path_facts = counted_path_facts;
    calls.facts = counted_facts;
    const SysCalls* previous = sys_calls_install(&calls);
    asked_pending = asked_read = looked = 0;
    for (int n = 0; n < 100; ++n) EXPECT_EQ(h.find(caller(1 + n % 3)), 0);
    EXPECT_EQ(asked_pending, follower == Follower::watched ? 0 : 100);
    EXPECT_EQ(asked_read, 0);
    EXPECT_EQ(looked, 0) << "nothing looked at by name or descriptor";
    ASSERT_EQ(other.mark(caller(2)), 0);  // by transfers: the watch hears of it
    asked_pending = asked_read = 0;
    EXPECT_EQ(h.find(caller(2)), 1);
    EXPECT_EQ(asked_pending, follower == Follower::watched ? 0 : 1);
    EXPECT_GE(asked_read, 1) << "what was queued is read";
    asked_read = 0;
    EXPECT_EQ(h.find(caller(3)), 0);
    EXPECT_EQ(asked_read, 0) << "read once";
    sys_calls_install(previous);
  }
}

// Marks caller(1) until a handle watched beside a ring has given its index's contents a
// queue of their own (which it does only for a handle that marks often).
void mark_until_apart(Handle& h) {
  const FileChanges& changes = h->state->changes;
  for (uint32_t n = 0; n <= kContentsApartFrom && changes.contents_queue == changes.queue; ++n) {
    ASSERT_EQ(h.mark(caller(1)), 0);
  }
  ASSERT_NE(changes.contents_queue, changes.queue);
}

// A handle that marks record after record, each mark a write its own watch hears of, still
// sees what another program did between two of them: a mark of its own (a write like the
// handle's), an insertion, an unmark, and an index renamed in, into which the handle's next
// mark then goes.
TEST(FollowTheFiles, AnotherProgramsChangesBetweenAHandlesMarksAreSeen) {
  for (const auto& c : kFollowers) {
    SCOPED_TRACE(c.name);
    FollowerSeam seam(c.follower);
    SetFolder set;
    Handle other(set.tree.dir(), 0);
    ASSERT_EQ(other.call(RF_CREATE), 0);
    for (int n = 1; n <= 40; ++n) ASSERT_EQ(other.insert(caller(n)), 0);
    Handle h(set.tree.dir(), 0);
    get_ready(h, c.follower, c.locking);
    if (c.follower == Follower::watched) mark_until_apart(h);
    int own = 10;
    auto marks_of_its_own = [&] {
      for (int n = 0; n < 2; ++n) ASSERT_EQ(h.mark(caller(own++)), 0);
    };
    marks_of_its_own();
    ASSERT_EQ(other.mark(caller(30)), 0);
    ASSERT_EQ(h.mark(caller(30), RF_UNMARK), 0) << "the other program's mark seen";
    EXPECT_EQ(other.find(caller(30)), 0);
    marks_of_its_own();
    ASSERT_EQ(other.insert("BY THE OTHER"), 0);
    EXPECT_EQ(h.mark("BY THE OTHER"), 0) << "the other program's insertion seen";
    EXPECT_EQ(other.find("BY THE OTHER"), 1);
    marks_of_its_own();
    ASSERT_EQ(other.mark(caller(31)), 0);
    ASSERT_EQ(other.mark(caller(31), RF_UNMARK), 0);
    EXPECT_EQ(h.mark(caller(31), RF_UNMARK), 0) << "nothing to unmark: written as it is";
    EXPECT_EQ(h.find(caller(31)), 0) << "the other program's unmark seen";
    marks_of_its_own();
    ASSERT_TRUE(rename_in_a_copy_naming(set, "ONLY IN THE NEW ONE"));
    EXPECT_EQ(h.mark("ONLY IN THE NEW ONE"), 0) << "the index renamed in seen";
    Handle fresh(set.tree.dir(), 0);
    ASSERT_EQ(fresh.call(RF_OPEN), 0);
    EXPECT_EQ(fresh.find("ONLY IN THE NEW ONE"), 1) << "marked in the index the name holds";
    EXPECT_EQ(fresh.find(caller(own - 1)), 1);
  }
}

int written = 0;
int64_t counted_write(int fd, const void* buffer, uint32_t count, int64_t place) {
  ++written;
  return sys_calls_real().write_at(fd, buffer, count, place);
}

// Mark after mark, a watched handle at first reads what its watch queued of its own writes,
// each mark the one before's (the contents share the names' queue); once it has marked often,
// beside a completion ring it reads nothing of its watch: the contents have a queue of their
// own, what it queued is left, and the index is taken as changed all the same. Without a
// ring one call asks the queue and one reads it, each mark, throughout. Either way a mark
// writes its slot by one transfer, and the next other operation reads what was left, once.
TEST(FollowTheFiles, AHandleThatMarksOftenReadsNothingOfItsWatchBesideARing) {
  constexpr int kMarks = 50;
  for (Follower follower : {Follower::watched, Follower::watched_by_calls}) {
    SCOPED_TRACE(follower == Follower::watched ? "a completion ring" : "no completion ring");
    const bool ring = follower == Follower::watched;
    SetFolder set;
    Handle h(set.tree.dir(), 0);
    {
      FollowerSeam seam(follower);
      ASSERT_NO_FATAL_FAILURE(make_set(set, kMarks));
      get_ready(h, follower, 0);
    }
    SysCalls calls = {};
    calls.map_shared = sys_calls_real().map_shared;
    calls.changes_pending = counted_pending;
    calls.changes_read = counted_read;
    calls.write_at = counted_write;
    const SysCalls* previous = sys_calls_install(&calls);
    for (bool often : {false, true}) {
      SCOPED_TRACE(often ? "after many marks" : "the first marks");
      if (often) {
        for (uint32_t n = 0; n <= kContentsApartFrom; ++n) ASSERT_EQ(h.mark(caller(1)), 0);
        EXPECT_EQ(h.find(caller(1)), 1);  // reads what the last of them left
      }
      EXPECT_EQ(h->state->changes.contents_queue != h->state->changes.queue, often && ring);
      asked_pending = asked_read = written = 0;
      for (int n = 1; n <= kMarks; ++n) EXPECT_EQ(h.mark(caller(n)), 0);
      EXPECT_EQ(asked_pending, ring ? 0 : kMarks);
      EXPECT_EQ(asked_read, often && ring ? 0 : kMarks - 1)
          << "each mark but the first reads the one before";
      EXPECT_EQ(written, kMarks) << "the slot, the record stored into the mapping";
      asked_read = 0;
      EXPECT_EQ(h.find(caller(kMarks)), 1);
      EXPECT_EQ(asked_read, 1) << "what was left is read";
      asked_read = 0;
      EXPECT_EQ(h.find(caller(1)), 1);
      EXPECT_EQ(asked_read, 0) << "read once";
    }
    sys_calls_install(previous);
    EXPECT_GE(h->state->changes.queue, 0) << "still watched";
  }
}

// What a handle leaves in its watch's queue merges its next writes into it; another program
// that touches the index between every two of the handle's marks makes events that do not
// merge, and they are read before the queue overflows (which would end the watch).
TEST(FollowTheFiles, ATouchBetweenEveryTwoMarksLeavesTheWatchStanding) {
  FollowerSeam seam(Follower::watched);
  SetFolder set;
  ASSERT_NO_FATAL_FAILURE(make_set(set, 3));
  Handle h(set.tree.dir(), 0);
  get_ready(h, Follower::watched, 0);
  mark_until_apart(h);
  const std::string index = set.tree.path("USER.IDX");
  for (int n = 0; n < 10000; ++n) {  // 20,000 events, past the 16,384 a queue holds by default
    ASSERT_EQ(h.mark(caller(1)), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, index.c_str(), nullptr, 0), 0);
  }
  EXPECT_EQ(h.find(caller(1)), 1);
  EXPECT_GE(h->state->changes.queue, 0) << "still watched";
  EXPECT_GE(h->state->changes.ring.fd, 0);
}

int queues_asked = 0;
int counted_no_queue() {
  ++queues_asked;
  return no_queue();
}

// Where the contents' own queue cannot be had (the process has all the queues it may), a
// handle that marks often asks for it once, not once a mark, and goes on with the contents in
// the names' queue, where an index renamed in is still seen.
TEST(FollowTheFiles, AHandleDeniedASecondQueueAsksOnceAndFollowsAsBefore) {
  FollowerSeam seam(Follower::watched);
  SetFolder set;
  ASSERT_NO_FATAL_FAILURE(make_set(set, 3));
  Handle h(set.tree.dir(), 0);
  get_ready(h, Follower::watched, 0);
  SysCalls calls = {};
  calls.map_shared = sys_calls_real().map_shared;
  calls.changes_open = counted_no_queue;
  const SysCalls* previous = sys_calls_install(&calls);
  queues_asked = 0;
  for (uint32_t n = 0; n < 2 * kContentsApartFrom; ++n) ASSERT_EQ(h.mark(caller(1)), 0);
  EXPECT_EQ(queues_asked, 1);
  EXPECT_EQ(h->state->changes.contents_queue, h->state->changes.queue);
  EXPECT_GE(h->state->changes.ring.fd, 0);
  ASSERT_TRUE(rename_in_a_copy_naming(set, "ONLY IN THE NEW ONE"));
  EXPECT_EQ(h.mark("ONLY IN THE NEW ONE"), 0) << "the index renamed in seen";
  sys_calls_install(previous);
  Handle fresh(set.tree.dir(), 0);
  ASSERT_EQ(fresh.call(RF_OPEN), 0);
  EXPECT_EQ(fresh.find("ONLY IN THE NEW ONE"), 1);
}

int failing_ring_enter(const SysRing*, uint32_t) {
  sys_set_last_error(EINVAL);
  return -1;
}

// The ring fails while a handle marks (the kernel refuses to arm a poll again after a flood
// of events): the handle goes on asking its two queues by calls, and another program's mark
// and an index renamed in are still seen, between its marks as before.
TEST(FollowTheFiles, AfterTheRingFailsBothQueuesAreAskedByCalls) {
  FollowerSeam seam(Follower::watched);
  SetFolder set;
  Handle other(set.tree.dir(), 0);
  ASSERT_EQ(other.call(RF_CREATE), 0);
  for (int n = 1; n <= 40; ++n) ASSERT_EQ(other.insert(caller(n)), 0);
  Handle h(set.tree.dir(), 0);
  get_ready(h, Follower::watched, 0);
  mark_until_apart(h);
  SysCalls calls = {};
  calls.map_shared = sys_calls_real().map_shared;
  calls.ring_enter = failing_ring_enter;
  const SysCalls* previous = sys_calls_install(&calls);
  ASSERT_EQ(h.mark(caller(10)), 0);
  for (int n = 0; n < 100; ++n) set.tree.write("OTHER." + std::to_string(n), "x");
  ASSERT_EQ(h.mark(caller(11)), 0);
  ASSERT_LT(h->state->changes.ring.fd, 0) << "the ring given up";
  ASSERT_GE(h->state->changes.queue, 0) << "the queues kept";
  ASSERT_EQ(other.mark(caller(30)), 0);
  EXPECT_EQ(h.mark(caller(30), RF_UNMARK), 0) << "the other program's mark seen";
  EXPECT_EQ(other.find(caller(30)), 0);
  ASSERT_EQ(h.mark(caller(12)), 0);
  ASSERT_TRUE(rename_in_a_copy_naming(set, "ONLY IN THE NEW ONE"));
  EXPECT_EQ(h.mark("ONLY IN THE NEW ONE"), 0) << "the index renamed in seen";
  sys_calls_install(previous);
  Handle fresh(set.tree.dir(), 0);
  ASSERT_EQ(fresh.call(RF_OPEN), 0);
  EXPECT_EQ(fresh.find("ONLY IN THE NEW ONE"), 1);
}

// Between two operations the folder sees far more events than the completion ring has room
// for (other files made in it, the index touched again and again); the index renamed in
// after them is still seen, and so is the next one, however the watch dealt with the flood.
TEST(FollowTheFiles, AFloodOfEventsBetweenTwoOperationsHidesNoRename) {
  for (const auto& c : kFollowers) {
    if (c.follower == Follower::fresh || c.follower == Follower::unwatched) continue;
    SCOPED_TRACE(c.name);
    FollowerSeam seam(c.follower);
    SetFolder set;
    ASSERT_NO_FATAL_FAILURE(make_set(set, 3));
    Handle h(set.tree.dir(), 0);
    get_ready(h, c.follower, c.locking);
    for (int flood = 1; flood <= 2; ++flood) {
      for (int n = 0; n < 300; ++n) {
        set.tree.write("OTHER" + std::to_string(flood) + "." + std::to_string(n), "x");
        utimensat(AT_FDCWD, set.tree.path("USER.IDX").c_str(), nullptr, 0);
      }
      const std::string name = "AFTER FLOOD " + std::to_string(flood);
      ASSERT_TRUE(rename_in_a_copy_naming(set, name));
      EXPECT_EQ(h.find(name), 0);
      EXPECT_EQ(h.insert("BY THE FOLLOWER " + std::to_string(flood)), 0);
      Handle fresh(set.tree.dir(), 0);
      ASSERT_EQ(fresh.call(RF_OPEN), 0);
      EXPECT_EQ(fresh.find("BY THE FOLLOWER " + std::to_string(flood)), 0)
          << "inserted into the index the name holds";
    }
  }
}

// A sysop copies the data file and moves the copy over it (cp USER.CTL new; mv new USER.CTL)
// while a handle holds the set: the handle's next insertion goes into the file the name holds
// now, where every other program finds it.
TEST(FollowTheFiles, ADataFileReplacedByACopyIsFollowed) {
  for (const auto& c : kFollowers) {
    SCOPED_TRACE(c.name);
    FollowerSeam seam(c.follower);
    SetFolder set;
    ASSERT_NO_FATAL_FAILURE(make_set(set, 40));
    Handle h(set.tree.dir(), 0);
    get_ready(h, c.follower, c.locking);
    namespace fs = std::filesystem;
    fs::copy_file(set.tree.path("USER.CTL"), set.tree.path("USER.NEW"));
    fs::rename(set.tree.path("USER.NEW"), set.tree.path("USER.CTL"));
    ASSERT_EQ(h.insert("AFTER THE COPY"), 0);
    EXPECT_EQ(set.ctl().size(), 176u * 42) << "the record is in the file the name holds";
    EXPECT_EQ(set.ctl().substr(176 * 41 + 1, 14), "AFTER THE COPY");
    ASSERT_EQ(h.mark(caller(9)), 0);
    Handle fresh(set.tree.dir(), 0);
    ASSERT_EQ(fresh.call(RF_OPEN), 0);
    EXPECT_EQ(fresh.find("AFTER THE COPY"), 0);
    EXPECT_EQ(fresh.find(caller(9)), 1) << "the mark is in both files the names hold";
    EXPECT_EQ(static_cast<unsigned char>(set.ctl()[176 * 9]), 1);
  }
}

// A name that holds no file (the data file moved away, the index removed): a write there
// would be found by nobody, so it is refused with the reason; finds go on in the files the
// handle has.
TEST(FollowTheFiles, AWriteWhereANameHoldsNoFileIsRefused) {
  for (const char* gone : {"USER.CTL", "USER.IDX"}) {
    for (const auto& c : kFollowers) {
      SCOPED_TRACE(std::string(c.name) + ", " + gone + " gone");
      FollowerSeam seam(c.follower);
      SetFolder set;
      ASSERT_NO_FATAL_FAILURE(make_set(set, 40));
      Handle h(set.tree.dir(), 0);
      get_ready(h, c.follower, c.locking);
      std::filesystem::rename(set.tree.path(gone), set.tree.path("ELSEWHERE"));
      const std::string moved = set.tree.read("ELSEWHERE");
      EXPECT_EQ(h.insert("NOBODY WOULD FIND IT"), -1);
      EXPECT_EQ(h->failure, RF_FAILED_GONE);
      EXPECT_EQ(h.mark(caller(4)), -1);
      EXPECT_EQ(h->failure, RF_FAILED_GONE);
      EXPECT_TRUE(set.tree.read("ELSEWHERE") == moved) << "nothing written to the file moved away";
      EXPECT_EQ(h.find(caller(7)), 0);
      std::filesystem::rename(set.tree.path("ELSEWHERE"), set.tree.path(gone));
      EXPECT_EQ(h.insert("BACK AGAIN"), 0) << "the name holds the file again";
    }
  }
}

// --- the same with recfile processes, as the sysop meets it

TEST(FollowTheFiles, ABatchWithoutLockingFindsWhatAnotherProcessInsertedAfterAGrowthOrReindex) {
  SetFolder set;
  const std::string dir = set.tree.dir();
  std::string fill = "create\n";
  for (int n = 1; n <= 300; ++n) fill += "insert\t" + caller(n) + "\n";
  ASSERT_EQ(run_tool({dir, "USER", "--batch"}, fill).status, 0);
  BatchSession batch({dir, "USER", "--batch"});
  EXPECT_EQ(batch.say("open"), "0");
  EXPECT_EQ(batch.say("find\t" + caller(1)), "0\t1");
  EXPECT_EQ(batch.say("find\t" + caller(2)), "0\t2");
  std::string grow = "open\n";
  for (int n = 301; n <= 378; ++n) grow += "insert\t" + caller(n) + "\n";
  grow += "insert\tAFTER THE GROWTH\n";
  ASSERT_EQ(run_tool({"--locking", dir, "USER", "--batch"}, grow).status, 0);
  ASSERT_EQ(set.idx().size(), 12108u);
  EXPECT_EQ(batch.say("find\tAFTER THE GROWTH"), "0\t379");
  EXPECT_EQ(batch.say("insert\tFROM THE BATCH"), "0");
  EXPECT_EQ(run_tool({dir, "USER", "find", "FROM THE BATCH"}).out, "0\t380\n");
  // A reindex by another process puts a new index under the name too.
  ASSERT_EQ(run_tool({dir, "USER", "reindex"}).status, 0);
  ASSERT_EQ(run_tool({dir, "USER", "insert", "AFTER THE REINDEX"}).out, "0\n");
  EXPECT_EQ(batch.say("find\tAFTER THE REINDEX"), "0\t381");
  EXPECT_EQ(batch.say("insert\tLAST FROM THE BATCH"), "0");
  EXPECT_EQ(run_tool({dir, "USER", "find", "LAST FROM THE BATCH"}).out, "0\t382\n");
  EXPECT_EQ(batch.finish().status, 0);
  EXPECT_EQ(run_tool({dir, "USER", "check"}).out, "check: ok\n");
}

TEST(FollowTheFiles, ALockingBatchWritesIntoTheDataFileMovedOverTheOld) {
  SetFolder set;
  const std::string dir = set.tree.dir();
  BatchSession batch({"--locking", dir, "USER", "--batch"});
  EXPECT_EQ(batch.say("create"), "0");
  for (int n = 1; n <= 5; ++n) EXPECT_EQ(batch.say("insert\t" + caller(n)), "0");
  namespace fs = std::filesystem;
  fs::copy_file(set.tree.path("USER.CTL"), set.tree.path("new"));
  fs::rename(set.tree.path("new"), set.tree.path("USER.CTL"));
  EXPECT_EQ(batch.say("insert\tAFTER THE COPY"), "0");
  EXPECT_EQ(batch.say("find\tAFTER THE COPY"), "0\t6");
  EXPECT_EQ(run_tool({dir, "USER", "find", "AFTER THE COPY"}).out, "0\t6\n");
  EXPECT_EQ(batch.finish().status, 0);
  EXPECT_EQ(run_tool({dir, "USER", "check"}).out, "check: ok\n");
}

}  // namespace
