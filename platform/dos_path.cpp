// DOS path mapping and the case-blind lookup of existing names.
#include "platform/dos_path.h"

#include <dirent.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

static_assert(kHostPathMax == PATH_MAX, "a host path holds what the system can open");

namespace {

bool append(char* out, int cap, int* len, const char* text, int n) {
  if (*len + n >= cap) return false;
  memcpy(out + *len, text, n);
  *len += n;
  out[*len] = 0;
  return true;
}

bool exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

// A leading drive prefix X: becomes the directory ZEBLIN_DRIVE_X names, or nothing; *rest is
// what follows it. False when the directory does not fit.
bool put_drive(const char* dos_path, char* out, int cap, int* len, const char** rest) {
  *rest = dos_path;
  const char letter = static_cast<char>(dos_path[0] & ~0x20);  // A to Z
  if (letter < 'A' || letter > 'Z' || dos_path[1] != ':') return true;
  char name[] = "ZEBLIN_DRIVE_X";
  name[sizeof(name) - 2] = letter;
  *rest = dos_path + 2;
  const char* drive = getenv(name);
  if (drive == nullptr || drive[0] == 0) return true;
  if (!append(out, cap, len, drive, static_cast<int>(strlen(drive)))) return false;
  bool drive_ends = out[*len - 1] == '/';
  bool rest_starts = (*rest)[0] == '\\' || (*rest)[0] == '/';
  if (drive_ends && rest_starts) {
    out[--*len] = 0;  // one separator between the drive directory and the rest
  } else if (!drive_ends && !rest_starts && (*rest)[0] != 0) {
    return append(out, cap, len, "/", 1);
  }
  return true;
}

// The entry of the directory whose name is want in another letter case: want then has the
// entry's (the same length). False when there is none.
bool match_case(const char* directory, char* want) {
  DIR* dir = opendir(directory);
  if (dir == nullptr) return false;
  bool found = false;
  while (struct dirent* entry = readdir(dir)) {
    if (strcasecmp(entry->d_name, want) == 0) {
      memcpy(want, entry->d_name, strlen(want) + 1);  // same length: only case differs
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

// Appends the component want (part bytes) to built as it stands on disk: as written where that
// exists, else in the letter case its directory has it. False when there is none.
bool add_existing(char* built, int* len, char* want, int part) {
  if (*len + part + 2 >= kHostPathMax) return false;
  int base = *len;
  if (*len > 0 && built[*len - 1] != '/') built[(*len)++] = '/';
  memcpy(built + *len, want, part + 1);
  if (!exists(built)) {
    built[base] = 0;
    if (!match_case(base == 0 ? "." : built, want)) return false;
    if (base > 0 && built[base - 1] != '/') built[base++] = '/';
    memcpy(built + base, want, part + 1);
    *len = base;
  }
  *len += part;
  built[*len] = 0;
  return true;
}

}  // namespace

bool dos_to_host_path(const char* dos_path, char* out, int cap) {
  if (cap <= 0) return false;
  out[0] = 0;
  int len = 0;
  const char* rest = dos_path;
  if (!put_drive(dos_path, out, cap, &len, &rest)) return false;
  for (const char* p = rest; *p != 0; ++p) {
    char c = *p == '\\' ? '/' : *p;
    if (!append(out, cap, &len, &c, 1)) return false;
  }
  return true;
}

bool find_existing_path(const char* host_path, char* out, int cap) {
  int n = static_cast<int>(strlen(host_path));
  if (n >= cap) return false;
  memcpy(out, host_path, n + 1);
  if (n == 0) return false;
  if (exists(host_path)) return true;

  // Walk the components, keeping each prefix that exists as it stands on disk.
  char built[kHostPathMax];
  int len = 0;
  const char* p = host_path;
  if (*p == '/') {
    built[len++] = '/';
    while (*p == '/') ++p;
  }
  built[len] = 0;
  while (*p != 0) {
    const char* end = strchr(p, '/');
    int part = end ? static_cast<int>(end - p) : static_cast<int>(strlen(p));
    char want[256];
    if (part >= static_cast<int>(sizeof(want))) return false;
    memcpy(want, p, part);
    want[part] = 0;
    if (!add_existing(built, &len, want, part)) return false;
    p += part;
    while (*p == '/') {
      // Keep a trailing separator so that a directory text stays one.
      if (p[1] == 0 && len + 1 < kHostPathMax) built[len++] = '/', built[len] = 0;
      ++p;
    }
  }
  if (len >= cap) return false;
  memcpy(out, built, len + 1);
  return true;
}

bool resolve_dos_path(const char* dos_path, char* out, int cap) {
  char mapped[kHostPathMax];
  if (!dos_to_host_path(dos_path, mapped, sizeof(mapped))) {
    if (cap > 0) out[0] = 0;
    return false;
  }
  return find_existing_path(mapped, out, cap);
}

bool dos_creation_path(const char* dos_path, char* out, int cap) {
  char mapped[kHostPathMax];
  if (!dos_to_host_path(dos_path, mapped, sizeof(mapped))) return false;
  int length = static_cast<int>(strlen(mapped));
  if (length >= cap) return false;
  const char* slash = strrchr(mapped, '/');
  if (slash == nullptr || slash == mapped) {
    memcpy(out, mapped, length + 1);
    return true;
  }
  char directory[kHostPathMax];
  int directory_length = static_cast<int>(slash - mapped);
  memcpy(directory, mapped, directory_length);
  directory[directory_length] = 0;
  char found[kHostPathMax];
  if (!find_existing_path(directory, found, sizeof(found))) {
    memcpy(out, mapped, length + 1);  // no such directory: creating will say so
    return true;
  }
  int n = snprintf(out, cap, "%s%s", found, slash);
  return n >= 0 && n < cap;
}
