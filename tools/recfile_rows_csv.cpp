// CSV in (RFC 4180): cells separated by commas, records by CRLF or LF, a cell in double
// quotes may hold commas, quotes (doubled) and line ends. The first record is the header,
// which names each column's member.
//
// A record that breaks the form (a quote inside a cell that does not start with one, text
// after a closing quote, a quoted cell that never closes) is refused, and reading goes on
// from the next line.
#include <cstring>

#include "tools/recfile_rows.h"

namespace {

struct CsvCursor {
  const char* p;
  const char* end;
  long line;
  char* out;
  bool nul;  // a NUL byte in the record
};

enum class CellEnd { comma, record, broken_quote, unclosed, after_quote };

bool at_record_end(const CsvCursor& c) {
  return c.p == c.end || *c.p == '\n' || (*c.p == '\r' && c.p + 1 < c.end && c.p[1] == '\n');
}

// Past the record's end (its line end).
void pass_record_end(CsvCursor* c) {
  if (c->p < c->end && *c->p == '\r') ++c->p;
  if (c->p < c->end && *c->p == '\n') {
    ++c->p;
    ++c->line;
  }
}

CellEnd read_quoted(CsvCursor* c) {
  ++c->p;  // the opening quote
  while (true) {
    if (c->p == c->end) return CellEnd::unclosed;
    char b = *c->p++;
    if (b == '"') {
      if (c->p < c->end && *c->p == '"') {
        *c->out++ = '"';
        ++c->p;
        continue;
      }
      break;
    }
    if (b == '\n') ++c->line;
    if (b == 0) c->nul = true;
    *c->out++ = b;
  }
  if (at_record_end(*c)) return CellEnd::record;
  if (*c->p == ',') return CellEnd::comma;
  return CellEnd::after_quote;
}

// One cell into the output; how it ended.
CellEnd read_cell(CsvCursor* c) {
  if (c->p < c->end && *c->p == '"') return read_quoted(c);
  while (!at_record_end(*c) && *c->p != ',') {
    if (*c->p == '"') return CellEnd::broken_quote;
    if (*c->p == 0) c->nul = true;
    *c->out++ = *c->p++;
  }
  return at_record_end(*c) ? CellEnd::record : CellEnd::comma;
}

const char* broken_text(CellEnd end) {
  switch (end) {
    case CellEnd::broken_quote:
      return "a quote inside a cell that does not start with one";
    case CellEnd::unclosed:
      return "a quoted cell that is not closed before the end of the input";
    default:
      return "text after a cell's closing quote";
  }
}

// One record's cells (at most kMostMembers) as members with no names; false, with the
// complaint, when it breaks the form. The cursor is then past the line the fault is on.
bool read_record_cells(CsvCursor* c, Member* cells, int* count, bool* too_many,
                       Complaint* complaint) {
  *count = 0;
  *too_many = false;
  while (true) {
    Member cell = {nullptr, 0, c->out, 0, MemberType::cell};
    CellEnd end = read_cell(c);
    cell.value_length = static_cast<size_t>(c->out - cell.value);
    if (end != CellEnd::comma && end != CellEnd::record) {
      complain(complaint, "not CSV: %s", broken_text(end));
      while (c->p < c->end && *c->p != '\n') ++c->p;  // on from the next line
      pass_record_end(c);
      return false;
    }
    if (*count < kMostMembers) {
      cells[(*count)++] = cell;
    } else {
      *too_many = true;
    }
    if (end == CellEnd::record) {
      pass_record_end(c);
      return true;
    }
    ++c->p;  // the comma
  }
}

bool blank(const Member* cells, int count) {
  return count == 1 && cells[0].value_length == 0;
}

}  // namespace

bool start_csv(RowReader* reader, Complaint* complaint) {
  reader->header.resize(static_cast<size_t>(reader->end - reader->at) + 1);
  CsvCursor c = {reader->at, reader->end, reader->line, reader->header.data(), false};
  int count = 0;
  bool too_many = false;
  do {
    if (c.p == c.end) {
      complain(complaint, "line %ld: no header line", c.line);
      return false;
    }
    long line = c.line;
    if (!read_record_cells(&c, reader->column, &count, &too_many, complaint)) {
      char why[160];
      memcpy(why, complaint->text, sizeof(why));
      complain(complaint, "line %ld: the header: %s", line, why);
      return false;
    }
  } while (blank(reader->column, count));
  reader->columns = count;
  reader->at = c.p;
  reader->line = c.line;
  for (int i = 0; i < count; ++i) {
    Member& column = reader->column[i];
    column.name = column.value;
    column.name_length = column.value_length;
  }
  if (too_many) {
    complain(complaint, "the header has more columns than a record has members");
    return false;
  }
  return true;
}

RowRead read_csv_row(RowReader* reader, Row* row, Complaint* complaint) {
  while (reader->at < reader->end) {
    reader->storage.resize(static_cast<size_t>(reader->end - reader->at) + 1);
    CsvCursor c = {reader->at, reader->end, reader->line, reader->storage.data(), false};
    row->line = reader->line;
    row->count = 0;
    bool too_many = false;
    bool read = read_record_cells(&c, row->member, &row->count, &too_many, complaint);
    reader->at = c.p;
    reader->line = c.line;
    if (!read) return RowRead::refused;
    if (blank(row->member, row->count)) continue;
    if (c.nul) {
      complain(complaint, "holds a NUL byte");
      return RowRead::refused;
    }
    if (too_many || row->count != reader->columns) {
      complain(complaint, "%s%d cells, but the header has %d", too_many ? "more than " : "",
               row->count, reader->columns);
      return RowRead::refused;
    }
    for (int i = 0; i < row->count; ++i) {
      row->member[i].name = reader->column[i].name;
      row->member[i].name_length = reader->column[i].name_length;
    }
    return RowRead::row;
  }
  return RowRead::end;
}
