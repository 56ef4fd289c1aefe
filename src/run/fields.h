// fields.h - pure field editing: field images, the character field, and the
// fixed-point numeric field read and written. The fast readers of its
// plain forms are in plain_fields.h.
#pragma once
#include <cstddef>
#include <cstdint>

namespace metmod {

constexpr std::size_t kNumericWidth = 7;

// A written exponent beyond this is out of range at once, whatever the
// digits: the rule of the field, kept even where the value could tell sooner.
constexpr int kWrittenExponentLimit = 4968;

// The letters that begin a written exponent.
constexpr bool is_exponent_letter(char c) {
  return c == 'E' || c == 'D' || c == 'Q' || c == 'e' || c == 'd' || c == 'q';
}

// Copies the field of `width` columns starting at column `first` (0-based)
// of a record of `length` bytes into `out`; columns past the end are blanks.
void field_image(const char* record, std::size_t length, std::size_t first, std::size_t width,
                 char* out);

enum class ScanStatus { Value, InvalidCharacter, OutOfRange };

struct ScanResult {
  ScanStatus status;
  float value;
  std::size_t offset;  // InvalidCharacter: index of the offending character
};

// Reads a fixed-point numeric field of kNumericWidth columns with no
// fraction digits. Blanks are skipped, exponent letters are E D Q e d q,
// INF and NaN are read, the value is formed in double precision and rounded
// to single precision. The one reader for every caller: the shortcuts for
// the common forms (plain_fields.h, then numbers with a short exponent),
// else the full scan, with the full scan's results.
ScanResult scan_numeric_field(const char* image);

// The same for a field that try_plain_field has declined: the rest of the
// shortcuts, else the full scan. scan_numeric_field is the plain reader,
// else this.
ScanResult scan_numeric_field_not_plain(const char* image);

// The same reading done phase by phase for every form, without the
// shortcuts; scan_numeric_field gives exactly its results.
ScanResult scan_numeric_field_by_phases(const char* image);

// Writes `value` into a fixed-point numeric field of kNumericWidth columns
// with no fraction digits: "   320." for 320, "*******" when it does not fit.
void edit_numeric_field(float value, char* out);

}  // namespace metmod
