// The set's byte-range locks: the data lock (record 0) and the index lock (the header slot),
// and the guard that holds them for one operation.
//
// Linux locks are advisory: going on without the lock would let two writers interleave and
// name one place twice, so a lock not got is an operation not done. A set open for reading
// only takes shared locks, which a descriptor without write access may hold and which still
// keep writers out while it reads.
#include "platform/file_lock.h"
#include "recfile/record_file_internal.h"

namespace recfile {

bool lock_range(RecordFile* file, int fd, uint32_t start, uint32_t length) {
  int got =
      file->state->read_only ? file_lock_shared(fd, start, length) : file_lock(fd, start, length);
  if (got == 0) return true;
  file->failure = RF_FAILED_BUSY;
  return false;
}

bool lock_data(RecordFile* file, uint32_t start, uint32_t length) {
  if (file->locking == 0) return true;
  if (!lock_range(file, file->data_file, start, length)) return false;
  file->data_locked = 1;
  file->data_lock_start = start;
  file->data_lock_length = length;
  return true;
}

bool lock_index(RecordFile* file, uint32_t start, uint32_t length) {
  if (file->locking == 0) return true;
  if (!lock_range(file, file->index_file, start, length)) return false;
  file->index_locked = 1;
  file->index_lock_start = start;
  file->index_lock_length = length;
  return true;
}

void unlock_data(RecordFile* file) {
  if (file->data_locked == 1) {
    file_unlock(file->data_file, file->data_lock_start, file->data_lock_length);
  }
  file->data_locked = 0;
}

void unlock_index(RecordFile* file) {
  if (file->index_locked == 1) {
    file_unlock(file->index_file, file->index_lock_start, file->index_lock_length);
  }
  file->index_locked = 0;
}

}  // namespace recfile
