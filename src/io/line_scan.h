// line_scan.h - finds the next CR or LF in a transfer buffer, the one scan
// every record read makes over its bytes. On x86-64 it is done 32 or 16
// bytes at a time, chosen by what the processor has; elsewhere with the C
// library's searches (vector/choice.h). Every version gives the same answer.
#pragma once
#include <cstddef>

#include "vector/choice.h"

namespace metmod {

// Bytes past the end of the data that a scan may read (never use): a
// buffer scanned this way has that many more, initialised.
constexpr std::size_t kScanSlack = 32;

// The first CR or LF in [from, end), else end.
inline const char* find_cr_or_lf(const char* from, const char* end) {
  return vector_pieces().scan(from, end);
}

// The versions (vector/choice.h).
const char* find_cr_or_lf_portable(const char* from, const char* end);
#if METMOD_X86_VECTORS
const char* find_cr_or_lf_sse2(const char* from, const char* end);
const char* find_cr_or_lf_avx2(const char* from, const char* end);
#endif

}  // namespace metmod
