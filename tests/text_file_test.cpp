// Host text files in DOS text mode, and the cache file writer.
#include "platform/text_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_lock.h"
#include "platform/sys_seam.h"
#include "tests/support/host_tree.h"

namespace {

using zeblin_test::HostTree;

// Reads to the end, one entry per piece that text_read_line hands out, so a line longer than room
// gives several entries. The buffer starts out filled with '#' and not with zeros, so the
// terminating zero has to come from text_read_line itself.
std::vector<std::string> read_lines(TextFile* file, int room) {
  std::vector<std::string> lines;
  std::vector<char> buffer(room + 8, '#');
  while (text_read_line(file, buffer.data(), room)) {
    lines.emplace_back(buffer.data());
    if (lines.size() > 100000) break;  // a reader that never ends
  }
  return lines;
}

// The names in the tree's top directory only, without going down: a subdirectory counts as one
// name. The ReplaceFileTest cases compare the whole set, so a temporary file left behind shows up
// as an extra name. A directory that can't be opened gives an empty set.
std::set<std::string> entries(const HostTree& tree) {
  std::set<std::string> names;
  if (DIR* dir = opendir(tree.dir().c_str())) {
    while (struct dirent* e = readdir(dir)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
        names.insert(e->d_name);
      }
    }
    closedir(dir);
  }
  return names;
}

// ---- lines ----

struct LineCase {
  const char* name;
  std::string content;
  // The buffer size handed to the reader, with the terminating zero counted in: at 5 a piece holds
  // at most 4 characters.
  int room;
  // The pieces expected in order. A piece ends in "\n" only where the line end itself fitted into
  // it, which is how a caller can tell a finished line from a cut one.
  std::vector<std::string> lines;
};

// At room 120, 300 characters come as 119 + 119 + 62, and the line end goes with the last piece.
// In the CRLF case the carriage return is byte 4095 and the line feed byte 4096, counted from 0,
// so a 4096-byte boundary parts them. Literals are split after \x1a where a letter such as "e" or
// "b" follows, since the compiler would otherwise read it as another hex digit.
const LineCase kLineCases[] = {
    {"carriage_returns_dropped", "ab\r\ncd\r\n", 120, {"ab\n", "cd\n"}},
    {"lone_carriage_return_dropped", "a\rb\n", 120, {"ab\n"}},
    {"ctrl_z_ends_the_file", std::string("ab\ncd\x1a") + "ef\n", 120, {"ab\n", "cd"}},
    {"ctrl_z_first", std::string("\x1a") + "ab\n", 120, {}},
    {"longer_line_in_pieces", "abcdefghij\n", 5, {"abcd", "efgh", "ij\n"}},
    {"line_end_that_does_not_fit", "abcd\n", 5, {"abcd", "\n"}},
    {"line_end_that_fits", "abc\n", 5, {"abc\n"}},
    {"carriage_returns_take_no_room", "ab\r\r\r\ncd", 4, {"ab\n", "cd"}},
    {"last_line_without_line_end", "ab\ncd", 120, {"ab\n", "cd"}},
    {"empty_lines", "\n\n", 120, {"\n", "\n"}},
    {"empty_file", "", 120, {}},
    {"host_line_of_300",
     std::string(300, 'x') + "\n",
     120,
     {std::string(119, 'x'), std::string(119, 'x'), std::string(62, 'x') + "\n"}},
    {"crlf_across_the_read_buffer",
     std::string(4095, 'a') + "\r\nb\n",
     5000,
     {std::string(4095, 'a') + "\n", "b\n"}},
    {"ctrl_z_after_the_first_buffer",
     std::string(5000, 'a') + "\n\x1a" + "b\n",
     6000,
     {std::string(5000, 'a') + "\n"}},
};

class ReadLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(ReadLineTest, DosTextMode) {
  const LineCase& c = GetParam();
  HostTree tree;
  tree.write("FILE.TXT", c.content);
  TextFile file;
  ASSERT_TRUE(text_open(&file, dos_path(tree, "FILE.TXT").c_str()));
  EXPECT_EQ(read_lines(&file, c.room), c.lines);
  // A further read after the end must fail again, here with a different buffer and room than the
  // reads before it.
  char line[8];
  EXPECT_FALSE(text_read_line(&file, line, sizeof(line)));  // and stays at the end
  text_close(&file);
}

INSTANTIATE_TEST_SUITE_P(Table, ReadLineTest, testing::ValuesIn(kLineCases),
                         [](const testing::TestParamInfo<LineCase>& info) {
                           return std::string(info.param.name);
                         });

// 5000 lines of 12 raw bytes make 60000 bytes. 4096 is not a multiple of 12, so a boundary at that
// size falls inside a line: the first one comes 4 characters into it. Each line must still come
// out whole and without its carriage return.
TEST(ReadLineTest, ManyLinesPastTheReadBuffer) {
  HostTree tree;
  std::string content;
  for (int i = 0; i < 5000; ++i) content += "0123456789\r\n";
  tree.write("FILE.TXT", content);
  TextFile file;
  ASSERT_TRUE(text_open(&file, dos_path(tree, "FILE.TXT").c_str()));
  std::vector<std::string> lines = read_lines(&file, 120);
  text_close(&file);
  ASSERT_EQ(lines.size(), 5000u);
  for (const std::string& line : lines) ASSERT_EQ(line, "0123456789\n");
}

TEST(TextOpenTest, MissingFileDoesNotOpen) {
  HostTree tree;
  TextFile file;
  EXPECT_FALSE(text_open(&file, dos_path(tree, "NONE.TXT").c_str()));
}

// ---- seeking from the end ----

class TextFileTest : public testing::Test {
 protected:
  // The ASSERT ends only this helper when the file does not open; the test that called it runs on.
  void open(const std::string& content) {
    tree_.write("FILE.TXT", content);
    ASSERT_TRUE(text_open(&file_, dos_path(tree_, "FILE.TXT").c_str()));
  }
  // The body of the destructor runs before the members are destroyed, so the file is closed while
  // its tree still exists.
  ~TextFileTest() override { text_close(&file_); }
  // The next line, or "<end>" when the reader reports that nothing is left. Real lines keep their
  // "\n", so an empty line reads as "\n" and can't be taken for the end.
  std::string line(int room = 120) {
    std::vector<char> buffer(room, '#');
    if (!text_read_line(&file_, buffer.data(), room)) return "<end>";
    return buffer.data();
  }
  // The next word, or "<end>" when the reader returns 0. The return value is the length of the
  // word in the file, not of what was stored, so it may exceed room; a negative value fails the
  // test.
  std::string word(int room = 120, int* length = nullptr) {
    std::vector<char> buffer(room, '#');
    int n = text_read_word(&file_, buffer.data(), room);
    if (length != nullptr) *length = n;
    if (n == 0) return "<end>";
    EXPECT_GT(n, 0);
    return buffer.data();
  }

  HostTree tree_;
  TextFile file_;
};

// The file has 9 raw bytes, so 4 from the end is offset 5, the line feed after "b\r". Carriage
// returns count for the distance although the reader drops them; were they left out of the count,
// the first line read would be a different one.
TEST_F(TextFileTest, SeekFromEndCountsRawBytes) {
  open("a\r\nb\r\nc\r\n");
  ASSERT_TRUE(text_seek_from_end(&file_, 4));
  EXPECT_EQ(line(), "\n");
  EXPECT_EQ(line(), "c\n");
  EXPECT_EQ(line(), "<end>");
}

TEST_F(TextFileTest, SeekFromEndIntoTheMiddleOfALine) {
  open("0123456789");
  ASSERT_TRUE(text_seek_from_end(&file_, 4));
  EXPECT_EQ(line(), "6789");
}

TEST_F(TextFileTest, SeekOverTheWholeFileIsTheStart) {
  open("0123456789");
  ASSERT_TRUE(text_seek_from_end(&file_, 10));
  EXPECT_EQ(line(), "0123456789");
}

