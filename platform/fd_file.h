// Files by descriptor: raw binary transfers at a place, for the record file library.
//
// Paths are DOS texts, mapped through dos_path. An existing file is found case blind; a
// file that is created gets its name as written, in the directory found case blind, and a
// name that exists in any case counts as taken. Transfers are pread/pwrite style: a place
// and one call, no shared file position. All calls go through the fault seam (sys_seam.h).
#pragma once

#include <cstdint>

// An existing file opened for reading and writing; -1 when it will not open.
int fd_open_existing(const char* dos_path);
// An existing file opened for reading only; -1 when it will not open.
int fd_open_existing_read(const char* dos_path);
// A new file that must not exist yet; -1 when it exists or cannot be made.
int fd_create_new(const char* dos_path);
// A file created, or cut to length 0 if it exists; -1 when it cannot be.
int fd_create_truncate(const char* dos_path);

// Bytes moved (possibly fewer than count; 0 at the end of the file), or -1.
int64_t fd_read_at(int fd, void* buffer, uint32_t count, int64_t place);
int64_t fd_write_at(int fd, const void* buffer, uint32_t count, int64_t place);

int64_t fd_length(int fd);  // -1 when unknown
// The same length, by a seek to the end (the descriptor's own position, which no transfer
// here uses, moves there). It leaves the file's times unread: a file system that gives a
// write right after a look at its times a time of its own, to the nanosecond, updates the
// file's inode then, which makes that write cost about as much again.
int64_t fd_end(int fd);

// Which file an open descriptor or a name holds (device and inode), and its length.
struct FdStamp {
  uint64_t device;
  uint64_t inode;
  int64_t length;
};
int fd_stamp(int fd, FdStamp* stamp);  // 0, or -1 when the file cannot be examined
inline bool fd_same_file(const FdStamp& a, const FdStamp& b) {
  return a.device == b.device && a.inode == b.inode;
}
// The file's first length bytes, mapped for reading and shared: what any program writes to
// the file shows there at once, with no call. nullptr when it will not map. Where another
// program cuts the file shorter than length meanwhile, a read of the lost pages finds zeros
// instead of killing the program, and fd_map_cut tells so from then on: what was read from
// the mapping may then be zeros in place of the file, so read it again by transfers and
// drop the mapping.
const unsigned char* fd_map_shared(int fd, int64_t length);
// The same mapping open for stores too (fd open for writing): a store is a write to the file,
// seen by every program at once, with no call. The kernel moves the file's times on only at
// the first store to a page since the page last went to disk, so fd_touch the file once its
// stores are done. A store past a cut goes nowhere, and fd_map_cut tells so.
unsigned char* fd_map_writable(int fd, int64_t length);
bool fd_map_cut(const unsigned char* map);
bool fd_any_map_cut();  // false when no mapping of this program was ever cut: a cheap look
void fd_unmap(const unsigned char* map, int64_t length);
// Whether mappings are read now: not while a table without map_shared is in force in the
// fault seam, whose tests must see every read as a transfer, even of a mapping made before.
bool fd_maps();
int fd_close(int fd);  // 0, or -1
int fd_touch(int fd);  // the file's times of last write and change set to now: 0, or -1
int fd_truncate(int fd, int64_t length);  // the file cut (or extended) to length: 0, or -1

// Gives the file a second name, new_name (a bare name), in its own directory; where the file
// system has no hard links, new_name gets a copy. Fails, and makes nothing, when a file of
// that name exists in any letter case.
int fd_link_no_replace(const char* dos_path, const char* new_name);
// Gives the file new_name in its own directory, replacing in one step the file that has
// that name in any letter case, if one does.
int fd_rename_over(const char* dos_path, const char* new_name);
// The DEL step. 0, or -1.
int fd_delete(const char* dos_path);
// True when an ordinary file (not a directory) has this name.
bool fd_file_exists(const char* dos_path);

// The stamp of the file the path names now, by one look at the name; -1 when there is none.
int fd_path_stamp(const char* dos_path, FdStamp* stamp);

// What the last failed call ran into. may_pass: the file is busy a moment (another program
// holds it, a signal broke the call), so the same call may work later; refused: the file or
// its file system may not be written (permissions, a read-only mount), which waiting does not
// change; no_space, quota and too_large: the file system is full, the user's disk quota is
// used up, or the file would pass the largest size allowed (the process's limit, ulimit -f,
// or the file system's), none of which a retry a moment later mends.
enum class FdError {
  none,
  not_found,
  too_many_open,
  may_pass,
  refused,
  no_space,
  quota,
  too_large,
  other
};
FdError fd_last_error();
const char* fd_error_text();  // the platform's text for the last error
