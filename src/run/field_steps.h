// field_steps.h - a reader of the numeric field in any form, for the fields
// that the plain readers (plain_fields.h) decline: "1.20E+3", " -12+3 ",
// " 8 5 0 ", "  12.5  ". The full scan's phases are a table of steps, one
// per column, looked up with byte shuffles: the state after each column is
// known without a branch, and from the states and the columns come the
// digits of the number and of its exponent, its sign and its point, read as
// the plain readers read digits. So every form costs alike.
//
// It declines what it does not read itself, for the full scan: faults, a
// zero known before the exponent's digits, and values scaled by more than
// 10^22 either way. What it reads, it reads as the full scan does, to the
// bit.
#pragma once
#include <cstdint>
#include <cstring>

#include "io/vector_paths.h"
#include "run/fields.h"
#include "run/plain_fields.h"

#if METMOD_X86_VECTORS
#include <immintrin.h>
#endif

namespace metmod {

namespace step_detail {

// The classes of a column's character.
enum Class : uint8_t {
  kIsBlank,
  kIsPlus,
  kIsMinus,
  kIsZero,
  kIsDigit,  // 1 to 9
  kIsPoint,
  kIsLetter,  // E D Q e d q
  kIsOther,
};

constexpr Class class_of(unsigned char c) {
  if (c == ' ') return kIsBlank;
  if (c == '+') return kIsPlus;
  if (c == '-') return kIsMinus;
  if (c == '0') return kIsZero;
  if (c >= '1' && c <= '9') return kIsDigit;
  if (c == '.') return kIsPoint;
  if (is_exponent_letter(static_cast<char>(c))) return kIsLetter;
  return kIsOther;
}

// The phases of the full scan, those before the first significant digit
// apart ("...OfZero"); one for every field whose result this reader leaves
// to the full scan (a fault, or a zero known before the exponent's
// digits); and the letters of INF and NaN, in either case, read so far.
// Sixteen, for one byte shuffle.
enum State : uint8_t {
  kLeadIn,
  kInteger,
  kFractionOfZero,
  kFraction,
  kLetterOfZero,
  kLetter,
  kSignOfZero,
  kSign,
  kExponentDigits,  // the last state of a number
  kDeclined,
  kWordI,
  kWordIN,
  kWordN,
  kWordNA,
  kInfinity,
  kNotANumber,
};
constexpr int kStates = kNotANumber + 1;
static_assert(kStates == 16);

constexpr State next_state(State s, unsigned char byte) {
  const Class c = class_of(byte);
  const bool digit = c == kIsZero || c == kIsDigit;
  const unsigned char lower = static_cast<unsigned char>(byte | 0x20);  // of a letter
  switch (s) {
    case kLeadIn:
      if (c == kIsBlank || c == kIsPlus || c == kIsMinus || c == kIsZero) return kLeadIn;
      if (c == kIsDigit) return kInteger;
      if (c == kIsPoint) return kFractionOfZero;
      if (c == kIsLetter) return kLetterOfZero;
      if (lower == 'i') return kWordI;
      if (lower == 'n') return kWordN;
      return kDeclined;
    case kInteger:
    case kFractionOfZero:
    case kFraction: {
      const bool zero = s == kFractionOfZero;  // no significant digit yet
      if (c == kIsBlank) return s;
      if (digit && s == kInteger) return kInteger;
      if (c == kIsZero && zero) return kFractionOfZero;
      if (digit) return kFraction;
      if (c == kIsPoint && s == kInteger) return kFraction;
      if (c == kIsPlus || c == kIsMinus) return zero ? kSignOfZero : kSign;
      if (c == kIsLetter) return zero ? kLetterOfZero : kLetter;
      return kDeclined;
    }
    case kLetterOfZero:
    case kLetter:
    case kSignOfZero:
    case kSign: {
      const bool zero = s == kLetterOfZero || s == kSignOfZero;
      const bool letter = s == kLetterOfZero || s == kLetter;
      if (c == kIsBlank || c == kIsZero) return s;
      if (letter && (c == kIsPlus || c == kIsMinus)) return zero ? kSignOfZero : kSign;
      if (c == kIsDigit && !zero) return kExponentDigits;
      // A fault; or after a zero mantissa the exponent's first digit, where
      // the full scan ends with +0 without looking further.
      return kDeclined;
    }
    case kExponentDigits:
      if (c == kIsBlank || digit) return kExponentDigits;
      return kDeclined;
    case kWordI: return lower == 'n' ? kWordIN : kDeclined;
    case kWordIN: return lower == 'f' ? kInfinity : kDeclined;
    case kWordN: return lower == 'a' ? kWordNA : kDeclined;
    case kWordNA: return lower == 'n' ? kNotANumber : kDeclined;
    case kInfinity:
    case kNotANumber: return c == kIsBlank ? s : kDeclined;
    default: return kDeclined;
  }
}

// The properties of a column, each a digit or a minus in a state: a
// significant digit, a digit before the point, a zero between the point and
// the first significant digit, a digit of the exponent; a minus for the
// number, one for the exponent.
constexpr uint8_t kPropSignificant = 1;
constexpr uint8_t kPropInteger = 2;
constexpr uint8_t kPropLeadingZero = 4;
constexpr uint8_t kPropExponentDigit = 8;
constexpr uint8_t kPropNegative = 16;
constexpr uint8_t kPropExponentNegative = 32;

struct StepTables {
  // For each byte, the state after a column of it, by the state before:
  // a row of 16 bytes, for one byte shuffle.
  alignas(16) uint8_t next[256][16];
  // For each set of lanes 0 to 6, a shuffle that moves those lanes, in
  // order, to the end of 8 lanes and clears the others (0x80).
  alignas(16) uint8_t close_up[128][8];
  // Byte lookups, each twice, for the two halves of a register: the
  // properties that each state allows, that each low nibble and each high
  // nibble of a character allows; the counts of a column by its properties
  // 0 to 3 (significant digits 1, integer places 8, leading zeros 64), and
  // by its properties 4 and 5 (minus signs 1, exponent minus signs 8).
  alignas(32) uint8_t props_of_state[32];
  alignas(32) uint8_t props_by_low[32];
  alignas(32) uint8_t props_by_high[32];
  alignas(32) uint8_t digit_counts[32];
  alignas(32) uint8_t sign_counts[32];
};

constexpr StepTables make_step_tables() {
  StepTables t{};
  for (int b = 0; b < 256; ++b)
    for (int s = 0; s < kStates; ++s)
      t.next[b][s] = next_state(static_cast<State>(s), static_cast<unsigned char>(b));
  for (int set = 0; set < 128; ++set) {
    int count = 0;
    for (int lane = 0; lane < 7; ++lane) count += (set >> lane) & 1;
    int to = 8 - count;
    for (int lane = 0; lane < 8; ++lane) t.close_up[set][lane] = 0x80;
    for (int lane = 0; lane < 7; ++lane)
      if ((set >> lane) & 1) t.close_up[set][to++] = static_cast<uint8_t>(lane);
  }
  constexpr uint8_t kDigit = kPropSignificant | kPropInteger | kPropExponentDigit;
  constexpr uint8_t kMinus = kPropNegative | kPropExponentNegative;
  for (int half = 0; half < 32; half += 16) {
    uint8_t* const state = t.props_of_state + half;
    state[kLeadIn] = kPropNegative;
    state[kInteger] = kPropSignificant | kPropInteger;
    state[kFraction] = kPropSignificant;
    state[kFractionOfZero] = kPropLeadingZero;
    state[kExponentDigits] = kPropExponentDigit;
    state[kSign] = state[kSignOfZero] = kPropExponentNegative;
    t.props_by_low[half] = kDigit | kPropLeadingZero;  // '0' (and ' ', '@', ...)
    for (int n = 1; n <= 9; ++n) t.props_by_low[half + n] = kDigit;
    t.props_by_low[half + ('-' & 0xF)] = kMinus;
    t.props_by_high[half + ('0' >> 4)] = kDigit | kPropLeadingZero;
    t.props_by_high[half + ('-' >> 4)] = kMinus;
    for (int p = 0; p < 16; ++p) {
      t.digit_counts[half + p] = static_cast<uint8_t>(((p & kPropSignificant) != 0 ? 1 : 0) +
                                                      ((p & kPropInteger) != 0 ? 8 : 0) +
                                                      ((p & kPropLeadingZero) != 0 ? 64 : 0));
      t.sign_counts[half + p] =
          static_cast<uint8_t>(((p & (kPropNegative >> 4)) != 0 ? 1 : 0) +
                               ((p & (kPropExponentNegative >> 4)) != 0 ? 8 : 0));
    }
  }
  return t;
}
inline constexpr StepTables kStepTables = make_step_tables();

// The reader's other constants, each in every 32-bit lane, loaded from
// here where they are used (made from immediates they cost three
// instructions each, at every record).
enum StepConstant : int {
  kNibbles,       // 0x0F in each byte
  kDigitZeros,    // '0' in each byte
  kTens,          // (10, 1) in each pair of bytes
  kHundreds,      // (100, 1) in each pair of 16-bit lanes
  kTenThousands,  // (10000, 1)
  kSevens,
  kPastNumber,  // the first state that is not a number's
  kPastLimit,   // one more than the exponent limit
  kScaleAbove,  // 23: one more than the largest scale read
  kScaleBelow,  // -23
  kSignBit,
  kInfinityState,
  kNanState,
  kInfinityBits,
  kNanBits,
  kStepConstants,
};

struct StepConstantTable {
  alignas(32) int32_t lanes[kStepConstants][8];
};

constexpr StepConstantTable make_step_constants() {
  StepConstantTable t{};
  const int32_t values[kStepConstants] = {0x0F0F0F0F,
                                          0x30303030,
                                          0x010A010A,
                                          0x00010064,
                                          0x00012710,
                                          7,
                                          kExponentDigits + 1,
                                          kWrittenExponentLimit + 1,
                                          23,
                                          -23,
                                          static_cast<int32_t>(0x80000000u),
                                          kInfinity,
                                          kNotANumber,
                                          0x7F800000,
                                          0x7FFFFFFF};
  for (int k = 0; k < kStepConstants; ++k)
    for (int lane = 0; lane < 8; ++lane) t.lanes[k][lane] = values[k];
  return t;
}
inline constexpr StepConstantTable kStepConstantTable = make_step_constants();

}  // namespace step_detail

#if METMOD_X86_VECTORS
namespace step_detail {

inline __m128i load_row(const uint8_t* row) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(row));
}
[[gnu::target("avx2")]] inline __m256i halves(__m128i low, __m128i high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}
// A table's 32 bytes, and the reader's constants, each loaded where it is
// used: a load the compiler can neither make from immediates nor hoist out
// of the record loop (where it would hold a register, or a stack slot, for
// every record).
[[gnu::target("avx2")]] inline __m256i constant(const uint8_t (&bytes)[32]) {
  __m256i v;
  __asm__ volatile("vmovdqa %1, %0" : "=x"(v) : "m"(bytes));
  return v;
}
[[gnu::target("avx2")]] inline __m256i wide(StepConstant k) {
  __m256i v;
  __asm__ volatile("vmovdqa %1, %0" : "=x"(v) : "m"(kStepConstantTable.lanes[k]));
  return v;
}
[[gnu::target("avx2")]] inline __m128i narrow(StepConstant k) {
  __m128i v;
  __asm__ volatile("vmovdqa %1, %0" : "=x"(v) : "m"(kStepConstantTable.lanes[k]));
  return v;
}
// Lanes 0 to 6 of each half: bits 0 to 6 and 16 to 22.
[[gnu::target("avx2")]] inline unsigned lanes(__m256i m) {
  return static_cast<unsigned>(_mm256_movemask_epi8(m)) & 0x007F007F;
}
// The 32-bit lanes 0 and 1 of each half, in turn: the first field's lane 0,
// the second's, the first field's lane 1, the second's.
[[gnu::target("avx2")]] inline __m128i each_half(__m256i v) {
  return _mm_unpacklo_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

// What the columns of both fields hold, each field in one half of the
// registers, then in one 32-bit lane (the first field's in lane 0, the
// second's in lane 1).
struct StepColumns {
  __m128i last;     // the state after the last column
  __m128i digits;   // the significant digits as one integer
  __m128i written;  // the exponent's digits as one integer
  __m128i counts;   // significant digits (1), integer places (8), leading zeros (64)
  __m128i signs;    // minus signs (1), exponent minus signs (8)
};

[[gnu::target("avx2")]] inline StepColumns step_columns(const char* fields) {
  const StepTables& t = kStepTables;
  const char* const other = fields + kNumericWidth;
  // The state after each column, its byte in every lane of its half; the
  // states in turn enter lane 15 of each half of `states` and move down,
  // to lanes 9 to 15, then to lanes 0 to 6.
  __m256i state = _mm256_setzero_si256();  // kLeadIn
  __m256i states = _mm256_setzero_si256();
#pragma GCC unroll 7
  for (std::size_t i = 0; i < kNumericWidth; ++i) {
    const __m256i row = halves(load_row(t.next[static_cast<unsigned char>(fields[i])]),
                               load_row(t.next[static_cast<unsigned char>(other[i])]));
    state = _mm256_shuffle_epi8(row, state);
    states = _mm256_alignr_epi8(state, states, 1);
  }
  states = _mm256_srli_si256(states, 9);
  long long low;
  long long high;
  std::memcpy(&low, fields, 8);
  std::memcpy(&high, other, 8);
  constexpr long long kSeven = 0x00FFFFFFFFFFFFFF;  // the eighth byte is not the field's
  const __m256i chars = _mm256_set_epi64x(0, high & kSeven, 0, low & kSeven);
  // What each column is: what its state allows of the properties, and what
  // its character allows (by both of its nibbles). Lanes 7 to 15 of each
  // half, zeros, have none.
  const __m256i nibble = wide(kNibbles);
  const __m256i props = _mm256_and_si256(
      _mm256_shuffle_epi8(constant(t.props_of_state), states),
      _mm256_and_si256(
          _mm256_shuffle_epi8(constant(t.props_by_low), _mm256_and_si256(chars, nibble)),
          _mm256_shuffle_epi8(constant(t.props_by_high),
                              _mm256_and_si256(_mm256_srli_epi16(chars, 4), nibble))));
  const unsigned mantissa = lanes(_mm256_slli_epi16(props, 7));
  const unsigned exponent = lanes(_mm256_slli_epi16(props, 4));
  // The digits of each number closed up in lanes 0 to 7 of its half, those
  // of its exponent in lanes 8 to 15, each read whole as the plain readers
  // read digits.
  const auto order = [&](unsigned shift) {
    return _mm_unpacklo_epi64(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t.close_up[(mantissa >> shift) & 0x7F])),
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t.close_up[(exponent >> shift) & 0x7F])));
  };
  const __m256i values = _mm256_subs_epu8(chars, wide(kDigitZeros));
  const __m256i closed = _mm256_shuffle_epi8(values, halves(order(0), order(16)));
  const __m256i pairs = _mm256_maddubs_epi16(closed, wide(kTens));
  const __m256i quads = _mm256_madd_epi16(pairs, wide(kHundreds));
  const __m256i wholes = _mm256_madd_epi16(_mm256_packus_epi32(quads, quads), wide(kTenThousands));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i sign_props = _mm256_and_si256(_mm256_srli_epi16(props, 4), nibble);
  const __m128i whole = each_half(wholes);
  return {
      _mm_srli_epi32(each_half(state), 24),  // its byte is in every lane
      whole,
      _mm_unpackhi_epi64(whole, whole),
      each_half(_mm256_sad_epu8(_mm256_shuffle_epi8(constant(t.digit_counts), props), zero)),
      each_half(_mm256_sad_epu8(_mm256_shuffle_epi8(constant(t.sign_counts), sign_props), zero)),
  };
}

