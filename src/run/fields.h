// fields.h - pure field editing: field images, the character field, and the
// fixed-point numeric field checked and written.
//
// The numeric field's rule is written once, here: next_state says what each
// column does to the reading of a field, and kStateTraits what each state
// of that reading means. Every reader of the field is made from them
// (kFieldSteps, scan_numeric_field, scan_unsettled_field) or held to them
// exhaustively (the plain readers of plain_fields.h, in the unit tests): a
// change to the rule is a change to next_state, with a row of kStateTraits
// for a state it adds, and nothing else. No check reads the states' order.
#pragma once
#include <cstddef>
#include <cstdint>

namespace metmod {

constexpr std::size_t kNumericWidth = 7;

// A written exponent beyond this is out of range at once, whatever the
// digits: the rule of the field, kept even where the value could tell sooner.
constexpr int kWrittenExponentLimit = 4968;

// The letters that begin a written exponent.
constexpr bool is_exponent_letter(char c) {
  return c == 'E' || c == 'D' || c == 'Q' || c == 'e' || c == 'd' || c == 'q';
}

// The readings of a numeric field, column by column. Blanks are skipped
// everywhere; the lead-in takes signs and zeros; the first digit other than
// zero makes the number significant ("...OfZero": none yet); a sign or an
// exponent letter after digits or a point begins the exponent; INF and NaN
// are words of either case, followed by blanks only.
enum FieldState : uint8_t {
  kLeadIn,
  kInteger,         // digits before the point
  kFractionOfZero,  // a point, then zeros only
  kFraction,
  kLetterOfZero,  // an exponent letter
  kLetter,
  kSignOfZero,  // the exponent's sign
  kSign,
  kExponentDigit,   // one exponent digit other than zero: below 10
  kExponentDigits,  // more: the limit and the range are to be checked
  kZero,            // an exponent digit after a mantissa of zeros: +0, the rest unread
  kWordI,
  kWordIN,
  kWordN,
  kWordNA,
  kWord,  // INF or NaN
  kInvalid,
};
// What a state of the reading says: how a digit read into it counts, and
// what a field that ends in it is.
struct StateTraits {
  FieldState state;
  bool mantissa;       // a digit read into it is one of the number's digits,
  bool after_point;    //   and one after its point
  bool exponent;       // a digit read into it is one of the exponent's
  bool exponent_sign;  // a sign read into it is the exponent's (the number not zero)
  bool zero;           // the field is zero whatever its other columns hold
  bool word;           // INF or NaN begun
  bool settled;        // a field that ends in it is valid as it stands (is_settled)
};
// One row a state, each in its place (checked below).
// clang-format off
constexpr StateTraits kStateTraits[] = {
    //                 mantissa after  exp.   e.sign zero   word   settled
    {kLeadIn,          true , false, false, false, false, false, true},
    {kInteger,         true , false, false, false, false, false, true},
    {kFractionOfZero,  true , true , false, false, false, false, true},
    {kFraction,        true , true , false, false, false, false, true},
    {kLetterOfZero,    false, false, false, false, false, false, true},
    {kLetter,          false, false, false, false, false, false, true},
    {kSignOfZero,      false, false, false, false, false, false, true},
    {kSign,            false, false, false, true , false, false, true},
    {kExponentDigit,   false, false, true , false, false, false, true},
    {kExponentDigits,  false, false, true , false, false, false, false},
    {kZero,            false, false, false, false, true , false, true},
    {kWordI,           false, false, false, false, false, true , false},
    {kWordIN,          false, false, false, false, false, true , false},
    {kWordN,           false, false, false, false, false, true , false},
    {kWordNA,          false, false, false, false, false, true , false},
    {kWord,            false, false, false, false, false, true , true},
    {kInvalid,         false, false, false, false, false, false, false},
};
// clang-format on
constexpr int kFieldStates = sizeof kStateTraits / sizeof kStateTraits[0];
constexpr const StateTraits& traits_of(FieldState s) { return kStateTraits[s]; }

constexpr FieldState next_state(FieldState s, unsigned char c) {
  const bool blank = c == ' ';
  const bool sign = c == '+' || c == '-';
  const bool zero = c == '0';
  const bool digit = c >= '1' && c <= '9';
  const bool letter = is_exponent_letter(static_cast<char>(c));
  const unsigned char lower = c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c | 0x20) : c;
  switch (s) {
    case kLeadIn:
      if (blank || sign || zero) return kLeadIn;
      if (digit) return kInteger;
      if (c == '.') return kFractionOfZero;
      if (letter) return kLetterOfZero;
      if (lower == 'i') return kWordI;
      if (lower == 'n') return kWordN;
      return kInvalid;
    case kInteger:
    case kFractionOfZero:
    case kFraction: {
      const bool of_zero = s == kFractionOfZero;
      if (blank) return s;
      if ((zero || digit) && s == kInteger) return kInteger;
      if (zero && of_zero) return kFractionOfZero;
      if (zero || digit || (c == '.' && s == kInteger)) return kFraction;
      if (sign) return of_zero ? kSignOfZero : kSign;
      if (letter) return of_zero ? kLetterOfZero : kLetter;
      return kInvalid;
    }
    case kLetterOfZero:
    case kLetter:
    case kSignOfZero:
    case kSign: {
      const bool of_zero = s == kLetterOfZero || s == kSignOfZero;
      if (blank || zero) return s;
      if (sign && (s == kLetterOfZero || s == kLetter)) return of_zero ? kSignOfZero : kSign;
      if (digit) return of_zero ? kZero : kExponentDigit;
      return kInvalid;
    }
    case kExponentDigit:
    case kExponentDigits:
      if (blank) return s;
      if (zero || digit) return kExponentDigits;
      return kInvalid;
    case kZero: return kZero;
    case kWordI: return lower == 'n' ? kWordIN : kInvalid;
    case kWordIN: return lower == 'f' ? kWord : kInvalid;
    case kWordN: return lower == 'a' ? kWordNA : kInvalid;
    case kWordNA: return lower == 'n' ? kWord : kInvalid;
    case kWord: return blank ? kWord : kInvalid;
    case kInvalid: return kInvalid;
  }
  return kInvalid;
}

