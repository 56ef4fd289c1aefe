// conversion.h - the conversion run: the whole of the program's own work.
#pragma once

namespace metmod {

// Asks for both file names, converts the input met file into the modified
// met file and ends the process. Never returns.
[[noreturn]] void run_conversion();

}  // namespace metmod
