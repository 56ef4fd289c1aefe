// plain_fields.h - the fast readers of the numeric field's plain forms, for
// the record loop and for scan_numeric_field (fields.h holds the contract).
//
// A plain field: blanks, then up to the field's end without a blank an
// optional sign and digits with at most one point: "  850.0", "   320.",
// "    850", "-9999.0", "     .5", "       ". Its value is the digits as
// one integer over ten to the number of digits after the point, divided in
// double precision and rounded to single precision, negated after a minus;
// no digit but zeros reads as +0. That is exactly what the full scan gives
// for such a field, whatever its spelling: the readers check and read every
// plain form the same way, with no branch for any one of them.
//
// Naming: try_* readers may decline (false, or a field left unread: it is
// not plain, and the caller goes on with scan_numeric_field_not_plain,
// which decides); scan_numeric_field always answers; the record loop's
// reader reports a faulty field.
#pragma once
#include <cstdint>
#include <cstring>

#include "io/vector_paths.h"
#include "run/fields.h"

#if METMOD_X86_VECTORS
#include <immintrin.h>
#endif

namespace metmod {

namespace plain_detail {

// The powers of ten that a double holds exactly, 10^0 to 10^22: the
// divisions of the readers here and the scaling of the full reader's.
inline constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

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

constexpr uint64_t kOnes = 0x0001010101010101;  // the low bit of each field byte
constexpr uint64_t kHighs = kOnes << 7;         // the high bit of each field byte
constexpr uint64_t kLow7 = kOnes * 0x7F;

// The high bit of each byte of `x` (all below 0x80) that equals `c`.
inline uint64_t bytes_equal(uint64_t x, unsigned char c) {
  const uint64_t t = x ^ (kOnes * c);
  return ~(((t & kLow7) + kLow7) | t | kLow7) & kHighs;
}

// The classes of a field's bytes (all below 0x80), as the high bit of each.
struct ByteClasses {
  uint64_t digit, blank, point, minus, sign;
};
inline ByteClasses classify(uint64_t x) {
  const uint64_t not_below = ((x | kHighs) - kOnes * '0') & kHighs;
  const uint64_t above = ((x & kLow7) + kOnes * (0x7F - '9')) & kHighs;
  const uint64_t minus = bytes_equal(x, '-');
  return {not_below & ~above, bytes_equal(x, ' '), bytes_equal(x, '.'), minus,
          minus | bytes_equal(x, '+')};
}

// The digits of the bytes marked in `digit` (high bits), the point's byte
// (none when `point` is 0) taking the digit before it and each byte before
// that its own predecessor, read as one number whose last digit is byte 6.
inline uint32_t closed_up_digits(uint64_t x, uint64_t digit, uint64_t point) {
  const uint64_t values = x & ((digit >> 7) * 0xFF) & (kOnes * 0x0F);
  const uint64_t through_point = (point << 1) - (point != 0);
  uint64_t y = (((values << 8) & through_point) | (values & ~through_point)) << 8;
  // Bytes 1 to 7 now hold the digits, most significant first: pairs, quads,
  // then the whole.
  y = (y * 10 + (y >> 8)) & 0x00FF00FF00FF00FF;
  y = (y * 100 + (y >> 16)) & 0x0000FFFF0000FFFF;
  return static_cast<uint32_t>((y * 10000 + (y >> 32)) & 0xFFFFFFFF);
}

}  // namespace plain_detail

// One plain field, a word at a time: true with its value, false for any
// other field.
inline bool try_plain_field(const char* image, float* value) {
  using namespace plain_detail;  // NOLINT(google-build-using-namespace)
  const uint64_t x = load_field_word(image);
  const ByteClasses c = classify(x);
  // The first byte that is not a blank (none when all are).
  const uint64_t others = kHighs & ~c.blank;
  const uint64_t first = others & (0 - others);
  if ((x & kHighs) != 0 || (c.digit | c.blank | c.point | c.sign) != kHighs ||
      (c.blank & ~(first - 1)) != 0 || (c.sign & ~first) != 0 || (c.point & (c.point - 1)) != 0)
    return false;
  const uint32_t digits = closed_up_digits(x, c.digit, c.point);
  const unsigned after_point = c.point == 0 ? 0 : 6 - (__builtin_ctzll(c.point) >> 3);
  const float magnitude =
      static_cast<float>(static_cast<double>(digits) / kPowersOfTen[after_point]);
  *value = c.minus != 0 ? -magnitude + 0.0f : magnitude;
  return true;
}

// The pair readers' answer: which of the two fields they read.
constexpr unsigned kFirstRead = 1;
constexpr unsigned kSecondRead = 2;
constexpr unsigned kBothRead = kFirstRead | kSecondRead;

// Both numeric fields of a data record, its columns 36 to 49 at `fields`:
// each one that is plain is read. Returns which were read (kFirstRead,
// kSecondRead), their values stored; what a field not read gets is no
// value (the caller reads it otherwise). Nothing past the 14 columns is
// read.
inline unsigned try_plain_pair_portable(const char* fields, float* first, float* second) {
  return static_cast<unsigned>(try_plain_field(fields, first)) |
         static_cast<unsigned>(try_plain_field(fields + kNumericWidth, second)) << 1;
}

#if METMOD_X86_VECTORS
namespace plain_detail {

// The divisors by the lane of each field's point, found as the lowest set
// bit of the point lanes with a stop past each field (lane 7 for the first,
// 16 for the second: no point). The first field is read as its digits and
// one zero, so its divisor has one power more.
inline constexpr double kDivisors[17] = {1e7, 1e6, 1e5, 1e4, 1e3, 1e2, 1e1, 1e1, 0,
                                         1e6, 1e5, 1e4, 1e3, 1e2, 1e1, 1e0, 1e0};

// Both values out of the pair readers: each half's magnitude with its sign
// bit, rounded to single precision (adding zero turns a negated zero into
// +0), the first half's into `first`, the second's into `second`.
inline void store_signed_pair(__m128d magnitudes, __m128i sign_bits, float* first, float* second) {
  const __m128d signed_value =
      _mm_add_pd(_mm_xor_pd(magnitudes, _mm_castsi128_pd(sign_bits)), _mm_setzero_pd());
  const __m128 both = _mm_cvtpd_ps(signed_value);
  _mm_store_ss(first, both);
  _mm_store_ss(second, _mm_shuffle_ps(both, both, 1));
}

}  // namespace plain_detail

// The same in one 16-byte register, with the same answer: lanes 0 to 6
// hold the first field, lanes 9 to 15 the second (the 8 bytes from the
// first field's column 7 on), lanes 7 and 8 a byte of each again. Each
// field lies in one half of the register.
inline unsigned try_plain_pair_sse2(const char* fields, float* first, float* second) {
  using plain_detail::kDivisors;
  const __m128i v =
      _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(fields)),
                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(fields + 6)));
  const __m128i in_fields =
      _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, 0, 0, -1, -1, -1, -1, -1, -1, -1);
  const __m128i digits = _mm_sub_epi8(v, _mm_set1_epi8('0'));
  const __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(digits, _mm_set1_epi8(9)), digits);
  const __m128i is_blank = _mm_cmpeq_epi8(v, _mm_set1_epi8(' '));
  const __m128i is_point = _mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('.')), in_fields);
  const __m128i is_minus = _mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('-')), in_fields);
  const __m128i is_sign = _mm_or_si128(is_minus, _mm_cmpeq_epi8(v, _mm_set1_epi8('+')));
  const auto lanes = [](__m128i m) { return static_cast<unsigned>(_mm_movemask_epi8(m)); };
  const unsigned known =
      lanes(_mm_or_si128(_mm_or_si128(is_digit, is_blank), _mm_or_si128(is_point, is_sign)));
  const unsigned blank = lanes(is_blank);
  const unsigned point = lanes(is_point);
  const unsigned sign = lanes(is_sign);
  constexpr unsigned kFirst = 0x007F;
  constexpr unsigned kSecond = 0xFE00;
  constexpr unsigned kBoth = kFirst | kSecond;
  // Blanks lead in each field when adding one at each field's first lane
  // clears them; the carry then stops at the first lane that is no blank.
  const unsigned lead = blank & kBoth;
  const unsigned past_lead = lead + 0x0201;
  const unsigned point_a = point & kFirst;
  const unsigned point_b = point & kSecond;
  // Each field's faults in its own lanes (the carries stay in their field);
  // which field has them is asked only when one has.
  const unsigned faults = ((~known | (past_lead & lead) | (sign & ~past_lead)) & kBoth) |
                          (point_a & (point_a - 1)) | (point_b & (point_b - 1));
  unsigned read = kBothRead;
  if (faults != 0) {
    read = static_cast<unsigned>((faults & kFirst) == 0) |
           static_cast<unsigned>((faults & kSecond) == 0) << 1;
    if (read == 0) return 0;
  }
  // The digits as numbers, every other lane zero; then each field's lanes
  // up to its point take the lane before them, closing the digits up (the
  // point spread down its own half of the register).
  const __m128i values = _mm_and_si128(_mm_and_si128(digits, is_digit), in_fields);
  __m128i through = _mm_or_si128(is_point, _mm_srli_epi64(is_point, 8));
  through = _mm_or_si128(through, _mm_srli_epi64(through, 16));
  through = _mm_or_si128(through, _mm_srli_epi64(through, 32));
  const __m128i closed = _mm_or_si128(_mm_and_si128(through, _mm_slli_si128(values, 1)),
                                      _mm_andnot_si128(through, values));
  // Lanes 0 to 7 now hold the first field's digits and a zero, lanes 8 to
  // 15 a zero and the second's: pairs, quads, then each whole.
  const __m128i zero = _mm_setzero_si128();
  const __m128i tens = _mm_set1_epi32(0x0001000A);  // (10, 1) in each pair of 16-bit lanes
  const __m128i pairs = _mm_packs_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(closed, zero), tens),
                                        _mm_madd_epi16(_mm_unpackhi_epi8(closed, zero), tens));
  const __m128i quads = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010064));
  const __m128i wholes = _mm_madd_epi16(_mm_packs_epi32(quads, quads), _mm_set1_epi32(0x00012710));
  const __m128d divided =
      _mm_div_pd(_mm_cvtepi32_pd(wholes), _mm_setr_pd(kDivisors[__builtin_ctz(point_a | 0x80)],
                                                      kDivisors[__builtin_ctz(point_b | 0x10000)]));
  // A minus negates (its lanes summed per half: 255 or 0).
  const __m128i negative =
      _mm_and_si128(_mm_slli_epi64(_mm_sad_epu8(is_minus, zero), 56),
                    _mm_set1_epi64x(static_cast<long long>(0x8000000000000000ULL)));
  plain_detail::store_signed_pair(divided, negative, first, second);
  return read;
}

