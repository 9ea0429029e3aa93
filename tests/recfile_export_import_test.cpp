// export and import end to end: an export imported into a new set gives the data file back
// byte for byte; bad rows of every kind are refused with their line and member while the
// others go in; --update and --dry-run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/record_fixture.h"

namespace {

using record_test::run_tool;
using record_test::run_tool_utf8;
using record_test::SetFolder;

// Gives two capital hex digits a byte, the form the @OFFSET=HEX words take. The loop variable has
// to be unsigned char: where plain char is signed, 0xEE would reach %X as FFFFFFEE, and snprintf
// would keep only its first two digits, FF, in the three-byte buffer.
std::string hex_of(const std::string& bytes) {
  std::string hex;
  for (unsigned char c : bytes) {
    char pair[3];
    snprintf(pair, sizeof(pair), "%02X", c);
    hex += pair;
  }
  return hex;
}

// A set with whatever a host may have left in its records: marks other than 1, a guard,
// every code page byte in texts (quotes, commas, backslashes, controls), a city that fills
// its room to the last byte, bytes after terminators and in no field, the extremes of the
// numbers, 400 records with every seventh marked (past the first growth, so that later
// insertions pass marked slots), and a marked record whose place another took.
std::string odd_set(SetFolder* set) {
  // The set is built by one batch script, with tabs between the words of a line and a newline
  // after each. Record numbers follow from the order of the script, and the byte patched at the
  // end relies on ODD ONE being record 1.
  const std::string dir = set->tree.dir();
  std::string script = "create\n";
  std::string every_byte;
  // Bytes 1 to 30 include the tab (9) and the newline (10), which would split the batch line if
  // they stood in it raw, so they go in as hex. With the closing 00 they are 31 bytes, at offsets
  // 102 to 132.
  for (int b = 1; b < 31; ++b) every_byte += static_cast<char>(b);
  // The raw bytes lie at fixed offsets in the 176-byte record: the 20 bytes of EE from 156 reach
  // 175, its last byte. One more would be past the record.
  script +=
      "insert\tODD ONE\tcity=\"a,b\"\\c\tphone=" + std::string("\x7F\xFF\xB0\x1B") +
      "\ttimes_on=-32768\tnumber=4294967295\tmark_guard=1\texpert=255\t@102=" + hex_of(every_byte) +
      "00\t@70=5A\t@135=0102\t@156=" + hex_of(std::string(20, '\xEE')) + "\n";
  // The city's room is the 31 bytes from 71 to 101. Thirty letters fill 71 to 100, and @101=43
  // puts a C where the terminator would be, so a reader of this field must stop at its room and
  // not look for a zero byte.
  script += "insert\tFULL CITY\tcity=" + std::string(30, 'c') + "\t@101=43\n";  // no terminator
  // The factor 163 spreads the sizes over nearly the whole range of uploads_kb and stays inside
  // it: 399 * 163 is 65037, and the field ends at 65535.
  for (int n = 0; n < 400; ++n) {
    script += "append\tUSER " + std::to_string(n) + "\tuploads_kb=" + std::to_string(n * 163) +
              "\tlogon_date=02-29-00\tlogon_time=9:05\taccess_level=" +
              std::string(1, static_cast<char>('A' + n % 26)) + "\n";
  }
  // This marks 58 records (0, 7, ... 399). The marks must come before the next insert, which needs
  // a marked record to replace: it leaves 57 marked, and MARKED SEVEN brings them to 58 again.
  for (int n = 0; n < 400; n += 7) script += "mark\tUSER " + std::to_string(n) + "\n";
  script += "insert\tTAKES A PLACE\tcity=Ely\n";  // a marked record's place
  script += "append\tMARKED SEVEN\tmark=7\n";
  script += "close\n";
  auto made = run_tool({dir, "USER", "--batch"}, script);
  EXPECT_EQ(made.err, "");
  // A byte after the first name's terminator, within its room, as a host may leave one.
  std::string data = set->ctl();
  // Record 1 starts at byte 176, behind record 0. The name starts at offset 1, so the terminator
  // of ODD ONE is at 8, and offset 40 is unused room of the name, which ends at 46.
  data[176 + 40] = 0x77;
  set->tree.write("USER.CTL", data);
  return dir;
}

// Takes the odd set out and into an empty one in both formats. Equal data files mean that record
// numbers, marks, hashes and stray bytes all came through, since any of them would change the
// bytes. Exporting the copy again then shows that the text form is stable too.
TEST(RecfileExportImport, AnExportImportedIntoANewSetIsTheSameDataFile) {
  SetFolder source;
  const std::string dir = odd_set(&source);
  // The source has to be sound first, or a difference found later could come from the script that
  // made it and not from the export or the import.
  ASSERT_EQ(run_tool({dir, "USER", "check"}).out, "check: ok\n");
  const std::string data = source.ctl();
  for (const char* format : {"jsonl", "csv"}) {
    SCOPED_TRACE(format);
    auto exported = run_tool({dir, "USER", "export", std::string("--format=") + format});
    ASSERT_EQ(exported.status, 0) << exported.err;
    SetFolder target;
    target.tree.write("rows", exported.out);
    ASSERT_EQ(run_tool({target.tree.dir(), "USER", "create"}).out, "0\n");
    // The file is called plain "rows", with no ending to tell its format by, so --format is given
    // for the import as well as for the export.
    auto imported = run_tool({target.tree.dir(), "USER", "import",
                              std::string("--format=") + format, target.tree.path("rows")});
    EXPECT_EQ(imported.err, "");
    EXPECT_EQ(imported.status, 0);
    // ODD ONE, FULL CITY, 400 users and MARKED SEVEN make 403 rows. TAKES A PLACE adds none,
    // because it went into a marked user's record.
    EXPECT_EQ(imported.out,
              "import: 403 rows: 403 inserted, 0 updated, 0 refused (58 of them marked)\n");
    // Compared inside EXPECT_TRUE, so that a mismatch prints the message and not two binary files
    // of 404 * 176 = 71104 bytes each.
    EXPECT_TRUE(target.ctl() == data) << "the data file byte for byte";
    EXPECT_EQ(run_tool({target.tree.dir(), "USER", "check"}).out, "check: ok\n");
    // And the export of the copy is the export.
    EXPECT_EQ(
        run_tool({target.tree.dir(), "USER", "export", std::string("--format=") + format}).out,
        exported.out);
  }
}

// Pins the exact text of both formats on two records: one with quotes, a comma, a backslash,
// accents and a stray byte, and one that is marked and mostly empty. Scripts that read exports
// depend on the member order, so a change here changes what they see.
TEST(RecfileExportImport, RowsAsTheyAreWritten) {
  SetFolder set;
  const std::string dir = set.tree.dir();
  ASSERT_EQ(run_tool({dir, "USER", "create"}).out, "0\n");
  ASSERT_EQ(run_tool_utf8({dir, "USER", "insert", "José \"Pepe\" García", "city=a,b\\c",
                           "times_on=-2", "@70=5A"})
                .out,
            "0\n");
  ASSERT_EQ(run_tool({dir, "USER", "append", "Bob", "mark=1", "access_level=B"}).out, "0\n");
  // The expected hash is that of the name in code page 437 with its ASCII letters in capitals; the
  // é stays the small one, 0x82. The literal is split before the last A, because \xA1A would be
  // read as a single hex escape.
  const std::string hash_jose =
      std::to_string(record_test::hash_of("JOS\x82 \"PEPE\" GARC\xA1"
                                          "A"));
  const std::string hash_bob = std::to_string(record_test::hash_of("BOB"));
  auto jsonl = run_tool({dir, "USER", "export"});  // the C locale: the files are UTF-8 all the same
  EXPECT_EQ(
      jsonl.out,
      "{\"record\":1,\"mark\":0,\"name\":\"José \\\"Pepe\\\" García\",\"logon_date\":\"\","
      "\"logon_time\":\"\",\"times_on\":-2,\"mark_guard\":0,\"expert\":0,\"city\":\"a,b\\\\c\","
      "\"phone\":\"\",\"access_level\":\"\",\"minutes_today\":0,\"uploads_kb\":0,"
      "\"upload_files\":0,\"downloads_kb\":0,\"download_files\":0,\"number\":0,\"hash\":" +
          hash_jose +
          ",\"extra\":\"@70=5A\"}\n"
          "{\"record\":2,\"mark\":1,\"name\":\"Bob\",\"logon_date\":\"\",\"logon_time\":\"\","
          "\"times_on\":0,\"mark_guard\":0,\"expert\":0,\"city\":\"\",\"phone\":\"\","
          "\"access_level\":\"B\",\"minutes_today\":0,\"uploads_kb\":0,\"upload_files\":0,"
          "\"downloads_kb\":0,\"download_files\":0,\"number\":0,\"hash\":" +
          hash_bob + "}\n");
  auto csv = run_tool({dir, "USER", "export", "--format=csv"});
  // Only cells with a comma or a quote are quoted here, and the backslash stays single where JSON
  // doubles it. A record with no stray bytes still has its empty last cell, so that each row has
  // 19 cells, while its JSON row leaves extra out.
  EXPECT_EQ(csv.out,
            "record,mark,name,logon_date,logon_time,times_on,mark_guard,expert,city,phone,"
            "access_level,minutes_today,uploads_kb,upload_files,downloads_kb,download_files,number,"
            "hash,extra\r\n"
            "1,0,\"José \"\"Pepe\"\" García\",,,-2,0,0,\"a,b\\c\",,,0,0,0,0,0,0," +
                hash_jose + ",@70=5A\r\n2,1,Bob,,,0,0,0,,,B,0,0,0,0,0,0," + hash_bob + ",\r\n");
  EXPECT_EQ(run_tool({dir, "USER", "export", "--format=xml"}).status, 2);
  auto full = run_tool({dir, "USER", "export"}, "", 20000);
  EXPECT_EQ(full.status, 0);
  // /dev/full can be opened but refuses each write with "No space left on device", so the failure
  // shows only when the output is written, and the tool has to notice it there.
  const std::string command = std::string(RECFILE_BIN) + " '" + dir +
                              "' USER export >/dev/full 2>'" + set.tree.path("err") + "'";
  EXPECT_NE(std::system(command.c_str()), 0);
  EXPECT_EQ(set.tree.read("err"),
            "recfile: cannot write standard output: No space left on device\n");
}

// Every kind of bad row is refused with its line and its member, and nothing of it is
// written; the good rows around it go in, the import exits 1 and sums up on one line.
TEST(RecfileImport, BadJsonRowsAreRefusedAndTheOthersGoOn) {
  // Built by count, since a NUL inside a literal would end the string made from it.
  const std::string nul(1, '\0');
  // One row of input and what is said of it. The refused rows are mostly named X, which is never
  // taken, so one that slipped in would show in the counts and in the size of the data file.
  const struct {
    std::string line;
    // Positions in the JSON reasons count bytes from 1: in {"name":"X",} the comma is byte 12 and
    // the brace that should have been a name is byte 13. A text that never closes is reported one
    // past the end, at 11 for ten bytes.
    const char* refusal;  // nullptr: taken
  } kRows[] = {
      {R"({"name":"GOOD 1","times_on":-32768,"city":"Zürich"})", nullptr},
      {R"({"name":"X","times_on":32768})",
       "times_on takes a whole number from -32768 to 32767, not 32768"},
      {R"({"name":"X","uploads_kb":99999999999999999999999})",
       "uploads_kb takes a whole number from 0 to 65535, not 99999999999999999999999"},
      {R"({"name":"X","times_on":1.5})",
       "times_on takes a whole number from -32768 to 32767, not 1.5"},
      {R"({"name":"X","times_on":"7"})", "times_on: a number, not a text"},
      {R"({"name":"X","city":7})", "city: a text, not a number"},
      {R"({"name":"X","city":null})", "city: a text, not that"},
      {R"({"name":"X","city":{"a":[1,"}"]}})", "city: a text, not that"},
      {R"({"name":"X","colour":"red"})", "no member colour"},
      {R"({"name":"X","name":"Y"})", "name: given twice"},
      {R"({"city":"Ely"})", "name: not given; every row needs one"},
      {R"({"name":""})", "name: a name must not be empty"},
      {R"({"name":"0123456789012345678901234567890123456789012345"})",
       "name: a name holds at most 45 characters"},
      {R"({"name":"X","city":"1€"})", "city: the character U+20AC has no form in code page 437"},
      {R"({"name":"X","city":"\ud83d\ude00"})",
       "city: the character U+1F600 has no form in code page 437"},
      {R"({"name":"X","city":"a\u0000b"})", "city: holds a NUL character"},
      {"{\"name\":\"X\",\"city\":\"\xC3\"}", "not JSON: bytes that are not UTF-8 at byte 21"},
      {R"({"name":"X","city":"\ud800"})",
       "not JSON: a high surrogate without its low one at byte 27"},
      {R"({"name":"X","logon_date":"02-30-99"})",
       "logon_date must be a real date, MM-DD-YY in digits (month 01-12, day 01-31)"},
      {R"({"name":"X","mark":256})", "mark takes a whole number from 0 to 255, not 256"},
      {R"({"name":"X","record":0})", "record takes a whole number from 1 to 65535, not 0"},
      {R"({"name":"X","extra":"@2=41"})", "extra: byte 2 is a field's"},  // the terminator
      {R"({"name":"X","extra":"@66=41"})", "extra: byte 66 is a field's"},
      {R"({"name":"X","extra":"@176=41"})", "extra: byte 176 is past the record"},
      {R"({"name":"X","extra":"70=41"})", "extra: not @OFFSET=HEX at \"70=41\""},
      {R"({"name":"X","extra":"@70=4"})", "extra: @70 needs pairs of hex digits"},
      {R"({"name":"X",})", "not JSON: a member that does not start with its name at byte 13"},
      {R"({"name":"X"} {})", "not JSON: more after the object at byte 14"},
      {R"(["name","X"])", "not JSON: a line that is not an object at byte 1"},
      {R"({"name":"X)", "not JSON: a text with no closing quote at byte 11"},
      {R"({"name":"X","times_on":07})", "not JSON: no ',' or '}' after a member at byte 25"},
      {"{\"name\":\"X\"" + nul + "}", "holds a NUL byte"},
      {"", nullptr},  // a blank line is no row
      {R"({"name":"GOOD 1"})", "name: a live record has that name"},
      {R"( { "name" : "good 2" , "extra" : "@70=5A @160=0102" } )", nullptr},
  };
  std::string input, expected_err;
  // Input, reasons and counts all come from the table, so a row may be added anywhere without
  // renumbering. A blank line moves the line number on but is no row: the 35 lines give 34 rows,
  // 32 of them refused.
  long rows = 0, refused = 0, line = 0;
  for (const auto& r : kRows) {
    input += r.line + "\n";
    ++line;
    if (r.line.empty()) continue;
    ++rows;
    if (r.refusal == nullptr) continue;
    ++refused;
    expected_err += "recfile: line " + std::to_string(line) + ": " + r.refusal + "\n";
  }
  SetFolder set;
  const std::string dir = set.tree.dir();
  ASSERT_EQ(run_tool({dir, "USER", "create"}).out, "0\n");
  set.tree.write("rows.jsonl", input);
  for (bool dry : {true, false}) {
    SCOPED_TRACE(dry ? "dry run" : "import");
    const std::string data = set.ctl(), index = set.idx();
    std::vector<std::string> args = {dir, "USER", "import", set.tree.path("rows.jsonl")};
    if (dry) args.push_back("--dry-run");
    auto run = run_tool(args);
    EXPECT_EQ(run.err, expected_err);
    EXPECT_EQ(run.status, 1);
    const std::string counts = std::to_string(rows) + " rows: " + std::to_string(rows - refused);
    EXPECT_EQ(run.out, dry ? "import --dry-run: " + counts + " to insert, 0 to update, " +
                                 std::to_string(refused) + " refused; nothing written\n"
                           : "import: " + counts + " inserted, 0 updated, " +
                                 std::to_string(refused) + " refused\n");
    if (dry) {
      EXPECT_TRUE(set.ctl() == data && set.idx() == index) << "nothing written";
    }
  }
  EXPECT_EQ(set.ctl().size(), 3u * 176) << "record 0 and the two good rows";
  // The row spells the name "good 2"; names are found whatever their case. It is record 2, as the
  // refused rows between used up no record numbers.
  EXPECT_EQ(run_tool({dir, "USER", "find", "GOOD 2"}).out, "0\t2\n");
  // Record 2 starts at 352, so its offset 160 is byte 512 of the file. These bytes come from the
  // second of the two groups in the row's extra.
  EXPECT_EQ(set.ctl().substr(2 * 176 + 160, 2), "\x01\x02");
  EXPECT_EQ(run_tool({dir, "USER", "check"}).out, "check: ok\n");
}

