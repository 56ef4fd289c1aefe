// own_executable.cpp - the running program's file: whether it can be found,
// and how it shows diagnostics.
#include "diag/own_executable.h"

#include "io/console_units.h"
#include "sys/sys.h"

namespace metmod {
namespace {

const char* g_first_word = nullptr;
int g_readable = -1;  // undecided
bool g_display_decided = false;

}  // namespace

void set_program_name(const char* first_word) { g_first_word = first_word; }

const char kProgramTag[] = "metmod";

void prepare_diagnostic_display() {
  if (g_display_decided) return;
  g_display_decided = true;
  if (sys::display_mode(g_first_word) == sys::DisplayMode::MessageBox) collect_error_records();
}

void finish_diagnostic_display() { show_collected_records(kProgramTag); }

bool own_executable_readable() {
  if (g_readable < 0) g_readable = sys::own_executable_readable(g_first_word) ? 1 : 0;
  return g_readable == 1;
}

}  // namespace metmod
