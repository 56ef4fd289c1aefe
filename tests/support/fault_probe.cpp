// fault_probe.cpp - runs into processor faults for real under the
// converter's fault handler: with no argument it overflows the stack;
// "wild" writes to an address that holds no memory; "illegal" runs an illegal
// instruction; "double" faults again while the first fault is handled.
#include <cstdint>
#include <cstring>

#include "io/unit_table.h"
#include "run/prepare.h"

namespace {

volatile int g_sink;

int recurse(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  g_sink = frame[0];
  return recurse(depth + 1) + frame[0];
}

// An address in the first page, which holds no memory (and is no null
// pointer, which the sanitizers would stop at first).
void write_to_nowhere() {
  volatile int* volatile nowhere = reinterpret_cast<volatile int*>(uintptr_t{16});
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
  metmod::prepare_run(argc, argv);
  const char* mode = argc > 1 ? argv[1] : "";
  if (std::strcmp(mode, "wild") == 0) write_to_nowhere();
  if (std::strcmp(mode, "illegal") == 0) run_illegal_instruction();
  if (std::strcmp(mode, "double") == 0) {
    // Closing the units walks this list: the handler faults there.
    metmod::detail::g_list = reinterpret_cast<metmod::Unit*>(16);
    write_to_nowhere();
  }
  return recurse(0);
}