// The file is 13 bytes long, so 14 is the first distance that must be refused. The read after each
// refusal goes on where the last one stopped, which shows that a failed seek moves nothing.
TEST_F(TextFileTest, SeekPastTheStartFailsAndKeepsThePosition) {
  open("first\nsecond\n");
  EXPECT_FALSE(text_seek_from_end(&file_, 14));
  EXPECT_EQ(line(), "first\n");
  EXPECT_FALSE(text_seek_from_end(&file_, 2048));
  EXPECT_EQ(line(), "second\n");
}

// A seek must drop what was read ahead and also clear the end state: the second one comes after
// "<end>" and still has to deliver the last 3 bytes, "rd\n".
TEST_F(TextFileTest, SeekAfterReadingAndAfterTheEnd) {
  open("first\nsecond\nthird\n");
  EXPECT_EQ(line(), "first\n");
  ASSERT_TRUE(text_seek_from_end(&file_, 6));
  EXPECT_EQ(line(), "third\n");
  EXPECT_EQ(line(), "<end>");
  ASSERT_TRUE(text_seek_from_end(&file_, 3));
  EXPECT_EQ(line(), "rd\n");
}

TEST_F(TextFileTest, SeekInALargeFileReadsOnlyTheTail) {
  std::string content;
  for (int i = 0; i < 2000; ++i) content += "line " + std::to_string(1000 + i) + "\n";  // 10 each
  open(content);
  ASSERT_TRUE(text_seek_from_end(&file_, 100));
  std::vector<std::string> lines = read_lines(&file_, 120);
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines.front(), "line 2990\n");
  EXPECT_EQ(lines.back(), "line 2999\n");
}

// ---- words and numbers ----

TEST_F(TextFileTest, WordsAreSeparatedByAnyWhiteSpace) {
  open("  FG=14\tWF:12\r\n\n\vHFx9\f  ");
  EXPECT_EQ(word(), "FG=14");
  EXPECT_EQ(word(), "WF:12");
  EXPECT_EQ(word(), "HFx9");
  EXPECT_EQ(word(), "<end>");
}

// With room 4 the word "abcdefg" is stored as "abc" and "defg" is skipped, so the next call starts
// at "hi" and not in the middle of the long word.
TEST_F(TextFileTest, LongWordKeepsItsStartAndPassesOverTheRest) {
  open("abcdefg hi");
  int length = 0;
  EXPECT_EQ(word(4, &length), "abc");
  EXPECT_EQ(length, 7);  // the whole word's length: the caller can tell it was cut
  EXPECT_EQ(word(4, &length), "hi");
  EXPECT_EQ(length, 2);
  EXPECT_EQ(word(4), "<end>");
}

TEST_F(TextFileTest, CtrlZEndsAWord) {
  open(std::string("ab\x1a") + "cd ef");
  EXPECT_EQ(word(), "ab");
  EXPECT_EQ(word(), "<end>");
}

struct NumberCase {
  const char* name;
  const char* content;
  // What text_read_number must return: whether a number was found.
  bool read;
  int32_t value;     // 99 when nothing is read: the value stays as it was
  const char* rest;  // the next word after the number
};

// The rest column shows how much input a failed read uses up. "abc" is left whole for the next
// word, while in "- 5" the sign is consumed and the next word is "5". The smallest value has a
// magnitude one above the largest positive int32_t, so the digits can't simply be gathered as a
// positive int32_t and negated afterwards.
const NumberCase kNumberCases[] = {
    {"leading_blanks", "  1234\n", true, 1234, "<end>"},
    {"minus", "-5", true, -5, "<end>"},
    {"plus", "+7 x", true, 7, "x"},
    {"line_ends_skipped", "\r\n\n\t\v\f 42x", true, 42, "x"},
    {"leading_zeros", "007", true, 7, "<end>"},
    {"minus_zero", "-0", true, 0, "<end>"},
    {"first_of_two", "12 34", true, 12, "34"},
    {"letters", "abc", false, 99, "abc"},
    {"empty", "", false, 99, "<end>"},
    {"sign_then_blank", "- 5", false, 99, "5"},
    {"largest", "2147483647", true, 2147483647, "<end>"},
    {"smallest", "-2147483648", true, INT32_MIN, "<end>"},
};

