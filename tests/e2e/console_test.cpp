// console_test.cpp - the dialogue through redirected standard streams.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "e2e/runner.h"
#include "e2e/texts.h"

namespace {

using namespace e2e::texts;  // NOLINT(google-build-using-namespace)

using e2e::crlf;
using Files = std::map<std::string, std::string>;

// One header line and one record: 35 characters of text, then two numbers, with bare LF line ends
// so that the CR LF of the result must come from the program.
const std::string kInput = "HEADER\n" + std::string(35, 'p') + "   1.0   2.0\n";
// The 6-letter header is padded with 29 blanks to 35 columns. The record keeps its first 35
// columns and has both numbers, 1.0 and 2.0, replaced by 320.
const std::string kOutput =
    "HEADER" + std::string(29, ' ') + "\r\n" + std::string(35, 'p') + "   320.   320.\r\n";
const std::string kEndOfConsole =
    "An endfile record was detected in a READ statement (unit= 5).\r\n" + kLocation;

// One dialogue and its whole outcome. The field after lists only the files the run adds, since the
// test body puts in.met there itself.
struct Case {
  const char* name;
  std::string stdin_bytes;
  int status;
  std::string out;
  std::string err;
  Files after;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it a failing case would be shown as a dump of the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Dialogue : public ::testing::TestWithParam<Case> {};

TEST_P(Dialogue, GivesExactStreamsAndFiles) {
  const Case& c = GetParam();
  e2e::TempDir dir;
  dir.write("in.met", kInput);
  e2e::RunResult r = e2e::run_with_input(dir, c.stdin_bytes);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  // The comparison takes the whole folder, so a stray file, a missing one or a changed in.met
  // fails the case. Where after is empty, the run must have left no output file at all.
  Files after = c.after;
  after["in.met"] = kInput;
  EXPECT_EQ(dir.files(), after);
}

// Unlike the other messages this one stops before the location, because the refused reply, such as
// 0*abc, is shown between the two.
const std::string kRepeatZero =
    "The invalid REPEAT count was detected in LIST-DIRECTED or NAMELIST input data "
    "(unit= 5).\r\n";
// Neither question ends with a line end: repeated questions stand directly after one another, and
// one CR LF closes the last.
const std::string kAskUnit1 = "Please enter file name\r\n UNIT 1:";
const std::string kAskUnit2 = "Please enter file name\r\n UNIT 2:";

// Replies follow list-directed reading: a blank or comma ends a name, quotes may span lines, and
// n* in front is a repeat count, with 2147483647 accepted and 2147483648 refused. The NUL case
// passes its length, 25, because a plain literal would end at the NUL. An empty name is asked for
// again only after both prompts, so in "''", out.met, in.met the third line answers for unit 1.
// The four questions for unit 2 match '', an empty line, a blank line and a//b. Dropping two
// characters from kPrompts removes its last CR LF, as the question continues that line.
INSTANTIATE_TEST_SUITE_P(
    Replies, Dialogue,
    ::testing::Values(
        Case{"BothNamesOnTwoLines", "in.met\nout.met\n", 0, kPrompts, "", {{"out.met", kOutput}}},
        Case{"CrLfRepliesAndOtherWordsDropped",
             "in.met  more words\r\n  out.met,x\r\n",
             0,
             kPrompts,
             "",
             {{"out.met", kOutput}}},
        Case{"BlankLinesArePassedOverWithoutANewPrompt",
             "\n \t \nin.met\n\n'out.met'\n",
             0,
             kPrompts,
             "",
             {{"out.met", kOutput}}},
        Case{"BothNamesOnOneLineTakeTheFirst",
             "in.met out.met\nout.met\n",
             0,
             kPrompts,
             "",
             {{"out.met", kOutput}}},
        Case{"QuotedValueOverTwoLines",
             "'in.m\net'\nout.met\n",
             0,
             kPrompts,
             "",
             {{"out.met", kOutput}}},
        Case{"RepeatCountInFrontOfAName",
             "3*in.met\n2147483647*out.met\n",
             0,
             kPrompts,
             "",
             {{"out.met", kOutput}}},
        Case{"EndOfInputAtTheFirstPrompt", "", 12, kFirstPrompt + "\r\n", kEndOfConsole, {}},
        Case{"EndOfInputAtTheSecondPrompt", "in.met\n", 12, kPrompts, kEndOfConsole, {}},
        Case{"EndOfInputInsideAQuotedValue",
             "'in.met\n",
             12,
             kFirstPrompt + "\r\n",
             kEndOfConsole,
             {}},
        Case{"Byte26EndsTheConsoleInput", "in.met\n\x1aout.met\n", 12, kPrompts, kEndOfConsole, {}},
        Case{"NulEndsAReplyLineEarly",
             std::string("in.met\0junk more\nout.met\n", 25),
             0,
             kPrompts,
             "",
             {{"out.met", kOutput}}},
        Case{"LongReplyLineIsDroppedWhole",
             "in.met " + std::string(20000, 'w') + "\nout.met\n",
             0,
             kPrompts,
             "",
             {{"out.met", kOutput}}},
        Case{"LastLineWithoutLineEndIsAReply",
             "in.met\nout.met",
             0,
             kPrompts,
             "",
             {{"out.met", kOutput}}},
        Case{"RepeatCountOfZero",
             "0*abc\nout.met\n",
             8,
             kFirstPrompt + "\r\n",
             kRepeatZero + "0*abc\r\n" + kLocation,
             {}},
        Case{"RepeatCountTooLarge",
             "99999999999*abc\n",
             8,
             kFirstPrompt + "\r\n",
             "Integer*1, integer*2 or integer*4 number (99999999999)is out of range (unit= "
             "5).\r\n" +
                 kLocation,
             {}},
        Case{"RepeatCountJustTooLarge",
             "2147483648*x\n",
             8,
             kFirstPrompt + "\r\n",
             "Integer*1, integer*2 or integer*4 number (2147483648)is out of range (unit= "
             "5).\r\n" +
                 kLocation,
             {}},
        Case{"EmptyQuotedNameAsksForTheFile",
             "''\nout.met\nin.met\n",
             0,
             kFirstPrompt + "\r\n" + kSecondPrompt + kAskUnit1 + "\r\n",
             "",
             {{"out.met", kOutput}}},
        Case{"FilePromptAsksAgainAfterEmptyBlankOrInvalidLines",
             "in.met\n''\n\n   \na//b\nout.met\n",
             0,
             kPrompts.substr(0, kPrompts.size() - 2) + kAskUnit2 + kAskUnit2 + kAskUnit2 +
                 kAskUnit2 + "\r\n",
             "",
             {{"out.met", kOutput}}},
        Case{"EndOfInputAtTheFilePrompt",
             "in.met\n''\n",
             12,
             kPrompts.substr(0, kPrompts.size() - 2) + kAskUnit2 + "\r\n",
             kEndOfConsole,
             {}}),
    [](const ::testing::TestParamInfo<Case>& param_info) {
      // The name becomes part of the test's name, so each case needs a unique one made of letters,
      // digits and underscores only.
      return std::string(param_info.param.name);
    });

TEST(DialogueStreams, PipeGetsTheSameBytesAsAFile) {
  e2e::TempDir dir;
  dir.write("in.met", kInput);
  e2e::RunOptions options;
  options.stdin_bytes = "in.met\nout.met\n";
  // The same dialogue as BothNamesOnTwoLines, but with a pipe for standard output, where buffering
  // may differ.
  options.stdout_to_pipe = true;
  e2e::RunResult r = e2e::run(dir, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kPrompts);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.read("out.met"), kOutput);
}

// A names file saved by Notepad (UTF-8 with a byte-order mark): the mark is
// no part of the first name, there or anywhere later.
TEST(DialogueStreams, AByteOrderMarkBeginsNoName) {
  for (const std::string names :
       {"\xEF\xBB\xBFin.met\nout.met\n", "in.met\n\xEF\xBB\xBFout.met\n"}) {
    e2e::TempDir dir;
    dir.write("in.met", kInput);
    const e2e::RunResult r = e2e::run_with_input(dir, names);
    // Tells the two inputs apart by their first byte: EF when the mark leads, the i of in.met when
    // it stands before the second name.
    const bool first = names[0] != 'i';
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kPrompts);
    EXPECT_EQ(r.err, "");
    // Only at the start of the input is it a mark; later it is a letter of
    // a name like any other (UTF-8 throughout, so read as UTF-8 on Windows
    // too: the letter U+FEFF).
    const std::string later = "\xEF\xBB\xBFout.met";
    // The kept mark counts as one letter, so the later name has 8 letters and stays within the cut
    // at 11.
    EXPECT_EQ(dir.files(), (Files{{"in.met", kInput}, {first ? "out.met" : later, kOutput}}));
  }
}

