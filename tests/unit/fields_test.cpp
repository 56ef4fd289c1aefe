// fields_test.cpp - the numeric field checked by its rule, its fast readers
// held to the rule, and the field written.
#include "run/fields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "run/plain_fields.h"
#include "vector/choice.h"

namespace {

using metmod::ScanStatus;

metmod::ScanResult scan(const std::string& field) {
  std::string image = field;
  image.resize(metmod::kNumericWidth, ' ');
  return metmod::scan_numeric_field(image.data());
}

struct ValidCase {
  const char* field;
  const char* why;
};

const ValidCase kValid[] = {
    {"", "all blanks read as zero"},
    {"   1 2 ", "blanks between digits are skipped"},
    {"0.05", "fraction zeros before the first digit"},
    {".5", "a point may open the field"},
    {"1E2", "exponent letter E"},
    {"1d2", "exponent letter d"},
    {"1q2", "exponent letter q"},
    {"1D+2", "sign after the letter"},
    {"12+3", "a sign alone starts the exponent"},
    {"1.5E-3", "negative exponent"},
    {"1.5-3", "sign alone after the fraction"},
    {"1E", "letter with no exponent digits"},
    {"1-", "sign with no exponent digits"},
    {"1E 0 2", "blanks and zeros skipped before the exponent digits"},
    {"--5", "any number of signs in the lead-in"},
    {"-+5", "a later plus in the lead-in"},
    {"0-5", "zeros then a sign in the lead-in"},
    {"- 0 -5", "signs, blanks and zeros mixed"},
    {"+7", "plus sign"},
    {"-", "a sign alone is zero"},
    {"-0.0", "zero"},
    {"0E5", "a zero mantissa with an exponent"},
    {"E5", "exponent digits before any digit give zero"},
    {"0E5xyz", "the rest is not examined after the zero shortcut"},
    {"E9999999", "nor is the exponent's limit, after a zero mantissa"},
    {"9999999", "seven digits"},
    {"1.", "point at the end"},
    {"2E-45", "the smallest subnormal"},
    {"1E-40", "a subnormal value"},
    {"3.4E38", "near the top of the range"},
    {"1E38", "within the range"},
    {"1E4", "a two-digit exponent checked exactly"},
    {"   INF", "infinity"},
    {"   -INF", "negative infinity"},
    {"    INF", "the word in the last three columns"},
    {"inf", "letters of either case"},
    {"NaN", "not a number"},
    {"-nan", "not a number with a minus"},
    {"1E+0", "zero exponent"},
    {"0.000 1", "fraction zeros and a blank"},
};

TEST(NumericField, TakesEveryValidForm) {
  for (const ValidCase& c : kValid) {
    const metmod::ScanResult r = scan(c.field);
    EXPECT_EQ(r.status, ScanStatus::Value) << c.field << ": " << c.why;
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

// Every field over `letters` (each of the seven columns any of them), in
// turn.
template <class Check>
void every_field(const char* letters, Check check) {
  const std::size_t size = std::strlen(letters);
  std::size_t total = 1;
  for (std::size_t k = 0; k < metmod::kNumericWidth; ++k) total *= size;
  char image[metmod::kNumericWidth];
  for (std::size_t n = 0; n < total; ++n) {
    for (std::size_t k = 0, rest = n; k < metmod::kNumericWidth; ++k, rest /= size)
      image[k] = letters[rest % size];
    check(image);
  }
}

// A field that the rule leaves settled needs no value: reading it exactly
// finds it valid, over the characters that make values large and small.
TEST(FieldRule, ASettledFieldIsValid) {
  for (const char* letters : {" 9.E-+", " 19.D-0", " 0.1e+9q"}) {
    every_field(letters, [](const char* image) {
      const unsigned row = metmod::final_row(image);
      if (!metmod::kFieldSteps.settled[row / 256]) return;
      ASSERT_EQ(metmod::scan_unsettled_field(image).status, ScanStatus::Value)
          << std::string(image, metmod::kNumericWidth);
    });
  }
}

// A plain field as the description of the field says: blanks, then to the
// end a sign or none and digits with at most one point.
bool plain_form(const char* image) {
  std::size_t i = 0;
  while (i < metmod::kNumericWidth && image[i] == ' ') ++i;
  if (i < metmod::kNumericWidth && (image[i] == '+' || image[i] == '-')) ++i;
  int points = 0;
  for (; i < metmod::kNumericWidth; ++i) {
    if (image[i] == '.') {
      ++points;
    } else if (image[i] < '0' || image[i] > '9') {
      return false;
    }
  }
  return points <= 1;
}

// Each pair reader of this build on `fields`: which fields it finds plain.
struct PairAnswers {
  unsigned portable;
  unsigned sse2;
  unsigned avx2;  // kBothPlain + 1 where the processor lacks AVX2
};
PairAnswers pair_answers(const char* fields) {
  PairAnswers a = {metmod::plain_pair_portable(fields), 0, metmod::kBothPlain + 1};
#if METMOD_X86_VECTORS
  a.sse2 = metmod::plain_of_faults(metmod::plain_pair_faults_sse2(fields));
  if (__builtin_cpu_supports("avx2"))
    a.avx2 = metmod::plain_of_faults(
        metmod::plain_pair_faults_avx2(fields, metmod::avx2_pair_constants()));
#else
  a.sse2 = a.portable;
#endif
  return a;
}

// Every reader of plain fields against the rule, over every field of the
// byte classes they tell apart (blank, signs, point, the digits' bounds,
// the bytes just outside them, an exponent letter, a high byte whose low
// nibble is a digit's): a field is plain exactly when it has the plain
// form, and every plain field is settled by the rule. The pair readers
// read it first and second, beside a plain field and a faulty one.
TEST(FieldRule, PlainReadersTakeExactlyThePlainForms) {
  every_field(" +-.09E/:\xb0", [](const char* image) {
    const std::string text(image, metmod::kNumericWidth);
    const bool plain = plain_form(image);
    ASSERT_EQ(metmod::is_plain_field(image), plain) << text;
    if (plain) {
      ASSERT_TRUE(metmod::kFieldSteps.settled[metmod::final_row(image) / 256]) << text;
    }
    for (const char* partner : {"  850.0", "  8x0.0"}) {
      const unsigned other = partner[3] == 'x' ? 0 : 1;
      for (int place = 0; place < 2; ++place) {
        char fields[2 * metmod::kNumericWidth + 2] = {};
        std::memcpy(fields + place * metmod::kNumericWidth, image, metmod::kNumericWidth);
        std::memcpy(fields + (1 - place) * metmod::kNumericWidth, partner, metmod::kNumericWidth);
        const unsigned expected = (static_cast<unsigned>(plain) << place) | (other << (1 - place));
        const PairAnswers a = pair_answers(fields);
        ASSERT_EQ(a.portable, expected) << text << " at " << place;
        ASSERT_EQ(a.sse2, expected) << text << " at " << place;
        if (a.avx2 <= metmod::kBothPlain) {
          ASSERT_EQ(a.avx2, expected) << text << " at " << place;
        }
      }
    }
  });
}

// Every byte value in every column of a few plain pairs, and in the two
// bytes after them (which the AVX2 reader loads and must not heed): the
// pair readers agree with the portable one, which finds plain what has the
// plain form.
TEST(FieldRule, PairReadersAgreeOnEveryByte) {
  for (const char* pair :
       {"  850.0   320.", "-9999.0    850", "      .+.00001", "1234567-123456"}) {
    for (std::size_t column = 0; column < 2 * metmod::kNumericWidth + 2; ++column) {
      for (int byte = 0; byte < 256; ++byte) {
        char fields[2 * metmod::kNumericWidth + 2] = {};
        std::memcpy(fields, pair, 2 * metmod::kNumericWidth);
        fields[column] = static_cast<char>(byte);
        const std::string text(fields, 2 * metmod::kNumericWidth);
        const unsigned expected = static_cast<unsigned>(plain_form(fields)) |
                                  static_cast<unsigned>(plain_form(fields + 7)) << 1;
        const PairAnswers a = pair_answers(fields);
        ASSERT_EQ(a.portable, expected) << text;
        ASSERT_EQ(a.sse2, expected) << text;
        if (a.avx2 <= metmod::kBothPlain) {
          ASSERT_EQ(a.avx2, expected) << text;
        }
      }
    }
  }
}

// The version in use is the best the build and the processor allow: a
// portable build never takes a vector version, and none takes "off".
TEST(VectorChoice, TakesTheBestVersionTheProcessorRuns) {
  const metmod::VectorPieces* all = metmod::vector_versions();
  const metmod::VectorPieces& chosen = metmod::vector_pieces();
#if defined(METMOD_PORTABLE) || !defined(__x86_64__)
  EXPECT_FALSE(all[2].runnable);
  EXPECT_FALSE(all[3].runnable);
  EXPECT_EQ(chosen.version, metmod::VectorVersion::Portable);
#else
  ASSERT_TRUE(all[2].runnable);
  EXPECT_EQ(all[3].runnable, __builtin_cpu_supports("avx2") != 0);
  EXPECT_EQ(chosen.version,
            all[3].runnable ? metmod::VectorVersion::Avx2 : metmod::VectorVersion::Sse2);
#endif
  for (int v = 0; v < metmod::kVectorVersions; ++v)
    EXPECT_EQ(static_cast<int>(all[v].version), v) << all[v].name;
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
