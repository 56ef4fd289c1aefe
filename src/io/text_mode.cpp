// text_mode.cpp - CR removal, the end mark, CR LF expansion.
#include "io/text_mode.h"

#include <cstring>

namespace metmod {

// Input is filtered in place by cutting at the end mark and then closing the gaps left by CRs,
// while output is copied in chunks that the caller repeats until all its data is taken.
TextBlock cut_at_end_mark(const char* buffer, std::size_t length) {
  if (const void* mark = std::memchr(buffer, kEndMark, length))
    return {static_cast<std::size_t>(static_cast<const char*>(mark) - buffer), true};
  return {length, false};
}

std::size_t remove_carriage_returns(char* buffer, std::size_t length) {
  char* end = buffer + length;
  char* cr = static_cast<char*>(std::memchr(buffer, '\r', length));
  if (cr == nullptr) return length;
  // Bytes before the first CR stay put; each later run slides left by the number of CRs passed, so
  // "a\rb\rc" becomes "abc", length 3.
  char* out = cr;
  for (const char* in = cr + 1; in < end;) {
    const char* next = static_cast<const char*>(std::memchr(in, '\r', end - in));
    const char* stop = next != nullptr ? next : end;
    // Source and destination overlap when a run is longer than the gap, so memcpy would not do.
    std::memmove(out, in, stop - in);
    out += stop - in;
    if (next == nullptr) break;
    in = next + 1;
  }
  return static_cast<std::size_t>(out - buffer);
}

TextBlock filter_text_in(char* buffer, std::size_t length) {
  const TextBlock block = cut_at_end_mark(buffer, length);
  return {remove_carriage_returns(buffer, block.length), block.ended};
}

std::size_t expand_line_ends(const char* data, std::size_t length, char* out, std::size_t room,
                             std::size_t* produced) {
  std::size_t taken = 0;
  std::size_t used = 0;
  // Two bytes must be free whatever comes next, so a CR LF pair is never split: "a\n" with room 2
  // stores only "a" and returns 1.
  while (taken < length && used + 2 <= room) {
    const char c = data[taken++];
    if (c == '\n') out[used++] = '\r';
    out[used++] = c;
  }
  *produced = used;
  return taken;
}

}  // namespace metmod
