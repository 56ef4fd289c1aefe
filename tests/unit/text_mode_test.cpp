// text_mode_test.cpp - CR removal, the end mark and CR LF expansion.
#include "io/text_mode.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

struct InCase {
  std::string raw;
  std::string text;
  bool ended;
};

TEST(TextModeIn, DropsEveryCrAndEndsAtTheFirstByte26) {
  const InCase cases[] = {
      {"", "", false},
      {"ab\r\ncd\n", "ab\ncd\n", false},  // CR LF reads as LF
      {"ab\rcd\r\n", "abcd\n", false},    // a CR inside a line vanishes
      {"\r\r\r", "", false},              // nothing but CRs
      {"ab\x1a"
       "cd",
       "ab", true},                     // nothing after byte 26 is data
      {"a\rb\x1a\rc\x1a", "ab", true},  // the first byte 26 counts, CRs before it go
      {std::string("a\0b", 3), std::string("a\0b", 3), false},  // NUL is ordinary data
  };
  for (const InCase& c : cases) {
    std::string buffer = c.raw;
    const metmod::TextBlock block = metmod::filter_text_in(buffer.data(), buffer.size());
    EXPECT_EQ(buffer.substr(0, block.length), c.text) << c.raw;
    EXPECT_EQ(block.ended, c.ended) << c.raw;
  }
}

TEST(TextModeIn, TellsTextWhoseCrsAllEndLines) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},              // no CR at all
      {"ab\ncd\n", true},      // LF lines
      {"ab\r\ncd\r\n", true},  // CR LF lines
      {"ab\rcd\r\n", false},   // a CR inside a line
      {"ab\r\ncd\r", false},   // a CR whose LF is not in the block
      {"\r\r\n", false},       // only the second CR ends a line
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(metmod::only_line_end_crs(text.data(), text.size()), expected) << text;
}

TEST(TextModeOut, ExpandsLineEndsAsFarAsTheyFit) {
  char out[5];
  std::size_t produced = 0;
  // "a\nb\n" needs 6 bytes: "a\r\nb" fits in 5, the last LF waits.
  EXPECT_EQ(metmod::expand_line_ends("a\nb\n", 4, out, sizeof out, &produced), 3u);
  EXPECT_EQ(std::string(out, produced), "a\r\nb");
  // An LF never splits from its CR.
  EXPECT_EQ(metmod::expand_line_ends("ab\n", 3, out, 3, &produced), 2u);
  EXPECT_EQ(std::string(out, produced), "ab");
}

}  // namespace