// A names file that PowerShell 5.1 wrote (> or Out-File: UTF-16 with its
// byte-order mark) is read as the letters it holds, in either order of
// its bytes (a big-endian mark first: FE FF).
TEST(DialogueStreams, Utf16InputIsReadAsItsLetters) {
  for (const bool big_endian : {false, true}) {
    SCOPED_TRACE(big_endian ? "FE FF" : "FF FE");
    std::string names = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    // "in.met" and "m\u00fcll.met", one a line.
    for (const char16_t c : std::u16string(u"in.met\r\nm\u00fcll.met\r\n")) {
      // Each UTF-16 unit is split into two bytes: U+00FC gives low FC and high 00, written FC 00
      // after FF FE and 00 FC after FE FF. The braces keep the zero bytes, which a C string would
      // end at.
      const char low = static_cast<char>(c & 0xFF), high = static_cast<char>(c >> 8);
      names += big_endian ? std::string{high, low} : std::string{low, high};
    }
    e2e::TempDir dir;
    dir.write("in.met", kInput);
    const e2e::RunResult r = e2e::run_with_input(dir, names);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kPrompts);
    EXPECT_EQ(r.err, "");
    // The name is expected in UTF-8, where U+00FC is the two bytes C3 BC.
    EXPECT_EQ(dir.files(), (Files{{"in.met", kInput}, {"m\xC3\xBCll.met", kOutput}}));
  }
}

