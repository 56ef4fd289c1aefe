// prepare.h - the preparation every process of ours makes before its work.
#pragma once

namespace metmod {

// Tests the standard streams, binds the console units to them, makes
// refused writes errors of their own, keeps the command name for finding
// the program's file, and installs the fault handler.
void prepare_run(int argc, char** argv);

}  // namespace metmod
