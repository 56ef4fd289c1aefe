// fault_probe.cpp - runs into processor faults for real under the
// converter's fault handler: with no argument it overflows the stack;
// "null" writes through a null pointer; "illegal" runs an illegal
// instruction; "double" faults again while the first fault is handled.
#include <cstring>

#include "io/unit_table.h"
#include "run/start.h"

namespace {

volatile int g_sink;

int recurse(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  g_sink = frame[0];
  return recurse(depth + 1) + frame[0];
}

void write_through_null() {
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
}

void run_illegal_instruction() {
#if defined(__x86_64__) || defined(__i386__)
  __asm__ volatile("ud2");
#elif defined(__aarch64__)
  __asm__ volatile(".inst 0x00000000");  // permanently undefined
#else
  __builtin_trap();
#endif
}

}  // namespace

int main(int argc, char** argv) {
  metmod::start_process(argc, argv);
  const char* mode = argc > 1 ? argv[1] : "";
  if (std::strcmp(mode, "null") == 0) write_through_null();
  if (std::strcmp(mode, "illegal") == 0) run_illegal_instruction();
  if (std::strcmp(mode, "double") == 0) {
    // Closing the units walks this list: the handler faults there.
    metmod::detail::g_list = reinterpret_cast<metmod::Unit*>(16);
    write_through_null();
  }
  return recurse(0);
}
