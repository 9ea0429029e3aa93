// recfile import's reader: any bytes as JSON Lines or CSV, read row by row into records.
// Byte 0 chooses the format (bit 0: CSV) and the use (bit 1: a change, not a new record);
// the rest is the input. Every row read must give a record or a reason; every record taken
// must come back byte for byte (its mark too) from its own export row, JSON and CSV alike,
// and hold only what a field of its type may: each text within its room, the name 1 to 45
// characters and equal to the row's key.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "tools/recfile_rows.h"

using namespace zeblin_fuzz;

namespace {

// The one record a row of format gives, read back as the import reads it.
bool read_back(RowFormat format, const std::string& input, RowRecord* out) {
  RowReader reader;
  Complaint complaint = {};
  Row row;
  if (!start_rows(&reader, format, input.data(), input.size(), &complaint)) return false;
  if (read_row(&reader, &row, &complaint) != RowRead::row) return false;
  if (!row_to_record(row, FieldUse::insert, out, &complaint)) return false;
  return read_row(&reader, &row, &complaint) == RowRead::end;
}

void check_round_trip(const RowRecord& taken) {
  unsigned char record[recfile::kLongRecordSize];
  memcpy(record, taken.change.record, sizeof(record));
  record[recfile::kMarkOffset] = taken.mark;
  char line[kRowRoom];
  for (RowFormat format : {RowFormat::jsonl, RowFormat::csv}) {
    std::string input;
    if (format == RowFormat::csv) input.append(line, csv_header(line));
    input.append(line,
                 format == RowFormat::jsonl ? json_row(7, record, line) : csv_row(7, record, line));
    RowRecord again;
    if (!read_back(format, input, &again)) fail("a record's own export row is refused");
    if (memcmp(again.change.record, taken.change.record, recfile::kLongRecordSize) != 0) {
      fail("a record comes back with other bytes from its export row");
    }
    if (again.mark != taken.mark) fail("a record's mark comes back another");
    if (strcmp(again.key, taken.key) != 0) fail("a record's key comes back another");
  }
}

void check_fields(const RowRecord& taken) {
  const unsigned char* record = taken.change.record;
  const size_t name_length = strnlen(reinterpret_cast<const char*>(record) + 1, 46);
  FUZZ_CHECK(name_length >= 1 && name_length <= 45);
  FUZZ_CHECK(memcmp(record + 1, taken.key, name_length) == 0 && taken.key[name_length] == 0);
  FUZZ_CHECK(record[recfile::kMarkOffset] == 0);  // the mark goes in after the rows
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const RowFormat format = (data[0] & 1) != 0 ? RowFormat::csv : RowFormat::jsonl;
  const FieldUse use = (data[0] & 2) != 0 ? FieldUse::change : FieldUse::insert;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  RowReader reader;
  Complaint complaint = {};
  if (!start_rows(&reader, format, input.data(), input.size(), &complaint)) {
    FUZZ_CHECK(complaint.text[0] != 0);
    return 0;
  }
  Row row;
  for (int rows = 0; rows < 10000; ++rows) {
    complaint = {};
    RowRead read = read_row(&reader, &row, &complaint);
    if (read == RowRead::end) break;
    if (read == RowRead::refused) {
      FUZZ_CHECK(complaint.text[0] != 0);
      continue;
    }
    RowRecord taken;
    if (!row_to_record(row, use, &taken, &complaint)) {
      FUZZ_CHECK(complaint.text[0] != 0);
      continue;
    }
    if (use == FieldUse::insert) {
      check_fields(taken);
      check_round_trip(taken);
    }
  }
  return 0;
}
