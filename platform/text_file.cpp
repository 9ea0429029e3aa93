// DOS text-mode reading over a descriptor and one fixed buffer.
#include "platform/text_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos_path.h"
#include "platform/file_lock.h"
#include "platform/file_trace.h"
#include "platform/sys_seam.h"

namespace {

constexpr unsigned char kCtrlZ = 26;

bool is_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f';
}

// The next character with carriage returns dropped, or -1 at the end.
int peek(TextFile* file) {
  for (;;) {
    if (file->at_end) return -1;
    if (file->start == file->end) {
      int64_t place = file->offset + file->end;  // the first byte the buffer does not hold
      int64_t n = file->fd < 0 || file->eof_read
                      ? 0
                      : sys_calls().read_at(file->fd, file->buffer, sizeof(file->buffer), place);
      if (n <= 0) {
        file->eof_read = true;
        file->at_end = true;
        return -1;
      }
      file->offset = place;
      file->start = 0;
      file->end = static_cast<int>(n);
      // Host files are regular files: a short read means their end has been reached.
      if (n < static_cast<int64_t>(sizeof(file->buffer))) file->eof_read = true;
    }
    unsigned char c = file->buffer[file->start];
    if (c == kCtrlZ) {
      file->at_end = true;
      return -1;
    }
    if (c != '\r') return c;
    ++file->start;
  }
}

void skip(TextFile* file) {
  ++file->start;
}

// A whole text from the start of the file.
bool write_all(int fd, const char* text, int length) {
  for (int done = 0; done < length;) {
    int64_t n = sys_calls().write_at(fd, text + done, static_cast<uint32_t>(length - done), done);
    if (n <= 0) return false;
    done += static_cast<int>(n);
  }
  return true;
}

// The text as it goes over the old one in place, built in room: where the file holds more
// (size bytes), it is padded with line ends up to that length, as far as room allows, so
// that the one write leaves the new text as the first line even where the cut that
// follows fails. Readers of the cache take the first line and pass over leading line ends,
// so the old tail, were it left, never runs on into the new number. Returns the length to
// write; a text that does not fit in room goes as it is.
int padded_text(const char* text, int length, int64_t size, char* room, int room_size) {
  if (size <= length || length >= room_size) return length;
  int padded = size < room_size ? static_cast<int>(size) : room_size;
  memcpy(room, text, static_cast<size_t>(length));
  memset(room + length, '\n', static_cast<size_t>(padded - length));
  return padded;
}

// How long a rewrite in place and a reader of the file wait for each other. The writer
// holds its lock for one write and one truncation, so a wait this long means the holder
// is stuck.
constexpr LockWait kRewriteWait = {20, 50};

// A name beside path, path "." ten random letters and digits "~", that no other program
// can guess before it is made. False when no random bytes are to be had.
bool temporary_name(const char* path, char* out, int room) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[10];
  if (getrandom(random, sizeof(random), 0) != static_cast<ssize_t>(sizeof(random))) {
    return false;
  }
  char suffix[sizeof(random) + 1];
  for (size_t i = 0; i < sizeof(random); ++i) suffix[i] = kAlphabet[random[i] % 62];
  suffix[sizeof(random)] = 0;
  int n = snprintf(out, room, "%s.%s~", path, suffix);
  return n > 0 && n < room;
}

// An existing host file for reading: the name as mapped first, and only when that does
// not exist the case-blind lookup.
int open_for_reading(const char* dos_path) {
  char mapped[kHostPathMax];
  if (!dos_to_host_path(dos_path, mapped, sizeof(mapped))) return -1;
  int fd = sys_calls().open_read(mapped);
  if (fd >= 0 || errno != ENOENT) return fd;
  char found[kHostPathMax];
  if (!find_existing_path(mapped, found, sizeof(found))) return -1;
  return sys_calls().open_read(found);
}

}  // namespace

bool text_open(TextFile* file, const char* dos_path) {
  file->offset = 0;
  file->start = file->end = 0;
  file->at_end = true;
  file->eof_read = false;
  file->fd = open_for_reading(dos_path);
  file_trace_note(dos_path, TracedUse::read, file->fd >= 0, file->fd >= 0 ? 0 : errno);
  if (file->fd < 0) return false;
  file->at_end = false;
  return true;
}

void text_close(TextFile* file) {
  if (file->fd >= 0) sys_calls().close(file->fd);
  file->fd = -1;
  file->at_end = true;
}

bool text_read_line(TextFile* file, char* line, int room) {
  int n = 0;
  int c = peek(file);
  if (c < 0 || room < 2) {
    if (room > 0) line[0] = 0;
    return c >= 0 && room > 0;
  }
  while (n < room - 1) {
    c = peek(file);
    if (c < 0) break;
    line[n++] = static_cast<char>(c);
    skip(file);
    if (c == '\n') break;
  }
  line[n] = 0;
  return true;
}

int text_read_word(TextFile* file, char* word, int room) {
  int c;
  while ((c = peek(file)) >= 0 && is_space(c)) skip(file);
  int n = 0;
  int length = 0;
  while ((c = peek(file)) >= 0 && !is_space(c)) {
    if (n < room - 1) word[n++] = static_cast<char>(c);
    if (length < INT_MAX) ++length;
    skip(file);
  }
  if (room > 0) word[n] = 0;
  return length;
}

