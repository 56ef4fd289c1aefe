// faults.h - the ends of the run that the operating system starts:
// processor faults (access violation, illegal instruction, stack overflow),
// reported with the error summary, and interruptions. Above io, like
// monitor.h.
#pragma once

namespace metmod {

// Routes the processor faults to the reporting handler, on a stack of its
// own, and interruptions to theirs. Call once at start.
void install_fault_handlers();

}  // namespace metmod
