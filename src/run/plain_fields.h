// plain_fields.h - the fast readers of the numeric field's plain forms, for
// the record loop. They classify: a plain field is valid, and every field
// they do not take is read by scan_numeric_field (fields.h), which decides.
//
// A plain field: blanks, then up to the field's end without a blank an
// optional sign and digits with at most one point: "  850.0", "   320.",
// "    850", "-9999.0", "     .5", "       ". Each of them is settled by the
// field's rule (at most seven digits, no exponent: within range), so no
// value is formed. The unit tests hold every reader here to the rule over
// every field of the byte classes that matter.
#pragma once
#include <cstdint>
#include <cstring>

#include "run/fields.h"
#include "vector/choice.h"

#if METMOD_X86_VECTORS
#include <immintrin.h>
#endif

namespace metmod {

namespace plain_detail {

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
  uint64_t digit, blank, point, sign;
};
inline ByteClasses classify(uint64_t x) {
  // '0' <= byte: adding 0x80 - '0' sets its high bit; byte <= '9': adding
  // 0x7F - '9' to its low seven bits leaves the high bit clear.
  const uint64_t not_below = ((x | kHighs) - kOnes * '0') & kHighs;
  const uint64_t above = ((x & kLow7) + kOnes * (0x7F - '9')) & kHighs;
  return {not_below & ~above, bytes_equal(x, ' '), bytes_equal(x, '.'),
          bytes_equal(x, '-') | bytes_equal(x, '+')};
}

}  // namespace plain_detail

// One plain field, a word at a time: true when it is plain.
inline bool is_plain_field(const char* image) {
  using namespace plain_detail;  // NOLINT(google-build-using-namespace)
  const uint64_t x = load_field_word(image);
  const ByteClasses c = classify(x);
  // The first byte that is not a blank (none when all are).
  const uint64_t others = kHighs & ~c.blank;
  const uint64_t first = others & (0 - others);
  const bool ascii = (x & kHighs) == 0;
  const bool every_byte_of_the_form = (c.digit | c.blank | c.point | c.sign) == kHighs;
  const bool blanks_lead_only = (c.blank & ~(first - 1)) == 0;
  const bool a_sign_first_only = (c.sign & ~first) == 0;
  const bool one_point_at_most = (c.point & (c.point - 1)) == 0;
  return ascii && every_byte_of_the_form && blanks_lead_only && a_sign_first_only &&
         one_point_at_most;
}

// The pair readers' answer: which of the two fields are plain.
constexpr unsigned kFirstPlain = 1;
constexpr unsigned kSecondPlain = 2;
constexpr unsigned kBothPlain = kFirstPlain | kSecondPlain;

// Both numeric fields of a data record, its columns 36 to 49 at `fields`:
// which of them are plain (kFirstPlain, kSecondPlain). Nothing past the 14
// columns is read.
inline unsigned plain_pair_portable(const char* fields) {
  return static_cast<unsigned>(is_plain_field(fields)) |
         static_cast<unsigned>(is_plain_field(fields + kNumericWidth)) << 1;
}

// Which fields a vector pair reader's faults leave plain: the first
// field's faults are in bits 0 to 7, the second's in bits 8 to 15.
inline unsigned plain_of_faults(unsigned faults) {
  return static_cast<unsigned>((faults & 0x00FF) == 0) |
         static_cast<unsigned>((faults & 0xFF00) == 0) << 1;
}

#if METMOD_X86_VECTORS
// The same in one 16-byte register: lanes 0 to 6 hold the first field,
// lanes 9 to 15 the second (the 8 bytes from the first field's column 7
// on), lanes 7 and 8 a byte of each again. Returns each field's faults in
// its own lanes' bits (0 to 6, 9 to 15), zero when both are plain.
inline unsigned plain_pair_faults_sse2(const char* fields) {
  const __m128i v =
      _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(fields)),
                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(fields + 6)));
  // byte - '0' is at most 9 (unsigned) for a digit alone.
  const __m128i digits = _mm_sub_epi8(v, _mm_set1_epi8('0'));
  const __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(digits, _mm_set1_epi8(9)), digits);
  const __m128i is_blank = _mm_cmpeq_epi8(v, _mm_set1_epi8(' '));
  const __m128i is_point = _mm_cmpeq_epi8(v, _mm_set1_epi8('.'));
  const __m128i is_sign =
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('-')), _mm_cmpeq_epi8(v, _mm_set1_epi8('+')));
  const auto lanes = [](__m128i m) { return static_cast<unsigned>(_mm_movemask_epi8(m)); };
  const unsigned known =
      lanes(_mm_or_si128(_mm_or_si128(is_digit, is_blank), _mm_or_si128(is_point, is_sign)));
  const unsigned blank = lanes(is_blank);
  const unsigned point = lanes(is_point);
  const unsigned sign = lanes(is_sign);
  constexpr unsigned kFirst = 0x007F;   // lanes 0 to 6
  constexpr unsigned kSecond = 0xFE00;  // lanes 9 to 15
  constexpr unsigned kBoth = kFirst | kSecond;
  // Adding one at each field's first lane (0x0201: lanes 0 and 9) carries
  // through its leading blanks to its first other lane, and stops there
  // (at lane 7, outside both, when the first field is all blanks): what
  // stays of the blanks is inner or trailing, and a sign is a fault
  // anywhere but in that first other lane.
  const unsigned lead = blank & kBoth;
  const unsigned past_lead = lead + 0x0201;
  // A second point: a point's bits less their lowest stay nonzero.
  const unsigned point_a = point & kFirst;
  const unsigned point_b = point & kSecond;
  return ((~known | (past_lead & lead) | (sign & ~past_lead)) & kBoth) | (point_a & (point_a - 1)) |
         (point_b & (point_b - 1));
}

