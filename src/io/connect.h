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
// record and closes the file. A unit not connected is left alone.
void disconnect_unit(int32_t unit);

// Disconnects every opened file unit, then writes the console line ends
// still owed, the error unit last; units are visited in slot order, then the
// list. A unit whose transfer failed only keeps its whole records, and a
// replacement file is dropped with the original left as it was.
//
// Runs at every end of the run, the end after a processor fault included:
// nothing reachable from here obtains or releases memory. A failure inside
// it is reported like any other (see report_error for why that ends); units
// already dealt with are passed over when it runs again.
void close_all_units();

}  // namespace metmod
