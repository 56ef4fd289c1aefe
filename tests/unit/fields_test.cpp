// fields_test.cpp - the numeric field read and written, by bit pattern.
#include "run/fields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "run/field_steps.h"
#include "run/plain_fields.h"

namespace {

using metmod::ScanStatus;

uint32_t bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

metmod::ScanResult scan(const std::string& field) {
  std::string image = field;
  image.resize(metmod::kNumericWidth, ' ');
  return metmod::scan_numeric_field(image.data());
}

struct ValueCase {
  const char* field;
  uint32_t expected;
  const char* why;
};

const ValueCase kValues[] = {
    {"", 0x00000000, "all blanks read as zero"},
    {"   1 2 ", bits(12.0f), "blanks between digits are skipped"},
    {"0.05", bits(0.05f), "fraction zeros before the first digit lower the exponent"},
    {".5", bits(0.5f), "a point may open the field"},
    {"1E2", bits(100.0f), "exponent letter E"},
    {"1d2", bits(100.0f), "exponent letter d"},
    {"1q2", bits(100.0f), "exponent letter q"},
    {"1D+2", bits(100.0f), "sign after the letter"},
    {"12+3", bits(12000.0f), "a sign alone starts the exponent"},
    {"1.5E-3", bits(0.0015f), "negative exponent"},
    {"1.5-3", bits(0.0015f), "sign alone after the fraction"},
    {"1E", bits(1.0f), "letter with no exponent digits"},
    {"1-", bits(1.0f), "sign with no exponent digits"},
    {"1E 0 2", bits(100.0f), "blanks and zeros skipped before the exponent digits"},
    {"--5", bits(-5.0f), "any number of signs in the lead-in"},
    {"-+5", bits(-5.0f), "a later plus does not undo a minus"},
    {"0-5", bits(-5.0f), "zeros then a sign in the lead-in"},
    {"- 0 -5", bits(-5.0f), "signs, blanks and zeros mixed"},
    {"+7", bits(7.0f), "plus sign"},
    {"-", 0x00000000, "a sign alone is zero"},
    {"-0.0", 0x00000000, "zero is never negative"},
    {"0E5", 0x00000000, "a zero mantissa with an exponent"},
    {"E5", 0x00000000, "exponent digits before any digit give zero"},
    {"0E5xyz", 0x00000000, "the rest is not examined after the zero shortcut"},
    {"9999999", bits(9999999.0f), "seven digits"},
    {"100", bits(100.0f), "zeros after a digit count"},
    {"1.", bits(1.0f), "point at the end"},
    {"1.250", bits(1.25f), "trailing fraction zero"},
    {"2E-45", 0x00000001, "the smallest subnormal"},
    {"1E-40", bits(1e-40f), "a subnormal value"},
    {"3.4E38", bits(3.4e38f), "near the top of the range"},
    {"   INF", 0x7F800000, "infinity"},
    {"   -INF", 0xFF800000, "negative infinity"},
    {"    INF", 0x7F800000, "the word in the last three columns"},
    {"inf", 0x7F800000, "letters of either case"},
    {"NaN", 0x7FFFFFFF, "not a number"},
    {"-nan", 0xFFFFFFFF, "not a number with a minus"},
    {"1E+0", bits(1.0f), "zero exponent"},
    {"0.000 1", bits(0.0001f), "fraction zeros and a blank"},
};

TEST(NumericField, ReadsValuesToTheirBitPatterns) {
  for (const ValueCase& c : kValues) {
    metmod::ScanResult r = scan(c.field);
    ASSERT_EQ(r.status, ScanStatus::Value) << c.field << ": " << c.why;
    EXPECT_EQ(bits(r.value), c.expected) << c.field << ": " << c.why;
  }
}

struct FaultCase {
  const char* field;
  ScanStatus status;
  std::size_t offset;
  const char* why;
};

const FaultCase kFaults[] = {
    {"12x", ScanStatus::InvalidCharacter, 2, "letter in the integer digits"},
    {"abc", ScanStatus::InvalidCharacter, 0, "letter in the lead-in"},
    {"1.2.3", ScanStatus::InvalidCharacter, 3, "second point"},
    {"1,5", ScanStatus::InvalidCharacter, 1, "comma"},
    {"1\t5", ScanStatus::InvalidCharacter, 1, "tab is not a blank"},
    {"1E+-2", ScanStatus::InvalidCharacter, 3, "second exponent sign"},
    {"1+-2", ScanStatus::InvalidCharacter, 2, "second sign after a bare sign"},
    {"1E2.", ScanStatus::InvalidCharacter, 3, "point in the exponent"},
    {"1EE", ScanStatus::InvalidCharacter, 2, "second exponent letter"},
    {".5.", ScanStatus::InvalidCharacter, 2, "second point in the fraction"},
    {".x", ScanStatus::InvalidCharacter, 1, "letter in the fraction"},
    {"INFIN", ScanStatus::InvalidCharacter, 0, "special word followed by letters"},
    {"     IN", ScanStatus::InvalidCharacter, 5, "fewer than three columns left"},
    {"  IMF", ScanStatus::InvalidCharacter, 2, "misspelt special word"},
    {"  NAX", ScanStatus::InvalidCharacter, 2, "misspelt not-a-number"},
    {"1NaN", ScanStatus::InvalidCharacter, 1, "special word after a digit"},
    {"1E39", ScanStatus::OutOfRange, 0, "overflow"},
    {"1E4969", ScanStatus::OutOfRange, 0, "exponent beyond the limit"},
    {"1E4969x", ScanStatus::OutOfRange, 0, "the limit ends the scan before the letter"},
    {"1E4968", ScanStatus::OutOfRange, 0, "huge value"},
    {"1E-46", ScanStatus::OutOfRange, 0, "underflow"},
    {"1.4E-45", ScanStatus::OutOfRange, 0, "not above the smallest subnormal"},
    {"1E-4968", ScanStatus::OutOfRange, 0, "deep underflow"},
};

TEST(NumericField, NulIsAnInvalidCharacter) {
  // Found by fuzzing: a NUL inside a plain number once passed for its end.
  metmod::ScanResult r = scan(std::string("0\0.", 3));
  EXPECT_EQ(r.status, ScanStatus::InvalidCharacter);
  EXPECT_EQ(r.offset, 1u);
  r = scan(std::string("12\0", 3));
  EXPECT_EQ(r.status, ScanStatus::InvalidCharacter);
  EXPECT_EQ(r.offset, 2u);
}

TEST(NumericField, ReportsFaultsWithTheOffendingOffset) {
  for (const FaultCase& c : kFaults) {
    metmod::ScanResult r = scan(c.field);
    EXPECT_EQ(r.status, c.status) << c.field << ": " << c.why;
    if (c.status == ScanStatus::InvalidCharacter) {
      EXPECT_EQ(r.offset, c.offset) << c.field << ": " << c.why;
    }
  }
}

// The reader with its shortcuts and the phase-by-phase scan on one field:
// the same status, value bits and, for an invalid character, offset.
// The AVX2 run's reader of every form (where the processor has it) reads
// the field, or declines it, first and second, beside another form and
// before a byte that must not matter.
::testing::AssertionResult reads_as_the_phases(const char* image) {
  const metmod::ScanResult fast = metmod::scan_numeric_field(image);
  const metmod::ScanResult slow = metmod::scan_numeric_field_by_phases(image);
#if METMOD_X86_VECTORS
  if (__builtin_cpu_supports("avx2")) {
    for (int place = 0; place < 2; ++place) {
      char fields[2 * metmod::kNumericWidth + 1];
      std::memcpy(fields, " -12+3 1 2.5  -", sizeof fields);
      std::memcpy(fields + place * metmod::kNumericWidth, image, metmod::kNumericWidth);
      float got[2] = {-1.0f, -1.0f};
      const unsigned read = metmod::try_numeric_pair_avx2(fields, &got[0], &got[1]);
      const float other = place == 0 ? 12.5f : -12000.0f;
      if ((read >> place & 1) != 0 &&
          (slow.status != ScanStatus::Value || bits(got[place]) != bits(slow.value)))
        return ::testing::AssertionFailure()
               << '"' << std::string(image, metmod::kNumericWidth) << "\" read by steps as "
               << bits(got[place]) << " against " << bits(slow.value);
      if ((read >> (1 - place) & 1) == 0 || bits(got[1 - place]) != bits(other))
        return ::testing::AssertionFailure()
               << "beside \"" << std::string(image, metmod::kNumericWidth) << "\" misread";
    }
  }
#endif
  if (fast.status == slow.status && bits(fast.value) == bits(slow.value) &&
      (fast.status != ScanStatus::InvalidCharacter || fast.offset == slow.offset))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << '"' << std::string(image, metmod::kNumericWidth) << "\" reads " << bits(fast.value)
         << " against " << bits(slow.value);
}

// The shortcut for plain numbers must agree with the phase-by-phase scan on
// every field made of blanks, digits, points, signs and exponent letters.
TEST(NumericField, ShortcutAgreesWithThePhases) {
  const char alphabet[] = " 0123456789.-+0123456789 EeDdQqx";
  uint64_t state = 12345;
  for (int n = 0; n < 2000000; ++n) {
    char image[metmod::kNumericWidth];
    for (char& c : image) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      c = alphabet[(state >> 33) % (sizeof alphabet - 1)];
    }
    ASSERT_TRUE(reads_as_the_phases(image));
  }
  // Every plain number: lead blanks, a sign, digits around a point, blanks.
  for (int lead = 0; lead < 7; ++lead) {
    for (int sign = 0; sign < 3; ++sign) {
      for (int length = 1; lead + (sign != 0) + length <= 7; ++length) {
        for (int point = -1; point < length; ++point) {
          for (int pattern = 0; pattern < 50; ++pattern) {
            std::string field(static_cast<std::size_t>(lead), ' ');
            if (sign != 0) field += sign == 1 ? '-' : '+';
            for (int k = 0; k < length; ++k) {
              state = state * 6364136223846793005ULL + 1442695040888963407ULL;
              field += k == point ? '.' : static_cast<char>('0' + (state >> 33) % 10);
            }
            field.resize(7, ' ');
            ASSERT_TRUE(reads_as_the_phases(field.data()));
          }
        }
      }
    }
  }
  // Every field over three small alphabets, exhaustively: zeros against
  // other digits, a point, signs, letters and blanks in every order; the
  // letters of INF and NaN.
  for (const char* letters : {" 05.-E", " 19.+dq", " -INfna"}) {
    const std::size_t size = std::strlen(letters);
    std::size_t total = 1;
    for (std::size_t k = 0; k < metmod::kNumericWidth; ++k) total *= size;
    for (std::size_t n = 0; n < total; ++n) {
      char image[metmod::kNumericWidth];
      for (std::size_t k = 0, rest = n; k < metmod::kNumericWidth; ++k, rest /= size)
        image[k] = letters[rest % size];
      ASSERT_TRUE(reads_as_the_phases(image));
    }
  }
}

