// connect.h - connecting units to named files, disconnecting them, and the
// closing of every unit at the end of the run.
#pragma once
#include <cstddef>
#include <cstdint>

#include "io/unit_table.h"

namespace metmod {

// Connects `unit` to the file named by the `n` characters of `name` (blank
// padded). A name of blanks only is asked for at the console. A missing file
// is created empty; nothing is opened yet. Errors 102 and 22 end the run.
void connect_unit(int32_t unit, const char* name, std::size_t n);

// Writes out the unit's buffer, cuts a rewritten regular file after its last
// record and closes the file. A unit that writes a replacement completes it
// instead; it takes the original's place at the normal end of the run. A
// unit not connected is left alone.
void disconnect_unit(int32_t unit);

enum class RunEnd { Normal, AfterError };

// Disconnects every opened file unit, then writes the console line ends
// still owed, the error unit last; units are visited in slot order, then the
// list. A unit whose transfer failed only keeps its whole records. Last, at
// the normal end, completed replacements take their originals' places; at
// any other end they are dropped, the originals left as they were.
//
// Runs at every end of the run, the end after a processor fault included:
// nothing reachable from here obtains or releases memory. A failure inside
// it is reported like any other (see report_error for why that ends); units
// already dealt with are passed over when it runs again.
void close_all_units(RunEnd end);

// For an interruption, inside its signal handler: every output file keeps
// only the whole records already stored, every replacement is removed.
// Only cuts and removals; nothing is written, closed or allocated.
void abandon_units_now();

}  // namespace metmod
