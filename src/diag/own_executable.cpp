// own_executable.cpp - whether the running program's file can be found.
#include "diag/own_executable.h"

#include "sys/sys.h"

namespace metmod {
namespace {

const char* g_first_word = nullptr;
int g_readable = -1;  // undecided

}  // namespace

void set_program_name(const char* first_word) { g_first_word = first_word; }

bool own_executable_readable() {
  if (g_readable < 0) g_readable = sys::own_executable_readable(g_first_word) ? 1 : 0;
  return g_readable == 1;
}

}  // namespace metmod
