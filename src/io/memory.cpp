// memory.cpp - the allocator of the record support.
#include "io/memory.h"

#include <cstdlib>

#include "diag/monitor.h"

namespace metmod {

void* obtain_memory(std::size_t size) {
  void* block = std::calloc(1, size);
  if (block == nullptr) memory_exhausted();
  return block;
}

void* obtain_buffer(std::size_t size) {
  void* block = std::malloc(size);
  if (block == nullptr) memory_exhausted();
  return block;
}

void release_memory(void* block) { std::free(block); }

}  // namespace metmod
