// memory.h - working memory for the record support.
#pragma once
#include <cstddef>

namespace metmod {

// Returns `size` zero-filled bytes. When none can be had the run ends at once
// with the working-memory report; this never returns null.
void* obtain_memory(std::size_t size);

void release_memory(void* block);

}  // namespace metmod
