// faults.cpp - the processor-fault handler and the error summary.
//
// The handler runs on its own stack in the middle of whatever faulted, so it
// is kept to what that allows: it obtains and frees no memory and takes no
// lock (nor does close_all_units, by its contract); its only calls into the
// system are writes, cuts, closes and removals, each safe in a signal
// handler. What it relies on beyond that is that the unit table and the
// buffers are consistent enough to be closed; a fault while closing is the
// second fault below, which ends the process at once.
#include "diag/faults.h"

#include <cstring>

#include "diag/diagnostic.h"
#include "diag/monitor.h"
#include "diag/own_executable.h"
#include "io/connect.h"
#include "io/console_units.h"
#include "io/std_streams.h"
#include "sys/sys.h"

namespace metmod {
namespace {

volatile bool g_in_fault = false;

// A refused line cannot be reported from here; the summary goes on.
void write_line(const char* text) { write_error_line(text, std::strlen(text)); }

void on_fault(sys::Fault fault) {
  if (g_in_fault) {
    static const char kSecond[] =
        "jwe0020i-u An error was detected during an abnormal termination process.";
    write_line_to_console_window(kSecond, sizeof kSecond - 1);
    sys::exit_process(240);
  }
  g_in_fault = true;
  prepare_diagnostic_display();
  switch (fault) {
    case sys::Fault::IllegalInstruction:
      write_line(
          "jwe0019i-u The program was terminated abnormally with Exception Code "
          "EXCEPTION_ILLIGAL_INSTRUCTION.");
      break;
    case sys::Fault::StackOverflow:
      write_line(
          "jwe0019i-u The program was terminated abnormally with Exception Code "
          "EXCEPTION_STACK_OVERFLOW.");
      break;
    case sys::Fault::AccessViolation:
      write_line(
          "jwe0019i-u The program was terminated abnormally with Exception Code "
          "EXCEPTION_ACCESS_VIOLATION.");
      break;
  }
  if (fault != sys::Fault::StackOverflow && own_executable_readable()) write_line(kLocationLine);
  char heading[48] = "error summary (";
  std::strcat(heading, kProgramTag);
  std::strcat(heading, ")");
  write_line(heading);
  write_line("error number  error level  error count");
  write_line("  jwe0019i         u           1      ");
  write_line("total error count = 1");
  finish_diagnostic_display();
  end_after_fault();
}

// Ctrl+C, a kill request, a closed terminal: nothing is printed, the files
// keep their whole records, and the process ends as the signal would have
// ended it.
void on_interrupt() {
  abandon_units_now();
  sys::end_interrupted();
}

}  // namespace

void install_fault_handlers() {
  sys::install_fault_handler(on_fault);
  sys::install_interrupt_handler(on_interrupt);
}

}  // namespace metmod
