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

void* regrow_memory(void* block, std::size_t size) {
  void* grown = std::realloc(block, size);
  if (grown == nullptr) memory_exhausted();
  return grown;
}

void release_memory(void* block) { std::free(block); }

}  // namespace metmod
