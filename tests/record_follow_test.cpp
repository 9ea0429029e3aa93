// A handle sees what other programs did to the set before each of its operations, with or
// without locking: a growth or rebuild that put a new index under the index name, a data file
// replaced by a copy, a name that holds no file any more. Handles stand in for programs (they
// share nothing but the files), and recfile processes for the real thing.
#include <gtest/gtest.h>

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

// How far the handle that follows has come: a few operations (each looks at both names), past
// the start of its change watch, or past it where no watch is to be had.
enum class Follower { fresh, watched, unwatched };
const struct {
  const char* name;
  Follower follower;
  uint16_t locking;
} kFollowers[] = {
    {"a few operations", Follower::fresh, 0},
    {"a few operations, locking", Follower::fresh, 1},
    {"watched", Follower::watched, 0},
    {"watched, locking", Follower::watched, 1},
    {"no watch to be had", Follower::unwatched, 0},
};

class FollowerSeam {
 public:
  explicit FollowerSeam(Follower follower) {
    if (follower == Follower::unwatched) calls_.changes_open = no_queue;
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

// Opens h on the set and brings it to where the case wants it.
void get_ready(Handle& h, Follower follower, uint16_t locking) {
  ASSERT_EQ(h.call(RF_OPEN), 0);
  h->locking = locking;
  ASSERT_EQ(h.find(caller(1)), 0);
  ASSERT_EQ(h.find(caller(2)), 0);  // the second look maps the files
  if (follower == Follower::fresh) return;
  while (h->state->operations <= recfile::kWatchFrom) ASSERT_EQ(h.find(caller(3)), 0);
  ASSERT_EQ(h->state->changes.queue >= 0, follower == Follower::watched);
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

// A sysop copies the data file and moves the copy over it (cp USER.CTL new; mv new USER.CTL)
// while a handle holds the set: the handle's next insertion goes into the file the name holds
// now, where every other program finds it.
TEST(FollowTheFiles, ADataFileReplacedByACopyIsFollowed) {
  for (const auto& c : kFollowers) {
    SCOPED_TRACE(c.name);
    FollowerSeam seam(c.follower);
    SetFolder set;
    {
      Handle make(set.tree.dir(), 0);
      ASSERT_EQ(make.call(RF_CREATE), 0);
      for (int n = 1; n <= 40; ++n) ASSERT_EQ(make.insert(caller(n)), 0);
    }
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
      {
        Handle make(set.tree.dir(), 0);
        ASSERT_EQ(make.call(RF_CREATE), 0);
        for (int n = 1; n <= 40; ++n) ASSERT_EQ(make.insert(caller(n)), 0);
      }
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
