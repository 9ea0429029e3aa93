// Why an operation did not do its work, in the words recfile tells a person: every failure
// the library names (RF_FAILED_*) has its text here, and only here, and so has each failed
// result whose meaning the result alone does not give.
#include "tools/recfile_tool.h"

const char* failure_text(uint16_t failure) {
  switch (failure) {
    case RF_FAILED_BUSY:
      return "the set is busy: another program held its lock past the wait";
    case RF_FAILED_READ_ONLY:
      return "the set is open for reading only";
    case RF_FAILED_NOT_REPLACED:
      return "rebuild put no new index in place; the old one stays";
    case RF_FAILED_DISK_FULL:
      return "the disk is full";
    case RF_FAILED_QUOTA:
      return "the disk quota is used up";
    case RF_FAILED_FILE_LIMIT:
      return "the file size limit is reached";
    case RF_FAILED_NO_RECORD_NUMBER:
      return "no record number left";
    case RF_FAILED_IO:
      return "a read or write of the set failed";
    case RF_FAILED_GONE:
      return "a file of the set is gone from its name";
    default:
      return nullptr;
  }
}

const char* reason_text(Reason reason) {
  switch (reason) {
    case Reason::not_open:
      return "the set is not open";
    case Reason::no_record:
      return "no record has that name";
    case Reason::no_live_record:
      return "no live record has that name";
    case Reason::no_key:
      return "no record has that key and number";
    case Reason::no_number:
      return "no record with that number lies on that hash's sequence";
    case Reason::live_duplicate:
      return "a live record has that name";
    case Reason::marked:
      return "the record with that name is marked: unmark it first";
    case Reason::guarded:
      return "the record is guarded (mark_guard is set): not marked";
    case Reason::name_taken:
      return "a record has the new name";
    case Reason::not_created:
      return "the set's files exist already, or cannot be made";
    case Reason::will_not_open:
      return "the set's files will not open";
    case Reason::already_open:
      return "the set is open already";
  }
  return "";
}
