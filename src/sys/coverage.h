// coverage.h - a coverage build writes its counters out before the process
// ends without the runtime's exit handlers (_exit, a raised signal,
// TerminateProcess). Nothing in any other build.
#pragma once

#if defined(METMOD_COVERAGE)
extern "C" void __gcov_dump();
#endif

namespace metmod::sys {

inline void write_out_coverage() {
#if defined(METMOD_COVERAGE)
  __gcov_dump();
#endif
}

}  // namespace metmod::sys