namespace plain_detail {

// The classes of a byte for the AVX2 reader, one bit each, found as the
// bits its low nibble allows and its high nibble allows: a blank in the
// bit the lane masks are taken from, a sign in the one below.
constexpr char kDigitClass = 0x02;
constexpr char kPointClass = 0x20;
constexpr char kSignClass = 0x40;
constexpr char kMinusClass = 0x01;  // with kSignClass
constexpr char kBlankClass = static_cast<char>(0x80);

// The divisors by the lane of each field's point (7: none): the digits are
// read closed up over lanes 0 to 5 of the field's half, then two zeros.
inline constexpr double kClosedUpDivisors[8] = {1e8, 1e7, 1e6, 1e5, 1e4, 1e3, 1e2, 1e1};

}  // namespace plain_detail

// The constants of the AVX2 reader, made once for a run of records.
struct Avx2PairConstants {
  __m128i order;       // the lanes of the two fields' loads
  __m128i by_low;      // the classes that a byte's low nibble allows
  __m128i by_high;     // the classes that its high nibble allows
  __m128i nibble;      // 0x0F
  __m128i point;       // '.'
  __m128i digit_zero;  // '0'
  __m128i minus;       // kMinusClass
  __m128i tens;        // (10, 1) in each pair of byte lanes
  __m128i hundreds;    // (100, 1) in each pair of 16-bit lanes
  __m128i ten_thousands;
};

