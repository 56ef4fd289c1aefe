// dialogue_test.cpp - the free-form reply reader over scripted lines.
#include "io/dialogue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/console_units.h"

namespace {

using metmod::ReplyStatus;

// Lines as the console input unit hands them over: long lines in pieces of
// at most kConsolePieceLength characters.
class ScriptedLines final : public metmod::LineSource {
 public:
  // Cuts each line into pieces up front. The do loop runs once even for an empty line, which gives
  // one empty piece that ends its line; a plain while loop would lose blank lines. A line of
  // exactly kConsolePieceLength characters stays one piece, and one more character makes a second
  // piece of length 1.
  explicit ScriptedLines(std::vector<std::string> lines) {
    for (const std::string& line : lines) {
      std::size_t at = 0;
      do {
        std::size_t take = std::min<std::size_t>(metmod::kConsolePieceLength, line.size() - at);
        // The end-of-line mark is worked out before `at` moves on, so it tells whether this piece
        // reaches the end of the line.
        pieces_.push_back({line.substr(at, take), at + take == line.size()});
        at += take;
      } while (at < line.size());
    }
  }
  // Hands out pointers into pieces_, which stay good as long as this object lives because the
  // vector is not changed after the constructor. At the end of the script it returns false and
  // leaves `*line` as it was.
  bool fetch(metmod::LinePiece* line) override {
    if (next_ == pieces_.size()) return false;
    const Piece& p = pieces_[next_++];
    *line = {p.text.data(), p.text.size(), p.ends_line};
    return true;
  }
  // Drops what is left of the line last fetched from. It moves on until the piece just passed ends
  // its line, so it does nothing when that line was fully fetched or nothing was fetched yet, and
  // the following line stays for the next reply.
  void finish() override {
    ++finished_;
    while (next_ > 0 && next_ < pieces_.size() && !pieces_[next_ - 1].ends_line) ++next_;
  }
  // Counts pieces, not lines; the two agree only while the lines left over are short enough to be
  // one piece each.
  std::size_t pieces_left() const { return pieces_.size() - next_; }
  int finished() const { return finished_; }

