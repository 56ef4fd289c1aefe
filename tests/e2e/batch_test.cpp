// batch_test.cpp - metmod-batch: each file converted by its real name into
// the bytes metmod makes of it, the diagnostics metmod gives, the clashes
// refused with nothing touched, folders walked, interruptions.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "e2e/runner.h"
#include "e2e/texts.h"

namespace {

using namespace e2e::texts;  // NOLINT(google-build-using-namespace)

using Files = std::map<std::string, std::string>;

using e2e::batch_path;

#define SKIP_WITHOUT_BATCH()                                                       \
  do {                                                                             \
    if (::access(batch_path().c_str(), X_OK) != 0)                                 \
      GTEST_SKIP() << "the build under test has no metmod-batch (Linux programs)"; \
  } while (0)

e2e::RunResult run_batch(const e2e::TempDir& dir, const std::vector<std::string>& arguments) {
  e2e::RunOptions options;
  options.binary = batch_path();
  options.arguments = arguments;
  options.stdout_to_pipe = true;
  return e2e::run(dir, options);
}

e2e::RunResult run_batch_to(const e2e::TempDir& dir, const std::vector<std::string>& arguments,
                            const std::string& stdout_path) {
  e2e::RunOptions options;
  options.binary = batch_path();
  options.arguments = arguments;
  options.stdout_path = stdout_path;
  return e2e::run(dir, options);
}

std::string record(const std::string& prefix, const std::string& fields) {
  return pad(prefix, 35) + fields;
}

// Inputs of every kind metmod meets, each under a real name of more than
// 11 letters.
struct Input {
  const char* name;
  std::string bytes;
};
const std::vector<Input>& inputs() {
  static const std::vector<Input> all = {
      {"KORD_2023_plain.met", "MET STATION KORD 2023\r\n" +
                                  record("2023 01 01 00", "   1.0   2.0\r\n") +
                                  record("2023 01 01 01", "   -3.5   12.0 trailing\r\n")},
      {"line_feeds_only.met",
       "HEADER\n" + record("a", "   1.0   2.0\n") + record("b", " 1.5E+2  .5\n")},
      {"odd_forms_here.met", "H\r\n" + record("a", "   -.5 +1.E1\r\n") +
                                 record("b", "       3.  \r\n") + record("c", "  1.2e-3  1d2\r\n")},
      {"faulty_field_x.met", "HEADER\r\n" + record("a", "   1.0   2.0\r\n") +
                                 record("b", "  12x     1.0\r\n") +
                                 record("c", "   1.0   2.0\r\n")},
      {"out_of_range_1.met", "HEADER\r\n" + record("a", "1.0E+99   2.0\r\n")},
      {"empty_file_here.met", ""},
      {"header_only_one.met", "ONLY A HEADER\r\n"},
      {"byte_26_tail_x.met",
       "HEADER\r\n" + record("a", "   1.0   2.0\r\n") + "\x1a" + "after the mark\r\n"},
      {"short_record_x.met", "HEADER\r\n" + record("a", "   1.0\r\n")},
      {"one_long_record.met", "HEADER\r\n" + record("a", "   1.0   2.0") + std::string(20000, 'z') +
                                  "\r\n" + record("b", "   3.0   4.0\r\n")},
  };
  return all;
}

struct MetmodRun {
  int status;
  std::string err;
  std::string output;  // the output file, or for in place the file
};

// What metmod makes of `bytes`, driven through short names.
MetmodRun metmod_of(const std::string& bytes, bool in_place) {
  e2e::TempDir dir;
  dir.write("in.met", bytes);
  const e2e::RunResult r =
      e2e::run_with_input(dir, in_place ? "in.met\nin.met\n" : "in.met\nout.met\n");
  return {r.status, r.err, dir.read(in_place ? "in.met" : "out.met")};
}

// The separator the batch joins a folder and a name with.
std::string separator() { return e2e::windows_build() ? "\\" : "/"; }

std::string output_of(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return name.substr(0, dot) + "320" + name.substr(dot);
}

// Every input at once, one at a time, then side by side: each output and
// each diagnostic is metmod's own, the status the highest of them.
TEST(Batch, EachFileIsConvertedAsMetmodConvertsIt) {
  SKIP_WITHOUT_BATCH();
  for (const bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "in place" : "beside");
    std::vector<std::string> names;
    Files expected;
    std::string err;
    int highest = 0;
    std::size_t converted = 0;
    std::string failed;
    for (const Input& input : inputs()) {
      const MetmodRun m = metmod_of(input.bytes, in_place);
      names.emplace_back(input.name);
      if (in_place) {
        expected[input.name] = m.output;
      } else {
        expected[input.name] = input.bytes;
        expected[output_of(input.name)] = m.output;
      }
      if (!m.err.empty()) err += "metmod-batch: " + std::string(input.name) + ":\n" + m.err;
      highest = std::max(highest, m.status);
      if (m.status == 0) {
        ++converted;
      } else {
        failed += (failed.empty() ? "" : ", ") + std::string(input.name) + " (" +
                  std::to_string(m.status) + ")";
      }
    }
    const std::string summary = "metmod-batch: " + std::to_string(converted) + " of " +
                                std::to_string(names.size()) +
                                " files converted; failed: " + failed + "\n";
    for (const char* jobs : {"1", "4"}) {
      SCOPED_TRACE(std::string("-j ") + jobs);
      e2e::TempDir dir;
      for (const Input& input : inputs()) dir.write(input.name, input.bytes);
      std::vector<std::string> arguments = {"-j", jobs};
      if (in_place) arguments.emplace_back("--in-place");
      arguments.insert(arguments.end(), names.begin(), names.end());
      const e2e::RunResult r = run_batch(dir, arguments);
      EXPECT_EQ(r.status, highest);
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(dir.files() == expected) << ::testing::PrintToString(dir.files());
      if (std::string(jobs) == "1") {
        EXPECT_EQ(r.err, err + summary);
      } else {
        // Side by side the files end in any order; each one's lines stay
        // together, after its name.
        EXPECT_EQ(r.err.size(), err.size() + summary.size());
        for (const Input& input : inputs()) {
          const MetmodRun m = metmod_of(input.bytes, in_place);
          if (!m.err.empty()) {
            EXPECT_NE(r.err.find("metmod-batch: " + std::string(input.name) + ":\n" + m.err),
                      std::string::npos)
                << input.name;
          }
        }
      }
    }
  }
}