namespace plain_detail {

// The classes of a byte for the AVX2 reader, one bit each: what both its
// nibbles allow (a byte of 0x80 and above finds none by its low nibble).
//   blank ' ' 0x20   point '.' 0x2E   sign '+' 0x2B, '-' 0x2D
//   digit '0' to '9' 0x30 to 0x39
// The blank's bit is the one the lane masks are taken from; the sign's is
// the one below it, the point's two below.
constexpr char kDigitClass = 0x02;
constexpr char kPointClass = 0x20;
constexpr char kSignClass = 0x40;
constexpr char kBlankClass = static_cast<char>(0x80);

}  // namespace plain_detail

// The constants of the AVX2 reader, made once for a run of records.
struct Avx2PairConstants {
  __m128i order;    // the lanes of the two fields' loads
  __m128i by_low;   // the classes that a byte's low nibble allows
  __m128i by_high;  // the classes that its high nibble allows
  __m128i nibble;   // 0x0F
};

[[gnu::target("avx2")]] inline Avx2PairConstants avx2_pair_constants() {
  using namespace plain_detail;  // NOLINT(google-build-using-namespace)
  constexpr char kBlankOrDigit = kBlankClass | kDigitClass;
  constexpr char kBlankPointOrSign = kBlankClass | kPointClass | kSignClass;
  return {
      _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, -1, 7, 8, 9, 10, 11, 12, 13, -1),
      // low nibble 0: ' ' or '0'; 1 to 9: digits; B: '+'; D: '-'; E: '.'
      _mm_setr_epi8(kBlankOrDigit, kDigitClass, kDigitClass, kDigitClass, kDigitClass, kDigitClass,
                    kDigitClass, kDigitClass, kDigitClass, kDigitClass, 0, kSignClass, 0,
                    kSignClass, kPointClass, 0),
      // high nibble 2: ' ' '+' '-' '.'; 3: digits
      _mm_setr_epi8(0, 0, kBlankPointOrSign, kDigitClass, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
      _mm_set1_epi8(0x0F),
  };
}

// The same with the instructions that AVX2 brings (byte lookups), for the
// record run compiled for AVX2: the first field in lanes 0 to 6, the
// second in lanes 8 to 14, a zero in lanes 7 and 15, so that both halves
// are read alike. Returns the faults in bits 0 to 6 and 8 to 14. The 16
// bytes from `fields` are loaded, the two after the fields shuffled away:
// the record run calls it only for a record of 49 columns or more whole in
// its block, whose line end follows them.
[[gnu::target("avx2")]] inline unsigned plain_pair_faults_avx2(const char* fields,
                                                               const Avx2PairConstants& k) {
  const __m128i v =
      _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(fields)), k.order);
  const __m128i classes =
      _mm_and_si128(_mm_shuffle_epi8(k.by_low, v),
                    _mm_shuffle_epi8(k.by_high, _mm_and_si128(_mm_srli_epi16(v, 4), k.nibble)));
  const auto lanes = [](__m128i m) { return static_cast<unsigned>(_mm_movemask_epi8(m)); };
  const unsigned unknown = lanes(_mm_cmpeq_epi8(classes, _mm_setzero_si128()));
  const unsigned blank = lanes(classes);
  const unsigned sign = lanes(_mm_add_epi8(classes, classes));
  // Lanes 7 and 15 (0x8080) stand for a point past each field: a stop for
  // the borrow of each half's point test.
  const unsigned point = lanes(_mm_slli_epi16(classes, 2)) | 0x8080;
  constexpr unsigned kBoth = 0x7F7F;  // lanes 0 to 6 and 8 to 14
  // As in the SSE2 reader, with 0x0101 for the two fields' first lanes.
  const unsigned past_lead = blank + 0x0101;
  return (unknown | (past_lead & blank) | (sign & ~past_lead) | (point & (point - 0x0101))) & kBoth;
}
#endif

// The pair as the general read of this build takes it, for the benchmarks
// and the fuzzer (the record run asks vector_pieces().plain_pair).
inline unsigned plain_pair_as_built(const char* fields) {
#if METMOD_X86_VECTORS
  return plain_of_faults(plain_pair_faults_sse2(fields));
#else
  return plain_pair_portable(fields);
#endif
}

}  // namespace metmod
