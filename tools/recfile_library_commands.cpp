// The library's commands: each makes one record_file_call and prints one line that starts
// with its result, or complains and prints nothing. The table has checked how many words
// each got.
#include <cstdio>
#include <cstring>

#include "recfile/record_check.h"
#include "recfile/record_file.h"
#include "tools/recfile_commands.h"

namespace {

// Sets the key; false when it is longer than the key field, so that no record can have it.
bool set_key(RecordFile* file, const char* key) {
  size_t length = strlen(key);
  if (length >= static_cast<size_t>(RF_KEY_SIZE)) return false;
  memcpy(file->key, key, length + 1);
  return true;
}

Outcome result_line(int16_t result) {
  printf("%d\n", result);
  return result == 0 ? Outcome::succeeded : Outcome::failed;
}

Outcome found_line(const RecordFile* file, int16_t result) {
  if (result >= 0) {
    printf("%d\t%u\n", result, static_cast<unsigned>(file->record_pos / file->record_size));
    return Outcome::succeeded;
  }
  printf("%d\n", result);
  return Outcome::failed;
}

// An insertion refused with no live record of the key in the set: say why when the table
// is full, since the result alone reads like a duplicate.
void explain_refused_insert(CommandCall* call) {
  RecordFile* file = call->tool->file;
  if (file->is_open == 0) return;
  // Busy or read only: said by its own reason, and a busy set would keep the find waiting.
  if (file->failure != RF_FAILED_NONE) return;
  char key[RF_KEY_SIZE];
  memcpy(key, file->key, sizeof(key));
  bool live_duplicate = record_file_call(RF_FIND, file) == 0;
  memcpy(file->key, key, sizeof(key));
  file->failure = RF_FAILED_NONE;  // the insertion's reason, not the find's
  uint32_t slots = 0;
  if (!live_duplicate && record_file_table_full(file, &slots)) {
    complain(&call->reason, "the table is full: no place for another record (%u slots)", slots);
  }
}

Outcome insertion(CommandCall* call, uint16_t operation) {
  RecordFile* file = call->tool->file;
  if (!build_record(call->tool, call->args, call->arg, &call->complaint)) return Outcome::unusable;
  int16_t result = record_file_call(operation, file);
  printf("%d\n", result);
  if (result != 0) explain_refused_insert(call);
  return result == 0 ? Outcome::succeeded : Outcome::failed;
}

Outcome marking(CommandCall* call, uint16_t operation) {
  RecordFile* file = call->tool->file;
  return result_line(set_key(file, call->arg[0]) ? record_file_call(operation, file) : -1);
}

}  // namespace

Outcome command_create(CommandCall* call) {
  return result_line(record_file_call(RF_CREATE, call->tool->file));
}

Outcome command_open(CommandCall* call) {
  int16_t result = record_file_call(RF_OPEN, call->tool->file);
  printf("%d\n", result);
  // Already open is what the command line's own open leaves: the set is open, as asked.
  bool open = result == 0 || (result == RF_ALREADY_OPEN && call->opened_first);
  return open ? Outcome::succeeded : Outcome::failed;
}

Outcome command_close(CommandCall* call) {
  return result_line(record_file_call(RF_CLOSE, call->tool->file));
}

Outcome command_rebuild(CommandCall* call) {
  return result_line(record_file_call(RF_REBUILD, call->tool->file));
}

Outcome command_find(CommandCall* call) {
  RecordFile* file = call->tool->file;
  int64_t number = 0;
  if (call->tool->kind == 1) {
    if (!parse_number(call->arg[1], -2147483648LL, 4294967295LL, &number)) {
      return complain_usage(call);
    }
    file->number = static_cast<uint32_t>(number);
  }
  if (!set_key(file, call->arg[0])) {
    printf("-1\n");  // a key longer than any stored one finds nothing
    return Outcome::failed;
  }
  return found_line(file, record_file_call(RF_FIND, file));
}

Outcome command_find_number(CommandCall* call) {
  RecordFile* file = call->tool->file;
  int64_t number = 0;
  int64_t hash = 0;
  if (!parse_number(call->arg[0], -2147483648LL, 4294967295LL, &number) ||
      !parse_number(call->arg[1], 0, 0xFFFF, &hash)) {
    return complain_usage(call);
  }
  file->number = static_cast<uint32_t>(number);
  file->number_hash = static_cast<uint16_t>(hash);
  return found_line(file, record_file_call(RF_FIND_NUMBER, file));
}

Outcome command_insert(CommandCall* call) {
  return insertion(call, RF_INSERT);
}

Outcome command_append(CommandCall* call) {
  return insertion(call, RF_APPEND);
}

Outcome command_mark(CommandCall* call) {
  return marking(call, RF_MARK);
}

Outcome command_unmark(CommandCall* call) {
  return marking(call, RF_UNMARK);
}
