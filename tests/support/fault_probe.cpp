// fault_probe.cpp - runs into processor faults under the converter's fault
// handler: "overflow" overflows the stack for real; "double" faults again
// while the first fault is being handled.
#include <csignal>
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

}  // namespace

int main(int argc, char** argv) {
  metmod::start_process(argc, argv);
  if (argc > 1 && std::strcmp(argv[1], "double") == 0) {
    // Closing the units walks this list: the handler faults there.
    metmod::detail::g_list = reinterpret_cast<metmod::Unit*>(16);
    return raise(SIGSEGV);
  }
  return recurse(0);
}
