// line_scan.cpp - the CR-or-LF scan in its versions, and the choice of one
// (see vector_paths.h).
#include "io/line_scan.h"

#include <cstring>

#include "io/vector_paths.h"
#include "io/vector_scan.h"
#include "sys/sys.h"

namespace metmod {
namespace {

const char* scan_portable(const char* from, const char* end) {
  const std::size_t length = static_cast<std::size_t>(end - from);
  const void* lf = std::memchr(from, '\n', length);
  const char* stop = lf != nullptr ? static_cast<const char*>(lf) : end;
  const void* cr = std::memchr(from, '\r', static_cast<std::size_t>(stop - from));
  return cr != nullptr ? static_cast<const char*>(cr) : stop;
}

#if METMOD_X86_VECTORS
const char* scan_sse2(const char* p, const char* end) { return scan_vectors<Sse2>(p, end); }

[[gnu::target("avx2")]] const char* scan_avx2(const char* p, const char* end) {
  const char* hit = scan_line_avx2(p, end);
  return hit < end ? hit : end;
}

#endif

// The first call chooses, then goes straight to the chosen version.
const char* choose_and_scan(const char* from, const char* end) {
  const LineScans scans = line_scans();
  g_find_cr_or_lf = scans.avx2 != nullptr   ? scans.avx2
                    : scans.sse2 != nullptr ? scans.sse2
                                            : scans.portable;
  return g_find_cr_or_lf(from, end);
}

}  // namespace

LineScan g_find_cr_or_lf = choose_and_scan;

LineScans line_scans() {
#if METMOD_X86_VECTORS
  return {scan_portable, scan_sse2, sys::processor_runs_avx2() ? scan_avx2 : nullptr};
#else
  return {scan_portable, nullptr, nullptr};
#endif
}

}  // namespace metmod
