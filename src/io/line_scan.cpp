// line_scan.cpp - the CR-or-LF scan in its versions (vector/choice.h).
#include "io/line_scan.h"

#include <cstring>

#include "io/vector_scan.h"

namespace metmod {

// Finds the first CR or LF with two memchr passes, or returns end when there is neither. The CR
// search stops at the LF found, so any hit is the earlier one: "ab\rcd\n" gives offset 2.
const char* find_cr_or_lf_portable(const char* from, const char* end) {
  const std::size_t length = static_cast<std::size_t>(end - from);
  const void* lf = std::memchr(from, '\n', length);
  const char* stop = lf != nullptr ? static_cast<const char*>(lf) : end;
  const void* cr = std::memchr(from, '\r', static_cast<std::size_t>(stop - from));
  return cr != nullptr ? static_cast<const char*>(cr) : stop;
}

#if METMOD_X86_VECTORS
const char* find_cr_or_lf_sse2(const char* from, const char* end) {
  return scan_vectors<Sse2>(from, end);
}

// Compiled for AVX2 on its own, so it may run only on a processor that has it.
[[gnu::target("avx2")]] const char* find_cr_or_lf_avx2(const char* from, const char* end) {
  const char* hit = scan_line_avx2(from, end);
  // A result at or past end counts as no hit.
  return hit < end ? hit : end;
}
#endif

}  // namespace metmod
