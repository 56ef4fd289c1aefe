// fields.h - pure field editing: field images, the character field, and the
// fixed-point numeric field read and written.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "io/vector_paths.h"

#if METMOD_X86_VECTORS
#include <emmintrin.h>
#endif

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

// The plain forms other than the commonest, and such numbers written with
// an exponent: the part of the shortcut kept out of the record loop.
bool scan_plain_number_general(const char* image, ScanResult* result);

// The field's seven bytes as one word, byte i in bits 8i to 8i+7 whatever
// the machine's byte order; the eighth byte is zero.
inline uint64_t load_field_word(const char* image) {
  uint32_t low;
  uint32_t high;
  std::memcpy(&low, image, 4);
  std::memcpy(&high, image + 3, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  low = __builtin_bswap32(low);
  high = __builtin_bswap32(high);
#endif
  return low | static_cast<uint64_t>(high >> 8) << 32;
}

// The commonest form of all, one decimal at the field's end and no sign
// ("  850.0", " 1234.5", "     .5"): blanks, then digits up to column 5, a
// point, a digit. True with its value, formed as the full scan forms it
// (the digits as one integer over ten); false for every other field.
inline bool scan_one_decimal(const char* image, float* value) {
  const uint64_t x = load_field_word(image);
  const unsigned point = static_cast<unsigned>(x >> 40) & 0xFF;
  const unsigned last = static_cast<unsigned>(x >> 48) - unsigned{'0'};
  if (point != '.' || last >= 10) return false;
  // The leading blanks read as zeros: byte 5 is no blank, so the first
  // byte that is not one lies in the first six.
  const unsigned blank_bits = static_cast<unsigned>(__builtin_ctzll(x ^ 0x2020202020202020)) & ~7u;
  constexpr uint64_t kHead = 0xFFFFFFFFFF;  // bytes 0 to 4
  const uint64_t head = (x & kHead) | (((uint64_t{1} << blank_bits) - 1) & 0x1010101010);
  // Each of the five now a digit: below 0x80, not below '0', not above '9'
  // (a carry past a byte can only fail a byte, never pass one).
  constexpr uint64_t kHigh = 0x8080808080;
  const uint64_t not_below = (head | kHigh) - 0x3030303030;
  const uint64_t above = (head + 0x4646464646) | head;
  if ((not_below & ~above & kHigh) != kHigh) return false;
  // The five digits as one number, pairs then quads in the word: digit i
  // goes to byte i + 3, most significant first.
  uint64_t t = (head - 0x3030303030) << 24;
  t = (t * 10 + (t >> 8)) & 0x00FF00FF00FF00FF;
  const uint64_t whole = ((t & 0x000000FF000000FF) * (100 + (1000000ULL << 32)) +
                          ((t >> 16) & 0x000000FF000000FF) * (1 + (10000ULL << 32))) >>
                         32;
  const uint32_t integer = static_cast<uint32_t>(whole) * 10 + last;
  *value = static_cast<float>(static_cast<double>(integer) / 10.0);
  return true;
}

// Both numeric fields of a data record, its columns 36 to 49 at `fields`,
// when both have the one-decimal form: true with their values. Nothing
// past the 14 columns is read.
inline bool scan_one_decimal_pair_portable(const char* fields, float* first, float* second) {
  float a;
  float b;
  if (!scan_one_decimal(fields, &a) || !scan_one_decimal(fields + kNumericWidth, &b)) return false;
  *first = a;
  *second = b;
  return true;
}

#if METMOD_X86_VECTORS
// The same in one 16-byte register: lanes 0 to 6 hold the first field,
// lanes 9 to 15 the second (the 8 bytes from the first field's column 7
// on), lanes 7 and 8 a byte of each again.
inline bool scan_one_decimal_pair_sse2(const char* fields, float* first, float* second) {
  const __m128i v =
      _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(fields)),
                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(fields + 6)));
  const __m128i digits = _mm_sub_epi8(v, _mm_set1_epi8('0'));
  const __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(digits, _mm_set1_epi8(9)), digits);
  const unsigned digit = static_cast<unsigned>(_mm_movemask_epi8(is_digit));
  const unsigned blank =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' '))));
  const unsigned point =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('.'))));
  // Each field: five blanks or digits, a point, a digit; the blanks lead
  // (adding one to each group of five clears it only then).
  constexpr unsigned kHeads = 0x3E1F;
  constexpr unsigned kPoints = 0x4020;
  constexpr unsigned kLasts = 0x8040;
  const unsigned lead = blank & kHeads;
  if (((((blank | digit) & kHeads) | (point & kPoints) | (digit & kLasts)) !=
       (kHeads | kPoints | kLasts)) ||
      (((lead + 0x0201) & lead) != 0))
    return false;
  // The digits as numbers, blanks and points as zeros, summed in three
  // weighted steps: pairs, then the first field as 4 + 2 digits and the
  // second as 3 + 3, then each whole: d0..d4 d6 as one integer per field.
  const __m128i values = _mm_and_si128(digits, is_digit);
  const __m128i zero = _mm_setzero_si128();
  const __m128i low =
      _mm_madd_epi16(_mm_unpacklo_epi8(values, zero), _mm_setr_epi16(10, 1, 10, 1, 10, 0, 1, 0));
  const __m128i high =
      _mm_madd_epi16(_mm_unpackhi_epi8(values, zero), _mm_setr_epi16(0, 1, 10, 1, 10, 1, 0, 1));
  const __m128i parts =
      _mm_madd_epi16(_mm_packs_epi32(low, high), _mm_setr_epi16(100, 1, 1, 1, 100, 1, 10, 1));
  const __m128i wholes =
      _mm_madd_epi16(_mm_packs_epi32(parts, parts), _mm_setr_epi16(100, 1, 1000, 1, 0, 0, 0, 0));
  const __m128 both = _mm_cvtpd_ps(_mm_div_pd(_mm_cvtepi32_pd(wholes), _mm_set1_pd(10.0)));
  _mm_store_ss(first, both);
  _mm_store_ss(second, _mm_shuffle_ps(both, both, 1));
  return true;
}
#endif

// The pair as the record loop reads it.
inline bool scan_one_decimal_pair(const char* fields, float* first, float* second) {
#if METMOD_X86_VECTORS
  return scan_one_decimal_pair_sse2(fields, first, second);
#else
  return scan_one_decimal_pair_portable(fields, first, second);
#endif
}

// The shortcut alone: true with the result for the common forms (blanks, a
// sign, digits with at most one point, blanks; such a number written with
// an exponent letter and a short exponent), false for every other field.
// Inline: it is the record loop's.
inline bool scan_plain_number(const char* image, ScanResult* result) {
  float one_decimal;
  if (scan_one_decimal(image, &one_decimal)) {
    *result = {ScanStatus::Value, one_decimal, 0};
    return true;
  }
  return scan_plain_number_general(image, result);
}

// The same reading done phase by phase for every form, without the shortcut
// for plain numbers; scan_numeric_field gives exactly its results.
ScanResult scan_numeric_field_by_phases(const char* image);

// Writes `value` into a fixed-point numeric field of kNumericWidth columns
// with no fraction digits: "   320." for 320, "*******" when it does not fit.
void edit_numeric_field(float value, char* out);

}  // namespace metmod
