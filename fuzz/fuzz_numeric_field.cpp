// fuzz_numeric_field.cpp - the numeric field reader against a reading of
// its own: the grammar walked another way, the value formed by strtod; its
// shortcuts against its phases, the pair readers against their twin and the
// phases.
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "run/field_steps.h"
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

uint32_t bits_of(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char field[metmod::kNumericWidth];
  std::memset(field, ' ', sizeof field);
  std::memcpy(field, data, size < 7 ? size : 7);
  const metmod::ScanResult got = metmod::scan_numeric_field(field);
  // The shortcuts give exactly what the phases give.
  const metmod::ScanResult phases = metmod::scan_numeric_field_by_phases(field);
  if (phases.status != got.status || bits_of(phases.value) != bits_of(got.value)) std::abort();
  // The record loop's pair reader agrees with its portable twin, and what
  // it takes the full scan reads the same.
  char pair[2 * metmod::kNumericWidth];
  std::memset(pair, ' ', sizeof pair);
  std::memcpy(pair, data, size < sizeof pair ? size : sizeof pair);
  float first = 0.0f, second = 0.0f, first_twin = 0.0f, second_twin = 0.0f;
  const unsigned read = metmod::try_plain_pair(pair, &first, &second);
  if (read != metmod::try_plain_pair_portable(pair, &first_twin, &second_twin)) std::abort();
#if METMOD_X86_VECTORS
  if (__builtin_cpu_supports("avx2")) {
    float first_wide = 0.0f, second_wide = 0.0f;
    if (metmod::try_plain_pair_avx2(pair, &first_wide, &second_wide) != read) std::abort();
    if ((read & metmod::kFirstRead) != 0 && bits_of(first_wide) != bits_of(first)) std::abort();
    if ((read & metmod::kSecondRead) != 0 && bits_of(second_wide) != bits_of(second)) std::abort();
    // The reader of every form: what it takes, the full scan reads the same.
    char padded[sizeof pair + 1];
    std::memcpy(padded, pair, sizeof pair);
    padded[sizeof pair] = size > sizeof pair ? static_cast<char>(data[sizeof pair]) : '-';
    float steps[2] = {0.0f, 0.0f};
    const unsigned taken = metmod::try_numeric_pair_avx2(padded, &steps[0], &steps[1]);
    for (int half = 0; half < 2; ++half) {
      if ((taken >> half & 1) == 0) continue;
      const metmod::ScanResult full = metmod::scan_numeric_field_by_phases(pair + 7 * half);
      if (full.status != ScanStatus::Value || bits_of(full.value) != bits_of(steps[half]))
        std::abort();
    }
  }
#endif
  if ((read & metmod::kFirstRead) != 0 &&
      (bits_of(first) != bits_of(first_twin) ||
       bits_of(metmod::scan_numeric_field_by_phases(pair).value) != bits_of(first)))
    std::abort();
  if ((read & metmod::kSecondRead) != 0 &&
      (bits_of(second) != bits_of(second_twin) ||
       bits_of(metmod::scan_numeric_field_by_phases(pair + 7).value) != bits_of(second)))
    std::abort();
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
  if (got.status != ScanStatus::Value) return 0;
  uint32_t expected;
  if (want.special) {
    expected = want.bits;
  } else {
    float value = static_cast<float>(want.magnitude);
    expected = bits_of(want.negative && want.magnitude != 0 ? -value : value);
  }
  const uint32_t actual = bits_of(got.value);
  if (actual != expected) {
    const long apart = std::labs(static_cast<long>(actual) - static_cast<long>(expected));
    if (!far || apart > 1) std::abort();
  }
  return 0;
}
