// stack_overflow_probe.cpp - overflows its stack under the converter's fault
// handler, so that the real guard-page fault is seen end to end.
#include <cstdio>

#include "diag/faults.h"
#include "diag/own_executable.h"
#include "io/std_streams.h"

namespace {

volatile int g_sink;

int recurse(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  g_sink = frame[0];
  return recurse(depth + 1) + frame[0];
}

}  // namespace

int main(int argc, char** argv) {
  metmod::test_standard_streams();
  metmod::set_program_name(argc > 0 ? argv[0] : nullptr);
  metmod::install_fault_handlers();
  return recurse(0);
}
