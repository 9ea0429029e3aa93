// DOS path texts mapped onto host paths.
//
// Host files are named by DOS texts such as C:\GT\GT.CNF. Every backslash becomes a
// slash; a leading drive prefix X: is replaced by the directory in ZEBLIN_DRIVE_X (upper
// case X) when that is set and dropped when it is not. DOS names are case blind, Linux
// names are not, so an existing file is found by its exact name first and then by
// matching each path component without regard to ASCII case.
#pragma once

// Room for a mapped path, terminator included: the system's own limit (PATH_MAX), so that
// any path the system can open fits, and a longer one is refused rather than cut.
constexpr int kHostPathMax = 4096;

// Maps a DOS path text to a host path as written. False when it does not fit in cap.
bool dos_to_host_path(const char* dos_path, char* out, int cap);

// Finds an existing file or directory named by a host path, case blind. On success out
// holds the name as it stands on disk; otherwise out holds host_path unchanged and the
// result is false.
bool find_existing_path(const char* host_path, char* out, int cap);

// The path to create a new file by: its directory as found on disk (case blind), its
// own name as written. False when the path does not fit in cap.
bool dos_creation_path(const char* dos_path, char* out, int cap);

// Maps a DOS path and looks the file up case blind: the path to open an existing file
// by. False when no such file exists (out then holds the path as written, which is the
// name to create it by).
bool resolve_dos_path(const char* dos_path, char* out, int cap);
