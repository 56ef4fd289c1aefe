// fault_hook.cpp - the steering of the fault hook (test builds only).
#include "sys/fault_hook.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace metmod::sys::hook {
namespace {

struct Steering {
  bool read = false;
  // Points into the environment block, not at a copy.
  const char* trace = nullptr;
  unsigned long fault_at = 0;  // 0: none
  int error = 0;               // 0 with fault_at set: end the process there
  unsigned long calls = 0;
};
Steering g_steering;

void read_steering() {
  // Set even when neither variable exists, so the environment is read once.
  g_steering.read = true;
  g_steering.trace = std::getenv("METMOD_SYS_TRACE");
  const char* fault = std::getenv("METMOD_SYS_FAULT");
  if (fault == nullptr) return;
  char* rest = nullptr;
  g_steering.fault_at = std::strtoul(fault, &rest, 10);
  // For "3:5", fault_at is 3 and rest stops at the colon; "3" alone has no colon, so no fault is
  // set.
  if (rest == nullptr || *rest != ':') {
    g_steering.fault_at = 0;
    return;
  }
  ++rest;
  g_steering.error = std::strcmp(rest, "end") == 0 ? 0 : std::atoi(rest);
}

}  // namespace

int before_call(const char* call, long handle) {
  if (!g_steering.read) read_steering();
  // Counts from 1, so a fault_at of 0 matches no call.
  const unsigned long ordinal = ++g_steering.calls;
  // Traced before the fault is decided, so the call that fails or ends the process still has its
  // line.
  if (g_steering.trace != nullptr) {
    char line[96];
    const int length = std::snprintf(line, sizeof line, "%lu %s %ld\n", ordinal, call, handle);
    if (length > 0) append_trace(g_steering.trace, line, static_cast<unsigned>(length));
  }
  if (ordinal != g_steering.fault_at) return 0;
  // Does not return, so a result of 0 means the call goes ahead.
  if (g_steering.error == 0) end_abruptly();
  return g_steering.error;
}

}  // namespace metmod::sys::hook
