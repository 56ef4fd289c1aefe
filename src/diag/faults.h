// faults.h - processor faults: access violation, illegal instruction and
// stack overflow, reported with the error summary.
#pragma once

namespace metmod {

// Installs the handlers on an alternate signal stack. Call once at start.
void install_fault_handlers();

}  // namespace metmod
