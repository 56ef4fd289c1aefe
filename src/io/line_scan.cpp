// line_scan.cpp - the line scan in its versions (vector/choice.h).
#include "io/line_scan.h"

#include <cstring>

#include "io/vector_scan.h"

namespace metmod {

const char* find_line_stop_simple(const char* from, const char* end) {
  while (from != end && !is_line_stop(*from)) ++from;
  return from;
}

const char* find_line_stop_portable(const char* from, const char* end) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kHighs = kOnes << 7;
  constexpr uint64_t kAboveMark = kOnes * (kEndMark + 1);
  for (const char* p = from; p < end; p += sizeof(uint64_t)) {
    uint64_t x;
    std::memcpy(&x, p, sizeof x);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    x = __builtin_bswap64(x);  // byte i in bits 8i to 8i+7, as below
#endif
    // The high bit of every byte below kEndMark + 1; a borrow out of one
    // may mark the byte after it too, which is_line_stop then refuses.
    for (uint64_t c = (x - kAboveMark) & ~x & kHighs; c != 0; c &= c - 1) {
      const char* hit = p + __builtin_ctzll(c) / 8;
      if (is_line_stop(*hit)) return hit < end ? hit : end;
    }
  }
  return end;
}

#if METMOD_X86_VECTORS
const char* find_line_stop_sse2(const char* from, const char* end) {
  return scan_vectors<Sse2>(from, end);
}

[[gnu::target("avx2")]] const char* find_line_stop_avx2(const char* from, const char* end) {
  const char* hit = scan_line_avx2(from, end);
  // A result at or past end counts as no hit.
  return hit < end ? hit : end;
}
#endif

}  // namespace metmod
