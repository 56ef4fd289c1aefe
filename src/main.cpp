// main.cpp - start: test the standard streams, install the fault handler,
// run the conversion.
#include <signal.h>

#include "diag/faults.h"
#include "diag/own_executable.h"
#include "io/console_units.h"
#include "io/std_streams.h"
#include "run/conversion.h"

int main(int argc, char** argv) {
  // The conversion takes no arguments; the command name only helps to find
  // the program's own file.
  metmod::test_standard_streams();
  // A reader that goes away is a refused write, reported like any other.
  ::signal(SIGPIPE, SIG_IGN);
  metmod::set_program_name(argc > 0 ? argv[0] : nullptr);
  metmod::bind_console_units();
  metmod::install_fault_handlers();
  metmod::run_conversion();
}
