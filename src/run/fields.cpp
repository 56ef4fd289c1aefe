// fields.cpp - the numeric scan, phase by phase, and the numeric edit.
#include "run/fields.h"

#include <cmath>
#include <cstring>

#include "run/plain_fields.h"

namespace metmod {
namespace {

// Above this the magnitude rounds to no finite single-precision value.
constexpr double kOverflowBound = 3.4028235677973366e38;
// The smallest positive single-precision value: a magnitude not above it is
// an underflow (so 1.4E-45 itself is out of range, 2E-45 is not).
constexpr double kUnderflowBound = 1.4012984591045735e-45;
// A field holds at most 7 significant digits, an integer below 10^7. Scaled
// by more than 10^60 it is above kOverflowBound even for the digit 1; scaled
// by less than 10^-80 it is below kUnderflowBound even for 9999999. Past
// these the power of ten need not be formed.
constexpr int kScaleSurelyOverflows = 60;
constexpr int kScaleSurelyUnderflows = -80;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_nonzero_digit(char c) { return c >= '1' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

float float_from_bits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

using plain_detail::kPowersOfTen;

// 10^k for the range that matters; beyond it the value is out of range.
double power_of_ten(int k) {
  double p = 1.0;
  int left = k < 0 ? -k : k;
  while (left > 22) {
    p *= 1e22;
    left -= 22;
  }
  return p * kPowersOfTen[left];
}

ScanResult invalid(std::size_t at) { return {ScanStatus::InvalidCharacter, 0.0f, at}; }
ScanResult zero() { return {ScanStatus::Value, 0.0f, 0}; }
ScanResult out_of_range() { return {ScanStatus::OutOfRange, 0.0f, 0}; }

ScanResult special_word(const char* image, std::size_t at, bool negative) {
  if (at + 3 > kNumericWidth) return invalid(at);
  const char a = lower(image[at]), b = lower(image[at + 1]), c = lower(image[at + 2]);
  const bool infinity = a == 'i' && b == 'n' && c == 'f';
  const bool not_a_number = a == 'n' && b == 'a' && c == 'n';
  if (!infinity && !not_a_number) return invalid(at);
  for (std::size_t i = at + 3; i < kNumericWidth; ++i)
    if (image[i] != ' ') return invalid(at);
  if (infinity)
    return {ScanStatus::Value, float_from_bits(negative ? 0xFF800000u : 0x7F800000u), 0};
  return {ScanStatus::Value, float_from_bits(negative ? 0xFFFFFFFFu : 0x7FFFFFFFu), 0};
}

// The integer `digits` times 10^scale, in double precision, checked against
// the single-precision range and rounded to it.
ScanResult scale_to_single(uint64_t digits, int scale, bool negative) {
  const double integer = static_cast<double>(digits);
  double magnitude;
  if (scale > kScaleSurelyOverflows) {
    magnitude = HUGE_VAL;
  } else if (scale < kScaleSurelyUnderflows) {
    magnitude = 0.0;
  } else {
    magnitude = scale >= 0 ? integer * power_of_ten(scale) : integer / power_of_ten(-scale);
  }
  if (magnitude > kOverflowBound || magnitude <= kUnderflowBound) return out_of_range();
  const float value = static_cast<float>(magnitude);
  return {ScanStatus::Value, negative ? -value : value, 0};
}

enum class Phase { LeadIn, Integer, Fraction, ExponentLetter, ExponentSign, ExponentDigits };

// After digits or a point: a sign starts an exponent written without a
// letter, a letter one with it. False for any other character.
bool begins_exponent(char c, Phase* phase, bool* exponent_negative) {
  if (c == '+' || c == '-') {
    *exponent_negative = c == '-';
    *phase = Phase::ExponentSign;
    return true;
  }
  if (is_exponent_letter(c)) {
    *phase = Phase::ExponentLetter;
    return true;
  }
  return false;
}

bool is_exponent_phase(Phase phase) {
  return phase == Phase::ExponentLetter || phase == Phase::ExponentSign ||
         phase == Phase::ExponentDigits;
}

// Reads the written exponent from column `from` on, `phase` being the one
// its letter or sign began. True when the field's result is known at once
// (`*early`): an invalid character, a zero mantissa, an exponent past the
// limit; else the exponent is in `*exponent`.
bool scan_exponent(const char* image, std::size_t from, Phase phase, bool significant,
                   bool* exponent_negative, int* exponent, ScanResult* early) {
  for (std::size_t i = from; i < kNumericWidth; ++i) {
    const char c = image[i];
    if (phase == Phase::ExponentDigits) {
      if (c == ' ') continue;
      if (!is_digit(c)) {
        *early = invalid(i);
        return true;
      }
      *exponent = *exponent * 10 + (c - '0');
      if (*exponent > kWrittenExponentLimit) {
        *early = out_of_range();
        return true;
      }
      continue;
    }
    if (c == ' ' || c == '0') continue;
    if (phase == Phase::ExponentLetter && (c == '+' || c == '-')) {
      *exponent_negative = c == '-';
      phase = Phase::ExponentSign;
      continue;
    }
    if (!is_nonzero_digit(c)) {
      *early = invalid(i);
      return true;
    }
    // Nothing to scale: the rest of the field is not examined.
    if (!significant) {
      *early = zero();
      return true;
    }
    *exponent = c - '0';
    phase = Phase::ExponentDigits;
  }
  return false;
}

// Reads digits from `*p` up to `end` into `*value`; returns how many.
std::size_t read_digits(const char** p, const char* end, uint32_t* value) {
  const char* start = *p;
  for (unsigned d; *p != end && (d = static_cast<unsigned char>(**p) - unsigned{'0'}) < 10; ++*p)
    *value = *value * 10 + d;
  return static_cast<std::size_t>(*p - start);
}

// Past a plain number's digits: an exponent letter with a sign or none, or
// a sign alone where one may begin an exponent (after a point or a digit
// other than zero: after zeros alone it still belongs to the lead-in),
// then its digits. True with the exponent, false when the field is not of
// that form or needs the full scan's reading of blanks.
bool read_short_exponent(const char** p, const char* end, bool sign_begins, int* exponent) {
  if (*p == end) return true;
  const bool letter = is_exponent_letter(**p);
  if (!letter && (!sign_begins || (**p != '+' && **p != '-')))
    return true;  // not an exponent: blanks follow
  *p += letter;
  bool negative = false;
  if (*p != end && (**p == '+' || **p == '-')) {
    negative = **p == '-';
    ++*p;
  }
  uint32_t digits = 0;
  if (read_digits(p, end, &digits) == 0) return false;
  *exponent = negative ? -static_cast<int>(digits) : static_cast<int>(digits);
  return true;
}

// The forms "1.2E+03", "12-3", "  85   ": blanks, a sign, digits with at
// most one point, an exponent, blanks. Gives the value the full scan gives
// (the digits as one integer times a power of ten, formed in double
// precision) or returns false to leave the field to it.
bool try_number_with_exponent(const char* image, ScanResult* result) {
  const char* const end = image + kNumericWidth;
  const char* p = image;
  while (p != end && *p == ' ') ++p;
  if (p == end) return false;  // all blanks: the full scan says zero
  const bool negative = *p == '-';
  p += *p == '-' || *p == '+';
  uint32_t integer = 0;
  std::size_t digit_count = read_digits(&p, end, &integer);
  std::size_t fraction_digits = 0;
  const bool point = p != end && *p == '.';
  if (point) {
    ++p;
    fraction_digits = read_digits(&p, end, &integer);
    digit_count += fraction_digits;
  }
  int exponent = 0;
  if (digit_count == 0 || !read_short_exponent(&p, end, point || integer != 0, &exponent))
    return false;
  while (p != end && *p == ' ') ++p;
  if (p != end) return false;
  if (integer == 0) {
    *result = zero();
    return true;
  }
  // Within 10^22 either way the power is exact and the value, at most seven
  // digits, is well inside the single-precision range.
  const int scale = exponent - static_cast<int>(fraction_digits);
  if (scale < -22 || scale > 22) return false;
  const double magnitude = scale >= 0 ? static_cast<double>(integer) * kPowersOfTen[scale]
                                      : static_cast<double>(integer) / kPowersOfTen[-scale];
  const float value = static_cast<float>(magnitude);
  *result = {ScanStatus::Value, negative ? -value : value, 0};
  return true;
}

}  // namespace

void field_image(const char* record, std::size_t length, std::size_t first, std::size_t width,
                 char* out) {
  std::size_t present = first < length ? length - first : 0;
  if (present > width) present = width;
  std::memcpy(out, record + first, present);
  std::memset(out + present, ' ', width - present);
}

ScanResult scan_numeric_field(const char* image) {
  float plain;
  if (try_plain_field(image, &plain)) return {ScanStatus::Value, plain, 0};
  return scan_numeric_field_not_plain(image);
}

ScanResult scan_numeric_field_not_plain(const char* image) {
  ScanResult common;
  if (try_number_with_exponent(image, &common)) return common;
  return scan_numeric_field_by_phases(image);
}

ScanResult scan_numeric_field_by_phases(const char* image) {
  Phase phase = Phase::LeadIn;
  bool negative = false;
  bool significant = false;
  uint64_t digits = 0;  // the significant digits as an integer
  int digit_count = 0;
  int decimal_exponent = 0;  // the point's place, before the written exponent
  bool exponent_negative = false;

  std::size_t i = 0;
  for (; i < kNumericWidth && !is_exponent_phase(phase); ++i) {
    const char c = image[i];
    switch (phase) {
      case Phase::LeadIn:
        if (c == ' ' || c == '+' || c == '0') break;
        if (c == '-') {
          negative = true;
        } else if (is_nonzero_digit(c)) {
          significant = true;
          digits = static_cast<uint64_t>(c - '0');
          digit_count = 1;
          decimal_exponent = 1;
          phase = Phase::Integer;
        } else if (c == '.') {
          phase = Phase::Fraction;
        } else if (is_exponent_letter(c)) {
          phase = Phase::ExponentLetter;
        } else if (c == 'I' || c == 'i' || c == 'N' || c == 'n') {
          return special_word(image, i, negative);
        } else {
          return invalid(i);
        }
        break;
      case Phase::Integer:
      case Phase::Fraction:
        if (is_digit(c)) {
          if (phase == Phase::Integer) {
            ++decimal_exponent;
          } else if (c == '0' && !significant) {
            --decimal_exponent;  // a fraction zero in front of the first digit
            break;
          }
          significant = true;
          digits = digits * 10 + static_cast<uint64_t>(c - '0');
          ++digit_count;
        } else if (c == ' ') {
        } else if (c == '.' && phase == Phase::Integer) {
          phase = Phase::Fraction;
        } else if (!begins_exponent(c, &phase, &exponent_negative)) {
          return invalid(i);
        }
        break;
      default: break;
    }
  }

  int exponent = 0;
  if (is_exponent_phase(phase)) {
    ScanResult early;
    if (scan_exponent(image, i, phase, significant, &exponent_negative, &exponent, &early))
      return early;
  }
  if (!significant) return zero();
  // 0.d1d2...dn times 10^e is the integer d1...dn times 10^(e - n).
  const int scale = decimal_exponent + (exponent_negative ? -exponent : exponent) - digit_count;
  return scale_to_single(digits, scale, negative);
}

void edit_numeric_field(float value, char* out) {
  std::memset(out, ' ', kNumericWidth);
  const double v = value;
  if (std::isnan(v) || std::isinf(v)) {
    std::memset(out, '*', kNumericWidth);
    return;
  }
  const double rounded = std::round(std::fabs(v));  // halves away from zero
  const bool minus = v < 0 && rounded != 0;
  if (rounded >= 1e7) {
    std::memset(out, '*', kNumericWidth);
    return;
  }
  char text[kNumericWidth + 2];
  std::size_t length = 0;
  char digits[8];
  std::size_t count = 0;
  for (uint32_t whole = static_cast<uint32_t>(rounded); count == 0 || whole != 0; whole /= 10)
    digits[count++] = static_cast<char>('0' + whole % 10);
  if (minus) text[length++] = '-';
  while (count != 0) text[length++] = digits[--count];
  text[length++] = '.';
  if (length > kNumericWidth) {
    std::memset(out, '*', kNumericWidth);
    return;
  }
  std::memcpy(out + kNumericWidth - length, text, length);
}

}  // namespace metmod
