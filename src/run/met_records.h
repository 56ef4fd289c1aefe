// met_records.h - the header and data layouts over one record.
#pragma once
#include <cstddef>

#include "io/unit_table.h"
#include "run/fields.h"

namespace metmod {

constexpr std::size_t kTextWidth = 35;  // record prefix, header text
constexpr std::size_t kDataRecordWidth = kTextWidth + 2 * kNumericWidth;  // 49 columns

// Reads the header record of `u` into its 35-character text. The end of the
// file is an error here (21).
void read_header_record(Unit& u, char* header_text);

// Writes the header text as one record of 35 characters.
void write_header_record(Unit& u, const char* header_text);

// Reads the next data record: its 35-character prefix and its two numeric
// fields. Returns false, the end-of-file exit, when the file has no further
// record. A faulty numeric field ends the run (173 or 176).
bool read_data_record(Unit& u, char* prefix, float* first, float* second);

// Writes the prefix and the two values as one record of 49 characters.
void write_data_record(Unit& u, const char* prefix, float first, float second);

}  // namespace metmod
