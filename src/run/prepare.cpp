// prepare.cpp - the preparation before the conversion run, whose own first
// step (start_up) then puts the run's settings in force.
#include "run/prepare.h"

#include "diag/faults.h"
#include "diag/own_executable.h"
#include "io/console_units.h"
#include "io/std_streams.h"
#include "sys/sys.h"

namespace metmod {

void prepare_run(int argc, char** argv) {
  test_standard_streams();
  // A reader that goes away, or a file-size limit, is a refused write,
  // reported like any other.
  sys::prepare_process();
  // The conversion takes no arguments; the command name only helps to find
  // the program's own file.
  set_program_name(argc > 0 ? argv[0] : nullptr);
  bind_console_units();
  install_fault_handlers();
}

}  // namespace metmod