#if METMOD_X86_VECTORS
// The reader of every form takes each form that is not a fault or a zero
// known early, in either field, with the full scan's value.
TEST(NumericField, StepReaderTakesEveryForm) {
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2";
  const auto reads = [](const char* field, float* value) {
    char fields[2 * metmod::kNumericWidth + 1];
    std::memcpy(fields, field, metmod::kNumericWidth);
    std::memcpy(fields + metmod::kNumericWidth, field, metmod::kNumericWidth);
    fields[2 * metmod::kNumericWidth] = '5';
    float second = -1.0f;
    const unsigned read = metmod::try_numeric_pair_avx2(fields, value, &second);
    EXPECT_EQ(read == 3 ? bits(second) : 0u, read == 3 ? bits(*value) : 0u) << field;
    EXPECT_TRUE(read == 0 || read == 3) << field;
    return read == 3;
  };
  for (const char* field :
       {"1.20E+3", "1.5E-3 ", " -12+3 ", "  1 2.5", "1d2    ", " 1.25q2", "  +850.", " 8 5 0 ",
        "-1.5D+2", " 12.5  ", "-0.0E0 ", "  .5e1 ", "0.00012", "-.0012-", "1 E - 2", "1234567",
        "9999999", "     0 ", "       ", "-1e22  ", "1.q-22 ", "00-5   ", "7+0    ", "  -INF ",
        "  NaN  ", "inf    ", "   -nAn", "+-iNf  ", "    INF"}) {
    float value = -1.0f;
    ASSERT_TRUE(reads(field, &value)) << field;
    const metmod::ScanResult full = metmod::scan_numeric_field_by_phases(field);
    ASSERT_EQ(full.status, ScanStatus::Value) << field;
    EXPECT_EQ(bits(value), bits(full.value)) << field;
  }
  for (const char* field : {"1.5E*3 ", "1E4969 ", "0E5    ", "1E+23  ", "1E4968 ", "1.2.3  ",
                            "--1E+-1", "  INFx ", "     IN", " I NF  ", "  NAND "}) {
    float value = -1.0f;
    EXPECT_FALSE(reads(field, &value)) << field;
  }
}
#endif