// The values of both fields as the full scan forms them, as single bits,
// and which of them this reader forms (all ones in its lane).
struct StepValues {
  __m128i bits;
  __m128i formed;
};

[[gnu::target("avx2")]] inline StepValues step_values(const StepColumns& c) {
  // The scale: the integer places, less the leading zeros, plus the
  // written exponent with its sign, less the digits (none without a
  // significant digit: the value is +0).
  const __m128i none = _mm_setzero_si128();
  const __m128i seven = narrow(kSevens);
  const __m128i digit_count = _mm_and_si128(c.counts, seven);
  const __m128i places =
      _mm_sub_epi32(_mm_and_si128(_mm_srli_epi32(c.counts, 3), seven), _mm_srli_epi32(c.counts, 6));
  const __m128i exponent_minus = _mm_cmpgt_epi32(_mm_srli_epi32(c.signs, 3), none);
  const __m128i exponent = _mm_sub_epi32(_mm_xor_si128(c.written, exponent_minus), exponent_minus);
  const __m128i significant = _mm_cmpgt_epi32(digit_count, none);
  const __m128i scale =
      _mm_and_si128(_mm_sub_epi32(_mm_add_epi32(places, exponent), digit_count), significant);
  // A number: ended in a state of a number, the exponent within its limit,
  // the value within 10^22 of its digits, where the power is exact and the
  // value well inside the single range.
  const __m128i number =
      _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi32(narrow(kPastNumber), c.last),
                                  _mm_cmpgt_epi32(narrow(kPastLimit), c.written)),
                    _mm_and_si128(_mm_cmpgt_epi32(narrow(kScaleAbove), scale),
                                  _mm_cmpgt_epi32(scale, narrow(kScaleBelow))));
  const __m128i up = _mm_and_si128(_mm_max_epi32(scale, none), number);
  const __m128i down = _mm_and_si128(_mm_max_epi32(_mm_sub_epi32(none, scale), none), number);
  // The digits times the power, or over it.
  using plain_detail::kPowersOfTen;
  const __m128d magnitude = _mm_div_pd(
      _mm_mul_pd(_mm_cvtepi32_pd(c.digits), _mm_setr_pd(kPowersOfTen[_mm_cvtsi128_si32(up)],
                                                        kPowersOfTen[_mm_extract_epi32(up, 1)])),
      _mm_setr_pd(kPowersOfTen[_mm_cvtsi128_si32(down)], kPowersOfTen[_mm_extract_epi32(down, 1)]));
  const __m128i minus = _mm_cmpgt_epi32(_mm_and_si128(c.signs, seven), none);
  const __m128i sign_bit = narrow(kSignBit);
  const __m128i number_bits =
      _mm_or_si128(_mm_castps_si128(_mm_cvtpd_ps(magnitude)),
                   _mm_and_si128(_mm_and_si128(minus, significant), sign_bit));
  // INF or NaN, with the sign of the lead-in.
  const __m128i infinity = _mm_cmpeq_epi32(c.last, narrow(kInfinityState));
  const __m128i not_a_number = _mm_cmpeq_epi32(c.last, narrow(kNanState));
  const __m128i word = _mm_or_si128(infinity, not_a_number);
  const __m128i word_bits =
      _mm_or_si128(_mm_or_si128(_mm_and_si128(infinity, narrow(kInfinityBits)),
                                _mm_and_si128(not_a_number, narrow(kNanBits))),
                   _mm_and_si128(minus, sign_bit));
  return {_mm_blendv_epi8(number_bits, word_bits, word), _mm_or_si128(number, word)};
}

}  // namespace step_detail

// Reads the record's two fields at `fields` (the first, then the second
// at its seventh column; a byte after the second must be readable and is
// not examined), with no branch on their forms. Returns which it read
// (kFirstRead, kSecondRead); the others are left to the full scan.
[[gnu::target("avx2")]] inline unsigned try_numeric_pair_avx2(const char* fields, float* first,
                                                              float* second) {
  const step_detail::StepValues v = step_detail::step_values(step_detail::step_columns(fields));
  const __m128 values = _mm_castsi128_ps(v.bits);
  const unsigned read = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(v.formed))) & 3;
  if ((read & kFirstRead) != 0) _mm_store_ss(first, values);
  if ((read & kSecondRead) != 0) _mm_store_ss(second, _mm_shuffle_ps(values, values, 1));
  return read;
}
#endif

}  // namespace metmod
