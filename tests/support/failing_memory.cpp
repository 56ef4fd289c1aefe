// failing_memory.cpp - test-only allocator: the request numbered by
// METMOD_FAIL_ALLOCATION (1 = the first) and every later one fails; or,
// with METMOD_FAIL_BUFFER, the transfer buffer so numbered and every later
// request.
#include <cstdlib>

#include "diag/monitor.h"
#include "io/memory.h"

namespace metmod {
namespace {

long setting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::atol(value) : 0L;
}

bool g_failing = false;

bool should_fail() {
  static long count = 0;
  static const long fail_at = [] {
    const long at = setting("METMOD_FAIL_ALLOCATION");
    return at != 0 || setting("METMOD_FAIL_BUFFER") != 0 ? at : 1L;
  }();
  if (fail_at != 0 && ++count >= fail_at) g_failing = true;
  return g_failing;
}

bool buffer_should_fail() {
  static long count = 0;
  static const long fail_at = setting("METMOD_FAIL_BUFFER");
  if (fail_at != 0 && ++count >= fail_at) g_failing = true;
  return should_fail();
}

}  // namespace

void* obtain_memory(std::size_t size) {
  if (should_fail()) memory_exhausted();
  void* block = std::calloc(1, size);
  if (block == nullptr) memory_exhausted();
  return block;
}

void* obtain_buffer(std::size_t size) {
  if (buffer_should_fail()) memory_exhausted();
  void* block = std::malloc(size);
  if (block == nullptr) memory_exhausted();
  return block;
}

void release_memory(void* block) { std::free(block); }

}  // namespace metmod
