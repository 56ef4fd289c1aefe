// conversion_test.cpp - whole runs over met files: exact output files,
// standard streams and exit statuses.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "e2e/runner.h"
#include "e2e/texts.h"

namespace {

using namespace e2e::texts;  // NOLINT(google-build-using-namespace)

using e2e::crlf;
using Files = std::map<std::string, std::string>;

// An input data record: a 35-column prefix, then the numeric columns.
std::string data(const std::string& prefix, const std::string& fields) {
  // The fields begin at column 36 and are seven columns wide each, so the second begins at column
  // 43; text from column 50 on is not read as a number.
  return pad(prefix, 35) + fields;
}
// The header record as the output holds it: 35 columns and no numbers, unlike the data records
// that converted() gives.
std::string header(const std::string& text) { return pad(text, 35) + "\r\n"; }
// Lets the cases write their messages with plain \n. kLocation is joined on after the change of
// line ends, so it must bring its own.
std::string diagnostic(const std::string& lines) { return crlf(lines) + kLocation; }

// One run: the files before it, the two replies, and what must come of it. Unlike in the console
// tests, the input file has to be listed in `after` as well.
struct Case {
  const char* name;
  // A name that ends in a slash stands for a directory, and its bytes are ignored. Directories do
  // not appear in `after`.
  Files before;
  std::string stdin_bytes;
  int status;
  std::string err;
  Files after;
  // Stands last because an aggregate initializer can leave off trailing members only; the cases
  // rely on the default.
  std::string out = kPrompts;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Conversion : public ::testing::TestWithParam<Case> {};

// Sets up the files, makes one run and compares everything it left. Status and streams are checked
// with EXPECT, so a wrong status does not hide a wrong file.
TEST_P(Conversion, GivesExactFilesStreamsAndStatus) {
  const Case& c = GetParam();
  e2e::TempDir dir;
  for (const auto& [name, bytes] : c.before) {
    // back() needs a name that is not empty. The slash has to be tested before the write, since a
    // directory cannot be made as a file.
    if (name.back() == '/')
      ::mkdir(dir.at(name).c_str(), 0755);
    else
      dir.write(name, bytes);
  }
  e2e::RunResult r = e2e::run_with_input(dir, c.stdin_bytes);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  // The maps are compared whole, so a file left over from the run, or one that should have been
  // made and was not, fails the case.
  EXPECT_EQ(dir.files(), c.after);
}

// Exactly 35 columns, so that the " tail" which kThree puts behind it must vanish from the output
// while nothing of kHead does.
const std::string kHead = "STATION 12345 HEADER RECORD  2024 X";  // 35 columns
// The three prefixes are 34 characters long. data() adds the blank that brings the fields to
// column 36; a case that joins text to kP1 directly starts one column earlier.
const std::string kP1 = "2024 01 01 00   270  5.1  12.3 D  ";
const std::string kP2 = "2024 01 01 01   280  4.0  11.9 D  ";
const std::string kP3 = "2024 01 01 02   290  3.2  11.0 E  ";
// Three ways to fill the fields: plain numbers with text behind them, a number with an exponent
// that takes all seven columns (-3.0E+1), and a second field that is blank and cut short by the
// line end.
const std::string kThree = kHead + " tail\n" + data(kP1, "  850.0 1200.0 more") + "\n" +
                           data(kP2, "  12.5 -3.0E+1") + "\n" + data(kP3, "   9.5       ") + "\n";
// The numbers read do not show in the output, so this one text serves for each case that converts
// kThree whole.
const std::string kThreeOut = header(kHead) + converted(kP1) + converted(kP2) + converted(kP3);
// Records of other forms in both fields, then a fault in a second field.
const std::string kOtherForms = kHead + "\n" + data(kP1, "1.5E-3  -12+3 ") + "\n" +
                                data(kP2, "  -INF  8 5 0 ") + "\n" + data(kP3, "1.5E-3   12x  ") +
                                "\n";
// Plain records around others: one read by the general read and kept, one
// with a field of another form, then a fault with plain records and a
// faulty short record after it.
const std::string kAmongPlain = kHead + "\n" + data(kP1, "  850.0 1200.0") + "\n" +
                                data(kP2, "1.0E+301.0E+30") + "\n" + data(kP3, "  12.5 -3.0E+1") +
                                "\n" + data(kP1, "  850.0 1200.0") + "\n" +
                                data(kP2, "  850.0  12x  ") + "\n" + data(kP3, "  850.0 1200.0") +
                                "\n" + data(kP1, " 1x") + "\n";

std::string with_crlf(const std::string& s) { return crlf(s); }

// Far longer than the four records of kThreeOut, so that old lines would remain at the end if the
// output were not cut.
std::string hundred_lines() {
  std::string s;
  for (int i = 0; i < 100; ++i) s += "old content line " + std::to_string(i) + "\r\n";
  return s;
}

// Positions in the messages count from 0: in "  12x  " the x is the fifth character, 35 + 4 = 39,
// and in the second field 35 + 7 + 4 = 46; as many blanks put the ? under it. "    1.01.0E+99"
// splits after seven columns into 1.0 and 1.0E+99. 1E39 is past the range of a 32-bit real, and
// its message shows the field filled to seven columns. An empty input leaves an old out.met alone,
// while a missing one is created empty, as is its output.
INSTANTIATE_TEST_SUITE_P(
    Runs, Conversion,
    ::testing::Values(
        Case{"ThreeDataRecords",
             {{"in.met", kThree}},
             kNames,
             0,
             "",
             {{"in.met", kThree}, {"out.met", kThreeOut}}},
        Case{"CrLfLinesGiveTheSameRecords",
             {{"in.met", with_crlf(kThree)}},
             kNames,
             0,
             "",
             {{"in.met", with_crlf(kThree)}, {"out.met", kThreeOut}}},
        Case{"LastLineWithoutLineEnd",
             {{"in.met", kThree.substr(0, kThree.size() - 1)}},
             kNames,
             0,
             "",
             {{"in.met", kThree.substr(0, kThree.size() - 1)}, {"out.met", kThreeOut}}},
        Case{"HeaderOnly",
             {{"in.met", kHead + "\n"}},
             kNames,
             0,
             "",
             {{"in.met", kHead + "\n"}, {"out.met", header(kHead)}}},
        Case{"EmptyInputIsEndOfFileAndLeavesOutputAlone",
             {{"in.met", ""}, {"out.met", "keep me\r\n"}},
             kNames,
             12,
             diagnostic("An endfile record was detected in a READ statement (unit= 1).\n"),
             {{"in.met", ""}, {"out.met", "keep me\r\n"}}},
        Case{"MissingInputIsCreatedEmpty",
             {},
             kNames,
             12,
             diagnostic("An endfile record was detected in a READ statement (unit= 1).\n"),
             {{"in.met", ""}, {"out.met", ""}}},
        Case{"CarriageReturnInsideALineVanishes",
             {{"in.met", "ab\rcd\r\nx\r\n"}},
             kNames,
             0,
             "",
             {{"in.met", "ab\rcd\r\nx\r\n"}, {"out.met", header("abcd") + converted("x")}}},
        Case{"Byte26EndsTheFile",
             {{"in.met", kHead + "\n\x1a" + data(kP1, "   1.0") + "\n"}},
             kNames,
             0,
             "",
             {{"in.met", kHead + "\n\x1a" + data(kP1, "   1.0") + "\n"},
              {"out.met", header(kHead)}}},
        Case{"Byte26InsideALineEndsItThere",
             {{"in.met", kHead + "\n" + kP1 + "\x1a  12x\n"}},
             kNames,
             0,
             "",
             {{"in.met", kHead + "\n" + kP1 + "\x1a  12x\n"},
              {"out.met", header(kHead) + converted(kP1)}}},
        Case{"EmptyDataRecord",
             {{"in.met", kHead + "\n\n"}},
             kNames,
             0,
             "",
             {{"in.met", kHead + "\n\n"}, {"out.met", header(kHead) + converted("")}}},
        Case{"ShortAndLongRecords",
             {{"in.met", "SHORT HEADER\n" + kP1.substr(0, 30) + "\n" + data(kP2, "  1") + "\n" +
                             std::string(200, '1') + "\n"}},
             kNames,
             0,
             "",
             {{"in.met", "SHORT HEADER\n" + kP1.substr(0, 30) + "\n" + data(kP2, "  1") + "\n" +
                             std::string(200, '1') + "\n"},
              {"out.met", header("SHORT HEADER") + converted(kP1.substr(0, 30)) + converted(kP2) +
                              converted(std::string(35, '1'))}}},
        Case{"LongLineIsOneRecord",
             {{"in.met", kHead + "\n" + data(kP1, "   1.5" + std::string(20000, '7')) + "\n" +
                             data(kP2, "") + "\n"}},
             kNames,
             0,
             "",
             {{"in.met", kHead + "\n" + data(kP1, "   1.5" + std::string(20000, '7')) + "\n" +
                             data(kP2, "") + "\n"},
              {"out.met", header(kHead) + converted(kP1) + converted(kP2)}}},
        Case{"ExistingOutputIsCutToTheNewRecords",
             {{"in.met", kThree}, {"out.met", hundred_lines()}},
             kNames,
             0,
             "",
             {{"in.met", kThree}, {"out.met", kThreeOut}}},
        Case{"InvalidCharacterEndsTheRunKeepingEarlierRecords",
             {{"in.met", kHead + "\n" + data(kP1, "   1.0") + "\n" + data(kP2, "  12x  ") + "\n" +
                             data(kP3, "") + "\n"}},
             kNames,
             4,
             diagnostic("Invalid decimal character x was detected (unit= 1).\n"
                        "(the relative position causing an error in a record = 39 )\n" +
                        data(kP2, "  12x  ") + "\n" + std::string(39, ' ') + "?\n"),
             {{"in.met", kHead + "\n" + data(kP1, "   1.0") + "\n" + data(kP2, "  12x  ") + "\n" +
                             data(kP3, "") + "\n"},
              {"out.met", header(kHead) + converted(kP1)}}},
        Case{"OtherFormsInBothFieldsThenAFaultInTheSecond",
             {{"in.met", kOtherForms}},
             kNames,
             4,
             diagnostic("Invalid decimal character x was detected (unit= 1).\n"
                        "(the relative position causing an error in a record = 46 )\n" +
                        data(kP3, "1.5E-3   12x  ") + "\n" + std::string(46, ' ') + "?\n"),
             {{"in.met", kOtherForms},
              {"out.met", header(kHead) + converted(kP1) + converted(kP2)}}},
        // The output stops where the fault stands; the later fault is
        // never reached.
        Case{"AFaultAmongPlainRecordsEndsTheOutputBeforeIt",
             {{"in.met", kAmongPlain}},
             kNames,
             4,
             diagnostic("Invalid decimal character x was detected (unit= 1).\n"
                        "(the relative position causing an error in a record = 46 )\n" +
                        data(kP2, "  850.0  12x  ") + "\n" + std::string(46, ' ') + "?\n"),
             {{"in.met", kAmongPlain},
              {"out.met",
               header(kHead) + converted(kP1) + converted(kP2) + converted(kP3) + converted(kP1)}}},
        Case{"OffendingCharacterKeepsItsCase",
             {{"in.met", kHead + "\n" + data(kP1, "  12X  ") + "\n"}},
             kNames,
             4,
             diagnostic("Invalid decimal character X was detected (unit= 1).\n"
                        "(the relative position causing an error in a record = 39 )\n" +
                        data(kP1, "  12X  ") + "\n" + std::string(39, ' ') + "?\n"),
             {{"in.met", kHead + "\n" + data(kP1, "  12X  ") + "\n"}, {"out.met", header(kHead)}}},
        Case{"SecondFieldOutOfRange",
             {{"in.met", kHead + "\n" + data(kP1, "    1.01.0E+99") + "\n"}},
             kNames,
             8,
             diagnostic("Real number (1.0e+99)is out of range (unit= 1).\n"),
             {{"in.met", kHead + "\n" + data(kP1, "    1.01.0E+99") + "\n"},
              {"out.met", header(kHead)}}},
        Case{"OutOfRangeInAShortRecordShowsBlanks",
             {{"in.met", kHead + "\n" + data(kP1, "1E39") + "\n"}},
             kNames,
             8,
             diagnostic("Real number (1e39   )is out of range (unit= 1).\n"),
             {{"in.met", kHead + "\n" + data(kP1, "1E39") + "\n"}, {"out.met", header(kHead)}}},
        Case{"DirectoryAsInput",
             {{"in.met/", ""}},
             kNames,
             8,
             diagnostic("An I/O statement cannot be executed for a directory (unit= 1).\n"),
             {{"out.met", ""}}},
        Case{"DirectoryAsOutput",
             {{"in.met", kThree}, {"out.met/", ""}},
             kNames,
             8,
             diagnostic("An I/O statement cannot be executed for a directory (unit= 2).\n"),
             {{"in.met", kThree}}},
        Case{"OutputUnderAMissingDirectory",
             {{"in.met", kThree}},
             "in.met\n'no/out.met'\n",
             12,
             diagnostic("An I/O error was detected (system call=open, errno=2, unit= 2).\n"),
             {{"in.met", kThree}}},
        Case{"BlankBeforeASlashIsInvalid",
             {{"in.met", kThree}},
             "in.met\n'a /b'\n",
             8,
             diagnostic("The value of the FILE specifier in an OPEN statement is invalid "
                        "(unit= 2).\n"),
             {{"in.met", kThree}}},
        Case{"TwoSlashesInARowAreInvalid",
             {},
             "'a//b'\nout.met\n",
             8,
             diagnostic("The value of the FILE specifier in an OPEN statement is invalid "
                        "(unit= 1).\n"),
             {}},
        Case{"SlashInTheLastColumnIsInvalid",
             {},
             "'abcdefghij/'\nout.met\n",
             8,
             diagnostic("The value of the FILE specifier in an OPEN statement is invalid "
                        "(unit= 1).\n"),
             {}},
        Case{"NullReplyNamesNoFile",
             {},
             ",\nout.met\n",
             12,
             diagnostic("An I/O error was detected (system call=open, errno=2, unit= 1).\n"),
             {}},
        Case{"LeadingBlanksBelongToTheName",
             {{" in.met", kThree}},
             "' in.met'\nout.met\n",
             0,
             "",
             {{" in.met", kThree}, {"out.met", kThreeOut}}},
        Case{"OutputToACharacterDeviceIsWrittenThrough",
             {{"in.met", kThree}},
             "in.met\n'/dev/null'\n",
             0,
             "",
             {{"in.met", kThree}}},
        Case{"SameFileTwiceConvertsInPlace",
             {{"in.met", kThree}},
             "in.met\n'./in.met'\n",
             0,
             "",
             {{"in.met", kThreeOut}}},
        Case{"InPlaceConversionThatFailsLeavesTheFileAsItWas",
             {{"in.met", kThree + data(kP1, " 1.2.3") + "\n"}},
             "in.met\nin.met\n",
             4,
             diagnostic("Invalid decimal character . was detected (unit= 1).\n"
                        "(the relative position causing an error in a record = 39 )\n" +
                        data(kP1, " 1.2.3") + "\n" + std::string(39, ' ') + "?\n"),
             {{"in.met", kThree + data(kP1, " 1.2.3") + "\n"}}}),
    [](const ::testing::TestParamInfo<Case>& param_info) {
      // gtest builds the test's name from this, so a row's name must be unique and hold just
      // letters, digits and underscores.
      return std::string(param_info.param.name);
    });

// Builds N data records of varied length and line ends, the expected output
// for the first `limit` of them, and writes the input.
std::string many_records(int count, std::string* expected, int limit) {
  // The header ends in CR LF, 37 bytes in all; ConversionFault relies on that length to cut it off
  // again.
  std::string in = kHead + "\r\n";
  *expected = header(kHead);
  // Prefix length, field form and line end change with periods of 40, 3 and 2, so the same mixture
  // comes back after 120 records. The differing lengths make records fall at shifting places in
  // the input.
  for (int i = 0; i < count; ++i) {
    // Record 5 begins "R5.....": the number makes each prefix different, so a lost, doubled or
    // misplaced record shows in the comparison.
    std::string prefix = std::to_string(i);
    prefix.insert(0, 1, 'R');
    prefix.append(static_cast<std::size_t>(i % 40), '.');
    // Each third record has two plain numbers. The others have 1E2, a form with an exponent, then
    // -3.5 and a tail behind the second field that must be ignored.
    std::string line = data(prefix, i % 3 == 0 ? "  850.0 1200.0" : "    1E2   -3.5 tail");
    in += line + (i % 2 ? "\r\n" : "\n");
    // Records from `limit` on go into the input but not into the expected text; with limit 0 that
    // text is the header alone.
    if (i < limit) *expected += converted(prefix);
  }
  return in;
}

// The budget counts data records and not the header: 300000 of them behind one header must all
// come out.
TEST(ConversionBudget, ExactlyTheBudgetIsConvertedWhole) {
  e2e::TempDir dir;
  std::string expected;
  dir.write("in.met", many_records(300000, &expected, 300000));
  e2e::RunResult r = e2e::run_with_input(dir, kNames);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Compared inside EXPECT_TRUE because EXPECT_EQ would put both texts, millions of bytes long,
  // into the failure message.
  EXPECT_TRUE(dir.read("out.met") == expected);
}

// The record after the 300000th is faulty on purpose. Status 0 and an empty error stream show that
// it was not read, and the output must be the same as without it.
TEST(ConversionBudget, RecordsPastTheBudgetAreNeverRead) {
  e2e::TempDir dir;
  std::string expected;
  // `expected` is filled by this call, before the faulty record is added, and so does not know of
  // it.
  std::string in = many_records(300000, &expected, 300000);
  in += data("LAST", "  12x  ") + "\n";  // would be an error if it were read
  dir.write("in.met", in);
  e2e::RunResult r = e2e::run_with_input(dir, kNames);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(dir.read("out.met") == expected);
}

// A faulty field wherever it stands among records of plain and other forms
// (first, at the ends of the run's batches, past a block's end), with more
// records after it: the output holds exactly the records before it.
TEST(ConversionFault, TheOutputEndsExactlyBeforeTheFaultyRecord) {
  // The first field is plain and the fault stands in the second, so a reader that accepts the
  // record after its first field would be found out.
  const std::string bad = data("BAD", "  850.0  12x  ");
  std::string after;
  // Takes off the header, 35 columns and its CR LF, so that only data records follow the faulty
  // one. `after` merely receives the expected text that the call must write somewhere.
  std::string later = many_records(50, &after, 0).substr(kHead.size() + 2);
  // The number of good records before the faulty one: 0 puts it right behind the header. The
  // values lie close around 128 and 256, where a batch that is off by one would lose or add a
  // record.
  for (int fault : {0, 1, 2, 126, 127, 128, 129, 140, 150, 160, 255, 256, 257, 300}) {
    e2e::TempDir dir;
    std::string expected;
    // The same number is given as count and as limit, so `expected` holds the header and exactly
    // the good records. The call has filled it by the time the output is compared.
    dir.write("in.met", many_records(fault, &expected, fault) + bad + "\n" + later);
    e2e::RunResult r = e2e::run_with_input(dir, kNames);
    EXPECT_EQ(r.status, 4) << fault;
    EXPECT_EQ(r.err, diagnostic("Invalid decimal character x was detected (unit= 1).\n"
                                "(the relative position causing an error in a record = 46 )\n" +
                                bad + "\n" + std::string(46, ' ') + "?\n"))
        << fault;
    // Nothing of the faulty record or the 50 after it may be in the output, and none of the good
    // ones before it may be missing, even where they were read together with it.
    EXPECT_TRUE(dir.read("out.met") == expected) << fault;
  }
}

// The message has to repeat the record in full, so its beginning must still be at hand when the
// fault is reported, although the input has moved on to later blocks.
TEST(ConversionRecordImage, ShowsARecordLongerThanABlockWhole) {
  e2e::TempDir dir;
  // The record starts near the end of the first block and runs over two more.
  std::string head = std::string(8180, 'H') + "\n";
  // The record is 35 + 7 + 17000 = 17042 characters long. The second field is full of q, yet the
  // message names the x at position 39, since the first fault ends the run.
  std::string bad = data(kP1, "  1 x  ") + std::string(17000, 'q');
  dir.write("in.met", head + bad + "\n");
  e2e::RunResult r = e2e::run_with_input(dir, kNames);
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, diagnostic("Invalid decimal character x was detected (unit= 1).\n"
                              "(the relative position causing an error in a record = 39 )\n" +
                              bad + "\n" + std::string(39, ' ') + "?\n"));
  // The header line of 8180 letters is cut to 35 columns, and the faulty record leaves nothing
  // behind it.
  EXPECT_EQ(dir.read("out.met"), header(std::string(35, 'H')));
}

}  // namespace
