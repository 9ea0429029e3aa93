// Byte-range locks on descriptor files, as the record file library uses them.
//
// DOS locks were mandatory and the library's retrying transfers waited a held range out,
// 20 times 500 ms at most. Linux locks are advisory, so the waiting happens here: a lock
// request waits for the range up to that bound and then reports that it did not get it. They are
// open-file-description locks, so closing another descriptor of the file keeps them.
#pragma once

#include <cstdint>

// 0 when the range is held, -1 when the wait ran out or the request failed. A shared lock
// keeps out exclusive ones only, and needs no write access to the file.
int file_lock(int fd, uint32_t start, uint32_t length);
int file_lock_shared(int fd, uint32_t start, uint32_t length);
int file_unlock(int fd, uint32_t start, uint32_t length);
// As file_lock, and where the range is held by another, waiting(context) is called as the
// wait begins and again at each interval of it, so that a caller can say that it waits.
int file_lock_waiting(int fd, uint32_t start, uint32_t length, void (*waiting)(void* context),
                      void* context);

// The wait bound: tries x interval. Tests shorten it; the previous bound is returned.
struct LockWait {
  uint32_t tries;
  uint32_t interval_ms;
};
LockWait file_lock_set_wait(LockWait wait);

// A lock on the whole file, however long it grows: shared, or exclusive, as one writer
// rewriting a small file in place and its readers take it. It waits up to its own bound
// (none: tries 0), and goes with the descriptor's close. 0 when held, else -1.
int file_lock_whole(int fd, bool exclusive, LockWait wait);
