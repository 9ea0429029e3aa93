// The set's byte-range lock, and the guard that holds it for one operation.
//
// Linux locks are advisory: going on without the lock would let two writers interleave and
// name one place twice, so a lock not got is an operation not done. One lock serves: every
// program of this set takes the data lock (record 0) before anything else it does, and
// holds it for the whole operation, so the data lock alone keeps writers apart, and the
// index lock (the header slot) that such programs take after it could only ever be had by
// the holder of the data lock. A find takes the data lock shared: finds do not keep each
// other out, writers keep them out. A set open for reading only takes shared locks, which a
// descriptor without write access may hold.
#include "platform/file_lock.h"
#include "recfile/record_file_internal.h"

namespace recfile {

bool lock_range(RecordFile* file, int fd, uint32_t start, uint32_t length, bool shared) {
  const bool only_shared = shared || file->state->read_only;
  int got = only_shared ? file_lock_shared(fd, start, length) : file_lock(fd, start, length);
  if (got == 0) return true;
  file->failure = RF_FAILED_BUSY;
  return false;
}

bool lock_data(RecordFile* file, uint32_t start, uint32_t length, bool shared) {
  if (file->locking == 0) return true;
  if (!lock_range(file, file->data_file, start, length, shared)) return false;
  file->data_locked = 1;
  file->data_lock_start = start;
  file->data_lock_length = length;
  file->state->data_lock_shared = shared;
  return true;
}

void unlock_data(RecordFile* file) {
  if (file->data_locked == 1) {
    file_unlock(file->data_file, file->data_lock_start, file->data_lock_length);
  }
  file->data_locked = 0;
}

}  // namespace recfile