// Folders with -r: the .met files in any case, in the folder and below it,
// links not followed; the outputs of an earlier run left out, and said.
TEST(Batch, AFolderIsWalkedForItsMetFiles) {
  SKIP_WITHOUT_BATCH();
  E2E_SKIP_UNDER_WINE(SymbolicLinks);
  const std::string met = inputs()[0].bytes;
  const std::string converted = metmod_of(met, false).output;
  e2e::TempDir dir;
  ASSERT_EQ(::mkdir(dir.at("st").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.at("st/2024").c_str(), 0755), 0);
  dir.write("st/ALBANY_01.met", met);
  dir.write("st/OLD.MET", met);
  dir.write("st/notes.txt", "not a met file\n");
  dir.write("st/2024/KORD_0101.met", met);
  ASSERT_EQ(::symlink("ALBANY_01.met", dir.at("st/link.met").c_str()), 0);
  ASSERT_EQ(::symlink("2024", dir.at("st/linked").c_str()), 0);
  e2e::RunResult dry = run_batch(dir, {"-n", "-r", "st"});
  EXPECT_EQ(dry.status, 0);
  EXPECT_EQ(dry.out,
            "st/ALBANY_01.met -> st/ALBANY_01320.met\n"
            "st/OLD.MET -> st/OLD320.MET\n"
            "st/2024/KORD_0101.met -> st/2024/KORD_0101320.met\n");
  EXPECT_EQ(dry.err, "");
  e2e::RunResult r = run_batch(dir, {"-r", "st"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "metmod-batch: 3 of 3 files converted\n");
  const Files after = {{"st/ALBANY_01.met", met},
                       {"st/ALBANY_01320.met", converted},
                       {"st/OLD.MET", met},
                       {"st/OLD320.MET", converted},
                       {"st/notes.txt", "not a met file\n"},
                       {"st/2024/KORD_0101.met", met},
                       {"st/2024/KORD_0101320.met", converted}};
  EXPECT_TRUE(dir.files() == after) << ::testing::PrintToString(dir.files());
  // Again: the outputs are replaced by their inputs' conversions, never
  // taken as inputs themselves, whatever they hold now.
  dir.write("st/ALBANY_01320.met", "an output changed since\n");
  r = run_batch(dir, {"-r", "st"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "metmod-batch: 3 of 3 files converted; left out, the outputs of other files: 3\n");
  EXPECT_TRUE(dir.files() == after) << ::testing::PrintToString(dir.files());
}

// Every clash is found before any file is converted: the batch is refused
// with status 2, each clash named, and no file touched or made.
TEST(Batch, ClashesAreRefusedWithNothingTouched) {
  SKIP_WITHOUT_BATCH();
  const std::string met = inputs()[0].bytes;
  struct Case {
    const char* why;
    std::vector<std::string> arguments;
    std::string err;
    bool linux_only = false;  // links and blanks at a name's end
  };
  const std::string none = "metmod-batch: nothing converted\n";
  const std::string S = separator();
  const std::vector<Case> cases = {
      {"a name that does not exist",
       {"a.met", "missing.met"},
       "metmod-batch: missing.met: no such file\n"},
      {"a folder without -r",
       {"a.met", "d"},
       "metmod-batch: d: is a folder (-r converts the .met files in it)\n"},
      {"one file named twice", {"a.met", "a.met"}, "metmod-batch: a.met: is named twice\n"},
      {"one file by two names",
       {"a.met", "./a.met"},
       "metmod-batch: ./a.met: is the same file as a.met\n"},
      {"one file by a second link",
       {"a.met", "hard.met"},
       "metmod-batch: hard.met: is the same file as a.met\n"},
      {"an output that is another input",
       {"b.met", "b320.met"},
       "metmod-batch: b320.met: the output of b.met is b320.met, a file of the batch (-o DIR puts "
       "the "
       "outputs elsewhere)\n"},
      {"two inputs into one output folder under one name",
       {"-o", "out", "a.met", "d/a.met"},
       "metmod-batch: out" + S + "a.met: would be the output of both a.met and d/a.met\n"},
      {"two outputs that differ in case alone",
       {"-o", "out", "a.met", "d/A.met"},
       "metmod-batch: out" + S + "A.met: would be the output of both a.met and d/A.met\n"},
      {"-o that is no folder",
       {"-o", "a.met", "b.met"},
       "metmod-batch: a.met: is no folder to write into\n"},
      {"an output that is its own input",
       {"-o", ".", "a.met"},
       "metmod-batch: a.met: would be written over itself (--in-place converts in place)\n"},
      {"-o that is the folder walked",
       {"-r", "-o", "d//", "d"},
       "metmod-batch: d" + S +
           "A.met: would be written over itself (--in-place converts in place)\n"
           "metmod-batch: d" +
           S + "a.met: would be written over itself (--in-place converts in place)\n"},
      {"an output that is a link to no file: made where it leads",
       {"c.met"},
       "metmod-batch: c320.met: is a link that leads to no file (the output of c.met)\n",
       true},
      {"a walked file's output that is another walked file by a second link",
       {"-r", "h"},
       "metmod-batch: h" + S + "x320.met: the output of h" + S + "x.met is h" + S +
           "y.met, a file of the batch (-o DIR puts the outputs elsewhere)\n"},
      {"a walked file that a file system without case would take for another's output",
       {"-r", "e"},
       "metmod-batch: e" + S + "OBS320.met: the output of e" + S + "OBS.met is e" + S +
           "obs320.met, a file of the batch (-o DIR puts the outputs elsewhere)\n"},
      {"a name metmod takes as no name",
       {"d//a.met"},
       "metmod-batch: d//a.met: metmod takes no name with a separator at its end, two together, "
       "or one after a blank\n"},
      {"a name with blanks at its end",
       {"blank.met "},
       "metmod-batch: blank.met : metmod would take the name without the blanks at its end\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    if (c.linux_only && e2e::windows_build()) continue;
    e2e::TempDir dir;
    dir.write("a.met", met);
    dir.write("b.met", met);
    dir.write("b320.met", met);
    dir.write("blank.met ", met);
    ASSERT_EQ(::link(dir.at("a.met").c_str(), dir.at("hard.met").c_str()), 0);
    ASSERT_EQ(::mkdir(dir.at("d").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.at("out").c_str(), 0755), 0);
    dir.write("d/a.met", met);
    dir.write("d/A.met", met);
    dir.write("c.met", met);
    ASSERT_EQ(::symlink("made.met", dir.at("c320.met").c_str()), 0);
    ASSERT_EQ(::mkdir(dir.at("e").c_str(), 0755), 0);
    dir.write("e/OBS.met", met);
    dir.write("e/obs320.met", met);
    ASSERT_EQ(::mkdir(dir.at("h").c_str(), 0755), 0);
    dir.write("h/x.met", met);
    dir.write("h/y.met", met);
    ASSERT_EQ(::link(dir.at("h/y.met").c_str(), dir.at("h/x320.met").c_str()), 0);
    const Files before = dir.files();
    const e2e::RunResult r = run_batch(dir, c.arguments);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err + none);
    EXPECT_TRUE(dir.files() == before) << ::testing::PrintToString(dir.files());
  }
}

// The command line: help, version, and each wrong one with the usage.
TEST(Batch, TheCommandLineFollowsTheUsualConventions) {
  SKIP_WITHOUT_BATCH();
  const std::string usage = "usage: metmod-batch [-n] [-r] [-j N] [-o DIR | --in-place] FILE...\n";
  e2e::TempDir dir;
  e2e::RunResult r = run_batch(dir, {"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind(usage, 0), 0U);
  EXPECT_EQ(r.err, "");
  r = run_batch(dir, {"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "metmod-batch " METMOD_VERSION "\n");
  // What cannot be written is said, with status 16. (Under Wine a write to
  // /dev/full succeeds.)
  if (!e2e::windows_build()) {
    r = run_batch_to(dir, {"--help"}, "/dev/full");
    EXPECT_EQ(r.status, 16);
    EXPECT_EQ(r.err, "metmod-batch: standard output: cannot be written (write, errno=28)\n");
    e2e::RunOptions closed;
    closed.binary = batch_path();
    closed.arguments = {"--version"};
    closed.close_stdout = true;
    r = e2e::run(dir, closed);
    EXPECT_EQ(r.status, 16);
    EXPECT_EQ(r.err, "metmod-batch: standard output: cannot be written (it is closed)\n");
  }
  const std::vector<std::pair<std::vector<std::string>, std::string>> wrong = {
      {{}, "no FILE given"},
      {{"-x", "a.met"}, "unknown option -x"},
      {{"--frobnicate", "a.met"}, "unknown option --frobnicate"},
      {{"-j", "0", "a.met"}, "-j needs a whole number from 1 to 999999"},
      {{"--jobs=many", "a.met"}, "--jobs needs a whole number from 1 to 999999"},
      {{"-o"}, "-o needs a folder"},
      {{"--output", "", "a.met"}, "--output needs a folder"},
      {{"--output="}, "--output needs a folder"},
      {{"--in-place", "-o", "d", "a.met"}, "-o and --in-place exclude each other"},
  };
  for (const auto& [arguments, why] : wrong) {
    SCOPED_TRACE(why);
    r = run_batch(dir, arguments);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "metmod-batch: " + why + "\n" + usage);
  }
  // After --, a name that begins with a dash is a file.
  dir.write("-odd.met", inputs()[0].bytes);
  r = run_batch(dir, {"-n", "--", "-odd.met"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "-odd.met -> -odd320.met\n");
}

// An interruption ends the files in flight as metmod ends its run and
// leaves the rest untouched; the summary says how far it came, and the
// shell sees the signal.
TEST(Batch, AnInterruptionEndsTheFilesInFlightAndLeavesTheRest) {
  SKIP_WITHOUT_BATCH();
  E2E_SKIP_UNDER_WINE(Fifos);
  const std::string met = inputs()[0].bytes;
  e2e::TempDir dir;
  // The first input is a FIFO that no one writes: its worker waits in the
  // input's open until it is interrupted.
  ASSERT_EQ(::mkfifo(dir.at("first_file.met").c_str(), 0644), 0);
  dir.write("second_file.met", met);
  dir.write("third_file.met", met);
  e2e::RunOptions options;
  options.binary = batch_path();
  options.arguments = {"-j", "1", "first_file.met", "second_file.met", "third_file.met"};
  options.stdin_from_pipe = true;
  e2e::Child child(dir, options);
  // Its output is made at its connect, before the input is opened.
  ASSERT_TRUE(
      e2e::wait_until([&] { return ::access(dir.at("first_file320.met").c_str(), F_OK) == 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ::kill(child.pid(), SIGTERM);
  const e2e::RunResult r = child.wait();
  EXPECT_EQ(r.status, 128 + SIGTERM);
  EXPECT_TRUE(dir.files() ==
              (Files{{"first_file320.met", ""}, {"second_file.met", met}, {"third_file.met", met}}))
      << ::testing::PrintToString(dir.files());
  EXPECT_EQ(r.err,
            "metmod-batch: 0 of 3 files converted; failed: first_file.met (143); not converted, "
            "interrupted: 2\n");
}

// Names in any language are the files they name: each converted into the
// file of its own name (in its folder, or in a folder of -o with letters of
// its own), the dry run and the diagnostics naming them as they are.
TEST(Batch, NamesInEveryLanguageAreTheFilesTheyName) {
  SKIP_WITHOUT_BATCH();
  const Input& good = inputs()[0];
  const Input& bad = inputs()[3];
  const MetmodRun good_run = metmod_of(good.bytes, false);
  const MetmodRun bad_run = metmod_of(bad.bytes, false);
  const std::vector<std::pair<std::string, const Input*>> files = {
      {"Z\xc3\xbcrich_2023.met", &good},                // Zurich, u with diaeresis
      {"\xe6\x9d\xb1\xe4\xba\xac station.met", &good},  // Tokyo, two ideographs
      {"\xce\x95\xce\xbb\xce\xbb\xce\xac\xce\xb4\xce\xb1_01.met", &bad}};  // Greek
  const std::string folder = "\xce\xb1\xcf\x80\xce\xbf";                   // Greek letters
  for (const bool into_folder : {false, true}) {
    SCOPED_TRACE(into_folder ? "-o" : "beside");
    e2e::TempDir dir;
    if (into_folder) {
      ASSERT_EQ(::mkdir(dir.at(folder).c_str(), 0755), 0);
    }
    std::vector<std::string> arguments = {"-j", "2"};
    if (into_folder) arguments.insert(arguments.end(), {"-o", folder});
    Files expected;
    std::string dry;
    for (const auto& [name, input] : files) {
      dir.write(name, input->bytes);
      arguments.push_back(name);
      const std::string output = into_folder ? folder + separator() + name : output_of(name);
      expected[name] = input->bytes;
      expected[into_folder ? folder + "/" + name : output] =
          input == &good ? good_run.output : bad_run.output;
      dry += name + " -> " + output + "\n";
    }
    e2e::RunOptions options;
    options.binary = batch_path();
    options.stdout_to_pipe = true;
    options.environment = {{"LC_ALL", "C.UTF-8"}};  // Wine: names of the host as UTF-8
    options.arguments = arguments;
    options.arguments.insert(options.arguments.begin(), "-n");
    const e2e::RunResult listed = e2e::run(dir, options);
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.out, dry);
    options.arguments = arguments;
    const e2e::RunResult r = e2e::run(dir, options);
    EXPECT_EQ(r.status, bad_run.status);
    EXPECT_EQ(r.err, "metmod-batch: " + files[2].first + ":\n" + bad_run.err +
                         "metmod-batch: 2 of 3 files converted; failed: " + files[2].first + " (" +
                         std::to_string(bad_run.status) + ")\n");
    EXPECT_TRUE(dir.files() == expected) << ::testing::PrintToString(dir.files());
  }
}

// A pattern (*, ?) in a name's last part: on Windows, whose shells hand it
// on as typed, the batch expands it to the files and folders it matches,
// without case, in their order; on Linux the shell has expanded it, and
// what is left is a name like any other.
TEST(Batch, PatternsAreExpandedWhereTheShellLeavesThem) {
  SKIP_WITHOUT_BATCH();
  e2e::TempDir dir;
  ASSERT_EQ(::mkdir(dir.at("sub").c_str(), 0755), 0);
  for (const char* name : {"a.met", "B.MET", "notes.txt", "sub/c.met"})
    dir.write(name, "HEADER\r\n");
  struct Case {
    std::vector<std::string> arguments;
    std::string windows_out, windows_err, linux_err;
  };
  const std::vector<Case> cases = {
      {{"*.met"}, "B.MET -> B320.MET\na.met -> a320.met\n", "", "*.met: no such file\n"},
      {{"?.*", "sub/*"},
       "B.MET -> B320.MET\na.met -> a320.met\nsub/c.met -> sub/c320.met\n",
       "",
       "?.*: no such file\nmetmod-batch: sub/*: no such file\n"},
      {{"*.dat"}, "", "*.dat: matches no file\n", "*.dat: no such file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    std::vector<std::string> arguments = {"-n"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const e2e::RunResult r = run_batch(dir, arguments);
    const std::string err = e2e::windows_build() ? c.windows_err : c.linux_err;
    EXPECT_EQ(r.status, err.empty() ? 0 : 2);
    EXPECT_EQ(r.out, e2e::windows_build() ? c.windows_out : "");
    EXPECT_EQ(r.err,
              err.empty() ? "" : "metmod-batch: " + err + "metmod-batch: nothing converted\n");
  }
}

// Windows' own readings of a name: a drive's current folder ("Z:a.met", the
// run's folder under Wine) is no part of the name; a name that Windows
// would read as another (dots or blanks at its end) is refused.
TEST(Batch, WindowsDrivesAndTheNamesWindowsReadsOtherwise) {
  SKIP_WITHOUT_BATCH();
  if (!e2e::windows_build()) GTEST_SKIP() << "drive letters are Windows'";
  e2e::TempDir dir;
  ASSERT_EQ(::mkdir(dir.at("o").c_str(), 0755), 0);
  dir.write("a.met", "HEADER\r\n");
  const std::string none = "metmod-batch: nothing converted\n";
  const std::string other =
      ": Windows would take the name as another (without the dots or blanks at its end, or with "
      "a colon as a stream of another file)\n";
  struct Case {
    std::vector<std::string> arguments;
    std::string out, err;
  };
  const std::vector<Case> cases = {
      {{"Z:a.met"}, "Z:a.met -> Z:a320.met\n", ""},
      {{"-o", "o", "Z:a.met"}, "Z:a.met -> o\\a.met\n", ""},
      {{"-r", "Z:"}, "Z:a.met -> Z:a320.met\n", ""},
      {{"Z:*.met"}, "Z:a.met -> Z:a320.met\n", ""},
      {{"-o", "o", "a.met."}, "", "metmod-batch: a.met." + other + none},
      {{"a.met ."}, "", "metmod-batch: a.met ." + other + none},
      {{"-o", "o", "a.met\\."}, "", "metmod-batch: a.met\\." + other + none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    std::vector<std::string> arguments = {"-n"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const e2e::RunResult r = run_batch(dir, arguments);
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 2);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// Ctrl+C at a Windows console reaches the batch and each worker on it: the
// file in flight ends as metmod ends its run (whole records), no further
// file is started, the summary counts what was done, and the batch ends as
// a console program ends for Ctrl+C.
TEST(Batch, CtrlCAtAConsoleEndsTheFileInFlightAndLeavesTheRest) {
  SKIP_WITHOUT_BATCH();
  if (!e2e::windows_build()) GTEST_SKIP() << "console control events are Windows'";
  constexpr int kCtrlCStatus = 0xC000013A & 0xFF;
  constexpr int kFiles = 10;
  std::string output;
  const std::string input = input_of(200000, &output, "\r\n");
  e2e::TempDir dir;
  std::vector<std::string> names;
  for (int i = 0; i < kFiles; ++i) {
    names.push_back("station_" + std::to_string(i) + ".met");
    dir.write(names.back(), input);
  }
  e2e::RunOptions options;
  options.binary = batch_path();
  options.arguments = {"-j", "1"};
  options.arguments.insert(options.arguments.end(), names.begin(), names.end());
  options.on_terminal = true;
  options.stderr_path = dir.at("said.txt");
  e2e::Child child(dir, options);
  // Once the second file's conversion has begun: its worker handles Ctrl+C
  // as metmod does.
  ASSERT_TRUE(e2e::wait_until([&] {
    struct stat st {};
    return ::stat(dir.at(output_of(names[1])).c_str(), &st) == 0 && st.st_size > 0;
  }));
  ::kill(-child.pid(), SIGINT);  // what the terminal sends its foreground for a typed Ctrl+C
  const e2e::RunResult r = child.wait();
  EXPECT_EQ(r.status, kCtrlCStatus);
  // Each file converted whole, cut at a record's end, or not begun.
  int converted = 0, cut = 0, untouched = 0;
  std::string failed;
  for (const std::string& name : names) {
    const std::string path = dir.at(output_of(name));
    EXPECT_EQ(dir.read(name), input) << name;
    if (::access(path.c_str(), F_OK) != 0) {
      ++untouched;
      continue;
    }
    const std::string made = dir.read(output_of(name));
    if (made == output) {
      ++converted;
      continue;
    }
    ++cut;
    failed = name;
    EXPECT_EQ(output.compare(0, made.size(), made), 0) << name;
    EXPECT_TRUE(made.empty() || made.back() == '\n') << name;
  }
  EXPECT_LE(cut, 1);
  const std::string said = dir.read("said.txt");
  // Wine ends a process that Ctrl+C reaches while Wine itself starts it
  // with status 0 before any of its code has run: a worker so ended seems
  // converted and made nothing. That is Wine's fault, not the batch's.
  const std::string kSays = "metmod-batch: ";
  if (said.rfind(kSays, 0) == 0 && std::atoi(said.c_str() + kSays.size()) > converted)
    e2e::note_emulator_break("a worker ended by Ctrl+C in Wine's own start showed status 0");
  std::string summary = "metmod-batch: " + std::to_string(converted) + " of " +
                        std::to_string(kFiles) + " files converted";
  if (cut == 1) summary += "; failed: " + failed + " (130)";
  summary += "; not converted, interrupted: " + std::to_string(untouched) + "\n";
  EXPECT_EQ(said, summary);
}

// Whatever streams and settings the batch is started with, every file is
// converted and its status kept; what it says is said wherever standard
// error still leads.
TEST(Batch, ItsStreamsAndSettingsDoNotStopTheFiles) {
  SKIP_WITHOUT_BATCH();
  const Input& good = inputs()[0];
  const Input& bad = inputs()[3];
  const MetmodRun good_run = metmod_of(good.bytes, false);
  const MetmodRun bad_run = metmod_of(bad.bytes, false);
  ASSERT_NE(bad_run.err, "");
  const Files after = {{good.name, good.bytes},
                       {output_of(good.name), good_run.output},
                       {bad.name, bad.bytes},
                       {output_of(bad.name), bad_run.output}};
  const std::string said = "metmod-batch: " + std::string(bad.name) + ":\n" + bad_run.err +
                           "metmod-batch: 1 of 2 files converted; failed: " + bad.name + " (" +
                           std::to_string(bad_run.status) + ")\n";
  struct Case {
    const char* why;
    std::function<void(e2e::RunOptions*)> set;
    bool err_kept;
    // Under Wine a closed descriptor is a stream of Wine's, and SIGCHLD and
    // TMPDIR are Wine's own business.
    bool under_wine = false;
  };
  const std::vector<Case> cases = {
      {"standard input and output closed",
       [](e2e::RunOptions* o) {
         o->close_stdin = true;
         o->close_stdout = true;
       },
       true},
      {"ended children ignored by its starter",
       [](e2e::RunOptions* o) {
         o->wrapper = {"env", "--ignore-signal=CHLD"};
       },
       true},
      {"no folder for temporary files",
       [](e2e::RunOptions* o) {
         o->environment = {{"TMPDIR", "/nonexistent/tmp"}};
       },
       true},
      {"standard error closed", [](e2e::RunOptions* o) { o->close_stderr = true; }, false},
      {"standard error a pipe without reader",
       [](e2e::RunOptions* o) {
         o->stdout_to_closed_pipe = true;
         o->wrapper = {"sh", "-c", "exec \"$@\" 2>&1", "sh"};
       },
       false, true},
      {"no folder for temporary files (Windows: TEMP and TMP, which Wine sets anew for its "
       "programs from its own settings, set in cmd)",
       [&](e2e::RunOptions* o) {
         if (!e2e::windows_build()) return;
         std::string program = "Z:" + batch_path();
         std::replace(program.begin(), program.end(), '/', '\\');
         o->binary = "cmd";
         o->arguments = {"/c", "set TEMP=Z:\\nonexistent&& set TMP=Z:\\nonexistent&& " + program +
                                   " -j 1 " + good.name + " " + bad.name};
       },
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    if (e2e::windows_build() && !c.under_wine) continue;
    e2e::TempDir dir;
    dir.write(good.name, good.bytes);
    dir.write(bad.name, bad.bytes);
    e2e::RunOptions options;
    options.binary = batch_path();
    options.arguments = {"-j", "1", good.name, bad.name};
    c.set(&options);
    const e2e::RunResult r = e2e::run(dir, options);
    EXPECT_EQ(r.status, bad_run.status);
    if (c.err_kept) {
      EXPECT_EQ(r.err, said);
    }
    // Wine's server closes an ended worker's handles a moment after the
    // batch has seen it end: a scratch file removed at its last close may
    // outlast the batch by that moment.
    if (e2e::windows_build()) e2e::wait_until([&] { return dir.files().size() == after.size(); });
    EXPECT_TRUE(dir.files() == after) << ::testing::PrintToString(dir.files());
  }
}

// In place the batch keeps metmod's promises: a file another program holds
// open is left as it was, with metmod's diagnostic; an interruption at any
// moment leaves each file as it was or wholly converted, and nothing else
// beside it.
TEST(Batch, InPlaceKeepsMetmodsPromises) {
  SKIP_WITHOUT_BATCH();
  E2E_SKIP_UNDER_WINE(UnixLocks);  // a Unix descriptor is no Windows holder
  std::string output;
  const std::string input = input_of(300000, &output);
  {
    e2e::TempDir dir;
    dir.write("held_station.met", input);
    dir.write("free_station.met", input);
    const int holder = ::open(dir.at("held_station.met").c_str(), O_RDONLY);
    ASSERT_GE(holder, 0);
    const e2e::RunResult r =
        run_batch(dir, {"-j", "1", "--in-place", "held_station.met", "free_station.met"});
    ::close(holder);
    EXPECT_EQ(r.status, 12);
    EXPECT_EQ(r.err, "metmod-batch: held_station.met:\n" + kHeld +
                         "metmod-batch: 1 of 2 files converted; failed: held_station.met (12)\n");
    EXPECT_TRUE(dir.files() == (Files{{"held_station.met", input}, {"free_station.met", output}}));
  }
  for (const int delay_ms : {0, 5, 15, 20, 25, 30, 40}) {
    SCOPED_TRACE("SIGTERM after " + std::to_string(delay_ms) + " ms");
    e2e::TempDir dir;
    const std::vector<std::string> names = {"a_station.met", "b_station.met", "c_station.met"};
    for (const std::string& name : names) dir.write(name, input);
    e2e::RunOptions options;
    options.binary = batch_path();
    options.arguments = {"-j", "2", "--in-place"};
    options.arguments.insert(options.arguments.end(), names.begin(), names.end());
    options.stdin_from_pipe = true;
    e2e::Child child(dir, options);
    // From the batch's own start (its command line, under an emulator too):
    // a signal before the exec would end the test's child, not the batch.
    const std::string command_line = "/proc/" + std::to_string(child.pid()) + "/cmdline";
    ASSERT_TRUE(e2e::wait_until(
        [&] { return e2e::read_file(command_line).find("metmod-batch") != std::string::npos; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    ::kill(child.pid(), SIGTERM);
    const e2e::RunResult r = child.wait();
    EXPECT_TRUE(r.status == 0 || r.status == 128 + SIGTERM) << r.status;
    const Files left = dir.files();
    EXPECT_EQ(left.size(), names.size()) << ::testing::PrintToString(left);
    for (const std::string& name : names) {
      const auto file = left.find(name);
      ASSERT_NE(file, left.end()) << name;
      EXPECT_TRUE(file->second == input || file->second == output) << name;
    }
  }
}

// Near the limit of open files every file is still converted: a worker
// that cannot be had waits for one to end, and each worker's files are its
// own, not the batch's.
TEST(Batch, TheLimitOfOpenFilesStopsNoFile) {
  SKIP_WITHOUT_BATCH();
  E2E_SKIP_UNDER_WINE(ResourceLimits);
  const Input& good = inputs()[0];
  const std::string converted = metmod_of(good.bytes, false).output;
  e2e::TempDir dir;
  Files expected;
  e2e::RunOptions options;
  options.binary = batch_path();
  options.wrapper = {"prlimit", "--nofile=40", "--"};
  options.arguments = {"-j", "60"};
  for (int i = 0; i < 80; ++i) {
    const std::string name = "station_" + std::to_string(i) + ".met";
    dir.write(name, good.bytes);
    expected[name] = good.bytes;
    expected[output_of(name)] = converted;
    options.arguments.push_back(name);
  }
  const e2e::RunResult r = e2e::run(dir, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "metmod-batch: 80 of 80 files converted\n");
  EXPECT_TRUE(dir.files() == expected);
}

// On a terminal the progress is one line redrawn, gone at the end.
TEST(Batch, ATerminalShowsTheProgressOnOneLine) {
  SKIP_WITHOUT_BATCH();
  E2E_SKIP_UNDER_WINE(PseudoTerminals);
  e2e::TempDir dir;
  dir.write("first.met", inputs()[0].bytes);
  dir.write("second.met", inputs()[0].bytes);
  e2e::RunOptions options;
  options.binary = batch_path();
  options.arguments = {"-j", "1", "first.met", "second.met"};
  options.on_terminal = true;
  const e2e::RunResult r = e2e::run(dir, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "\r[0/2] first.met\x1b[K\r[1/2] first.met\x1b[K\r[1/2] second.met\x1b[K"
            "\r[2/2] second.met\x1b[K\r\x1b[K"
            "metmod-batch: 2 of 2 files converted\n");
  // A name wider than the terminal (80 columns here) is cut at a letter's
  // start, and a line end in a name is shown as '?'.
  std::string wide;
  for (int i = 0; i < 80; ++i) wide += "\xc3\xa9";  // e acute
  dir.write(wide + ".met", inputs()[0].bytes);
  dir.write("line\nend.met", inputs()[0].bytes);
  options.arguments = {"-j", "1", wide + ".met", "line\nend.met"};
  const e2e::RunResult cut = e2e::run(dir, options);
  EXPECT_EQ(cut.status, 0);
  const std::string shown_wide = wide.substr(0, 2 * (79 - 6));
  EXPECT_EQ(cut.out, "\r[0/2] " + shown_wide + "\x1b[K\r[1/2] " + shown_wide +
                         "\x1b[K\r[1/2] line?end.met\x1b[K\r[2/2] line?end.met\x1b[K\r\x1b[K"
                         "metmod-batch: 2 of 2 files converted\n");
}

}  // namespace
