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
// Inline: it is the record loop's.
inline bool scan_plain_number(const char* image, ScanResult* result) {
  // The commonest form of all, one decimal at the field's end ("  850.0"),
  // first: blanks, a sign, digits, all before column 6.
  constexpr std::size_t kPoint = kNumericWidth - 2;
  const unsigned last = static_cast<unsigned char>(image[kPoint + 1]) - unsigned{'0'};
  if (image[kPoint] == '.' && last < 10) {
    std::size_t i = 0;
    while (i < kPoint && image[i] == ' ') ++i;
    const bool minus = i < kPoint && image[i] == '-';
    i += i < kPoint && (image[i] == '-' || image[i] == '+');
    uint32_t whole = 0;
    for (unsigned d; i < kPoint && (d = static_cast<unsigned char>(image[i]) - unsigned{'0'}) < 10;
         ++i)
      whole = whole * 10 + d;
    if (i == kPoint) {
      const uint32_t integer = whole * 10 + last;
      const float value = static_cast<float>(static_cast<double>(integer) / 10.0);
      *result = {ScanStatus::Value, integer == 0 ? 0.0f : minus ? -value : value, 0};
      return true;
    }
  }
  // Bounded by the field's end, so that no copy with a stop byte is needed.
  const char* const end = image + kNumericWidth;
  const char* p = image;
  while (p != end && *p == ' ') ++p;
  if (p == end) return false;  // all blanks: the full scan says zero
  const bool negative = *p == '-';
  p += *p == '-' || *p == '+';
  const char* digits_start = p;
  uint32_t integer = 0;
  for (unsigned d; p != end && (d = static_cast<unsigned char>(*p) - unsigned{'0'}) < 10; ++p)
    integer = integer * 10 + d;
  std::size_t digit_count = static_cast<std::size_t>(p - digits_start);
  std::size_t fraction_digits = 0;
  if (p != end && *p == '.') {
    const char* fraction_start = ++p;
    for (unsigned d; p != end && (d = static_cast<unsigned char>(*p) - unsigned{'0'}) < 10; ++p)
      integer = integer * 10 + d;
    fraction_digits = static_cast<std::size_t>(p - fraction_start);
    digit_count += fraction_digits;
  }
  while (p != end && *p == ' ') ++p;
  if (p != end || digit_count == 0) return false;
  if (integer == 0) {
    *result = {ScanStatus::Value, 0.0f, 0};
    return true;
  }
  static const double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7};
  const float value = static_cast<float>(static_cast<double>(integer) / kPowers[fraction_digits]);
  *result = {ScanStatus::Value, negative ? -value : value, 0};
  return true;
}

// The same reading done phase by phase for every form, without the shortcut
// for plain numbers; scan_numeric_field gives exactly its results.
ScanResult scan_numeric_field_by_phases(const char* image);

// Writes `value` into a fixed-point numeric field of kNumericWidth columns
// with no fraction digits: "   320." for 320, "*******" when it does not fit.
void edit_numeric_field(float value, char* out);

}  // namespace metmod
