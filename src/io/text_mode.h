// text_mode.h - the text mode of every file and stream: on the way in every
// CR is dropped and the first byte 26 ends the data; on the way out every LF
// becomes CR LF. Pure.
#pragma once
#include <cstddef>

namespace metmod {

// The end mark: the first one in a file ends its data.
constexpr char kEndMark = 26;

struct TextBlock {
  std::size_t length;  // bytes left after filtering
  bool ended;          // a byte 26 was met: nothing after it is data
};

// Filters buffer[0, length) in place.
TextBlock filter_text_in(char* buffer, std::size_t length);

// The two steps of filter_text_in: the length before the first byte 26
// (and whether there is one), and the removal of every CR.
TextBlock cut_at_end_mark(const char* buffer, std::size_t length);
std::size_t remove_carriage_returns(char* buffer, std::size_t length);

// Copies `data` into `out` (room for `room` bytes, at least 2) with every LF
// as CR LF, as far as it fits. Returns the bytes of `data` taken; sets
// `*produced` to the bytes stored.
std::size_t expand_line_ends(const char* data, std::size_t length, char* out, std::size_t room,
                             std::size_t* produced);

}  // namespace metmod