// A plain field drawn at random: blanks, then to the end a sign or none and
// digits with one point or none; or, one time in three, such a field with
// one byte changed to a near miss (an inner or trailing blank, a second
// sign or point, an exponent letter, a byte next to a digit's, a high byte).
class PlainFields {
 public:
  explicit PlainFields(uint64_t seed) : state_(seed) {}
  unsigned next(unsigned range) {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<unsigned>(state_ >> 33) % range;
  }
  // Fills `image`; true when it is plain for certain.
  bool fill(char* image) {
    const unsigned blanks = next(8);
    const unsigned sign = blanks < 7 ? next(3) : 0;
    const int point = static_cast<int>(next(9)) - 2;  // of the digits after the sign, or none
    unsigned k = 0;
    for (; k < blanks; ++k) image[k] = ' ';
    if (sign != 0) image[k++] = sign == 1 ? '-' : '+';
    for (int digit = 0; k < metmod::kNumericWidth; ++k, ++digit)
      image[k] = digit == point ? '.' : static_cast<char>('0' + next(10));
    if (next(3) != 0) return true;
    static const char kNearMisses[] =
        " .-+Ee/:\x80\xff"
        "0";
    image[next(metmod::kNumericWidth)] = kNearMisses[next(sizeof kNearMisses - 1)];
    return false;
  }