TEST(RecfileImport, BadCsvRowsAreRefusedAndTheOthersGoOn) {
  const std::string nul(1, '\0');
  const std::string input =
      "name,city,times_on\r\n"                       // 1
      "GOOD 1,\"Line\nends, \"\"quotes\"\"\",5\r\n"  // 2-3: taken
      "X,Ely\r\n"                                    // 4: too few cells
      "X,Ely,5,6\r\n"                                // 5: too many
      "X,E\"ly,5\r\n"                                // 6: a quote inside
      "X,\"Ely\"x,5\r\n"                             // 7: text after the quote
      "X,Ely,70000\r\n"                              // 8
      "X,Ely,\r\n"                                   // 9: a number must be given
      "X," +
      nul +
      ",5\r\n"                   // 10
      "\r\n"                     // 11: blank
      "GOOD 2,,-1\n"             // 12: taken, LF alone
      "X,\"never closed,5\r\n";  // 13-
  SetFolder set;
  const std::string dir = set.tree.dir();
  ASSERT_EQ(run_tool({dir, "USER", "create"}).out, "0\n");
  set.tree.write("rows.csv", input);
  auto run = run_tool({dir, "USER", "import", set.tree.path("rows.csv")});  // CSV by its name
  EXPECT_EQ(run.err,
            "recfile: line 4: 2 cells, but the header has 3\n"
            "recfile: line 5: 4 cells, but the header has 3\n"
            "recfile: line 6: not CSV: a quote inside a cell that does not start with one\n"
            "recfile: line 7: not CSV: text after a cell's closing quote\n"
            "recfile: line 8: times_on takes a whole number from -32768 to 32767, not 70000\n"
            "recfile: line 9: times_on takes a whole number from -32768 to 32767, not \n"
            "recfile: line 10: holds a NUL byte\n"
            "recfile: line 13: not CSV: a quoted cell that is not closed before the end of the "
            "input\n");
  EXPECT_EQ(run.out, "import: 10 rows: 2 inserted, 0 updated, 8 refused\n");
  EXPECT_EQ(run.status, 1);
  auto show = run_tool({dir, "USER", "show", "GOOD 1"});
  // The doubled quotes come back single, and show writes the newline inside the city as \x0A,
  // which keeps the field on one line.
  EXPECT_NE(show.out.find("\ncity: Line\\x0Aends, \"quotes\"\n"), std::string::npos) << show.out;
  EXPECT_NE(run_tool({dir, "USER", "show", "GOOD 2"}).out.find("\ntimes_on: -1\n"),
            std::string::npos);

  // A header that names no member, or one twice, imports nothing.
  for (const char* header : {"name,colour\r\nA,red\r\n", "name,city,name\r\nA,B,C\r\n", ""}) {
    SCOPED_TRACE(header);
    set.tree.write("head.csv", header);
    const std::string data = set.ctl();
    auto refused = run_tool({dir, "USER", "import", set.tree.path("head.csv")});
    EXPECT_EQ(refused.status, 1);
    // A bad header stops the import before the first row, so there is not even a summary line,
    // unlike an import whose rows are refused. The last header is an empty file.
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("; nothing imported\n"), std::string::npos) << refused.err;
    EXPECT_TRUE(set.ctl() == data);
  }
}

