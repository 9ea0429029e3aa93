// import [--format=jsonl|csv] [--update] [--dry-run] FILE: the rows of a file (- for standard
// input) into the set, in the file's order.
//
// A row whose name has no live record is inserted; one whose name has, refused, or with
// --update changes that record as set does. A row that cannot be read or does not fit (a
// member that is none, a bad value, a name too long, a broken line) is refused with its line
// and member, and nothing of it is written; the others go on. The marks of the rows go in
// after every row, so that no insertion gives a marked row's place to a later row. A failure
// of the set itself (busy, read only, a full disk) stops the import where it is. One summary
// line at the end; --dry-run checks every row and writes nothing.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "tools/recfile_commands.h"
#include "tools/recfile_rows.h"

namespace {

struct ImportWords {
  RowFormat format = RowFormat::jsonl;
  bool format_given = false;
  bool update = false;
  bool dry_run = false;
  const char* file = nullptr;
};

struct Pending {
  char key[RF_KEY_SIZE];
  uint8_t mark;
  long line;
};

struct Import {
  CommandCall* call;
  ImportWords words;
  long rows = 0, inserted = 0, updated = 0, refused = 0, marked = 0;
  bool stopped = false;
  std::vector<Pending> marks;
  std::unordered_set<std::string> seen;  // --dry-run: the keys of the rows taken so far
};

bool ends_with_csv(const char* file) {
  size_t n = strlen(file);
  return n >= 4 && strcmp(file + n - 4, ".csv") == 0;
}

bool read_import_words(CommandCall* call, ImportWords* words) {
  for (int i = 0; i < call->args; ++i) {
    const char* word = call->arg[i];
    const char* value = nullptr;
    if (strcmp(word, "--update") == 0) {
      words->update = true;
    } else if (strcmp(word, "--dry-run") == 0) {
      words->dry_run = true;
    } else if (option_value(word, "--format", &value)) {
      if (!format_option(value, &words->format)) {
        complain(&call->complaint, "--format takes jsonl or csv");
        return false;
      }
      words->format_given = true;
    } else {
      words->file = word;
    }
  }
  if (!words->format_given && ends_with_csv(words->file)) words->format = RowFormat::csv;
  return true;
}

// The whole input: the file, or standard input for "-".
bool read_input(const char* name, std::vector<char>* data) {
  FILE* in = strcmp(name, "-") == 0 ? stdin : fopen(name, "rb");
  if (in == nullptr) return false;
  char chunk[1 << 16];
  for (size_t n; (n = fread(chunk, 1, sizeof(chunk), in)) > 0;)
    data->insert(data->end(), chunk, chunk + n);
  bool read = ferror(in) == 0;
  if (in != stdin) fclose(in);
  return read;
}

void refuse(Import* import, long line, const char* text) {
  fprintf(stderr, "recfile: line %ld: ", line);
  write_safe_text(stderr, text);
  fputc('\n', stderr);
  ++import->refused;
}

std::string upper_key(const char* key) {
  std::string upper(key);
  for (char& c : upper) c = static_cast<char>(recfile::upper_ascii(static_cast<unsigned char>(c)));
  return upper;
}

// Whether a live record has the key now.
bool live_record(RecordFile* file, const char* key) {
  memcpy(file->key, key, RF_KEY_SIZE);
  return record_file_call(RF_FIND, file) == 0;
}

// --dry-run: what the row would do, with nothing written.
void try_row(Import* import, const Row& row, const RowRecord& as_new) {
  const std::string key = upper_key(as_new.key);
  const bool live =
      import->seen.count(key) != 0 || live_record(import->call->tool->file, as_new.key);
  if (live && !import->words.update)
    return refuse(import, row.line, "name: a live record has that name");
  if (live && as_new.mark != 0)
    return refuse(import, row.line, "mark: --update does not mark a live record");
  Complaint complaint = {};
  RowRecord as_change;
  if (live && !row_to_record(row, FieldUse::change, &as_change, &complaint)) {
    return refuse(import, row.line, complaint.text);
  }
  import->seen.insert(key);
  ++(live ? import->updated : import->inserted);
}

// A failure of the set itself ends the import: every row after would meet it too.
bool stop_on_failure(Import* import, long line) {
  const char* why = failure_text(import->call->tool->file->failure);
  if (why == nullptr) return false;
  fprintf(stderr, "recfile: line %ld: %s; the import stops here\n", line, why);
  ++import->refused;
  import->stopped = true;
  return true;
}

void change_row(Import* import, const Row& row) {
  RecordFile* file = import->call->tool->file;
  Complaint complaint = {};
  RowRecord as_change;
  if (!row_to_record(row, FieldUse::change, &as_change, &complaint))
    return refuse(import, row.line, complaint.text);
  if (as_change.mark != 0)
    return refuse(import, row.line, "mark: --update does not mark a live record");
  memcpy(file->key, as_change.key, RF_KEY_SIZE);
  memcpy(file->record, as_change.change.record, recfile::kLongRecordSize);
  int16_t result = record_file_update(file, as_change.change.changed);
  if (result == RF_OK) {
    ++import->updated;
  } else if (!stop_on_failure(import, row.line)) {
    import->call->reason = {};
    explain_refused_change(import->call, result);
    refuse(import, row.line, import->call->reason.text);
    import->call->reason = {};  // said with its line: not the import's own
  }
}

void insert_row(Import* import, const Row& row, const RowRecord& as_new) {
  RecordFile* file = import->call->tool->file;
  memcpy(file->key, as_new.key, RF_KEY_SIZE);
  memcpy(file->record, as_new.change.record, recfile::kLongRecordSize);
  if (record_file_call(RF_INSERT, file) == RF_OK) {
    ++import->inserted;
    if (as_new.mark != 0) {
      Pending pending = {};
      memcpy(pending.key, as_new.key, RF_KEY_SIZE);
      pending.mark = as_new.mark;
      pending.line = row.line;
      import->marks.push_back(pending);
    }
    return;
  }
  if (stop_on_failure(import, row.line)) return;
  import->call->reason = {};
  explain_refused_insert(import->call);
  char why[sizeof(import->call->reason.text) + 8];
  snprintf(why, sizeof(why), "name: %s", import->call->reason.text);
  import->call->reason = {};  // said with its line: not the import's own
  refuse(import, row.line, why);
}

void import_row(Import* import, const Row& row) {
  Complaint complaint = {};
  RowRecord as_new;
  if (!row_to_record(row, FieldUse::insert, &as_new, &complaint))
    return refuse(import, row.line, complaint.text);
  if (import->words.dry_run) return try_row(import, row, as_new);
  // With --update a live record of the name is changed; a marked one is no live record, and
  // an insertion takes its place.
  if (import->words.update && live_record(import->call->tool->file, as_new.key))
    return change_row(import, row);
  insert_row(import, row, as_new);
}

// The marks of the rows, now that no later row can take a marked place.
void write_marks(Import* import) {
  RecordFile* file = import->call->tool->file;
  for (const Pending& pending : import->marks) {
    ChangedRecord change = {};
    change.record[recfile::kMarkOffset] = pending.mark;
    change.changed[recfile::kMarkOffset] = 1;
    memcpy(file->key, pending.key, RF_KEY_SIZE);
    memcpy(file->record, change.record, sizeof(change.record));
    int16_t result = record_file_update(file, change.changed);
    if (result == RF_OK) {
      ++import->marked;
      continue;
    }
    const char* why = failure_text(file->failure);
    fprintf(stderr, "recfile: line %ld: mark: %s\n", pending.line,
            why != nullptr ? why : "the record inserted is no longer live");
    ++import->refused;
  }
}

void print_summary(const Import& import) {
  if (import.words.dry_run) {
    printf(
        "import --dry-run: %ld rows: %ld to insert, %ld to update, %ld refused; nothing written\n",
        import.rows, import.inserted, import.updated, import.refused);
    return;
  }
  printf("import: %ld rows: %ld inserted, %ld updated, %ld refused", import.rows, import.inserted,
         import.updated, import.refused);
  if (import.marked > 0) printf(" (%ld of them marked)", import.marked);
  printf(import.stopped ? "; stopped\n" : "\n");
}

}  // namespace

Outcome command_import(CommandCall* call) {
  Import import;
  import.call = call;
  if (!read_import_words(call, &import.words)) return Outcome::unusable;
  std::vector<char> input;
  if (!read_input(import.words.file, &input)) {
    fputs("recfile: cannot read ", stderr);
    write_safe_text(stderr, import.words.file);
    fprintf(stderr, ": %s\n", strerror(errno));
    return Outcome::failed;
  }
  RowReader reader;
  Complaint complaint = {};
  if (!start_rows(&reader, import.words.format, input.data(), input.size(), &complaint)) {
    fputs("recfile: ", stderr);
    write_safe_text(stderr, complaint.text);
    fputs("; nothing imported\n", stderr);
    return Outcome::failed;
  }
  Row row;
  for (RowRead read;
       !import.stopped && (read = read_row(&reader, &row, &complaint)) != RowRead::end;) {
    ++import.rows;
    if (read == RowRead::refused) {
      refuse(&import, row.line, complaint.text);
    } else {
      import_row(&import, row);
    }
  }
  write_marks(&import);
  print_summary(import);
  return import.refused == 0 ? Outcome::succeeded : Outcome::failed;
}
