// conversion.h - the conversion run: the whole of the program's own work.
#pragma once

namespace metmod {

// Asks for both file names, converts the input met file into the modified
// met file and ends the process. Never returns.
[[noreturn]] void run_conversion();

// The run after the dialogue: connects both 11-character names, copies the
// header, converts the data records, disconnects and ends normally. Never
// returns.
[[noreturn]] void convert_met_files(const char* input_name, const char* output_name);

}  // namespace metmod
