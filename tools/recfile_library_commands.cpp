// The library's commands: each makes one record_file_call and prints one line that starts
// with its result, or complains and prints nothing. The table has checked how many words
// each got.
#include <cstdio>
#include <cstring>

#include "recfile/record_check.h"
#include "recfile/record_file.h"
#include "tools/recfile_commands.h"
#include "tools/recfile_fields.h"

namespace {

// Sets the key from the command's word, in code page 437 for a kind-0 set; false, with the
// reason, when no record can have it (longer than the key field, or a character the code
// page has not).
bool set_key(CommandCall* call, const char* word) {
  RecordFile* file = call->tool->file;
  if (call->tool->kind == 0)
    return key_from_input(word, call->tool->utf8, file->key, &call->reason);
  size_t length = strlen(word);
  if (length >= static_cast<size_t>(RF_KEY_SIZE)) {
    complain(&call->reason, "a key holds at most %d characters", RF_KEY_SIZE - 1);
    return false;
  }
  memcpy(file->key, word, length + 1);
  return true;
}

void give_reason(CommandCall* call, Reason reason) {
  complain(&call->reason, "%s", reason_text(reason));
}

// The reason of a -1 that every operation on a closed handle gives, or the operation's own.
void give_miss(CommandCall* call, Reason reason) {
  give_reason(call, call->tool->file->is_open == 0 ? Reason::not_open : reason);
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

}  // namespace

void explain_refused_insert(CommandCall* call) {
  RecordFile* file = call->tool->file;
  if (file->is_open == 0) return give_reason(call, Reason::not_open);
  // Busy or read only: said by its own reason, and a busy set would keep the find waiting.
  if (file->failure != RF_FAILED_NONE) return;
  char key[RF_KEY_SIZE];
  memcpy(key, file->key, sizeof(key));
  bool live_duplicate = record_file_call(RF_FIND, file) == 0;
  memcpy(file->key, key, sizeof(key));
  file->failure = RF_FAILED_NONE;  // the insertion's reason, not the find's
  uint32_t slots = 0;
  if (live_duplicate) {
    give_reason(call, Reason::live_duplicate);
  } else if (record_file_table_full(file, &slots)) {
    complain(&call->reason, "the table is full: no place for another record (%u slots)", slots);
  } else {
    complain(&call->reason, "the data file holds as many records as a record number can name");
  }
}

namespace {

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
  if (!set_key(call, call->arg[0])) return result_line(-1);
  int16_t result = record_file_call(operation, file);
  if (result == RF_GUARDED && operation == RF_MARK) give_reason(call, Reason::guarded);
  if (result == RF_NOT_DONE) give_miss(call, Reason::no_record);
  return result_line(result);
}

}  // namespace

Outcome command_create(CommandCall* call) {
  const bool was_open = call->tool->file->is_open != 0;
  int16_t result = record_file_call(RF_CREATE, call->tool->file);
  if (result == RF_NOT_CREATED)
    give_reason(call, was_open ? Reason::already_open : Reason::not_created);
  if (result == RF_WOULD_NOT_OPEN) give_reason(call, Reason::will_not_open);
  return result_line(result);
}

Outcome command_open(CommandCall* call) {
  int16_t result = record_file_call(RF_OPEN, call->tool->file);
  printf("%d\n", result);
  // Already open is what the command line's own open leaves: the set is open, as asked.
  bool open = result == 0 || (result == RF_ALREADY_OPEN && call->opened_first);
  if (!open)
    give_reason(call, result == RF_ALREADY_OPEN ? Reason::already_open : Reason::will_not_open);
  return open ? Outcome::succeeded : Outcome::failed;
}

Outcome command_close(CommandCall* call) {
  int16_t result = record_file_call(RF_CLOSE, call->tool->file);
  if (result == RF_NOT_OPEN) give_reason(call, Reason::not_open);
  return result_line(result);
}

Outcome command_rebuild(CommandCall* call) {
  const bool open = call->tool->file->is_open != 0;
  int16_t result = record_file_call(RF_REBUILD, call->tool->file);
  if (!open) give_reason(call, Reason::not_open);
  printf("%d\n", result);
  return result == 0 && open ? Outcome::succeeded : Outcome::failed;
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
  if (!set_key(call, call->arg[0])) {
    printf("-1\n");  // a key no stored one can equal finds nothing
    return Outcome::failed;
  }
  int16_t result = record_file_call(RF_FIND, file);
  if (result < 0) give_miss(call, call->tool->kind == 0 ? Reason::no_record : Reason::no_key);
  return found_line(file, result);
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
  int16_t result = record_file_call(RF_FIND_NUMBER, file);
  if (result < 0) give_miss(call, Reason::no_number);
  return found_line(file, result);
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
