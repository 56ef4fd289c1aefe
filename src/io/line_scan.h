// line_scan.h - finds the next line stop in a transfer buffer, the one scan
// every record read makes over its bytes. On x86-64 it is done 32 or 16
// bytes at a time, chosen by what the processor has; elsewhere a word at a
// time (vector/choice.h). Every version gives the same answer.
//
// The line stops are the bytes a reader of a block must decide on: CR and
// LF, which end lines, and the end mark (text_mode.h), which ends the data.
// A block is not searched for its end mark when it is read: the scan that
// meets the mark cuts the block there (transport.h), and no byte past a
// scan's stop is taken, so that no byte after the mark is ever read as
// data.
#pragma once
#include <cstddef>
#include <cstdint>

#include "io/text_mode.h"
#include "vector/choice.h"

namespace metmod {

// Bytes past the end of the data that a scan may read (never use): a
// buffer scanned this way has that many more, initialised.
constexpr std::size_t kScanSlack = 32;

// True for a line stop: CR, LF or the end mark.
inline bool is_line_stop(char c) {
  constexpr uint32_t kStops = 1u << '\n' | 1u << '\r' | 1u << kEndMark;
  const auto byte = static_cast<unsigned char>(c);
  return byte <= static_cast<unsigned char>(kEndMark) && (kStops >> byte & 1) != 0;
}

// The first line stop in [from, end), else end.
inline const char* find_line_stop(const char* from, const char* end) {
  return vector_pieces().scan(from, end);
}

// The versions (vector/choice.h): byte by byte for the simple reading,
// a word at a time, 16 and 32 bytes at a time.
const char* find_line_stop_simple(const char* from, const char* end);
const char* find_line_stop_portable(const char* from, const char* end);
#if METMOD_X86_VECTORS
const char* find_line_stop_sse2(const char* from, const char* end);
const char* find_line_stop_avx2(const char* from, const char* end);
#endif

}  // namespace metmod
