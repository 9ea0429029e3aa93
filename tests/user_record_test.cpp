// The fields of the caller's UserRecord as the screen shows them, and the lookup's
// failures that need no record file set.
#include "status/user_record.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tests/support/host_tree.h"
#include "tests/support/record_fixture.h"

namespace {

using zeblin_test::HostTree;

// Copies the terminator too and checks no bounds, so the offset and text must fit the record.
// "JOHN SMITH" at 1 fills bytes 1 to 10 and puts its zero at 11.
void put_text(UserRecord* record, int offset, const char* text) {
  std::memcpy(record->bytes + offset, text, std::strlen(text) + 1);
}

// Writes the low byte first whatever the host's own byte order: 1337 is 0x0539, so offset 66 gets
// 0x39 and 67 gets 0x05.
void put_word(UserRecord* record, int offset, uint16_t value) {
  record->bytes[offset] = static_cast<unsigned char>(value & 0xFF);
  record->bytes[offset + 1] = static_cast<unsigned char>(value >> 8);
}

// The room must not exceed the 64 bytes of the local buffer.
std::string text_of(const UserRecord& record, UserText field, int room = 64) {
  char out[64];
  user_text(record, field, out, room);
  return out;
}

TEST(UserRecordTest, TextFieldsAtTheirOffsets) {
  UserRecord record;
  put_text(&record, 1, "JOHN SMITH");
  put_text(&record, 47, "12-09-89");
  put_text(&record, 56, "14:05");
  put_text(&record, 71, "Springfield, IL");
  put_text(&record, 102, "217-555-1234");
  EXPECT_EQ(text_of(record, UserText::name), "JOHN SMITH");
  EXPECT_EQ(text_of(record, UserText::logon_date), "12-09-89");
  EXPECT_EQ(text_of(record, UserText::logon_time), "14:05");
  EXPECT_EQ(text_of(record, UserText::city), "Springfield, IL");
  EXPECT_EQ(text_of(record, UserText::phone), "217-555-1234");
}

// A field with no terminator in its room ends at the end of its room, never in the next
// field or past the record.
TEST(UserRecordTest, UnterminatedFieldsStopAtTheirRoom) {
  UserRecord record;
  // With no zero byte anywhere in the record, only the field's own room can end the text.
  std::memset(record.bytes, 'x', sizeof(record.bytes));
  // Each length is the distance to the next field that these tests place: 47 - 1 = 46 for the
  // name, 56 - 47 = 9 for the date, 66 - 56 = 10 for the time, 102 - 71 = 31 for the city and 134
  // - 102 = 32 for the phone.
  EXPECT_EQ(text_of(record, UserText::name), std::string(46, 'x'));
  EXPECT_EQ(text_of(record, UserText::logon_date), std::string(9, 'x'));
  EXPECT_EQ(text_of(record, UserText::logon_time), std::string(10, 'x'));
  EXPECT_EQ(text_of(record, UserText::city), std::string(31, 'x'));
  EXPECT_EQ(text_of(record, UserText::phone), std::string(32, 'x'));
}

TEST(UserRecordTest, TextIsCutToTheOutputRoom) {
  UserRecord record;
  put_text(&record, 71, "Springfield, IL");
  // The room counts the terminator, so 7 leaves six characters.
  EXPECT_EQ(text_of(record, UserText::city, 7), "Spring");
}

// Tabs, line ends, vertical tabs and form feeds are skipped like blanks, but only before the first
// other character; inner and trailing blanks stay. A phone of blanks alone becomes empty.
TEST(UserRecordTest, PhoneLosesOnlyItsLeadingWhiteSpace) {
  const struct {
    const char* stored;
    const char* shown;
  } cases[] = {
      {"   \t555-1234", "555-1234"},
      {"\r\n\v\f 555 1234 ", "555 1234 "},
      {"555-1234", "555-1234"},
      {"    ", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    UserRecord record;
    put_text(&record, 102, c.stored);
    char shown[64];
    user_phone_shown(record, shown, sizeof(shown));
    EXPECT_STREQ(shown, c.shown) << '"' << c.stored << '"';
  }
}

// The two bytes of 0x1234 differ, so a swapped read would give 0x3412. The values 65535 and 40000
// do not fit a signed 16-bit number, which shows that the kilobyte counts are read unsigned.
TEST(UserRecordTest, NumbersAreLittleEndianAtTheirOffsets) {
  UserRecord record;
  put_word(&record, 66, 1337);
  record.bytes[134] = 'B';
  put_word(&record, 137, 0x1234);
  put_word(&record, 142, 65535);
  put_word(&record, 144, 2);
  put_word(&record, 146, 40000);
  put_word(&record, 148, 4);
  EXPECT_EQ(user_times_on(record), 1337);
  EXPECT_EQ(user_access_level(record), 'B');
  EXPECT_EQ(user_minutes_today(record), 0x1234);
  EXPECT_EQ(user_uploads_kb(record), 65535);
  EXPECT_EQ(user_upload_files(record), 2);
  EXPECT_EQ(user_downloads_kb(record), 40000);
  EXPECT_EQ(user_download_files(record), 4);
}

// The stored word is read as two's complement, unlike the kilobyte counts: 65535 comes back as -1
// and 32768 as -32768.
TEST(UserRecordTest, TimesOnIsSigned) {
  const struct {
    uint16_t stored;
    int16_t shown;
  } cases[] = {{65535, -1}, {32768, -32768}, {32767, 32767}, {0, 0}};
  for (const auto& c : cases) {
    UserRecord record;
    put_word(&record, 66, c.stored);
    EXPECT_EQ(user_times_on(record), c.shown) << c.stored;
  }
}

TEST(UserRecordTest, ExpertIsAnyNonZeroByte) {
  // 0x80 and 0xFF are negative as signed characters, and 0x80 has its lowest bit clear, so neither
  // a test for above zero nor one of the low bit would pass.
  for (int value : {0, 1, 0x80, 0xFF}) {
    UserRecord record;
    record.bytes[69] = static_cast<unsigned char>(value);
    record.bytes[68] = 1;  // the neighbours play no part
    record.bytes[70] = 1;
    EXPECT_EQ(user_expert(record), value != 0) << value;
  }
}

TEST(LookUpCallerTest, NoRecordFileSetIsAFailure) {
  HostTree tree;
  UserRecord record;
  // The directory is handed over with its closing backslash, as in the other lookups here.
  EXPECT_FALSE(look_up_caller((tree.dir() + "\\").c_str(), "JOHN SMITH", &record));
}

// A user set the display may read but not write is read: the caller is found.
TEST(LookUpCallerTest, AUserSetThatMayNotBeWrittenIsRead) {
  record_test::SetFolder set;
  {
    // The inner block ends this handle's life before the fault seam exists, so the refused opens
    // cannot disturb the making of the set.
    record_test::Handle make(set.tree.dir(), 0);
    ASSERT_EQ(make.call(RF_CREATE), 0);
    ASSERT_EQ(make.insert("JOHN SMITH"), 0);
  }
  record_test::FaultSeam seam;
  seam.fail(record_test::Call::open, 1, 1000, EACCES);
  UserRecord record;
  // The name was inserted in capitals, so finding it also shows that letter case does not matter
  // to the lookup.
  EXPECT_TRUE(look_up_caller((set.tree.dir() + "\\").c_str(), "John Smith", &record));
  // The lookup must leave the set untouched, so not even an attempted write is accepted.
  EXPECT_EQ(seam.calls(record_test::Call::write), 0);
}

TEST(LookUpCallerTest, DirectoryTooLongForTheHandleIsAFailure) {
  UserRecord record;
  // The path is 152 characters long with its two backslashes; the lookup has to report failure
  // through its return value.
  std::string directory = "\\" + std::string(150, 'D') + "\\";
  EXPECT_FALSE(look_up_caller(directory.c_str(), "JOHN SMITH", &record));
}

}  // namespace
