// monitor.h - the error monitor and every end of the run. Above io: it
// closes every unit before the process ends (see diagnostic.h).
#pragma once
#include <cstdint>

#include "diag/diagnostic.h"
#include "sys/sys.h"

namespace metmod {

// Puts the start-up settings in force: round to nearest, no trapping
// floating-point exception; the first error ends the run.
void start_up();

// Writes the diagnostic of `report`, its record image lines and the location
// line to the error unit, closes all units and ends the process with the
// error's level as exit status.
//
// A failure met while closing the units is reported in turn (it tells of
// records that may not have reached their file), and that report closes the
// units again; only standard output refusing its last bytes after a
// diagnostic is not reported, since it loses no record. This always ends,
// because every failure is made sticky before it is reported: a file unit
// sets `failed` (a later close only keeps its whole records and reports
// nothing) or is no longer `opened`; standard output stays failed after its
// first refusal and is not written again; the error unit is abandoned after
// its first refusal. Each report so leaves one fewer thing that can fail.
[[noreturn]] void report_error(const ErrorReport& report);

// Shorthands for the reports the record support raises.
[[noreturn]] void report_unit_error(int number, int32_t unit);
// Error 22 for a failed system call: "system call=NAME, errno=N", the name
// and the number as the platform layer gave them.
[[noreturn]] void report_system_error(const sys::Failure& failure, int32_t unit);
// Error 22 for a cause in words ("the file was changed by another
// program"): why an in-place conversion leaves the file as it was.
[[noreturn]] void report_io_cause(const char* cause, int32_t unit);
// Error 22 for a failed library function: "C library=NAME".
[[noreturn]] void report_library_error(const char* function, int32_t unit);

// Closes all units and ends the process with exit status 0; writes nothing.
// An in-place conversion ends here: after the console's last flush, its
// replacement takes the original's place (commit_replacement), the last
// step that can still fail and report.
[[noreturn]] void end_normally();

// After a processor fault has been reported: closes all units and ends the
// process with exit status 240, whatever fails while closing.
[[noreturn]] void end_after_fault();

// For in-process harnesses: called with the exit status, after all units
// are closed, in place of ending the process. It must not return.
using EndHook = void (*)(int status);
void set_end_hook(EndHook hook);

// Working memory cannot be had: one line to the console window, exit 16,
// nothing else is touched.
[[noreturn]] void memory_exhausted();

}  // namespace metmod