// --update changes a live record as set does: only the members given, the name's spelling
// and every other byte kept; without it the row is refused. A marked record's name is no
// live record: its row is inserted into its place.
TEST(RecfileImport, UpdateChangesTheLiveRecord) {
  SetFolder set;
  const std::string dir = set.tree.dir();
  ASSERT_EQ(run_tool({dir, "USER", "create"}).out, "0\n");
  ASSERT_EQ(run_tool({dir, "USER", "insert", "Ann", "times_on=93", "city=Duluth", "@70=5A"}).out,
            "0\n");
  ASSERT_EQ(run_tool({dir, "USER", "insert", "Bob", "city=Ely"}).out, "0\n");
  ASSERT_EQ(run_tool({dir, "USER", "mark", "Bob"}).out, "0\n");
  const std::string ann = set.ctl().substr(176, 176);
  set.tree.write("rows.jsonl",
                 "{\"name\":\"ANN\",\"access_level\":\"C\",\"times_on\":94}\n"
                 "{\"name\":\"BOB\",\"phone\":\"555\"}\n"
                 "{\"name\":\"ann\",\"mark\":1}\n"
                 "{\"name\":\"CAROL\"}\n");
  auto dry =
      run_tool({dir, "USER", "import", "--update", "--dry-run", set.tree.path("rows.jsonl")});
  // Bob counts as an insertion beside CAROL, since his record is marked; only ANN is an update.
  EXPECT_EQ(dry.out,
            "import --dry-run: 4 rows: 2 to insert, 1 to update, 1 refused; nothing written\n");
  EXPECT_EQ(dry.err, "recfile: line 3: mark: --update does not mark a live record\n");
  auto run = run_tool({dir, "USER", "import", "--update", set.tree.path("rows.jsonl")});
  EXPECT_EQ(run.out, "import: 4 rows: 2 inserted, 1 updated, 1 refused\n");
  EXPECT_EQ(run.err, "recfile: line 3: mark: --update does not mark a live record\n");
  std::string expected = ann;
  // Offset 134 is the access level and 66 the low byte of times_on, which goes from 93 to 94 with
  // its high byte still 0. The name stays "Ann" though the row says ANN.
  expected[134] = 'C';
  expected[66] = 94;
  EXPECT_TRUE(set.ctl().substr(176, 176) == expected) << "only the bytes given";
  // The new row takes over record 2 with its own spelling of the name. The old city, Ely, must be
  // gone: an insertion starts from an empty record and, unlike an update, keeps nothing of what
  // was there.
  auto bob = run_tool({dir, "USER", "show", "BOB"});
  EXPECT_EQ(bob.out.rfind("record: 2\nmark: 0\nname: BOB\n", 0), 0u) << "in the marked one's place";
  EXPECT_NE(bob.out.find("\ncity: \n"), std::string::npos) << "a new record: " << bob.out;
  EXPECT_EQ(run_tool({dir, "USER", "check"}).out, "check: ok\n");
  // Without --update a live record's row is refused, with its reason.
  auto again = run_tool({dir, "USER", "import", set.tree.path("rows.jsonl")});
  // All four names are live by now, so each row is refused. Only the first reason is compared.
  EXPECT_EQ(again.out, "import: 4 rows: 0 inserted, 0 updated, 4 refused\n");
  EXPECT_EQ(again.err.rfind("recfile: line 1: name: a live record has that name\n", 0), 0u)
      << again.err;
}

