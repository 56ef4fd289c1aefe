// memory.h - working memory for the record support.
#pragma once
#include <cstddef>
#include <cstring>

namespace metmod {

// Returns `size` zero-filled bytes. When none can be had the run ends at once
// with the working-memory report; this never returns null.
void* obtain_memory(std::size_t size);

// Returns `size` bytes as they come, for a buffer that is always written
// before it is read: none of its pages is touched before its use.
void* obtain_buffer(std::size_t size);

void release_memory(void* block);

// A NUL-ended copy of text[0, length) in obtained memory (zero-filled, so
// the NUL is already there).
inline char* obtain_copy(const char* text, std::size_t length) {
  char* copy = static_cast<char*>(obtain_memory(length + 1));
  std::memcpy(copy, text, length);
  return copy;
}

}  // namespace metmod
