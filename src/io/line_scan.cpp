// line_scan.cpp - the CR-or-LF scan in its versions, and the choice of one.
#include "io/line_scan.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace metmod {
namespace {

const char* scan_portable(const char* from, const char* end) {
  const std::size_t length = static_cast<std::size_t>(end - from);
  const void* lf = std::memchr(from, '\n', length);
  const char* stop = lf != nullptr ? static_cast<const char*>(lf) : end;
  const void* cr = std::memchr(from, '\r', static_cast<std::size_t>(stop - from));
  return cr != nullptr ? static_cast<const char*>(cr) : stop;
}

#if defined(__x86_64__)
// Each load starts before `end`, so at most 15 (31) bytes past it are read.
const char* scan_sse2(const char* p, const char* end) {
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  for (; p < end; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned hits = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr))));
    if (hits != 0) {
      const char* hit = p + __builtin_ctz(hits);
      return hit < end ? hit : end;
    }
  }
  return end;
}

[[gnu::target("avx2")]] const char* scan_avx2(const char* p, const char* end) {
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i cr = _mm256_set1_epi8('\r');
  for (; p < end; p += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const unsigned hits = static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(v, lf), _mm256_cmpeq_epi8(v, cr))));
    if (hits != 0) {
      const char* hit = p + __builtin_ctz(hits);
      return hit < end ? hit : end;
    }
  }
  return end;
}

bool has_avx2() { return __builtin_cpu_supports("avx2"); }
#endif

// The first call chooses, then goes straight to the chosen version.
const char* choose_and_scan(const char* from, const char* end) {
  const LineScans scans = line_scans();
  g_find_cr_or_lf = scans.avx2 != nullptr   ? scans.avx2
                    : scans.sse2 != nullptr ? scans.sse2
                                            : scans.portable;
  return g_find_cr_or_lf(from, end);
}

}  // namespace

LineScan g_find_cr_or_lf = choose_and_scan;

LineScans line_scans() {
#if defined(__x86_64__)
  return {scan_portable, scan_sse2, has_avx2() ? scan_avx2 : nullptr};
#else
  return {scan_portable, nullptr, nullptr};
#endif
}

}  // namespace metmod
