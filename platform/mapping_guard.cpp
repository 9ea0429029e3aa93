// The list of guarded mappings and the SIGBUS handler that reads it.
//
// The handler only reads the list and maps over pages of a listed mapping; the list is a
// fixed array of atomics, so that a fault on one thread while another adds or removes an
// entry sees either the entry whole or no entry.
#include "platform/mapping_guard.h"

#include <errno.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace {

constexpr int kGuarded = 1024;  // two mappings for each of 512 handles open at once

struct Guarded {
  std::atomic<uintptr_t> start;  // 0: a free entry
  std::atomic<uintptr_t> end;
  std::atomic<bool> cut;
};

Guarded guarded[kGuarded];
std::atomic<int> cuts{0};  // faults turned to zeros since the program began
uintptr_t page_size = 4096;
struct sigaction previous;
// 0 not yet, 1 being installed, 2 installed. Not std::call_once: that brings the C++
// exception runtime into every program, whose start-up it slows.
std::atomic<int> installed{0};

void pass_on(int signal, siginfo_t* info, void* context) {
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(signal, info, context);
    return;
  }
  if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal);
    return;
  }
  // The default action: on return the read faults again and the program ends as it would
  // have without this handler.
  struct sigaction fallback;
  memset(&fallback, 0, sizeof(fallback));
  fallback.sa_handler = SIG_DFL;
  sigaction(signal, &fallback, nullptr);
}

void on_bus_fault(int signal, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  const uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
  for (Guarded& entry : guarded) {
    uintptr_t start = entry.start.load(std::memory_order_acquire);
    uintptr_t end = entry.end.load(std::memory_order_acquire);
    if (start == 0 || at < start || at >= end) continue;
    uintptr_t page = at & ~(page_size - 1);
    uintptr_t last = (end + page_size - 1) & ~(page_size - 1);
    // Writable, so that a store there goes nowhere instead of faulting again.
    void* zeros = mmap(reinterpret_cast<void*>(page), last - page, PROT_READ | PROT_WRITE,
                       MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (zeros == MAP_FAILED) break;
    entry.cut.store(true, std::memory_order_release);
    cuts.fetch_add(1, std::memory_order_release);
    errno = saved_errno;
    return;
  }
  errno = saved_errno;
  pass_on(signal, info, context);
}

void install_handler() {
  long size = sysconf(_SC_PAGESIZE);
  if (size > 0) page_size = static_cast<uintptr_t>(size);
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_sigaction = on_bus_fault;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, &previous);
}

// The handler is in place before the first mapping is listed, whichever thread lists it.
void install_once() {
  if (installed.load(std::memory_order_acquire) == 2) return;
  int expected = 0;
  if (installed.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
    install_handler();
    installed.store(2, std::memory_order_release);
    return;
  }
  while (installed.load(std::memory_order_acquire) != 2) {
  }
}

}  // namespace

bool mapping_guard_add(const unsigned char* map, int64_t length) {
  install_once();
  const uintptr_t start = reinterpret_cast<uintptr_t>(map);
  for (Guarded& entry : guarded) {
    // A free entry has end 0 too (removal clears it first), so the handler passes over an
    // entry taken here until its end is stored.
    uintptr_t free_entry = 0;
    if (!entry.start.compare_exchange_strong(free_entry, start, std::memory_order_acq_rel)) {
      continue;
    }
    entry.cut.store(false, std::memory_order_release);
    entry.end.store(start + static_cast<uintptr_t>(length), std::memory_order_release);
    return true;
  }
  return false;
}

void mapping_guard_remove(const unsigned char* map) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(map);
  for (Guarded& entry : guarded) {
    if (entry.start.load(std::memory_order_acquire) != start) continue;
    entry.end.store(0, std::memory_order_release);
    entry.start.store(0, std::memory_order_release);
    return;
  }
}

bool mapping_any_cut() {
  return cuts.load(std::memory_order_acquire) != 0;
}

bool mapping_cut(const unsigned char* map) {
  if (cuts.load(std::memory_order_acquire) == 0) return false;  // the common case: one load
  const uintptr_t start = reinterpret_cast<uintptr_t>(map);
  for (Guarded& entry : guarded) {
    if (entry.start.load(std::memory_order_acquire) == start) {
      return entry.cut.load(std::memory_order_acquire);
    }
  }
  return false;
}