TEST(RecfileImport, StandardInputAndUnreadableFiles) {
  SetFolder set;
  const std::string dir = set.tree.dir();
  ASSERT_EQ(run_tool({dir, "USER", "create"}).out, "0\n");
  // The last row has no newline after it and still counts. Standard input has no file name to go
  // by; with no --format it is read as JSON lines, so the CSV below has to name its format.
  auto in = run_tool({dir, "USER", "import", "-"}, "{\"name\":\"A\"}\n{\"name\":\"B\"}");
  EXPECT_EQ(in.out, "import: 2 rows: 2 inserted, 0 updated, 0 refused\n");
  EXPECT_EQ(in.status, 0);
  auto csv = run_tool({dir, "USER", "import", "--format=csv", "-"}, "name\nC\n");
  EXPECT_EQ(csv.out, "import: 1 rows: 1 inserted, 0 updated, 0 refused\n");
  auto missing = run_tool({dir, "USER", "import", set.tree.path("none.jsonl")});
  // A file that cannot be read is a failure, status 1. The calls at the end are unusable as
  // written (no file, two files, an unknown format, a misspelt option) and give 2.
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "recfile: cannot read " + set.tree.path("none.jsonl") +
                             ": No such file or directory\n");
  EXPECT_EQ(run_tool({dir, "USER", "import"}).status, 2);
  EXPECT_EQ(run_tool({dir, "USER", "import", "a", "b"}).status, 2);
  EXPECT_EQ(run_tool({dir, "USER", "import", "--format=xml", "a"}).status, 2);
  EXPECT_EQ(run_tool({dir, "USER", "import", "--updates", "a"}).status, 2);
}

}  // namespace