 private:
  uint64_t state_;
};

// The plain-field reader takes every plain form and gives the full scan's
// value bits; it declines only what is not plain.
TEST(NumericField, PlainReaderTakesEveryPlainForm) {
  PlainFields draw(7);
  for (int n = 0; n < 2000000; ++n) {
    char image[metmod::kNumericWidth];
    const bool plain = draw.fill(image);
    const std::string text(image, sizeof image);
    float value = -1.0f;
    const bool taken = metmod::try_plain_field(image, &value);
    if (plain) {
      ASSERT_TRUE(taken) << text;
    }
    if (!taken) continue;
    const metmod::ScanResult full = metmod::scan_numeric_field_by_phases(image);
    ASSERT_EQ(full.status, ScanStatus::Value) << text;
    ASSERT_EQ(bits(full.value), bits(value)) << text;
  }
  // The forms the description of the field names, exactly.
  const struct {
    const char* field;
    float value;
  } cases[] = {{"  850.0", 850.0f},   {"   320.", 320.0f}, {"    850", 850.0f},
               {"-9999.0", -9999.0f}, {"     .5", 0.5f},   {"       ", 0.0f},
               {"     -0", 0.0f},     {"    -.0", 0.0f},   {"1234567", 1234567.0f},
               {"+.00001", 1e-5f},    {"      -", 0.0f},   {"-123456", -123456.0f}};
  for (const auto& c : cases) {
    float value = -1.0f;
    ASSERT_TRUE(metmod::try_plain_field(c.field, &value)) << c.field;
    EXPECT_EQ(bits(value), bits(c.value)) << c.field;
  }
}

