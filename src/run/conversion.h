// conversion.h - the conversion run: the whole of the program's own work.
#pragma once
#include <cstddef>

namespace metmod {

// Asks for both file names, converts the input met file into the modified
// met file and ends the process. Never returns.
[[noreturn]] void run_conversion();

// The run after the dialogue: connects both 11-letter names (their bytes
// given), copies the header, converts the data records, disconnects and
// ends normally. Never returns.
[[noreturn]] void convert_met_files(const char* input_name, std::size_t input_bytes,
                                    const char* output_name, std::size_t output_bytes);

}  // namespace metmod
