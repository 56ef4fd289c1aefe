// fields.cpp - the numeric field checked column by column, and edited.
#include "run/fields.h"

#include <cmath>
#include <cstring>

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

// The powers of ten that a double holds exactly, 10^0 to 10^22.
constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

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

// Whether the integer `digits` (not zero) times 10^scale, in double
// precision, is outside the single-precision range.
bool out_of_range(uint32_t digits, int scale) {
  const double integer = static_cast<double>(digits);
  double magnitude;
  if (scale > kScaleSurelyOverflows) {
    magnitude = HUGE_VAL;
  } else if (scale < kScaleSurelyUnderflows) {
    magnitude = 0.0;
  } else {
    magnitude = scale >= 0 ? integer * power_of_ten(scale) : integer / power_of_ten(-scale);
  }
  return magnitude > kOverflowBound || magnitude <= kUnderflowBound;
}

}  // namespace

void field_image(const char* record, std::size_t length, std::size_t first, std::size_t width,
                 char* out) {
  std::size_t present = first < length ? length - first : 0;
  if (present > width) present = width;
  std::memcpy(out, record + first, present);
  std::memset(out + present, ' ', width - present);
}

ScanResult scan_unsettled_field(const char* image) {
  // The column's state, and from it the number's digits and their places,
  // as far as the value needs them.
  FieldState state = kLeadIn;
  std::size_t word_at = 0;  // where INF or NaN begins
  uint32_t digits = 0;      // the mantissa's digits as one integer
  int fraction_digits = 0;  // of them, those after the point
  int exponent = 0;
  bool exponent_negative = false;
  for (std::size_t i = 0; i < kNumericWidth; ++i) {
    const unsigned char c = static_cast<unsigned char>(image[i]);
    const FieldState next = next_state(state, c);
    const bool digit = c >= '0' && c <= '9';
    const StateTraits& was = traits_of(state);
    const StateTraits& is = traits_of(next);
    if (next == kInvalid) return {ScanStatus::InvalidCharacter, was.word ? word_at : i};
    if (is.zero) return {ScanStatus::Value, 0};  // the rest is not examined
    if (is.word && !was.word) word_at = i;
    if (is.exponent_sign && !was.exponent_sign) exponent_negative = c == '-';
    if (digit && is.mantissa) {
      digits = digits * 10 + (c - '0');
      fraction_digits += is.after_point ? 1 : 0;
    }
    if (digit && is.exponent) {
      exponent = exponent * 10 + (c - '0');
      if (exponent > kWrittenExponentLimit) return {ScanStatus::OutOfRange, 0};
    }
    state = next;
  }
  const StateTraits& last = traits_of(state);
  if (last.word && !last.settled) return {ScanStatus::InvalidCharacter, word_at};
  if (last.word || digits == 0) return {ScanStatus::Value, 0};
  // 0.d1d2...dn times 10^e is the integer d1...dn times 10^(e - n).
  const int scale = (exponent_negative ? -exponent : exponent) - fraction_digits;
  if (out_of_range(digits, scale)) return {ScanStatus::OutOfRange, 0};
  return {ScanStatus::Value, 0};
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
