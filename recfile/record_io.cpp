// The steps every operation shares: retrying transfers, file creation and closing with
// their report, and the table size of an open index.
//
// All file data moves through a 512-byte work area in chunks of at most 512 bytes. A
// failed transfer is tried again 500 ms later, up to 20 failures within one call: on DOS
// another program's lock made a read fail until that program let go. A full disk, a used-up
// quota or a file at its size limit is no such moment: those fail at once.
#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "platform/fd_file.h"
#include "platform/pause.h"
#include "recfile/record_file_internal.h"

namespace recfile {

namespace {

// Whether the failure just met may pass if the same transfer is tried again a moment later.
bool may_retry() {
  FdError error = fd_last_error();
  return error != FdError::no_space && error != FdError::quota && error != FdError::too_large;
}

}  // namespace

uint16_t failure_of_last_error() {
  switch (fd_last_error()) {
    case FdError::no_space:
      return RF_FAILED_DISK_FULL;
    case FdError::quota:
      return RF_FAILED_QUOTA;
    case FdError::too_large:
      return RF_FAILED_FILE_LIMIT;
    default:
      return RF_FAILED_IO;
  }
}

int16_t read_retrying(int fd, uint32_t place, void* buffer, int16_t count) {
  unsigned char work[kTransferChunk];
  unsigned char* out = static_cast<unsigned char*>(buffer);
  int done = 0;
  int failures = 0;  // for the whole call: a success does not reset it
  int chunk = kTransferChunk;
  while (done < count) {
    if (count - done < chunk) chunk = count - done;
    int64_t n = fd_read_at(fd, work, static_cast<uint32_t>(chunk), int64_t{place} + done);
    if (n > 0) {
      if (n > chunk) n = chunk;
      memcpy(out + done, work, static_cast<size_t>(n));
      done += static_cast<int>(n);
    } else if (n == 0) {
      break;  // end of file
    } else {
      if (++failures > kRetryLimit || !may_retry()) return kTransferFailed;
      pause_milliseconds(kRetryPauseMs);
    }
  }
  return static_cast<int16_t>(done);
}

int16_t write_retrying(int fd, uint32_t place, const void* buffer, int16_t count) {
  unsigned char work[kTransferChunk];
  const unsigned char* in = static_cast<const unsigned char*>(buffer);
  int done = 0;
  int failures = 0;
  int chunk = kTransferChunk;
  while (done < count) {
    if (count - done < chunk) chunk = count - done;
    memcpy(work, in + done, static_cast<size_t>(chunk));
    int64_t n = fd_write_at(fd, work, static_cast<uint32_t>(chunk), int64_t{place} + done);
    if (n > 0) {
      if (n > chunk) n = chunk;
      done += static_cast<int>(n);
    } else if (n == 0) {
      break;
    } else {
      if (++failures > kRetryLimit || !may_retry()) return kTransferFailed;
      pause_milliseconds(kRetryPauseMs);
    }
  }
  return static_cast<int16_t>(done);
}

bool write_all(RecordFile* file, int fd, uint32_t place, const void* buffer, int16_t count) {
  if (write_retrying(fd, place, buffer, count) == count) return true;
  file->failure = failure_of_last_error();
  return false;
}

namespace {

// One transfer for the whole of a run, tried again after a failure as the small ones are.
template <typename Buffer, typename Transfer>
int64_t transfer_run(int fd, uint32_t place, Buffer* buffer, uint32_t count, Transfer transfer) {
  uint32_t done = 0;
  int failures = 0;
  while (done < count) {
    int64_t n = transfer(fd, buffer + done, count - done, int64_t{place} + done);
    if (n > 0) {
      done += static_cast<uint32_t>(n > count - done ? count - done : n);
    } else if (n == 0) {
      break;
    } else {
      if (++failures > kRetryLimit || !may_retry()) return kTransferFailed;
      pause_milliseconds(kRetryPauseMs);
    }
  }
  return done;
}

}  // namespace

int64_t read_run(int fd, uint32_t place, void* buffer, uint32_t count) {
  return transfer_run(fd, place, static_cast<unsigned char*>(buffer), count, fd_read_at);
}

int64_t write_run(int fd, uint32_t place, const void* buffer, uint32_t count) {
  return transfer_run(fd, place, static_cast<const unsigned char*>(buffer), count, fd_write_at);
}

// Linux has no sharing modes (deny-none is what every open gets), so the step is a plain
// open for reading and writing.
int open_shared(const char* path) {
  return fd_open_existing(path);
}

namespace {

// The block is "\n\n" tag ": " error "\n" message "\n\n", the message's one %s the path:
// the error and the path are texts put in, never formats.
int form_report(char* block, int room, const char* tag, const char* message, const char* path) {
  char error_text[128];
  snprintf(error_text, sizeof(error_text), "%s", fd_error_text());  // before it can change
  char format[512];
  snprintf(format, sizeof(format), "\n\n%s: %%s\n%s\n\n", tag, message);
  const char* fills[2] = {error_text, path};
  int fill = 0;
  int n = 0;
  for (const char* p = format; *p != 0 && n < room - 1; ++p) {
    if (p[0] == '%' && p[1] == 's' && fill < 2) {
      for (const char* f = fills[fill++]; *f != 0 && n < room - 1;) block[n++] = *f++;
      ++p;
    } else {
      if (p[0] == '%' && p[1] == '%') ++p;
      block[n++] = *p;
    }
  }
  block[n] = 0;
  return n;
}

}  // namespace

void report_error(const RecordFile* file, const char* tag, const char* message, const char* path) {
  char block[1024];
  const int n = form_report(block, static_cast<int>(sizeof(block)), tag, message, path);
  if (file->state->report != nullptr) {
    file->state->report(file->state->report_context, block);
    return;
  }
  console_report(block, n);
  pause_milliseconds(kReportPauseMs);  // for a person to read it
}

int create_retrying(const RecordFile* file, const char* path) {
  for (int failures = 1;; ++failures) {
    int fd = fd_create_truncate(path);
    if (fd >= 0) return fd;
    // Only a file that is busy a moment is worth the wait; a read-only directory, a missing
    // permission or a full disk stay as they are, and the caller keeps the old index.
    if (failures == kCreateAttempts || fd_last_error() != FdError::may_pass) {
      report_error(file, "RADO", "Unable to create: %s", path);
      return kNoFile;
    }
    pause_seconds(1);
  }
}

bool close_reporting(const RecordFile* file, int fd, const char* path) {
  if (fd_close(fd) == 0) return true;
  report_error(file, "RADO", "Unable to close: %s", path);
  return false;
}

bool table_size_of(int fd, uint16_t* size) {
  return table_size_for_length(fd_length(fd), size);
}

}  // namespace recfile
