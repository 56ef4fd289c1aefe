// vector_scan.h - the CR-or-LF scan over one vector width, written once and
// inlined where it is used: in the line scan's versions (line_scan.cpp) and
// in the record run's (run/met_records.cpp), each of which takes its
// width's target (vector/choice.h).
#pragma once
#include <cstddef>
#include <cstdint>

#include "vector/choice.h"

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

// The same, for the lines of records: when the block holds 96 bytes from
// `p` on, their three loads are made before any branch, so that where in
// them a line of 32 to 95 bytes ends (as most records do) is not guessed.
[[gnu::target("avx2")]] inline const char* scan_line_avx2(const char* p, const char* end) {
  constexpr std::ptrdiff_t kWindow = 3 * Avx2::kWidth;
  if (end - p >= kWindow) {
    const unsigned head = Avx2::hits(p);
    const uint64_t rest = Avx2::hits(p + Avx2::kWidth) |
                          static_cast<uint64_t>(Avx2::hits(p + 2 * Avx2::kWidth)) << 32;
    if (head != 0) return p + __builtin_ctz(head);
    if (rest != 0) return p + Avx2::kWidth + __builtin_ctzll(rest);
    p += kWindow;
  }
  return scan_vectors_unbounded<Avx2>(p, end);
}

// The first CR or LF in [p, end), else end.
template <class Vector>
[[gnu::always_inline]] inline const char* scan_vectors(const char* p, const char* end) {
  const char* hit = scan_vectors_unbounded<Vector>(p, end);
  return hit < end ? hit : end;
}

}  // namespace metmod
#endif
