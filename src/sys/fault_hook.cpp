// fault_hook.cpp - the steering of the fault hook (test builds only).
#include "sys/fault_hook.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace metmod::sys::hook {
namespace {

// Up to four calls to fail or end at: "N:E", or several as "N:E,M:F".
struct Fault {
  unsigned long at;  // the call's ordinal, from 1
  int error;         // 0: end the process there
};
struct Steering {
  bool read = false;
  const char* trace = nullptr;
  Fault faults[4] = {};
  int fault_count = 0;
  unsigned long calls = 0;
};
Steering g_steering;

void read_steering() {
  g_steering.read = true;
  g_steering.trace = std::getenv("METMOD_SYS_TRACE");
  const char* fault = std::getenv("METMOD_SYS_FAULT");
  while (fault != nullptr && *fault != '\0' && g_steering.fault_count < 4) {
    char* rest = nullptr;
    const unsigned long at = std::strtoul(fault, &rest, 10);
    if (rest == nullptr || *rest != ':') return;
    ++rest;
    const int error = std::strncmp(rest, "end", 3) == 0 ? 0 : std::atoi(rest);
    g_steering.faults[g_steering.fault_count++] = {at, error};
    fault = std::strchr(rest, ',');
    if (fault != nullptr) ++fault;
  }
}

}  // namespace

int before_call(const char* call, long handle) {
  if (!g_steering.read) read_steering();
  const unsigned long ordinal = ++g_steering.calls;
  if (g_steering.trace != nullptr) {
    char line[96];
    const int length = std::snprintf(line, sizeof line, "%lu %s %ld\n", ordinal, call, handle);
    if (length > 0) append_trace(g_steering.trace, line, static_cast<unsigned>(length));
  }
  for (int i = 0; i < g_steering.fault_count; ++i) {
    if (ordinal != g_steering.faults[i].at) continue;
    if (g_steering.faults[i].error == 0) end_abruptly();
    return g_steering.faults[i].error;
  }
  return 0;
}

}  // namespace metmod::sys::hook
