// User records as rows of text, for export and import: one JSON object a line (JSON Lines),
// or RFC 4180 CSV under a header line. The members are named as show names the fields, with
// record (the record's number) first and, only where a record has them, extra: the bytes
// that no field carries (after a text's terminator, or in no field at all), as
// "@OFFSET=HEX @OFFSET=HEX", so that an export imported into a new set gives its data file
// back byte for byte. Numbers are numbers, texts UTF-8 (the records' code page 437 turned
// into Unicode).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "recfile/record_format.h"
#include "tools/recfile_fields.h"
#include "tools/recfile_tool.h"

enum class RowFormat { jsonl, csv };

// --- writing rows

constexpr size_t kRowRoom = 4096;  // the longest row, with room to spare

// The record's row, its line end included, into out (kRowRoom bytes); gives its length.
size_t json_row(uint32_t number, const unsigned char* record, char* out);
size_t csv_row(uint32_t number, const unsigned char* record, char* out);
size_t csv_header(char* out);

// --- reading rows

enum class MemberType {
  text,    // a JSON string
  number,  // a JSON number, its text as written
  cell,    // a CSV cell: text or number as its member needs
  other,   // anything else JSON has (true, null, an object...)
};

struct Member {
  const char* name;
  size_t name_length;
  const char* value;  // text and cells decoded (UTF-8), numbers as written
  size_t value_length;
  MemberType type;
};

constexpr int kMostMembers = 24;

struct Row {
  long line;  // where it starts in the input, counted from 1
  int count;
  Member member[kMostMembers];
};

// An input held whole in memory, read a row at a time.
struct RowReader {
  RowFormat format;
  const char* at;  // what is left
  const char* end;
  long line;    // the line at
  int columns;  // CSV: the header's
  Member column[kMostMembers];
  std::vector<char> header;   // CSV: the header's names, decoded
  std::vector<char> storage;  // the decoded texts of the row just read
};

// Starts reading input (length bytes) as rows of the format: a UTF-8 byte-order mark is
// passed over, and a CSV input's header line is read. False, with a complaint, when the
// header is unusable: a name that is no member, one given twice, no name column.
bool start_rows(RowReader* reader, RowFormat format, const char* input, size_t length,
                Complaint* complaint);

enum class RowRead {
  row,      // a row, in row
  refused,  // a row that cannot be read (a broken line): the complaint says why; go on
  end,
};
// The next row; blank lines are passed over.
RowRead read_row(RowReader* reader, Row* row, Complaint* complaint);

// --- rows as records

// A row as a record: the bytes it gives and which of them (changed), its name as a key, and
// its mark, which an import writes after all its rows (an insertion could otherwise give a
// marked record's place to a later row).
struct RowRecord {
  ChangedRecord change;
  char key[RF_KEY_SIZE];
  uint8_t mark;
};

// The row's members into a record, each checked as insert checks a field; use says whether
// it makes a new record (insert: every field not given is empty) or changes a live one
// (change: only what it gives, the name kept as stored). record and hash are checked and not
// used: the record goes where the library puts it, and the library writes the hash. False
// with a complaint that names the member.
bool row_to_record(const Row& row, FieldUse use, RowRecord* out, Complaint* complaint);
