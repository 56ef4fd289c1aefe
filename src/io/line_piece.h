// line_piece.h - one line of console input, or one piece of a longer one.
#pragma once
#include <cstddef>

#include "sys/sys.h"

namespace metmod {

struct LinePiece {
  const char* data;
  std::size_t length;
  bool ends_line;  // false: the line goes on in the next piece, on demand
  sys::TextEncoding encoding = sys::TextEncoding::Utf8;  // of its letters
};

}  // namespace metmod
