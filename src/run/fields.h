// fields.h - pure field editing: field images, the character field, and the
// fixed-point numeric field read and written.
#pragma once
#include <cstddef>
#include <cstdint>

namespace metmod {

constexpr std::size_t kNumericWidth = 7;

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
// to single precision.
ScanResult scan_numeric_field(const char* image);

// The shortcut alone: true with the result for the common forms (blanks, a
// sign, digits with at most one point, blanks), false for every other field.
bool scan_plain_number(const char* image, ScanResult* result);

// The same reading done phase by phase for every form, without the shortcut
// for plain numbers; scan_numeric_field gives exactly its results.
ScanResult scan_numeric_field_by_phases(const char* image);

// Writes `value` into a fixed-point numeric field of kNumericWidth columns
// with no fraction digits: "   320." for 320, "*******" when it does not fit.
void edit_numeric_field(float value, char* out);

}  // namespace metmod