// A pipe may bring a mark's first byte alone: the mark is still told whole.
TEST(DialogueStreams, AMarkInPiecesIsStillAMark) {
  // The input is cut inside the mark: first is sent alone, and rest follows once the run has had
  // time to take it.
  struct Piece {
    const char* mark;
    std::string first, rest;
  };
  const std::string names = "in.met\r\nout.met\r\n";
  // The names are plain ASCII, so a zero byte after or before each letter is enough to make them
  // UTF-16.
  std::string le, be;
  for (const char c : names) {
    le += std::string{c, '\0'};
    be += std::string{'\0', c};
  }
  for (const Piece& p :
       {Piece{"EF BB BF", "\xEF", "\xBB\xBFin.met\nout.met\n"},
        Piece{"EF BB BF", "\xEF\xBB", "\xBFin.met\nout.met\n"}, Piece{"FF FE", "\xFF", "\xFE" + le},
        Piece{"FE FF", "\xFE", "\xFF" + be}}) {
    SCOPED_TRACE(p.mark);
    e2e::TempDir dir;
    dir.write("in.met", kInput);
    e2e::RunOptions options;
    options.stdin_from_pipe = true;
    e2e::Child child(dir, options);
    // Here the first bytes are seen taken and the run waiting for more.
    // Wine's reads cannot be watched: there the run is given a second for
    // each, which shows the case whenever Wine reads what is there.
    const bool watched = !e2e::windows_build();
    // The run must be waiting at its first prompt before the count below is taken, or bytes it
    // reads while starting would pass for bytes of the mark.
    if (watched)
      ASSERT_TRUE(e2e::wait_until([&] { return e2e::blocked_reading(child.pid(), 0); }));
    else
      std::this_thread::sleep_for(std::chrono::seconds(2));
    // Taken before the write, as the base for the growth awaited below. It is used only where the
    // run is watched.
    const long before = e2e::bytes_read(child.pid());
    ASSERT_EQ(::write(child.input(), p.first.data(), p.first.size()),
              static_cast<ssize_t>(p.first.size()));
    if (watched)
      EXPECT_TRUE(e2e::wait_until([&] {
        // Both conditions are needed. Blocked alone may still be the wait from before the write,
        // and the count alone does not show that the run came back for more. For a first piece of
        // EF the count must grow by at least 1.
        return e2e::bytes_read(child.pid()) >= before + static_cast<long>(p.first.size()) &&
               e2e::blocked_reading(child.pid(), 0);
      }));
    else
      std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_EQ(::write(child.input(), p.rest.data(), p.rest.size()),
              static_cast<ssize_t>(p.rest.size()));
    // Closed before the wait, so that a read beyond the last name meets the end of input and
    // cannot hang the test.
    child.close_input();
    const e2e::RunResult r = child.wait();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.files(), (Files{{"in.met", kInput}, {"out.met", kOutput}}));
  }
}

