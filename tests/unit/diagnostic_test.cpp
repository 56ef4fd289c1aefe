// diagnostic_test.cpp - every error of the table, printed whole.
#include "diag/diagnostic.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "diag/error_table.h"

namespace {

// Sink callback: `context` is the string that line_of collects into. The length is passed on
// because the data need not end in a NUL, and the constant true tells the formatter that each
// piece was taken.
bool append(void* context, const char* data, std::size_t length) {
  static_cast<std::string*>(context)->append(data, length);
  return true;
}

// The line comes back without a line end, as format_diagnostic puts none there. A refused format
// is a test failure, but whatever was written is still returned for the comparison.
std::string line_of(const metmod::ErrorReport& report) {
  std::string out;
  metmod::Sink sink{append, &out};
  EXPECT_TRUE(metmod::format_diagnostic(report, sink));
  return out;
}

metmod::ErrorReport report(int number, std::initializer_list<metmod::Param> params) {
  return metmod::ErrorReport(number, params);
}

// The length leaves out the closing NUL. The callers pass literals, so the characters outlive the
// report that is built from them.
metmod::Param text(const char* t) { return metmod::Param::of_text(t, std::strlen(t)); }
metmod::Param unit(int32_t u) { return metmod::Param::of_unit(u); }

struct LineCase {
  metmod::ErrorReport report;
  const char* line;
  // Checked against the error table by number; the level does not show in the printed line.
  metmod::ErrorLevel level;
};

TEST(DiagnosticLine, EveryErrorPrintsExactly) {
  using metmod::ErrorLevel;
  // The unit takes at least two columns: 1 prints as " 1", 10 as "10", and 2147483647 widens the
  // field instead of being cut. Errors 22 and 176 lower the letters of their text ("C library" to
  // "c library", 1.0E+99 to 1.0e+99), while 173 must show the character as it was read, so both X
  // and x are tried.
  const LineCase cases[] = {
      {report(21, {unit(1)}), "An endfile record was detected in a READ statement (unit= 1).",
       ErrorLevel::S},
      {report(21, {unit(5)}), "An endfile record was detected in a READ statement (unit= 5).",
       ErrorLevel::S},
      {report(22, {text("system call=open, errno=2"), unit(1)}),
       "An I/O error was detected (system call=open, errno=2, unit= 1).", ErrorLevel::S},
      {report(22, {text("C library=fwrite"), unit(6)}),
       "An I/O error was detected (c library=fwrite, unit= 6).", ErrorLevel::S},
      {report(22, {text("C library=getcwd"), unit(2)}),
       "An I/O error was detected (c library=getcwd, unit= 2).", ErrorLevel::S},
      {report(72, {unit(2)}), "An I/O statement cannot be executed for a directory (unit= 2).",
       ErrorLevel::E},
      {report(102, {unit(1)}),
       "The value of the FILE specifier in an OPEN statement is invalid (unit= 1).", ErrorLevel::E},
      {report(171, {text("99999999999"), unit(5)}),
       "Integer*1, integer*2 or integer*4 number (99999999999)is out of range (unit= 5).",
       ErrorLevel::E},
      {report(173, {text("X"), unit(1)}), "Invalid decimal character X was detected (unit= 1).",
       ErrorLevel::W},
      {report(173, {text("x"), unit(1)}), "Invalid decimal character x was detected (unit= 1).",
       ErrorLevel::W},
      {report(176, {text("1.0E+99"), unit(1)}), "Real number (1.0e+99)is out of range (unit= 1).",
       ErrorLevel::E},
      {report(185, {unit(5)}),
       "The invalid REPEAT count was detected in LIST-DIRECTED or NAMELIST input data (unit= 5).",
       ErrorLevel::E},
      {report(21, {unit(10)}), "An endfile record was detected in a READ statement (unit=10).",
       ErrorLevel::S},
      {report(21, {unit(2147483647)}),
       "An endfile record was detected in a READ statement (unit=2147483647).", ErrorLevel::S},
  };
  for (const LineCase& c : cases) {
    EXPECT_EQ(line_of(c.report), c.line);
    // The result is used without a null check, so a number added to the cases must be in the error
    // table.
    EXPECT_EQ(metmod::find_error(c.report.number)->level, c.level) << c.report.number;
  }
}

// Only the first character is raised: "X" in the middle of the line stays a small x, while the "A"
// of the template is a capital.
TEST(DiagnosticLine, FirstCharacterIsMadeACapital) {
  // "jwe..." texts aside, every template starts with a letter that is
  // lowered and raised again; a lowered parameter in front would be raised.
  EXPECT_EQ(line_of(report(22, {text("X"), unit(0)})), "An I/O error was detected (x, unit= 0).");
}

TEST(LocationLine, Is27Characters) {
  EXPECT_EQ(std::string(metmod::kLocationLine), " Error occurs at _MAIN__   ");
  // The length is a constant of its own, so a change to the text has to change it too. The count
  // includes the blank in front and the three at the end.
  EXPECT_EQ(std::strlen(metmod::kLocationLine), metmod::kLocationLineLength);
}

TEST(ErrorTable, LevelsOfTheFixedLines) {
  EXPECT_EQ(metmod::find_error(19)->level, metmod::ErrorLevel::U);
  EXPECT_EQ(metmod::find_error(911)->level, metmod::ErrorLevel::U);
  // An unknown number gives a null pointer, not a default entry.
  EXPECT_EQ(metmod::find_error(12345), nullptr);
}

}  // namespace