[[gnu::target("avx2")]] inline Avx2PairConstants avx2_pair_constants() {
  using namespace plain_detail;  // NOLINT(google-build-using-namespace)
  return {
      _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, -1, 9, 10, 11, 12, 13, 14, 15, -1),
      _mm_setr_epi8(kBlankClass | kDigitClass, kDigitClass, kDigitClass, kDigitClass, kDigitClass,
                    kDigitClass, kDigitClass, kDigitClass, kDigitClass, kDigitClass, 0, kSignClass,
                    0, kSignClass | kMinusClass, kPointClass, 0),
      _mm_setr_epi8(0, 0, kBlankClass | kPointClass | kSignClass | kMinusClass, kDigitClass, 0, 0,
                    0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
      _mm_set1_epi8(0x0F),
      _mm_set1_epi8('.'),
      _mm_set1_epi8('0'),
      _mm_set1_epi8(kMinusClass),
      _mm_set1_epi16(0x010A),
      _mm_set1_epi32(0x00010064),
      _mm_set1_epi32(0x00012710),
  };
}

// Which fields a pair reader's faults (each field's in its own byte: the
// first's in bits 0 to 6, the second's in bits 8 to 14) leave read.
inline unsigned fields_read(unsigned faults) {
  const unsigned first = (faults & 0x7F) == 0 ? kFirstRead : 0;
  const unsigned second = (faults & 0x7F00) == 0 ? kSecondRead : 0;
  return first | second;
}

