// fault_hook.h - the one check that every call into the system passes
// first, for the tests that fail each call of a run in turn.
//
// Only the test program metmod_hooked is built with METMOD_FAULT_HOOK.
// There the check is steered from outside the process by two variables,
// read at the first call:
//   METMOD_SYS_TRACE=PATH   one line a call appended to PATH: its ordinal,
//                           its name and its handle (-1 for none)
//   METMOD_SYS_FAULT=N:E    the N-th call (from 1) fails with error number
//                           E, without being made
//   METMOD_SYS_FAULT=N:end  the process ends at the N-th call, as abruptly
//                           as the platform allows (SIGKILL,
//                           TerminateProcess)
//   METMOD_SYS_FAULT=N:E,M:F,...  up to four of these at once
// In every other build the check is the constant 0, and nothing of the
// hook is in the program.
#pragma once
#include <cerrno>

#include "sys/sys.h"

namespace metmod::sys::hook {

#if defined(METMOD_FAULT_HOOK)
// The error number the call `call` on `handle` is to fail with, else 0.
int before_call(const char* call, long handle);

// The platform's part, in posix.cpp and win32.cpp.
void append_trace(const char* path, const char* line, unsigned length);
[[noreturn]] void end_abruptly();
#else
constexpr int before_call(const char*, long) { return 0; }
#endif

}  // namespace metmod::sys::hook

namespace metmod::sys {

// The check every call passes first: the failure it injects, else the
// call's name with no error yet.
inline Failure check(const char* call, long handle = -1) {
  return {call, hook::before_call(call, handle)};
}

// Makes `os_call` (true on success, errno set on failure) unless the check
// fails it.
template <class Call>
Failure checked(const char* call, long handle, Call os_call) {
  Failure f = check(call, handle);
  if (!f && !os_call()) f.error = errno;
  return f;
}

}  // namespace metmod::sys
