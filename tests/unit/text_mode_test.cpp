// text_mode_test.cpp - CR removal, the end mark, CR LF expansion and the
// line scan.
#include "io/text_mode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "io/line_scan.h"
#include "vector/choice.h"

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

// Every version of the line scan against the plain definition, at every
// start and length, over text with few and with many line stops, among
// the other control bytes (which a vector scan also meets first), a byte
// just above the end mark, and bytes of 0x80 and above.
TEST(LineScan, EveryVersionFindsTheFirstLineStop) {
  const metmod::VectorPieces* versions = metmod::vector_versions();
  const char kOthers[] = {'\0',
                          '\t',
                          0x0B,
                          0x0C,
                          0x19,
                          0x1B,
                          0x1F,
                          ' ',
                          0x7F,
                          static_cast<char>(0x80),
                          static_cast<char>(0x9A),
                          static_cast<char>(0xFF)};
  const char kStops[] = {'\n', '\r', metmod::kEndMark};
  uint64_t state = 99;
  for (int density : {3, 40, 200}) {
    std::vector<char> text(600 + metmod::kScanSlack);
    for (char& c : text) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      const unsigned pick = static_cast<unsigned>(state >> 33) % static_cast<unsigned>(density);
      const unsigned other = static_cast<unsigned>(state >> 20) % 64;
      const bool mark = (state >> 28) % (3 * static_cast<unsigned>(density)) == 0;
      c = pick < 2     ? kStops[pick]
          : mark       ? kStops[2]
          : other < 12 ? kOthers[other]
                       : static_cast<char>('a' + (state >> 40) % 26);
    }
    const std::size_t size = text.size() - metmod::kScanSlack;
    for (std::size_t from = 0; from < 80; ++from) {
      for (std::size_t end = from; end <= size; ++end) {
        const char* expected = text.data() + end;
        for (std::size_t i = from; i < end; ++i) {
          if (text[i] == '\n' || text[i] == '\r' || text[i] == 26) {
            expected = text.data() + i;
            break;
          }
        }
        for (int v = 0; v < metmod::kVectorVersions; ++v) {
          if (!versions[v].runnable) continue;
          ASSERT_EQ(versions[v].scan(text.data() + from, text.data() + end), expected)
              << versions[v].name << ": density " << density << " from " << from << " end " << end;
        }
      }
    }
  }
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
