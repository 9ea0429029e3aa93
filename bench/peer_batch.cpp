// A peer of `recfile DIR BASE --batch` over tdb or gdbm, for bench/run to time the whole
// program side by side with recfile: the same lines on standard input (create, insert NAME,
// find NAME, close; words separated by TABs), a 176-byte record with the name at 1 stored
// under each name, and a result line for each command, flushed as recfile flushes it.
//
// Usage: peer_batch tdb|gdbm FILE < commands
#include <fcntl.h>
#include <gdbm.h>
#include <stdlib.h>
#include <tdb.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr int kRecordSize = 176;

TDB_CONTEXT* tdb = nullptr;
GDBM_FILE gdbm = nullptr;
bool use_tdb = true;

bool open_store(const char* path) {
  if (use_tdb) {
    tdb = tdb_open(path, 0, TDB_DEFAULT, O_RDWR | O_CREAT, 0600);
    return tdb != nullptr;
  }
  gdbm = gdbm_open(path, 0, GDBM_WRCREAT | GDBM_NOMMAP, 0600, nullptr);
  return gdbm != nullptr;
}

void close_store() {
  if (tdb != nullptr) tdb_close(tdb);
  if (gdbm != nullptr) gdbm_close(gdbm);
  tdb = nullptr;
  gdbm = nullptr;
}

int put(const char* name) {
  unsigned char record[kRecordSize] = {};
  size_t length = strlen(name);
  if (length + 2 > sizeof(record)) return -1;
  memcpy(record + 1, name, length);
  if (use_tdb) {
    TDB_DATA k = {reinterpret_cast<unsigned char*>(const_cast<char*>(name)), length};
    TDB_DATA v = {record, kRecordSize};
    return tdb_store(tdb, k, v, TDB_INSERT) == 0 ? 0 : -1;
  }
  datum k = {const_cast<char*>(name), static_cast<int>(length)};
  datum v = {reinterpret_cast<char*>(record), kRecordSize};
  return gdbm_store(gdbm, k, v, GDBM_INSERT) == 0 ? 0 : -1;
}

int get(const char* name) {
  size_t length = strlen(name);
  void* found = nullptr;
  if (use_tdb) {
    TDB_DATA k = {reinterpret_cast<unsigned char*>(const_cast<char*>(name)), length};
    found = tdb_fetch(tdb, k).dptr;
  } else {
    datum k = {const_cast<char*>(name), static_cast<int>(length)};
    found = gdbm_fetch(gdbm, k).dptr;
  }
  int result = found != nullptr && static_cast<unsigned char*>(found)[0] == 0 ? 0 : -1;
  free(found);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (strcmp(argv[1], "tdb") != 0 && strcmp(argv[1], "gdbm") != 0)) {
    fprintf(stderr, "usage: peer_batch tdb|gdbm FILE < commands\n");
    return 2;
  }
  use_tdb = strcmp(argv[1], "tdb") == 0;
  static char line[4096];
  int status = 0;
  while (fgets(line, sizeof(line), stdin) != nullptr) {
    line[strcspn(line, "\r\n")] = 0;
    char* argument = strchr(line, '\t');
    if (argument != nullptr) {
      *argument++ = 0;
      argument[strcspn(argument, "\t")] = 0;  // fields after the name are not stored
    }
    if (strcmp(line, "create") == 0 || strcmp(line, "open") == 0) {
      printf("%d\n", open_store(argv[2]) ? 0 : 1);
    } else if (strcmp(line, "close") == 0) {
      close_store();
      printf("0\n");
    } else if (strcmp(line, "insert") == 0 && argument != nullptr) {
      printf("%d\n", put(argument));
    } else if (strcmp(line, "find") == 0 && argument != nullptr) {
      int result = get(argument);
      if (result == 0) {
        printf("0\t1\n");
      } else {
        printf("-1\n");
      }
    } else if (line[0] != 0) {
      fprintf(stderr, "peer_batch: no command %s\n", line);
      status = 2;
      continue;
    }
    fflush(stdout);
  }
  close_store();
  return status;
}