// The same reading with the instructions that AVX2 brings (byte lookups, a
// blend, byte products), for the record run compiled for AVX2: the first
// field in lanes 0 to 6, the second in lanes 8 to 14, a zero in lanes 7
// and 15, so that both halves are read alike. With no branch on the
// fields' forms, it returns their faults, zero when both were read; both
// values are stored either way, a faulty field's being no value.
[[gnu::target("avx2")]] inline unsigned plain_pair_faults_avx2(const char* fields,
                                                               const Avx2PairConstants& k,
                                                               float* first, float* second) {
  using plain_detail::kClosedUpDivisors;
  long long low;
  long long high;
  std::memcpy(&low, fields, 8);
  std::memcpy(&high, fields + 6, 8);
  const __m128i v = _mm_shuffle_epi8(_mm_set_epi64x(high, low), k.order);
  // A byte's class is what both of its nibbles allow (a byte of 0x80 and
  // above finds none by its low nibble).
  const __m128i classes =
      _mm_and_si128(_mm_shuffle_epi8(k.by_low, v),
                    _mm_shuffle_epi8(k.by_high, _mm_and_si128(_mm_srli_epi16(v, 4), k.nibble)));
  const __m128i zero = _mm_setzero_si128();
  const __m128i is_point = _mm_cmpeq_epi8(v, k.point);
  const auto lanes = [](__m128i m) { return static_cast<unsigned>(_mm_movemask_epi8(m)); };
  const unsigned unknown = lanes(_mm_cmpeq_epi8(classes, zero));
  const unsigned blank = lanes(classes);
  const unsigned sign = lanes(_mm_add_epi8(classes, classes));
  // Lanes 7 and 15 stand for a point past each field: the lowest point lane
  // of each half, and a stop for the carries and borrows below.
  const unsigned point = lanes(is_point) | 0x8080;
  constexpr unsigned kBoth = 0x7F7F;
  // As in the SSE2 reader: adding one at each field's first lane clears its
  // leading blanks; each field's faults stay in its own lanes.
  const unsigned past_lead = blank + 0x0101;
  const unsigned faults =
      (unknown | (past_lead & blank) | (sign & ~past_lead) | (point & (point - 0x0101))) & kBoth;
  // The digits as numbers (every byte below '0' is zero); from each half's
  // point on, each lane takes the next one's digit, closing the digits up
  // over lanes 0 to 5 (the point's lowest bit, negated, marks the lanes
  // from its own up).
  const __m128i values = _mm_subs_epu8(v, k.digit_zero);
  const __m128i from_point =
      _mm_sub_epi64(zero, _mm_and_si128(is_point, _mm_sub_epi64(zero, is_point)));
  const __m128i closed = _mm_blendv_epi8(values, _mm_srli_epi64(values, 8), from_point);
  // Pairs, quads, then each half whole.
  const __m128i pairs = _mm_maddubs_epi16(closed, k.tens);
  const __m128i quads = _mm_madd_epi16(pairs, k.hundreds);
  const __m128i wholes = _mm_madd_epi16(_mm_packus_epi32(quads, quads), k.ten_thousands);
  const __m128d divided =
      _mm_div_pd(_mm_cvtepi32_pd(wholes),
                 _mm_setr_pd(kClosedUpDivisors[static_cast<unsigned>(__builtin_ctz(point))],
                             kClosedUpDivisors[static_cast<unsigned>(__builtin_ctz(point >> 8))]));
  // A minus sets the sign bit of its half (the one minus lane summed, its
  // lowest bit moved to the top).
  const __m128i negative = _mm_slli_epi64(_mm_sad_epu8(_mm_and_si128(classes, k.minus), zero), 63);
  plain_detail::store_signed_pair(divided, negative, first, second);
  return faults;
}

[[gnu::target("avx2")]] inline unsigned try_plain_pair_avx2(const char* fields,
                                                            const Avx2PairConstants& k,
                                                            float* first, float* second) {
  return fields_read(plain_pair_faults_avx2(fields, k, first, second));
}

[[gnu::target("avx2")]] inline unsigned try_plain_pair_avx2(const char* fields, float* first,
                                                            float* second) {
  return try_plain_pair_avx2(fields, avx2_pair_constants(), first, second);
}
#endif

// The pair as the record loop reads it.
inline unsigned try_plain_pair(const char* fields, float* first, float* second) {
#if METMOD_X86_VECTORS
  return try_plain_pair_sse2(fields, first, second);
#else
  return try_plain_pair_portable(fields, first, second);
#endif
}

}  // namespace metmod
