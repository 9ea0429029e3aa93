// export [--format=jsonl|csv]: every record of the data file, marked ones too, in record
// order, to standard output (recfile_rows.h gives the rows).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "recfile/record_check.h"
#include "tools/recfile_commands.h"
#include "tools/recfile_rows.h"

namespace {

constexpr size_t kOutputChunk = 1 << 20;  // rows go out in writes of about this much

struct Export {
  Tool* tool;
  RowFormat format;
  std::vector<char> out;
  size_t used;
  bool failed;  // standard output would not take it: the tool says so as it ends
};

void flush_rows(Export* e) {
  if (e->used > 0 && fwrite(e->out.data(), 1, e->used, stdout) != e->used) {
    if (e->tool->output_error == 0) e->tool->output_error = errno;
    e->failed = true;
  }
  e->used = 0;
}

void export_record(void* context, uint32_t number, const unsigned char* record) {
  Export* e = static_cast<Export*>(context);
  if (e->used + kRowRoom > e->out.size()) flush_rows(e);
  char* at = e->out.data() + e->used;
  e->used +=
      e->format == RowFormat::jsonl ? json_row(number, record, at) : csv_row(number, record, at);
}

}  // namespace

bool format_option(const char* value, RowFormat* format) {
  if (strcmp(value, "jsonl") == 0) {
    *format = RowFormat::jsonl;
  } else if (strcmp(value, "csv") == 0) {
    *format = RowFormat::csv;
  } else {
    return false;
  }
  return true;
}

Outcome command_export(CommandCall* call) {
  Export e = {call->tool, RowFormat::jsonl, std::vector<char>(kOutputChunk + kRowRoom), 0, false};
  if (call->args == 1) {
    const char* value = nullptr;
    if (!option_value(call->arg[0], "--format", &value) || !format_option(value, &e.format)) {
      complain(&call->complaint, "--format takes jsonl or csv");
      return Outcome::unusable;
    }
  }
  if (e.format == RowFormat::csv) e.used = csv_header(e.out.data());
  WholeSetResult result = record_file_list(call->tool->file, export_record, &e);
  flush_rows(&e);
  if (!flush_output(call->tool) || e.failed) return Outcome::failed;
  if (result == WholeSetResult::no_paths) return Outcome::failed;
  if (result == WholeSetResult::records_not_listed) {
    fprintf(stderr, "recfile: records past number 65535 are not exported\n");
    return Outcome::failed;
  }
  return Outcome::succeeded;
}
