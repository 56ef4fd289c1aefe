// vector_versions.cpp - the pieces of each vector version, listed where
// the record path that uses them is put together (vector/choice.h): the
// line scans of io/line_scan.cpp, the pair readers of run/plain_fields.h
// and the record runs of run/met_records.cpp.
#include "io/line_scan.h"
#include "run/met_records.h"
#include "run/plain_fields.h"
#include "sys/sys.h"
#include "vector/choice.h"

namespace metmod {
namespace {

unsigned no_plain_pair(const char* /*fields*/) { return 0; }

#if METMOD_X86_VECTORS
unsigned plain_pair_sse2(const char* fields) {
  return plain_of_faults(plain_pair_faults_sse2(fields));
}
#endif

}  // namespace

void list_vector_versions(VectorPieces* list) {
  list[0] = {VectorVersion::Off,    "off",         true,
             find_line_stop_simple, no_plain_pair, run_records_off};
  list[1] = {VectorVersion::Portable, "portable",          true,
             find_line_stop_portable, plain_pair_portable, run_records_portable};
  list[2] = {VectorVersion::Sse2, "sse2", false, nullptr, nullptr, nullptr};
  list[3] = {VectorVersion::Avx2, "avx2", false, nullptr, nullptr, nullptr};
#if METMOD_X86_VECTORS
  list[2] = {VectorVersion::Sse2, "sse2",          true,
             find_line_stop_sse2, plain_pair_sse2, run_records_sse2};
  list[3] = {VectorVersion::Avx2, "avx2",          sys::processor_runs_avx2(),
             find_line_stop_avx2, plain_pair_sse2, run_records_avx2};
#endif
}

}  // namespace metmod
