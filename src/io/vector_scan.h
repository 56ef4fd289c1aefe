// vector_scan.h - the line scan over one vector width, written once and
// inlined where it is used: in the line scan's versions (line_scan.cpp) and
// in the record run's (run/met_records.cpp), each of which takes its
// width's target (vector/choice.h).
#pragma once
#include <cstddef>
#include <cstdint>

#include "io/line_scan.h"
#include "vector/choice.h"

#if METMOD_X86_VECTORS
#include <immintrin.h>

namespace metmod {

// One vector width: `candidates` has bit i set when byte i of the kWidth
// bytes at `p` is at most byte 26: every line stop (line_scan.h) and the
// other control bytes, which is_line_stop tells apart. One comparison with
// the bytes' minimum finds them all.
struct Sse2 {
  static constexpr std::size_t kWidth = 16;
  static unsigned candidates(const char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(kEndMark)), v)));
  }
};

struct Avx2 {
  static constexpr std::size_t kWidth = 32;
  [[gnu::target("avx2")]] static unsigned candidates(const char* p) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(kEndMark)), v)));
  }
};

// The first line stop in [p, end), else a position at or past `end` (a
// stop found in the bytes past it, or `end`). Each load starts before
// `end`, so at most kWidth - 1 bytes past it are read (kScanSlack covers
// them).
template <class Vector>
[[gnu::always_inline]] inline const char* scan_vectors_unbounded(const char* p, const char* end) {
  for (; p < end; p += Vector::kWidth) {
    for (unsigned c = Vector::candidates(p); c != 0; c &= c - 1) {
      const char* hit = p + static_cast<unsigned>(__builtin_ctz(c));
      if (is_line_stop(*hit)) return hit;
    }
  }
  return end;
}

// The first candidate in [p, end), else a position at or past `end`: the
// first line stop or a control byte before it, which the record run
// tells apart by the line end it looks for (run/met_records.cpp).
template <class Vector>
[[gnu::always_inline]] inline const char* first_candidate(const char* p, const char* end) {
  for (; p < end; p += Vector::kWidth) {
    const unsigned c = Vector::candidates(p);
    if (c != 0) return p + static_cast<unsigned>(__builtin_ctz(c));
  }
  return end;
}

// The candidates of the kWindow bytes from `p`, for the lines of records:
// their three loads are made before any branch, so that where in them a
// line of 32 to 95 bytes ends (as most records do) is not guessed. `head`
// holds the first 32 bytes' bits, `rest` the next 64's.
struct Avx2Window {
  static constexpr std::size_t kWindow = 3 * Avx2::kWidth;
  unsigned head;
  uint64_t rest;
};
[[gnu::target("avx2")]] inline Avx2Window avx2_window(const char* p) {
  return {Avx2::candidates(p), Avx2::candidates(p + Avx2::kWidth) |
                                   static_cast<uint64_t>(Avx2::candidates(p + 2 * Avx2::kWidth))
                                       << 32};
}

// first_candidate with the window where the block holds its bytes.
[[gnu::target("avx2")]] inline const char* first_candidate_avx2(const char* p, const char* end) {
  if (end - p >= static_cast<std::ptrdiff_t>(Avx2Window::kWindow)) {
    const Avx2Window w = avx2_window(p);
    if (w.head != 0) return p + __builtin_ctz(w.head);
    if (w.rest != 0) return p + Avx2::kWidth + __builtin_ctzll(w.rest);
    p += Avx2Window::kWindow;
  }
  return first_candidate<Avx2>(p, end);
}

// The first line stop in [p, end), else a position at or past `end`.
[[gnu::target("avx2")]] inline const char* scan_line_avx2(const char* p, const char* end) {
  const char* hit = first_candidate_avx2(p, end);
  return hit >= end || is_line_stop(*hit) ? hit : scan_vectors_unbounded<Avx2>(hit + 1, end);
}

// The first line stop in [p, end), else end.
template <class Vector>
[[gnu::always_inline]] inline const char* scan_vectors(const char* p, const char* end) {
  const char* hit = scan_vectors_unbounded<Vector>(p, end);
  return hit < end ? hit : end;
}

}  // namespace metmod
#endif
