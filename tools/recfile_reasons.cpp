// Why an operation did not do its work, in the words recfile tells a person: every failure
// the library names (RF_FAILED_*) has its text here, and only here.
#include "tools/recfile_tool.h"

const char* failure_text(uint16_t failure) {
  switch (failure) {
    case RF_FAILED_BUSY:
      return "the set is busy: another program held its lock past the wait";
    case RF_FAILED_READ_ONLY:
      return "the set is open for reading only";
    case RF_FAILED_NOT_REPLACED:
      return "rebuild put no new index in place; the old one stays";
    default:
      return nullptr;
  }
}