bool text_read_number(TextFile* file, int32_t* value) {
  int c;
  while ((c = peek(file)) >= 0 && is_space(c)) skip(file);
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    skip(file);
    c = peek(file);
  }
  if (c < '0' || c > '9') return false;
  uint32_t result = 0;
  while ((c = peek(file)) >= '0' && c <= '9') {
    result = result * 10u + static_cast<uint32_t>(c - '0');
    skip(file);
  }
  *value = static_cast<int32_t>(negative ? 0u - result : result);
  return true;
}

bool text_seek_from_end(TextFile* file, int32_t bytes) {
  if (file->fd < 0) return false;
  struct stat st;
  if (fstat(file->fd, &st) != 0) return false;
  int64_t place = static_cast<int64_t>(st.st_size) - bytes;
  if (place < 0) return false;
  file->offset = place;
  file->eof_read = false;
  file->start = file->end = 0;
  file->at_end = false;
  return true;
}

void text_rewind(TextFile* file) {
  if (file->fd < 0) return;
  file->at_end = false;
  if (file->offset == 0) {  // the buffer still holds the start: no need to read it again
    file->start = 0;
    return;
  }
  file->offset = 0;
  file->eof_read = false;
  file->start = file->end = 0;
}

bool text_open_locked(TextFile* file, const char* dos_path) {
  if (!text_open(file, dos_path)) return false;
  if (file_lock_whole(file->fd, false, kRewriteWait) == 0) return true;
  text_close(file);
  return false;
}

namespace {

// Replacing a file (by rename or in place) starts a writeback that costs more than the whole
// of a run: a short text the file holds already is left alone.
bool holds_already(const char* dos_path, const char* text, int length) {
  char old[64];
  if (length >= static_cast<int>(sizeof(old))) return false;
  int fd = open_for_reading(dos_path);
  if (fd < 0) return false;
  int64_t n = sys_calls().read_at(fd, old, sizeof(old), 0);
  sys_calls().close(fd);
  return n == length && memcmp(old, text, static_cast<size_t>(length)) == 0;
}

// Step 2: true when the new file took the name.
bool replace_by_rename(const char* path, const char* text, int length) {
  char temporary[kHostPathMax + 16];
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (!temporary_name(path, temporary, sizeof(temporary))) return false;
    int fd = sys_calls().create(temporary, true);
    if (fd < 0) {
      if (errno == EEXIST) continue;  // taken: another name
      return false;
    }
    bool written = write_all(fd, text, length);
    if (sys_calls().close(fd) == 0 && written && sys_calls().rename(temporary, path, true) == 0) {
      return true;
    }
    sys_calls().unlink(temporary);
    return false;
  }
  return false;
}

// Step 3.
bool rewrite_in_place(const char* path, const char* text, int length) {
  int fd = sys_calls().open_write(path);
  if (fd < 0) return false;
  struct stat st;
  bool written = fstat(fd, &st) == 0 && st.st_nlink == 1 &&
                 file_lock_whole(fd, true, kRewriteWait) == 0 && fstat(fd, &st) == 0;
  if (written) {  // the length the file has under the lock, which no other writer changes
    char padded[256];
    int n = padded_text(text, length, st.st_size, padded, sizeof(padded));
    written =
        write_all(fd, n == length ? text : padded, n) && sys_calls().truncate(fd, length) == 0;
  }
  return sys_calls().close(fd) == 0 && written;  // the close lets the lock go
}

}  // namespace

// Where the file is written, in this order and why a reader never sees it half written:
//   1. A file that already holds the text is left alone.
//   2. The text goes to a new file beside it, under a name nobody can guess or take in
//      advance, created exclusively; that file is renamed over the name. A reader sees
//      the old file or the new one. A rename replaces a link under the name, never the
//      file it points to.
//   3. Where no such file can be made (a directory we may not write), the file is
//      rewritten where it stands: opened never through a symbolic link and only when it
//      is a regular file of one name, under an exclusive lock that readers of it wait
//      for (text_open_locked); the text is written over the old one, in one write padded
//      with line ends to the old length, and the file then cut to the text's length, so it
//      is never empty, and a cut that fails leaves the new text as its first line, not run
//      together with the old tail ("2400" over "14400" must not read as 24000). Where the
//      lock is not had in time, nothing is written.
bool text_replace_file(const char* dos_path, const char* text, int length) {
  if (file_trace_on()) {
    file_trace_note(dos_path, TracedUse::write, true, 0);
    if (file_trace_holds_writes()) return true;  // a run that explains itself writes nothing
  }
  if (holds_already(dos_path, text, length)) return true;  // step 1
  // The file the usual lookup finds; when there is none, the name as written in the
  // directory as it stands on disk.
  char path[kHostPathMax];
  if (!resolve_dos_path(dos_path, path, sizeof(path)) &&
      !dos_creation_path(dos_path, path, sizeof(path))) {
    return false;
  }
  return replace_by_rename(path, text, length) || rewrite_in_place(path, text, length);
}
