// line_scan.cpp - the CR-or-LF scan in its versions, and the choice of one
// (see vector_paths.h).
#include "io/line_scan.h"

#include <cstring>

#include "io/vector_paths.h"

#if METMOD_X86_VECTORS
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

#if METMOD_X86_VECTORS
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

// The scan, written once for every width. Each load starts before `end`, so
// at most kWidth - 1 bytes past it are read. Inlined into each version,
// where it takes that version's target.
template <class Vector>
[[gnu::always_inline]] inline const char* scan_vectors(const char* p, const char* end) {
  for (; p < end; p += Vector::kWidth) {
    const unsigned hits = Vector::hits(p);
    if (hits != 0) {
      const char* hit = p + __builtin_ctz(hits);
      return hit < end ? hit : end;
    }
  }
  return end;
}

const char* scan_sse2(const char* p, const char* end) { return scan_vectors<Sse2>(p, end); }

[[gnu::target("avx2")]] const char* scan_avx2(const char* p, const char* end) {
  return scan_vectors<Avx2>(p, end);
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
#if METMOD_X86_VECTORS
  return {scan_portable, scan_sse2, has_avx2() ? scan_avx2 : nullptr};
#else
  return {scan_portable, nullptr, nullptr};
#endif
}

}  // namespace metmod