 private:
  struct Piece {
    std::string text;
    bool ends_line;
  };
  std::vector<Piece> pieces_;
  // Index of the next piece to hand out; the piece before it is the one fetched or skipped last.
  std::size_t next_ = 0;
  int finished_ = 0;
};

// NUL bytes stand for "not written": a stored value is filled up with blanks, so even an empty
// quoted value can be told from an untouched destination.
const std::string kUnchanged(11, '\0');

// Takes at most 11 characters: "in.met" gets five blanks, but a longer text would make the
// unsigned subtraction wrap round.
std::string blanks_after(const std::string& s) { return s + std::string(11 - s.size(), ' '); }

// An 11-letter destination as the run has one (room for every letter's
// bytes), `before` in it: scans a reply into it and gives the letters'
// bytes afterwards, those of `before` when no value was stored.
struct Destination {
  // The room behind `before` is filled with 0x7f, a byte no case expects, so a length that is too
  // large shows up in letters().
  explicit Destination(const std::string& before) : bytes(before), held(before.size()) {
    bytes.resize(11 * metmod::kLetterBytesMost, '\x7f');
  }
  metmod::ReplyOutcome scan(metmod::LineSource& lines) {
    // The 11 counts letters, not bytes; the buffer holds kLetterBytesMost bytes for each of them.
    const metmod::ReplyOutcome outcome = metmod::scan_reply(lines, bytes.data(), 11);
    // Only a stored value brings a new length, and it is in bytes: 11 letters with one two-byte
    // letter among them give 12. In the other outcomes the old length stays, so letters() shows
    // whether the old bytes were left alone.
    if (outcome.status == ReplyStatus::Stored) held = outcome.length;
    return outcome;
  }
  std::string letters() const { return bytes.substr(0, held); }
  std::string bytes;
  std::size_t held;
};

struct ReplyCase {
  std::vector<std::string> lines;
  ReplyStatus status;
  std::string dest;  // the 11 bytes afterwards
  // Compared with pieces_left(), and only for the outcomes Stored and Unchanged.
  std::size_t lines_left;
  const char* why;
};

// The rows use kUnchanged, which must stay defined above them: objects in one file are set up in
// the order they are written. Rows with a second line show where a reply stops: for "'abc'" then
// "next" one line is left, while "'abc" then "def'" uses both and stores abcdef. The repeat limit
// is tried on both sides, 2147483647 stored and 2147483648 refused.
const ReplyCase kReplies[] = {
    {{"in.met"}, ReplyStatus::Stored, blanks_after("in.met"), 0, "plain name"},
    {{"  MyFile.DAT  more words", "next"},
     ReplyStatus::Stored,
     blanks_after("MyFile.DAT"),
     1,
     "leading spaces skipped, the rest dropped, case kept"},
    {{"a_very_long_name.met"}, ReplyStatus::Stored, "a_very_long", 0, "cut to 11"},
    {{"'my file.met'"}, ReplyStatus::Stored, "my file.met", 0, "blank inside quotes"},
    {{"'it''s'"}, ReplyStatus::Stored, blanks_after("it's"), 0, "doubled apostrophe"},
    {{"\"say \"\"hi\"\"\""},
     ReplyStatus::Stored,
     blanks_after("say \"hi\""),
     0,
     "doubled quotation mark"},
    {{"'a\"b'"}, ReplyStatus::Stored, blanks_after("a\"b"), 0, "other delimiter is ordinary"},
    {{"\"a'b\""}, ReplyStatus::Stored, blanks_after("a'b"), 0, "other delimiter is ordinary"},
    {{"abc,def"}, ReplyStatus::Stored, blanks_after("abc"), 0, "comma ends a value"},
    {{"abc/def"}, ReplyStatus::Stored, blanks_after("abc"), 0, "slash ends a value"},
    {{"abc\tdef"}, ReplyStatus::Stored, blanks_after("abc"), 0, "tab ends a value"},
    {{","}, ReplyStatus::Unchanged, kUnchanged, 0, "null value"},
    {{"/"}, ReplyStatus::Unchanged, kUnchanged, 0, "slash ends the reply"},
    {{"  ,x"}, ReplyStatus::Unchanged, kUnchanged, 0, "null value after blanks"},
    {{"", " \t ", "x.met"},
     ReplyStatus::Stored,
     blanks_after("x.met"),
     0,
     "blank lines passed over"},
    {{"3*out.met"}, ReplyStatus::Stored, blanks_after("out.met"), 0, "repeat count"},
    {{"003*out.met"}, ReplyStatus::Stored, blanks_after("out.met"), 0, "leading zeros"},
    {{"3*"}, ReplyStatus::Unchanged, kUnchanged, 0, "repeat before end of line is null"},
    {{"3* out.met"}, ReplyStatus::Unchanged, kUnchanged, 0, "repeat before a blank is null"},
    {{"3*,x"}, ReplyStatus::Unchanged, kUnchanged, 0, "repeat before a comma is null"},
    {{"3*/"}, ReplyStatus::Unchanged, kUnchanged, 0, "repeat before a slash"},
    {{"3*'a b'"}, ReplyStatus::Stored, blanks_after("a b"), 0, "repeat before a quoted value"},
    {{"2147483647*x"}, ReplyStatus::Stored, blanks_after("x"), 0, "largest repeat count"},
    {{"2*3*x"}, ReplyStatus::Stored, blanks_after("x"), 0, "repeat counts in a row"},
    {{"*.met"}, ReplyStatus::Stored, blanks_after("*.met"), 0, "leading asterisk is ordinary"},
    {{"(a).met"}, ReplyStatus::Stored, blanks_after("(a).met"), 0, "parenthesis is ordinary"},
    {{"12a*b"}, ReplyStatus::Stored, blanks_after("12a*b"), 0, "asterisk after a letter"},
    {{"a;b"}, ReplyStatus::Stored, blanks_after("a;b"), 0, "semicolon is ordinary"},
    {{"a'b"}, ReplyStatus::Stored, blanks_after("a'b"), 0, "delimiter inside a value"},
    {{"''"}, ReplyStatus::Stored, std::string(11, ' '), 0, "empty quoted value"},
    {{"'abc", "def'"},
     ReplyStatus::Stored,
     blanks_after("abcdef"),
     0,
     "quoted value over two lines"},
    {{"'abc'", "next"}, ReplyStatus::Stored, blanks_after("abc"), 1, "next line kept"},
    {{"in.met out.met", "x"},
     ReplyStatus::Stored,
     blanks_after("in.met"),
     1,
     "second name on the line dropped"},
    {{std::string(20000, 'n')},
     ReplyStatus::Stored,
     std::string(11, 'n'),
     0,
     "a 20000-character value crosses pieces"},
    {{std::string(8190, ' ') + "abcdef"},
     ReplyStatus::Stored,
     blanks_after("abcdef"),
     0,
     "a value split over a piece boundary"},
    {{"'" + std::string(8190, ' ') + "ab'"},
     ReplyStatus::Stored,
     std::string(11, ' '),
     0,
     "a quoted value over a piece boundary"},
    {{std::string(metmod::kConsolePieceLength, ' ') + "'x'"},
     ReplyStatus::Stored,
     blanks_after("x"),
     0,
     "seeking goes on in the next piece"},
    {{}, ReplyStatus::EndOfInput, kUnchanged, 0, "no input at all"},
    {{"", "  "}, ReplyStatus::EndOfInput, kUnchanged, 0, "blank lines then the end"},
    {{"'open"}, ReplyStatus::EndOfInput, kUnchanged, 0, "end inside a quoted value"},
    {{"0*x"}, ReplyStatus::RepeatZero, kUnchanged, 0, "zero repeat count"},
    {{"000*x"}, ReplyStatus::RepeatZero, kUnchanged, 0, "zero written with zeros"},
    {{"2147483648*x"}, ReplyStatus::RepeatTooLarge, kUnchanged, 0, "one past the largest"},
    {{"99999999999999999999999*x"},
     ReplyStatus::RepeatTooLarge,
     kUnchanged,
     0,
     "far past the largest"},
};

TEST(ReplyReader, FillsTheDestinationExactly) {
  for (const ReplyCase& c : kReplies) {
    ScriptedLines lines(c.lines);
    // A new destination for each row, so that no value stored by an earlier row can pass for this
    // one's.
    Destination dest(kUnchanged);
    metmod::ReplyOutcome outcome = dest.scan(lines);
    EXPECT_EQ(outcome.status, c.status) << c.why;
    EXPECT_EQ(dest.letters(), c.dest) << c.why;
    // After a value or a null value the reader must have called finish() exactly once; a second
    // call would go unseen in the pieces left. The end of input and the repeat faults are not held
    // to this.
    if (c.status == ReplyStatus::Stored || c.status == ReplyStatus::Unchanged) {
      EXPECT_EQ(lines.finished(), 1) << c.why;
      EXPECT_EQ(lines.pieces_left(), c.lines_left) << c.why;
    }
  }
}

// Joins the pieces until `next` returns false. `piece` and `length` are read only after a call
// that returned true, so they need no starting value.
std::string text_of(metmod::ImageSource source) {
  std::string out;
  const char* piece;
  std::size_t length;
  while (source.next(source.context, &piece, &length)) out.append(piece, length);
  return out;
}

TEST(ReplyReader, TooLargeRepeatCountCarriesItsDigits) {
  ScriptedLines lines({"0099999999999*abc"});
  Destination dest(kUnchanged);
  metmod::ReplyOutcome outcome = dest.scan(lines);
  ASSERT_EQ(outcome.status, ReplyStatus::RepeatTooLarge);
  EXPECT_EQ(text_of(outcome.digits), "0099999999999");
  // The two leading zeros count as well: 2 zeros and 11 nines make 13, as the digits are given
  // back the way they were typed.
  EXPECT_EQ(outcome.digit_count, 13u);
}

TEST(ReplyReader, RepeatCountDigitsOfAnyLengthAreKeptWhole) {
  // Far more digits than are held in memory: the rest is kept aside and
  // handed out in order.
  std::string digits;
  // The running pattern 0 to 9 makes most lost or misplaced stretches visible, which a row of
  // equal digits would not.
  for (int i = 0; i < 30000; ++i) digits += static_cast<char>('0' + i % 10);
  // Without this the number would begin with a zero, and the test is about digits that count from
  // the first one on.
  digits[0] = '9';
  ScriptedLines lines({digits + "*abc"});
  Destination dest(kUnchanged);
  metmod::ReplyOutcome outcome = dest.scan(lines);
  ASSERT_EQ(outcome.status, ReplyStatus::RepeatTooLarge);
  // No failure may be noted while the digits are kept aside, apart from the status that the large
  // count gives anyway.
  EXPECT_EQ(outcome.failure, nullptr);
  EXPECT_EQ(outcome.digit_count, digits.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print both 30000-digit strings.
  EXPECT_TRUE(text_of(outcome.digits) == digits);
}

TEST(ReplyReader, ALongLineIsDroppedWholeAfterTheValue) {
  ScriptedLines lines({"x " + std::string(30000, 'y'), "next"});
  Destination dest(kUnchanged);
  dest.scan(lines);
  EXPECT_EQ(dest.letters(), blanks_after("x"));
  // The y's fill several pieces, and all of them must be gone: the one piece left is "next".
  EXPECT_EQ(lines.pieces_left(), 1u);
}

TEST(ReplyReader, DestinationIsKeptAfterANullValue) {
  ScriptedLines lines({","});
  // Starts from a real value instead of NUL bytes, as when a default name is kept by answering
  // with a comma.
  Destination dest(blanks_after("before"));
  dest.scan(lines);
  EXPECT_EQ(dest.letters(), blanks_after("before"));
}

#if !defined(_WIN32)
// Names are UTF-8 here: the 11 are letters, and a cut never falls inside
// one; a byte that begins no letter, or a letter broken off, is a letter
// of its own. (Windows takes the ANSI code page's letters: ReadConsoleW's
// end-to-end cases.)
TEST(ReplyReader, ElevenLettersOfUtf8AreKeptWhole) {
  struct Case {
    std::string typed;
    std::string letters;
  };
  // Blanks fill up to 11 letters, not 11 bytes: the three-byte letter and ".met" are 5 letters, so
  // 6 blanks follow and the result has 13 bytes. In "ab\xC3x" the broken byte and the x count as
  // two, which makes 4 letters and 7 blanks. The last literal is split after \xBF because the a
  // that follows is a hexadecimal digit and would be read into the escape.
  const Case cases[] = {
      {"m\xC3\xBCll320.met", "m\xC3\xBCll320.met"},                 // 11 letters, 12 bytes
      {"abcdefghij\xC3\xBC.met", "abcdefghij\xC3\xBC"},             // the cut after a letter
      {"\xE2\x82\xAC.met", "\xE2\x82\xAC.met      "},               // three bytes, blanks after
      {"\xF0\x9F\x8C\xA7rain.met'", "\xF0\x9F\x8C\xA7rain.met' "},  // four bytes
      {"ab\xC3x", "ab\xC3x       "},                                // a broken letter: two
      {"\xBF"
       "abcdefghijk",
       "\xBF"
       "abcdefghij"},  // a lone later byte: one
  };
  for (const Case& c : cases) {
    ScriptedLines lines({c.typed});
    Destination dest(kUnchanged);
    EXPECT_EQ(dest.scan(lines).status, ReplyStatus::Stored) << c.typed;
    EXPECT_EQ(dest.letters(), c.letters) << c.typed;
  }
}
#endif

}  // namespace