class ReadNumberTest : public TextFileTest, public testing::WithParamInterface<NumberCase> {};

// The value starts at 99, which no successful case in the table yields, so a read that fails but
// still stores something is noticed. The word read afterwards shows where the number stopped.
TEST_P(ReadNumberTest, AsPercentLdReadsIt) {
  const NumberCase& c = GetParam();
  open(c.content);
  int32_t value = 99;
  EXPECT_EQ(text_read_number(&file_, &value), c.read);
  EXPECT_EQ(value, c.value);
  EXPECT_EQ(word(), c.rest);
}

INSTANTIATE_TEST_SUITE_P(Table, ReadNumberTest, testing::ValuesIn(kNumberCases),
                         [](const testing::TestParamInfo<NumberCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- rewinding ----

TEST_F(TextFileTest, RewindAfterTheEnd) {
  open("first\nsecond\n");
  EXPECT_EQ(line(), "first\n");
  EXPECT_EQ(line(), "second\n");
  EXPECT_EQ(line(), "<end>");
  text_rewind(&file_);
  EXPECT_EQ(line(), "first\n");
  EXPECT_EQ(line(), "second\n");
}

// Ctrl-Z puts the reader at its end although bytes follow it, and the rewind has to clear that
// state as well as the position.
TEST_F(TextFileTest, RewindAfterAWordAndAfterCtrlZ) {
  open(std::string("one two\x1a three"));
  EXPECT_EQ(word(), "one");
  text_rewind(&file_);
  EXPECT_EQ(word(), "one");
  EXPECT_EQ(word(), "two");
  EXPECT_EQ(word(), "<end>");
  text_rewind(&file_);
  EXPECT_EQ(word(), "one");
}

// The file is 20012 bytes and is read through to its end, then sought and rewound again, so each
// move has to work from a position far from its target.
TEST_F(TextFileTest, RewindALargeFile) {
  std::string content = "first\n" + std::string(20000, 'x') + "\nlast\n";
  open(content);
  while (line() != "<end>") {
  }
  text_rewind(&file_);
  EXPECT_EQ(line(), "first\n");
  ASSERT_TRUE(text_seek_from_end(&file_, 5));
  EXPECT_EQ(line(), "last\n");
  text_rewind(&file_);
  EXPECT_EQ(line(), "first\n");
}

TEST_F(TextFileTest, RewindAfterSeekingInASmallFile) {
  open("first\nsecond\n");
  ASSERT_TRUE(text_seek_from_end(&file_, 7));
  EXPECT_EQ(line(), "second\n");
  text_rewind(&file_);
  EXPECT_EQ(line(), "first\n");
}

// ---- writing a whole file ----

TEST(ReplaceFileTest, CreatesTheFileAsNamed) {
  HostTree tree;
  EXPECT_TRUE(text_replace_file(dos_path(tree, "ZEBLIN.BBS").c_str(), "2400", 4));
  EXPECT_EQ(tree.read("ZEBLIN.BBS"), "2400");
  EXPECT_EQ(entries(tree), (std::set<std::string>{"ZEBLIN.BBS"}));
}

// The texts go from longer to shorter and back, so a tail of the text before would show. The last
// one has length 0: the file must then exist and be empty.
TEST(ReplaceFileTest, ReplacesTheWholeTextAndLeavesNoTemporaryFile) {
  HostTree tree;
  tree.write("ZEBLIN.BBS", "123456789\n");
  for (const char* text : {"0", "-300", "14400", ""}) {
    EXPECT_TRUE(text_replace_file(dos_path(tree, "ZEBLIN.BBS").c_str(), text,
                                  static_cast<int>(std::strlen(text))));
    EXPECT_EQ(tree.read("ZEBLIN.BBS"), text);
    EXPECT_EQ(entries(tree), (std::set<std::string>{"ZEBLIN.BBS"}));
  }
}

// A temporary file that will not take the name is removed, and the text goes in where the
// file stands instead.
TEST(ReplaceFileTest, ARefusedRenameLeavesNoTemporaryFile) {
  HostTree tree;
  tree.write("ZEBLIN.BBS", "123456789\n");
  SysCalls calls = {};
  // The replacement has to convert to a plain function pointer, so it can't capture, and the
  // counter is static for that reason. It is set to 0 separately because the initialiser runs only
  // once, even if the test is repeated in one process.
  static int renames = 0;
  renames = 0;
  calls.rename = [](const char*, const char*, bool) {
    ++renames;
    sys_set_last_error(EIO);
    return -1;
  };
  // The table names only rename, so the other calls it leaves empty, apart from the mapping, stay
  // the system's. It is put back before the checks, and one refusal must be enough: the rename is
  // not tried again.
  const SysCalls* previous = sys_calls_install(&calls);
  bool written = text_replace_file(dos_path(tree, "ZEBLIN.BBS").c_str(), "2400", 4);
  sys_calls_install(previous);
  EXPECT_TRUE(written);
  EXPECT_EQ(renames, 1);
  EXPECT_EQ(tree.read("ZEBLIN.BBS"), "2400");
  EXPECT_EQ(entries(tree), (std::set<std::string>{"ZEBLIN.BBS"}));
}

TEST(ReplaceFileTest, AnExistingNameInOtherCaseIsTheSameFile) {
  HostTree tree;
  tree.write("zeblin.bbs", "9600");
  EXPECT_TRUE(text_replace_file(dos_path(tree, "ZEBLIN.BBS").c_str(), "300", 3));
  std::set<std::string> names = entries(tree);
  // Either spelling may survive, so the test reads back whichever single name it finds.
  ASSERT_EQ(names.size(), 1u) << "two files for one DOS name";
  EXPECT_EQ(tree.read(*names.begin()), "300");
}

// A new file goes into the directory as it stands on disk, whatever the letter case the
// path gives it, and takes its own name as written.
TEST(ReplaceFileTest, CreatesTheFileInADirectoryNamedInOtherCase) {
  HostTree tree;
  tree.write("Host/GT.CNF", "");
  EXPECT_TRUE(text_replace_file(dos_path(tree, "HOST\\ZEBLIN.BBS").c_str(), "2400", 4));
  EXPECT_EQ(tree.read("Host/ZEBLIN.BBS"), "2400");
  EXPECT_EQ(entries(tree), (std::set<std::string>{"Host"}));
}

TEST(ReplaceFileTest, FailsInAMissingDirectory) {
  HostTree tree;
  EXPECT_FALSE(text_replace_file(dos_path(tree, "NODIR\\ZEBLIN.BBS").c_str(), "0", 1));
  EXPECT_EQ(entries(tree), std::set<std::string>{});
}

// ---- the cache never written through a link, nor seen half written

// Makes the creation of every temporary file fail, as in a directory that may not be
// written, and keeps the names asked for. Everything else passes through.
struct NoTemporary {
  NoTemporary() {
    names().clear();
    calls_.create = [](const char* path, bool exclusive) {
      // Exclusive creation is what marks a temporary file here; any other creation goes to the
      // system.
      if (!exclusive) return sys_calls_real().create(path, exclusive);
      names().push_back(path);
      sys_set_last_error(EACCES);
      return -1;
    };
    // The installed table is a member, so it lives exactly as long as it is in use. Tables
    // installed later must be taken out before this object ends, since the destructor puts back
    // the one it found.
    previous_ = sys_calls_install(&calls_);
  }
  ~NoTemporary() { sys_calls_install(previous_); }
  // Static, since the replacement can't capture the object. The constructor empties the list, so
  // the names belong to the latest NoTemporary and can still be read after it is gone.
  static std::vector<std::string>& names() {
    static std::vector<std::string> asked;
    return asked;
  }

 private:
  SysCalls calls_ = {};
  const SysCalls* previous_;
};

// lstat looks at the name itself; stat would follow the link and report its target.
bool is_symlink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// ZEBLIN.BBS linked to another file: when no temporary file can be made, the cache is not
// written at all (the run goes on); when one can, the link itself is replaced. The file it
// points to is never touched, nor one that shares its inode.
TEST(ReplaceFileTest, NeverWritesThroughALink) {
  for (bool hard : {false, true}) {
    for (bool temporary : {false, true}) {
      HostTree tree;
      tree.write("OTHER/SHADOW", "root:secret\n");
      std::string link = tree.path("ZEBLIN.BBS");
      ASSERT_EQ(hard ? ::link(tree.path("OTHER/SHADOW").c_str(), link.c_str())
                     : symlink(tree.path("OTHER/SHADOW").c_str(), link.c_str()),
                0);
      bool written;
      if (temporary) {
        written = text_replace_file(dos_path(tree, "ZEBLIN.BBS").c_str(), "2400", 4);
      } else {
        // The block limits the replaced creation to this one write, so the checks below run with
        // the former calls back in place.
        NoTemporary no_temporary;
        written = text_replace_file(dos_path(tree, "ZEBLIN.BBS").c_str(), "2400", 4);
      }
      std::string how = std::string(hard ? "hard" : "symbolic") + " link, " +
                        (temporary ? "with" : "without") + " a temporary";
      EXPECT_EQ(tree.read("OTHER/SHADOW"), "root:secret\n") << how;
      EXPECT_EQ(written, temporary) << how;
      if (temporary) {
        EXPECT_FALSE(is_symlink(link)) << how;
        EXPECT_EQ(tree.read("ZEBLIN.BBS"), "2400") << how;
      } else {
        // The name must be as it was: still a symbolic link in the one case, still an ordinary
        // directory entry in the hard link case.
        EXPECT_EQ(is_symlink(link), !hard) << how;
      }
      EXPECT_EQ(entries(tree), (std::set<std::string>{"OTHER", "ZEBLIN.BBS"})) << how;
    }
  }
}

// The temporary name used to be ZEBLIN.BBS.<pid>~: taken in advance (here by a link), it
// sent the write to the in-place fallback and through the link.
TEST(ReplaceFileTest, ATemporaryNameTakenInAdvanceChangesNothing) {
  HostTree tree;
  tree.write("OTHER/SHADOW", "root:secret\n");
  ASSERT_EQ(symlink(tree.path("OTHER/SHADOW").c_str(), tree.path("ZEBLIN.BBS").c_str()), 0);
  // text_replace_file runs inside the test's own process, so getpid() here gives the number it
  // would see too.
  std::string squatted = "ZEBLIN.BBS." + std::to_string(getpid()) + "~";
  ASSERT_EQ(symlink(tree.path("OTHER/SHADOW").c_str(), tree.path(squatted).c_str()), 0);
  EXPECT_TRUE(text_replace_file(dos_path(tree, "ZEBLIN.BBS").c_str(), "2400", 4));
  EXPECT_EQ(tree.read("OTHER/SHADOW"), "root:secret\n");
  EXPECT_EQ(tree.read("ZEBLIN.BBS"), "2400");
  EXPECT_FALSE(is_symlink(tree.path("ZEBLIN.BBS")));
}

TEST(ReplaceFileTest, TemporaryNamesCannotBeGuessed) {
  HostTree tree;
  NoTemporary no_temporary;
  for (const char* text : {"300", "1200", "2400", "9600"}) {
    text_replace_file(dos_path(tree, "ZEBLIN.BBS").c_str(), text, static_cast<int>(strlen(text)));
  }
  const std::vector<std::string>& names = NoTemporary::names();
  // At least one name per write; more are allowed, as a writer may try again after a refusal.
  ASSERT_GE(names.size(), 4u);
  std::set<std::string> distinct(names.begin(), names.end());
  EXPECT_EQ(distinct.size(), names.size()) << "a name came twice";
  std::string stem = tree.path("ZEBLIN.BBS") + ".";
  for (const std::string& name : names) {
    EXPECT_EQ(name.rfind(stem, 0), 0u) << name << ": not beside the cache";
    EXPECT_EQ(name.back(), '~') << name;
    // The stem ends in a dot, so 9 more characters are 8 variable ones and the closing "~".
    EXPECT_GE(name.size(), stem.size() + 9) << name << ": too few random characters";
    EXPECT_EQ(name.find(std::to_string(getpid())), std::string::npos) << name;
  }
}

// Seen from another descriptor at every write of a rewrite in place: the file is locked
// against readers and still holds a whole text, the old one.
struct InPlaceWatch {
  std::string path;
  int writes = 0;
  bool unlocked_seen = false;
  std::string seen;
};
// Global, because the replaced write is a plain function pointer and can't carry state. The test
// resets it before use.
InPlaceWatch watch;

TEST(ReplaceFileTest, InPlaceTheFileIsLockedAndNeverEmptyWhileItIsWritten) {
  HostTree tree;
  tree.write("ZEBLIN.BBS", "14400");
  watch = InPlaceWatch{};
  watch.path = tree.path("ZEBLIN.BBS");
  NoTemporary no_temporary;
  // A copy of the table in force, so the failing creation of NoTemporary stays in effect beside
  // the watched write. Starting from an empty table would bring back the system's create, and the
  // rewrite would no longer be in place.
  SysCalls calls = sys_calls();
  calls.write_at = [](int fd, const void* buffer, uint32_t count, int64_t place) {
    int other = open(watch.path.c_str(), O_RDONLY);
    if (other >= 0) {
      ++watch.writes;
      // The watcher runs within the writer's own call, so it must not wait for the lock: the
      // writer can't release it until this returns. The check needs locks that belong to the open
      // file, as two descriptors of one process would not conflict under per-process record locks.
      if (file_lock_whole(other, false, LockWait{0, 0}) == 0) watch.unlocked_seen = true;
      char text[16] = {};
      ssize_t n = pread(other, text, sizeof(text) - 1, 0);
      if (n >= 0) watch.seen = std::string(text, static_cast<size_t>(n));
      close(other);
    }
    return sys_calls_real().write_at(fd, buffer, count, place);
  };
  const SysCalls* previous = sys_calls_install(&calls);
  bool written = text_replace_file(dos_path(tree, "ZEBLIN.BBS").c_str(), "2400", 4);
  sys_calls_install(previous);
  EXPECT_TRUE(written);
  EXPECT_EQ(tree.read("ZEBLIN.BBS"), "2400");
  EXPECT_GE(watch.writes, 1);
  EXPECT_FALSE(watch.unlocked_seen) << "a reader could read the file while it was written";
  // The text is taken before each write goes through and replaces the one seen earlier, so this
  // also demands that the last write still found the old text whole, neither emptied nor partly
  // overwritten.
  EXPECT_EQ(watch.seen, "14400");
  EXPECT_EQ(entries(tree), (std::set<std::string>{"ZEBLIN.BBS"}));
}

int cuts = 0;
int failed_cut(int, int64_t) {
  ++cuts;
  sys_set_last_error(EIO);
  return -1;
}
int counted_cut(int fd, int64_t length) {
  ++cuts;
  return sys_calls_real().truncate(fd, length);
}

// A rewrite in place writes the text over the old one and then cuts the file to its length.
// Where the cut fails, a shorter text used to leave the old tail behind it ("2400" over
// "14400" gave "24000"); the text now goes in padded with line ends to the old length, so the
// new number stays its first line. A cut that succeeds leaves exactly the text.
TEST(ReplaceFileTest, InPlaceAFailedCutLeavesTheNewTextAsTheFirstLine) {
  const std::string long_old = std::string(300, '7');  // more than the padding can cover
  const struct {
    const char* name;
    std::string old;
    const char* text;
    std::string after_failed_cut;
  } cases[] = {
      {"shorter_over_longer", "14400", "2400", "2400\n"},
      {"much_shorter", "123456789\n", "0", "0\n\n\n\n\n\n\n\n\n"},
      {"same_length", "9600", "2400", "2400"},
      {"longer_over_shorter", "300", "2400", "2400"},
      {"over_an_empty_file", "", "2400", "2400"},
      {"over_a_long_file", long_old, "2400",
       "2400" + std::string(252, '\n') + std::string(44, '7')},
  };
  for (bool cut_fails : {true, false}) {
    for (const auto& c : cases) {
      HostTree tree;
      tree.write("ZEBLIN.BBS", c.old);
      NoTemporary no_temporary;
      SysCalls calls = sys_calls();
      cuts = 0;
      calls.truncate = cut_fails ? failed_cut : counted_cut;
      const SysCalls* previous = sys_calls_install(&calls);
      bool written = text_replace_file(dos_path(tree, "ZEBLIN.BBS").c_str(), c.text,
                                       static_cast<int>(strlen(c.text)));
      sys_calls_install(previous);
      std::string how = std::string(c.name) + (cut_fails ? ", the cut fails" : ", the cut works");
      // The cut is made once in each case, even where the new text is as long as the old or
      // longer.
      EXPECT_EQ(cuts, 1) << how;
      // A failed cut is reported as a failure although the new number already stands in the first
      // line.
      EXPECT_EQ(written, !cut_fails) << how;
      EXPECT_EQ(tree.read("ZEBLIN.BBS"), cut_fails ? c.after_failed_cut : std::string(c.text))
          << how;
      EXPECT_EQ(entries(tree), (std::set<std::string>{"ZEBLIN.BBS"})) << how;
    }
  }
}

// A reader that comes while a rewrite in place holds the file waits until it is whole.
TEST(ReplaceFileTest, AReaderWaitsForARewriteInPlace) {
  HostTree tree;
  tree.write("ZEBLIN.BBS", "24");  // a rewrite half way
  int writer = open(tree.path("ZEBLIN.BBS").c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(file_lock_whole(writer, true, LockWait{0, 0}), 0);
  std::thread finish([writer] {
    // The pause gives text_open_locked time to meet the lock while it is still held. Closing the
    // descriptor is what releases it, so the write has to come first.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(pwrite(writer, "2400", 4, 0), 4);
    close(writer);
  });
  TextFile cache;
  bool opened = text_open_locked(&cache, dos_path(tree, "ZEBLIN.BBS").c_str());
  // The join comes before the ASSERT: leaving the test with a thread not yet joined would end the
  // whole program.
  finish.join();
  ASSERT_TRUE(opened);
  EXPECT_EQ(read_lines(&cache, 120), std::vector<std::string>{"2400"});
  text_close(&cache);
}

// And a rewrite in place waits for the readers that hold the file.
TEST(ReplaceFileTest, ARewriteInPlaceWaitsForItsReaders) {
  HostTree tree;
  tree.write("ZEBLIN.BBS", "14400");
  TextFile reader;
  ASSERT_TRUE(text_open_locked(&reader, dos_path(tree, "ZEBLIN.BBS").c_str()));
  std::string seen_by_reader;
  std::thread done([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // Read just before the lock is given up, so "14400" here shows that the writer had changed
    // nothing by then. The string is compared only after the join, when the thread no longer
    // touches it.
    seen_by_reader = tree.read("ZEBLIN.BBS");
    text_close(&reader);
  });
  bool written;
  {
    // Without a temporary file the write must go in place, the path that has to wait for the
    // reader's lock.
    NoTemporary no_temporary;
    written = text_replace_file(dos_path(tree, "ZEBLIN.BBS").c_str(), "2400", 4);
  }
  done.join();
  EXPECT_TRUE(written);
  EXPECT_EQ(seen_by_reader, "14400");
  EXPECT_EQ(tree.read("ZEBLIN.BBS"), "2400");
}

}  // namespace
