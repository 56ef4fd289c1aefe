// line_scan.h - finds the next CR or LF in a transfer buffer, the one scan
// every record read makes over its bytes. On x86-64 it is done 32 or 16
// bytes at a time, chosen by what the processor has; elsewhere with the C
// library's searches (vector_paths.h). Every version gives the same answer.
#pragma once
#include <cstddef>

namespace metmod {

// Bytes past the end of the data that a scan may read (never use): a
// buffer scanned this way has that many more, initialised.
constexpr std::size_t kScanSlack = 32;

using LineScan = const char* (*)(const char* from, const char* end);

// The first CR or LF in [from, end), else end.
extern LineScan g_find_cr_or_lf;
inline const char* find_cr_or_lf(const char* from, const char* end) {
  return g_find_cr_or_lf(from, end);
}

// The versions, for the tests that hold them to each other; a version the
// processor cannot run is null.
struct LineScans {
  LineScan portable;
  LineScan sse2;
  LineScan avx2;
};
LineScans line_scans();

}  // namespace metmod
