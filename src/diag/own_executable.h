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

// Prepares the error unit for the first diagnostic of the run: decides, once,
// whether diagnostics are shown on the console or in a message box.
void prepare_diagnostic_display();
// Shows a diagnostic collected for a message box; nothing on the console.
void finish_diagnostic_display();

// The tag of the error summary and the caption of the message box.
extern const char kProgramTag[];

}  // namespace metmod
