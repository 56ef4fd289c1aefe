// fuzz_numeric_field.cpp - the numeric field's check against a reading of
// its own: the grammar walked another way, the value formed by strtod; the
// pair readers against their portable twin and the rule.
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "run/fields.h"
#include "run/plain_fields.h"

namespace {

using metmod::ScanStatus;

struct Reading {
  ScanStatus status;
  double magnitude;  // before rounding to single precision
  bool negative;
  bool special;  // INF or NaN: `bits` holds the pattern
  uint32_t bits;
  std::size_t offset;
  long written_exponent;
};

bool exponent_letter(char c) { return std::strchr("EDQedq", c) != nullptr && c != '\0'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

Reading read_independently(const char* f) {
  Reading r{ScanStatus::Value, 0.0, false, false, 0, 0, 0};
  std::size_t i = 0;
  while (i < 7 && std::strchr(" +0-", f[i]) != nullptr && f[i] != '\0') r.negative |= f[i++] == '-';
  if (i < 7 && std::strchr("IiNn", f[i]) != nullptr && f[i] != '\0') {
    std::string word;
    for (std::size_t k = i; k < i + 3 && k < 7; ++k)
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(f[k])));
    bool rest_blank = true;
    for (std::size_t k = i + 3; k < 7; ++k) rest_blank &= f[k] == ' ';
    if (i + 3 > 7 || !rest_blank || (word != "inf" && word != "nan"))
      return {ScanStatus::InvalidCharacter, 0, false, false, 0, i, 0};
    r.special = true;
    r.bits = word == "inf" ? (r.negative ? 0xFF800000u : 0x7F800000u)
                           : (r.negative ? 0xFFFFFFFFu : 0x7FFFFFFFu);
    return r;
  }
  std::string mantissa;  // digits, with the point where it stands
  bool point = false;
  for (; i < 7; ++i) {
    if (f[i] == ' ') continue;
    if (digit(f[i]))
      mantissa += f[i];
    else if (f[i] == '.' && !point)
      point = true, mantissa += '.';
    else
      break;
  }
  const bool significant = mantissa.find_first_of("123456789") != std::string::npos;
  int sign = 1;
  long exponent = 0;
  if (i < 7) {
    auto skip_zeros = [&] {
      while (i < 7 && (f[i] == ' ' || f[i] == '0')) ++i;
    };
    if (exponent_letter(f[i])) {
      ++i;
      skip_zeros();
      if (i < 7 && (f[i] == '+' || f[i] == '-')) sign = f[i++] == '-' ? -1 : 1, skip_zeros();
    } else if (f[i] == '+' || f[i] == '-') {
      sign = f[i++] == '-' ? -1 : 1;
      skip_zeros();
    } else {
      return {ScanStatus::InvalidCharacter, 0, false, false, 0, i, 0};
    }
    if (i < 7) {
      if (!digit(f[i])) return {ScanStatus::InvalidCharacter, 0, false, false, 0, i, 0};
      if (!significant) return r;  // zero, the rest unread
      for (; i < 7; ++i) {
        if (f[i] == ' ') continue;
        if (!digit(f[i])) return {ScanStatus::InvalidCharacter, 0, false, false, 0, i, 0};
        exponent = exponent * 10 + (f[i] - '0');
        if (exponent > 4968) return {ScanStatus::OutOfRange, 0, false, false, 0, 0, exponent};
      }
    }
  }
  r.written_exponent = exponent * sign;
  if (!significant) return r;
  std::string text = mantissa + "e" + std::to_string(r.written_exponent);
  r.magnitude = std::strtod(text.c_str(), nullptr);
  if (r.magnitude > 3.4028235677973366e38 || r.magnitude <= 1.4012984591045735e-45)
    r.status = ScanStatus::OutOfRange;
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char field[metmod::kNumericWidth];
  std::memset(field, ' ', sizeof field);
  std::memcpy(field, data, size < 7 ? size : 7);
  const metmod::ScanResult got = metmod::scan_numeric_field(field);
  // The pair readers agree with their portable twin, and what they take
  // the rule leaves settled.
  char pair[2 * metmod::kNumericWidth + 2] = {};
  std::memset(pair, ' ', 2 * metmod::kNumericWidth);
  std::memcpy(pair, data, size < 2 * metmod::kNumericWidth ? size : 2 * metmod::kNumericWidth);
  const unsigned read = metmod::plain_pair_as_built(pair);
  if (read != metmod::plain_pair_portable(pair)) std::abort();
#if METMOD_X86_VECTORS
  if (__builtin_cpu_supports("avx2") && metmod::plain_of_faults(metmod::plain_pair_faults_avx2(
                                            pair, metmod::avx2_pair_constants())) != read)
    std::abort();
#endif
  for (int half = 0; half < 2; ++half) {
    if ((read >> half & 1) != 0 &&
        !metmod::kFieldSteps.settled[metmod::final_row(pair + half * metmod::kNumericWidth) / 256])
      std::abort();
  }
  const Reading want = read_independently(field);
  // Far from 10^0 the product forms 10^k from inexact powers: its double may
  // differ from strtod's in the last place, so rounding may go the other way.
  const bool far = std::labs(want.written_exponent) > 14;
  if (got.status != want.status) {
    const bool near_bound = far && (std::fabs(want.magnitude / 3.4028235677973366e38 - 1) < 1e-12 ||
                                    std::fabs(want.magnitude / 1.4012984591045735e-45 - 1) < 1e-12);
    if (!near_bound) std::abort();
    return 0;
  }
  if (got.status == ScanStatus::InvalidCharacter && (got.offset != want.offset || got.offset >= 7))
    std::abort();
  return 0;
}
