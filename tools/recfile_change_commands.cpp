// Changing a caller's record: set (fields in place) and rename. Each prints one line that
// starts with the library's result, as the library commands do, and says why it failed.
#include <cstring>

#include "recfile/record_file.h"
#include "tools/recfile_commands.h"
#include "tools/recfile_fields.h"

namespace {

Outcome result_line(int16_t result) {
  printf("%d\n", result);
  return result == 0 ? Outcome::succeeded : Outcome::failed;
}

void give_reason(CommandCall* call, Reason reason) {
  complain(&call->reason, "%s", reason_text(reason));
}

}  // namespace

bool assignments_to_change(const Tool* tool, int count, char* const* words, FieldUse use,
                           ChangedRecord* change, Complaint* complaint) {
  // Applied over two bases, all zeros and all ones: a byte the values write is the same in
  // both, a byte they leave is not, and so the change names exactly the bytes it writes.
  unsigned char other[recfile::kLongRecordSize];
  memset(change->record, 0, sizeof(change->record));
  memset(other, 0xFF, sizeof(other));
  const FieldSource source = {tool->utf8, false};
  for (int i = 0; i < count; ++i) {
    if (!apply_assignment(change->record, words[i], use, source, complaint)) return false;
    apply_assignment(other, words[i], use, source, complaint);
  }
  for (int i = 0; i < recfile::kLongRecordSize; ++i) {
    change->changed[i] = change->record[i] == other[i] ? 1 : 0;
  }
  return true;
}

void explain_refused_change(CommandCall* call, int16_t result) {
  RecordFile* file = call->tool->file;
  if (result == RF_NOT_DONE && file->failure != RF_FAILED_NONE) return;  // said by failure
  if (file->is_open == 0) return give_reason(call, Reason::not_open);
  switch (result) {
    case RF_NOT_DONE:
      return give_reason(call, Reason::no_record);
    case RF_MARKED:
      return give_reason(call, Reason::marked);
    case RF_NAME_TAKEN:
      complain(&call->reason, "a %s record has the new name",
               file->record[recfile::kMarkOffset] == 0 ? "live" : "marked");
      return;
    case RF_TABLE_FULL:
      complain(&call->reason, "the table is full: the new name's slots are all taken");
      return;
    default:
      complain(&call->reason, "the name does not suit the record");
      return;
  }
}

Outcome command_set(CommandCall* call) {
  RecordFile* file = call->tool->file;
  char key[RF_KEY_SIZE];
  if (!key_from_input(call->arg[0], call->tool->utf8, key, &call->complaint)) {
    return Outcome::unusable;
  }
  ChangedRecord change;
  if (!assignments_to_change(call->tool, call->args - 1, call->arg + 1, FieldUse::change, &change,
                             &call->complaint)) {
    return Outcome::unusable;
  }
  memcpy(file->key, key, sizeof(key));
  memcpy(file->record, change.record, sizeof(change.record));
  int16_t result = record_file_update(file, change.changed);
  if (result != RF_OK) explain_refused_change(call, result);
  return result_line(result);
}

Outcome command_rename(CommandCall* call) {
  RecordFile* file = call->tool->file;
  char new_name[RF_KEY_SIZE];
  if (!key_from_input(call->arg[0], call->tool->utf8, file->key, &call->complaint) ||
      !name_from_input(call->arg[1], strlen(call->arg[1]), call->tool->utf8, new_name,
                       &call->complaint)) {
    return Outcome::unusable;
  }
  int16_t result = record_file_rename(file, new_name);
  if (result != RF_OK) explain_refused_change(call, result);
  return result_line(result);
}