// Every state has its row, in its place, and the rule leads to no state
// without one.
constexpr bool every_state_has_its_row() {
  for (int s = 0; s < kFieldStates; ++s) {
    if (kStateTraits[s].state != s) return false;
    for (int c = 0; c < 256; ++c)
      if (next_state(static_cast<FieldState>(s), static_cast<unsigned char>(c)) >= kFieldStates)
        return false;
  }
  return true;
}
static_assert(every_state_has_its_row(), "a state of next_state without its row of traits");

// A field that ends in a settled state is valid as it stands: no value it
// can spell is out of range (at most seven digits, scaled by less than
// 10^16 either way). The others are faulty, or need their value to tell.
constexpr bool is_settled(FieldState s) { return traits_of(s).settled; }

// next_state for every state and byte, as row offsets: a state's row of 256
// entries starts at 256 times the state, and the entry for byte c of the
// row at `row` is next[row + c], the next state's row. settled: is_settled
// by state.
struct FieldSteps {
  uint16_t next[kFieldStates * 256];
  bool settled[kFieldStates];
};
constexpr FieldSteps make_field_steps() {
  FieldSteps t{};
  for (int s = 0; s < kFieldStates; ++s) {
    for (int c = 0; c < 256; ++c)
      t.next[s * 256 + c] = static_cast<uint16_t>(
          next_state(static_cast<FieldState>(s), static_cast<unsigned char>(c)) * 256);
    t.settled[s] = is_settled(static_cast<FieldState>(s));
  }
  return t;
}
inline constexpr FieldSteps kFieldSteps = make_field_steps();
static_assert(kFieldStates * 256 <= 65536, "every row offset fits in an entry");

// The row of the state a field's reading starts in.
constexpr unsigned kFirstRow = kLeadIn * 256;

// The state after the kNumericWidth columns at `image`, as a row offset.
inline unsigned final_row(const char* image) {
  unsigned row = kFirstRow;
  for (std::size_t i = 0; i < kNumericWidth; ++i)
    row = kFieldSteps.next[row + static_cast<unsigned char>(image[i])];
  return row;
}

// Copies the field of `width` columns starting at column `first` (0-based)
// of a record of `length` bytes into `out`; columns past the end are blanks.
void field_image(const char* record, std::size_t length, std::size_t first, std::size_t width,
                 char* out);

enum class ScanStatus { Value, InvalidCharacter, OutOfRange };

struct ScanResult {
  ScanStatus status;
  std::size_t offset;  // InvalidCharacter: index of the offending character
};

// The field's reading where it is not settled: an invalid character and
// where it stands, or a value out of the single-precision range (above
// its largest finite value, or not above its smallest positive one, the
// value formed in double precision), else valid.
ScanResult scan_unsettled_field(const char* image);

// Checks a numeric field of kNumericWidth columns: valid, an invalid
// character, or a value out of range. Its value is not formed where no
// value it can spell is out of range.
inline ScanResult scan_numeric_field(const char* image) {
  if (kFieldSteps.settled[final_row(image) / 256]) return {ScanStatus::Value, 0};
  return scan_unsettled_field(image);
}

// Writes `value` into a fixed-point numeric field of kNumericWidth columns
// with no fraction digits: "   320." for 320, "*******" when it does not fit.
void edit_numeric_field(float value, char* out);

}  // namespace metmod
