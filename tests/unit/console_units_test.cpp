// console_units_test.cpp - carriage control by first character, every row.
#include "io/console_units.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The result can be longer than the record: with a line open, "0Name" turns five characters into
// six bytes and an empty record into one LF. The two spare bytes leave room for that, and the
// buffer must be sized before the call because the function writes through a bare pointer.
std::string control(const std::string& record, bool line_open, bool terminal) {
  std::string out(record.size() + 2, '\0');
  // The returned length cuts off the NUL bytes that were not written over.
  out.resize(metmod::apply_carriage_control(record.data(), record.size(), line_open, terminal,
                                            out.data()));
  return out;
}

struct ControlCase {
  std::string record;
  bool line_open;
  bool terminal;
  std::string bytes;
  // Printed when the row fails, since the records alone are hard to tell apart.
  const char* why;
};

TEST(CarriageControl, EveryRowOfTheTable) {
  const ControlCase cases[] = {
      {" Name: ", true, true, "\nName: ", "open, blank: a new line"},
      {"xName", true, false, "\nName", "open, any other character"},
      {"0Name", true, true, "\n\nName", "open, 0: one empty line"},
      {"1Name", true, false, "\n\fName", "open, 1: a new page"},
      {"+Name", true, true, "\rName", "open, +: overprint"},
      {"\nName", true, false, "\n\nName", "open, LF: the record unchanged after an LF"},
      {"0Name", false, true, "\nName", "not open, 0"},
      {"1Name", false, false, "\fName", "not open, 1"},
      {" Name: ", false, true, "\rName: ", "not open, terminal, blank: CR"},
      {"+Name", false, true, "\rName", "not open, terminal, +"},
      {"xName", false, true, "\rName", "not open, terminal, other"},
      {" Name: ", false, false, "Name: ", "not open, no terminal: from column 2"},
      {"+Name", false, false, "Name", "not open, no terminal, +"},
      {"x", false, true, "x", "one column, not open: unchanged"},
      {"0", false, false, "0", "one column, not open: unchanged"},
      {"", false, true, "", "empty, not open: nothing"},
      {"x", true, true, "\n", "one column, open"},
      {"", true, false, "\n", "empty, open: the owed line end"},
  };
  // EXPECT rather than ASSERT lets the loop go on after a wrong row, so one run shows all rows
  // that fail.
  for (const ControlCase& c : cases)
    EXPECT_EQ(control(c.record, c.line_open, c.terminal), c.bytes) << c.why;
}

// Message box mode: the diagnostic's lines, each with a line feed (no CR:
// this text is no file), make the text of one box.
TEST(MessageBoxText, CollectsEveryLineWithItsLineFeed) {
  // Collecting has to be switched on before the first line is written, or that line would not be
  // in the text.
  metmod::collect_error_records();
  for (const char* line :
       {"Real number (1.0e+99)is out of range (unit= 1).", " Error occurs at _MAIN__   "})
    ASSERT_TRUE(metmod::write_error_line(line, std::strlen(line)));
  // The three blanks that end the second line are kept before its line feed.
  EXPECT_EQ(std::string(metmod::collected_records()),
            "Real number (1.0e+99)is out of range (unit= 1).\n Error occurs at _MAIN__   \n");
}

}  // namespace
