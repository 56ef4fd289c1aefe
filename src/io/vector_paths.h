// vector_paths.h - where the record loop uses vector instructions, and how
// each version is chosen. Every vector path has a portable twin that gives
// exactly its answers; the unit tests and the fuzz targets hold the two to
// each other.
//
//   The line scan (io/line_scan.cpp) finds a record's CR or LF:
//     AVX2, 32 bytes at a time, is not on every x86-64 processor. It is
//       compiled for that target alone (gnu::target) and chosen at the
//       scan's first call when the processor has it.
//     SSE2, 16 bytes at a time, is part of every x86-64 processor: chosen
//       when compiling, the version used when AVX2 is missing.
//     Elsewhere the C library's memchr (portable).
//   The numeric pair reader (run/plain_fields.h) checks and reads both
//     fields of a data record, in every plain spelling, in one 16-byte
//     register: SSE2, chosen when compiling; and a version with the
//     instructions AVX2 brings (byte lookups, a blend, byte products),
//     compiled for that target alone, for the record run's AVX2 version.
//     Elsewhere the word-wide reader, field by field (portable).
//   The record run (run/met_records.cpp) converts the records that lie in a
//     block with the scan and the pair reader inlined: compiled once for
//     AVX2 (gnu::target), with the AVX2 pair reader, and once for SSE2,
//     chosen at its first call as the line scan is. Elsewhere it calls the
//     chosen line scan (portable).
//
// Configured with METMOD_PORTABLE=ON, the program is built with the
// portable twins alone, so that they also run natively on x86-64.
#pragma once

#if defined(__x86_64__) && !defined(METMOD_PORTABLE)
#define METMOD_X86_VECTORS 1
#else
#define METMOD_X86_VECTORS 0
#endif