// Names are cut to 11 letters, not bytes, and never inside a letter: on
// Linux the letters of UTF-8. (On Windows a pipe's bytes are letters of the
// ANSI code page, one byte each: WindowsConsole.TheElevenLetterCut...)
TEST(DialogueStreams, ElevenLettersOfUtf8AreOneName) {
  if (e2e::windows_build()) GTEST_SKIP() << "a pipe's names are ANSI bytes on Windows";
  e2e::TempDir dir;
  const std::string name = "m\xC3\xBCll320.met";  // 11 letters, 12 bytes
  dir.write(name, kInput);
  // The second reply has ten ASCII letters and then C3 BC as the eleventh, so .met is cut off. A
  // cut at 11 bytes would leave C3 without its BC.
  const e2e::RunResult r = e2e::run_with_input(dir, name + "\nabcdefghij\xC3\xBC.met\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.files(), (Files{{name, kInput}, {"abcdefghij\xC3\xBC", kOutput}}));
}

TEST(DialogueStreams, RefusedStandardOutputIsAnError) {
  e2e::TempDir dir;
  dir.write("in.met", kInput);
  e2e::RunOptions options;
  options.stdin_bytes = "in.met\nout.met\n";
  // On Linux every write to this device fails with no space left, so the prompts cannot be
  // delivered.
  options.stdout_path = "/dev/full";
  e2e::RunResult r = e2e::run(dir, options);
  EXPECT_EQ(r.status, 12);
  EXPECT_EQ(r.err, "An I/O error was detected (c library=fwrite, unit= 6).\r\n" + kLocation);
  // No out.met appears: the failure on unit 6 ends the run before the output file is made.
  EXPECT_EQ(dir.files(), (Files{{"in.met", kInput}}));
}

// A missing descriptor 0 must give the same status, prompt and message as the empty input of
// EndOfInputAtTheFirstPrompt.
TEST(DialogueStreams, ClosedStandardInputIsTheEndOfInput) {
  e2e::TempDir dir;
  e2e::RunOptions options;
  options.close_stdin = true;
  e2e::RunResult r = e2e::run(dir, options);
  EXPECT_EQ(r.status, 12);
  EXPECT_EQ(r.out, kFirstPrompt + "\r\n");
  EXPECT_EQ(r.err, kEndOfConsole);
  EXPECT_EQ(dir.files(), Files{});
}

// An open takes the lowest free descriptor, so with 1 closed a met file could receive that number
// and the prompts with it. Comparing both files byte for byte shows that no console text went into
// them. Unlike a refused write, the closed stream leaves the status at 0.
TEST(DialogueStreams, ClosedStandardOutputNeverReachesAMetFile) {
  E2E_SKIP_UNDER_WINE(ClosedDescriptors);
  e2e::TempDir dir;
  dir.write("in.met", kInput);
  e2e::RunOptions options;
  options.stdin_bytes = "in.met\nout.met\n";
  options.close_stdout = true;
  e2e::RunResult r = e2e::run(dir, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.files(), (Files{{"in.met", kInput}, {"out.met", kOutput}}));
}

TEST(DialogueStreams, ClosedStandardErrorNeverReachesAMetFile) {
  E2E_SKIP_UNDER_WINE(ClosedDescriptors);
  e2e::TempDir dir;
  // The field 12x is no number, so the run has a diagnostic to write while descriptor 2 is closed.
  // Good input would write nothing there and prove nothing.
  dir.write("in.met", "HEADER\n" + std::string(35, 'p') + "  12x\n");
  e2e::RunOptions options;
  options.stdin_bytes = "in.met\nout.met\n";
  options.close_stderr = true;
  e2e::RunResult r = e2e::run(dir, options);
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.out, kPrompts);
  // Only the padded header is in the file: neither the bad record nor any text of the diagnostic.
  EXPECT_EQ(dir.read("out.met"), "HEADER" + std::string(29, ' ') + "\r\n");
}

}  // namespace
