// vector_scan.h - the CR-or-LF scan over one vector width, written once and
// inlined where it is used: in the line scan's versions (line_scan.cpp) and
// in the record run's (run/met_records.cpp), each of which takes its
// width's target (vector_paths.h).
#pragma once
#include <cstddef>

#include "io/vector_paths.h"

#if METMOD_X86_VECTORS
#include <immintrin.h>

namespace metmod {

// One vector width: `hits` has bit i set when byte i of the kWidth bytes at
// `p` is a CR or an LF.
struct Sse2 {
  static constexpr std::size_t kWidth = 16;
  static unsigned hits(const char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
        _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')))));
  }
};

struct Avx2 {
  static constexpr std::size_t kWidth = 32;
  [[gnu::target("avx2")]] static unsigned hits(const char* p) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n')),
                                             _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r')))));
  }
};

// The first CR or LF in [p, end), else a position at or past `end` (one
// found in the bytes past it, or `end`). Each load starts before `end`, so
// at most kWidth - 1 bytes past it are read (kScanSlack covers them).
template <class Vector>
[[gnu::always_inline]] inline const char* scan_vectors_unbounded(const char* p, const char* end) {
  for (; p < end; p += Vector::kWidth) {
    const unsigned hits = Vector::hits(p);
    if (hits != 0) return p + static_cast<unsigned>(__builtin_ctz(hits));
  }
  return end;
}

// The first CR or LF in [p, end), else end.
template <class Vector>
[[gnu::always_inline]] inline const char* scan_vectors(const char* p, const char* end) {
  const char* hit = scan_vectors_unbounded<Vector>(p, end);
  return hit < end ? hit : end;
}

}  // namespace metmod
#endif
