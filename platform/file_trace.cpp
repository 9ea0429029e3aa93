// The open trace of zeblin --explain.
#include "platform/file_trace.h"

#include <string.h>

namespace {

// The one trace of the process; null in every run that neither explains itself nor is
// watched.
FileTrace* active = nullptr;
bool active_makes_writes = false;

void copy_cut(char* out, int room, const char* text) {
  size_t n = strlen(text);
  if (n >= static_cast<size_t>(room)) n = static_cast<size_t>(room) - 1;
  memcpy(out, text, n);
  out[n] = 0;
}

}  // namespace

void file_trace_begin(FileTrace* trace, bool writes_made) {
  trace->count = 0;
  trace->dropped = 0;
  active = trace;
  active_makes_writes = writes_made;
}

void file_trace_end() {
  active = nullptr;
}

bool file_trace_on() {
  return active != nullptr;
}

bool file_trace_holds_writes() {
  return active != nullptr && !active_makes_writes;
}

void file_trace_note(const char* dos_path, TracedUse use, bool opened, int error) {
  if (active == nullptr) return;
  if (active->count >= kTracedFileMax) {
    ++active->dropped;
    return;
  }
  TracedFile& file = active->files[active->count++];
  file.use = use;
  file.opened = opened;
  copy_cut(file.dos_path, sizeof(file.dos_path), dos_path);
  file.error[0] = 0;
  file.exists = resolve_dos_path(dos_path, file.host_path, sizeof(file.host_path));
  if (!file.exists && !dos_to_host_path(dos_path, file.host_path, sizeof(file.host_path))) {
    copy_cut(file.host_path, sizeof(file.host_path), "");  // too long to map: looked for nowhere
  }
  if (use == TracedUse::read && !opened && file.exists && error != 0) {
    copy_cut(file.error, sizeof(file.error), strerror(error));
  }
}
