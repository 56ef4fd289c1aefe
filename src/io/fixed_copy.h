// fixed_copy.h - copies of a size known when compiling, as a few moves of
// 16, 8, 4, 2 and 1 bytes (past 16, the last move of 16 overlaps the one
// before), where a call of memcpy would cost more than the copy itself.
// The two runs of bytes must not overlap.
#pragma once
#include <cstddef>
#include <cstring>

namespace metmod {

template <std::size_t N>
inline void copy_fixed(char* dst, const char* src) {
  std::size_t at = 0;
  for (; at + 16 <= N; at += 16) std::memcpy(dst + at, src + at, 16);
  if constexpr (N > 16 && N % 16 != 0) {
    // The rest as one move of 16 that ends where the copy ends.
    std::memcpy(dst + N - 16, src + N - 16, 16);
    return;
  }
  if constexpr (N % 16 >= 8) {
    std::memcpy(dst + at, src + at, 8);
    at += 8;
  }
  if constexpr (N % 8 >= 4) {
    std::memcpy(dst + at, src + at, 4);
    at += 4;
  }
  if constexpr (N % 4 >= 2) {
    std::memcpy(dst + at, src + at, 2);
    at += 2;
  }
  if constexpr (N % 2 == 1) dst[at] = src[at];
}

}  // namespace metmod
