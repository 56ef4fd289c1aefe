// connect.h - connecting units to named files, and disconnecting them.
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

// The closing done at the end of every run for an opened unit: a normal
// disconnect, except that a unit whose transfer failed only keeps its whole
// records, and a replacement file is dropped with the original left as it was.
void abandon_or_disconnect(Unit& u);

}  // namespace metmod
