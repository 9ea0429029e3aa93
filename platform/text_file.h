// Host text files in DOS text mode.
//
// Carriage returns are dropped and a Ctrl-Z ends the file. A line read into a buffer of N
// characters keeps at most N - 1 of them, its line end included when it fits; a longer
// line comes in pieces. A position counted from the end of the file is in raw bytes.
#pragma once

#include <cstdint>

struct TextFile {
  int fd = -1;
  int64_t offset = 0;     // place in the file of buffer[0]
  int start = 0;          // next unread byte in buffer
  int end = 0;            // bytes held in buffer
  bool at_end = false;    // end of file or Ctrl-Z reached: nothing more to read
  bool eof_read = false;  // the file's end follows the buffer: no need to read again
  unsigned char buffer[4096];
};

// Opens an existing file (DOS path, case blind) for reading. False when it cannot.
bool text_open(TextFile* file, const char* dos_path);
void text_close(TextFile* file);

// Reads the next line into line (room bytes, terminator included). False at the end of
// the file with nothing read.
bool text_read_line(TextFile* file, char* line, int room);

// Reads the next white-space-delimited word, keeping at most room - 1 characters; the
// rest of a longer word is passed over. Returns the whole word's length, which tells a
// word cut to its room (room - 1 or more) from one that fits; 0 at the end of the file.
int text_read_word(TextFile* file, char* word, int room);

// Reads a decimal number as "%ld" does: white space skipped, an optional sign, digits.
// False when no digit follows; value is then left unchanged. Wraps to 32 bits.
bool text_read_number(TextFile* file, int32_t* value);

// Moves the read position to bytes before the raw end of the file. False when the file
// is shorter than that; the position is then unchanged.
bool text_seek_from_end(TextFile* file, int32_t bytes);

void text_rewind(TextFile* file);

// Opens an existing file for reading as text_open does, and waits a short while for a
// shared lock on it, so that a rewrite in place by text_replace_file is never seen half
// done. False when the file cannot be opened or the lock is not had in time.
bool text_open_locked(TextFile* file, const char* dos_path);

// Writes a whole file anew (DOS path). The text goes to a temporary file beside it, under
// a name nobody can guess, that is then renamed over the name, so that a reader sees the
// old text or the new, never a half-written file. Where no temporary file can be made it
// is rewritten in place under a lock that text_open_locked waits for, and never through a
// link; there a text shorter than the old one goes in padded with line ends, so that the
// file reads as the new text in its first line even when it cannot then be cut to length.
// False when it was not written, or not cut to its length.
bool text_replace_file(const char* dos_path, const char* text, int length);
