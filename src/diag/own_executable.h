// own_executable.h - finds and reads the program's own executable file,
// which decides whether the location line is printed.
#pragma once

namespace metmod {

// Keeps the first word of the command line.
void set_program_name(const char* first_word);

// True when the executable can be found (by the first word of the command
// line as given, else through PATH) and read. Decided once, on first call;
// safe to call from a signal handler.
bool own_executable_readable();

}  // namespace metmod
