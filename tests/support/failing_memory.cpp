// failing_memory.cpp - test-only allocator: the request numbered by
// METMOD_FAIL_ALLOCATION (1 = the first) and every later one fails.
#include <cstdlib>

#include "diag/monitor.h"
#include "io/memory.h"

namespace metmod {
namespace {

bool should_fail() {
  static long count = 0;
  static long fail_at = [] {
    const char* setting = std::getenv("METMOD_FAIL_ALLOCATION");
    return setting != nullptr ? std::atol(setting) : 1L;
  }();
  return ++count >= fail_at;
}

}  // namespace

void* obtain_memory(std::size_t size) {
  if (should_fail()) memory_exhausted();
  void* block = std::calloc(1, size);
  if (block == nullptr) memory_exhausted();
  return block;
}

void release_memory(void* block) { std::free(block); }

}  // namespace metmod