// The pair readers of the record loop against their portable twin (the
// field reader, field by field), and all against the full scan: the same
// fields read, each read one with the full scan's value. Returns which
// were read.
unsigned expect_pair_readers_agree(const char* fields) {
  const std::string text(fields, 2 * metmod::kNumericWidth);
  float first = -1.0f;
  float second = -1.0f;
  const unsigned read = metmod::try_plain_pair(fields, &first, &second);
  float a = -1.0f;
  float b = -1.0f;
  const unsigned twin = metmod::try_plain_pair_portable(fields, &a, &b);
  EXPECT_EQ(read, twin) << text;
#if METMOD_X86_VECTORS
  // The AVX2 run's reader, where the processor has it.
  if (__builtin_cpu_supports("avx2")) {
    float c = -1.0f;
    float d = -1.0f;
    EXPECT_EQ(metmod::try_plain_pair_avx2(fields, &c, &d), twin) << text;
    if ((twin & metmod::kFirstRead) != 0) {
      EXPECT_EQ(bits(c), bits(a)) << text;
    }
    if ((twin & metmod::kSecondRead) != 0) {
      EXPECT_EQ(bits(d), bits(b)) << text;
    }
  }
#endif
  const metmod::ScanResult one = metmod::scan_numeric_field_by_phases(fields);
  const metmod::ScanResult two =
      metmod::scan_numeric_field_by_phases(fields + metmod::kNumericWidth);
  if ((read & metmod::kFirstRead) != 0) {
    EXPECT_EQ(bits(first), bits(a)) << text;
    EXPECT_EQ(one.status, ScanStatus::Value) << text;
    EXPECT_EQ(bits(one.value), bits(first)) << text;
  }
  if ((read & metmod::kSecondRead) != 0) {
    EXPECT_EQ(bits(second), bits(b)) << text;
    EXPECT_EQ(two.status, ScanStatus::Value) << text;
    EXPECT_EQ(bits(two.value), bits(second)) << text;
  }
  return read;
}

// On pairs of plain fields and near misses, each plain one is read; then
// every byte value in every column of a few plain pairs.
TEST(NumericField, PairReadersAgreeWithTheFieldReader) {
  PlainFields draw(2024);
  for (int n = 0; n < 2000000 && !HasFailure(); ++n) {
    char fields[2 * metmod::kNumericWidth];
    const bool first_plain = draw.fill(fields);
    const bool second_plain = draw.fill(fields + metmod::kNumericWidth);
    const unsigned read = expect_pair_readers_agree(fields);
    if (first_plain) {
      EXPECT_TRUE(read & metmod::kFirstRead) << std::string(fields, sizeof fields);
    }
    if (second_plain) {
      EXPECT_TRUE(read & metmod::kSecondRead) << std::string(fields, sizeof fields);
    }
  }
  for (const char* pair :
       {"  850.0   320.", "-9999.0    850", "      .+.00001", "1234567-123456"}) {
    for (std::size_t column = 0; column < 2 * metmod::kNumericWidth && !HasFailure(); ++column) {
      for (int byte = 0; byte < 256; ++byte) {
        char fields[2 * metmod::kNumericWidth];
        std::memcpy(fields, pair, sizeof fields);
        fields[column] = static_cast<char>(byte);
        expect_pair_readers_agree(fields);
      }
    }
  }
}

TEST(NumericField, EditsByTheGeneralRule) {
  struct {
    float value;
    const char* text;
  } const cases[] = {{320.0f, "   320."},    {0.0f, "     0."},       {-0.0f, "     0."},
                     {0.4f, "     0."},      {-0.4f, "     0."},      {2.5f, "     3."},
                     {-2.5f, "    -3."},     {1.0e7f, "*******"},     {999999.0f, "999999."},
                     {-99999.0f, "-99999."}, {-999999.0f, "*******"}, {1.5f, "     2."}};
  for (const auto& c : cases) {
    char out[metmod::kNumericWidth];
    metmod::edit_numeric_field(c.value, out);
    EXPECT_EQ(std::string(out, sizeof out), c.text) << c.value;
  }
}

TEST(FieldImage, PadsColumnsBeyondTheRecordWithBlanks) {
  char out[metmod::kNumericWidth];
  metmod::field_image("abcdefghijklmnopqrstuvwxyz0123456789ABCD", 40, 35, metmod::kNumericWidth,
                      out);
  EXPECT_EQ(std::string(out, metmod::kNumericWidth), "9ABCD  ");
  metmod::field_image("short", 5, 42, 7, out);
  EXPECT_EQ(std::string(out, metmod::kNumericWidth), "       ");
}

}  // namespace
