// choice.h - the versions of the record path's vector code, and the one
// choice among them, made at the first call for the whole process.
//
//   version    line scan             pair reader (general read)  record run
//   off        byte by byte          none: each field by the     none: record by record
//                                    rule (fields.h)
//   portable   a word at a time      word-wide, field by field   the portable pieces inlined
//   sse2       16 bytes at a time    one 16-byte register        the SSE2 pieces inlined
//   avx2       32 bytes, three       the SSE2 one                compiled for AVX2, its pair
//              loads before a branch                             reader with byte lookups
//
// The line scan is in io/line_scan.cpp (its loops in io/vector_scan.h),
// the pair readers in run/plain_fields.h, the record runs in
// run/met_records.cpp; run/vector_versions.cpp lists them. This folder
// holds the choice alone, below io and run, which both ask it. The choice
// is the AVX2 version where the processor has it, else SSE2 (every x86-64
// processor has it), else the portable one; "off" is the simple reading
// that every other version is held to, never chosen but by the test
// program.
//
// The test program (metmod_hooked) takes a forced choice from
// METMOD_VECTORS=off|portable|sse2|avx2, and appends the name of each
// version whose record run runs to the file METMOD_VECTORS_RAN names, at
// its first call: that the forced one ran is checked, not assumed. A
// version the processor cannot run is never taken; the choice is then
// made as without the variable. The shipped program reads neither.
//
// Configured with METMOD_PORTABLE=ON, the program is built with the
// portable versions alone, so that they also run natively on x86-64.
#pragma once
#include <cstdint>

#if defined(__x86_64__) && !defined(METMOD_PORTABLE)
#define METMOD_X86_VECTORS 1
#else
#define METMOD_X86_VECTORS 0
#endif

namespace metmod {

struct Unit;

enum class VectorVersion : uint8_t { Off, Portable, Sse2, Avx2 };
constexpr int kVectorVersions = 4;

struct VectorPieces {
  VectorVersion version;
  const char* name;
  bool runnable;  // by this build on this processor
  // The first line stop (io/line_scan.h) in [from, end), else end.
  const char* (*scan)(const char* from, const char* end);
  // Which of the two numeric fields at `fields` are plain (plain_fields.h).
  unsigned (*plain_pair)(const char* fields);
  // The records that lie whole in the input's block (met_records.h).
  int32_t (*run)(Unit& in, Unit& out, const char* fields_and_end, int32_t budget);
};

// Every version, in the order of VectorVersion: for the tests that hold
// them to each other.
const VectorPieces* vector_versions();

// Fills the kVectorVersions entries of `list` with each version's pieces:
// defined where the record path is put together (run/vector_versions.cpp),
// which owns them; called once, at the first choice.
void list_vector_versions(VectorPieces* list);

// The chosen version: null until the first call of vector_pieces.
extern const VectorPieces* g_vector_pieces;
const VectorPieces& choose_vector_pieces();
inline const VectorPieces& vector_pieces() {
  const VectorPieces* chosen = g_vector_pieces;
  return chosen != nullptr ? *chosen : choose_vector_pieces();
}

}  // namespace metmod
