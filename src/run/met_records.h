// met_records.h - the header and data layouts over one record.
#pragma once
#include <cstddef>
#include <cstdint>

#include "io/transport.h"
#include "io/unit_table.h"
#include "run/fields.h"
#include "vector/choice.h"

namespace metmod {

constexpr std::size_t kTextWidth = 35;  // record prefix, header text
constexpr std::size_t kDataRecordWidth = kTextWidth + 2 * kNumericWidth;  // 49 columns

// Reads the header record of `u` into its 35-character text. The end of the
// file is an error here (21).
void read_header_record(Unit& u, char* header_text);

// Writes the header text as one record of 35 characters.
void write_header_record(Unit& u, const char* header_text);

// Reads the next data record: its 35-character prefix, and its two numeric
// fields checked. Returns the prefix, where the record holds it when it
// stays there until the next read of `u`, else copied to `prefix`; null
// for the end-of-file exit, when the file has no further record. A faulty
// numeric field ends the run (173 or 176).
const char* read_data_record(Unit& u, char* prefix);

// The two numeric fields as a data record writes them, with the line end
// after them: edited once for the run.
constexpr std::size_t kDataFieldsAndEnd = 2 * kNumericWidth + kLineEndLength;

// Reads and writes data records, as read_data_record and write_data_record
// would one by one, for as long as each lies whole in the input's block
// with at least its 35 columns, the output's buffer has room for it, and
// fewer than `budget` are done. Returns how many; stops before the first
// record that needs the general way (a block's end, a lone CR, a record
// shorter than its prefix, a full buffer) without touching it. A faulty
// field ends the run from here (173 or 176), the records before it in the
// output's buffer. The version chosen for the process (vector/choice.h).
inline int32_t convert_records_in_block(Unit& in, Unit& out, const char* fields_and_end,
                                        int32_t budget) {
  return vector_pieces().run(in, out, fields_and_end, budget);
}

// The versions: none taken (the simple reading), and each version's pieces
// inlined into the run.
int32_t run_records_off(Unit& in, Unit& out, const char* fields_and_end, int32_t budget);
int32_t run_records_portable(Unit& in, Unit& out, const char* fields_and_end, int32_t budget);
#if METMOD_X86_VECTORS
int32_t run_records_sse2(Unit& in, Unit& out, const char* fields_and_end, int32_t budget);
int32_t run_records_avx2(Unit& in, Unit& out, const char* fields_and_end, int32_t budget);
#endif

// Writes the prefix and the two fields as one record of 49 characters;
// `fields_and_end` holds kDataFieldsAndEnd bytes.
void write_data_record(Unit& u, const char* prefix, const char* fields_and_end);

}  // namespace metmod
