// diagnostics_test.cpp - the other ends of a run: processor faults, working
// memory, an unusable error unit, the location line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "e2e/runner.h"
#include "e2e/texts.h"

namespace {

using namespace e2e::texts;  // NOLINT(google-build-using-namespace)

using e2e::crlf;
using Files = std::map<std::string, std::string>;

const std::string kHeaderOnly = "HEADER\n";
const std::string kEmptyInput = "An endfile record was detected in a READ statement (unit= 1).\r\n";

struct SignalRun {
  int status;
  std::string out;
  std::string err;
};

// Starts the converter on a pipe, gives it `typed`, and sends `signal_number`
// while it waits for the next reply.
SignalRun kill_while_waiting(const e2e::TempDir& dir, const std::string& typed, int signal_number) {
  e2e::RunOptions options;
  options.stdin_from_pipe = true;
  e2e::Child child(dir, options);
  // Blocked on standard input at the first prompt; after `typed`, blocked
  // again once all of it has been read.
  EXPECT_TRUE(e2e::wait_until([&] { return e2e::blocked_reading(child.pid(), 0); }));
  const long before = e2e::bytes_read(child.pid());
  EXPECT_EQ(::write(child.input(), typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  EXPECT_TRUE(e2e::wait_until([&] {
    return e2e::bytes_read(child.pid()) >= before + static_cast<long>(typed.size()) &&
           e2e::blocked_reading(child.pid(), 0);
  }));
  ::kill(child.pid(), signal_number);
  const e2e::RunResult r = child.wait();
  return {r.status, r.out, r.err};
}

TEST(ProcessorFault, AccessViolationWritesTheSummaryAndExits240) {
  E2E_SKIP_UNDER_WINE(FaultSignals);
  e2e::TempDir dir;
  SignalRun r = kill_while_waiting(dir, "", SIGSEGV);
  EXPECT_EQ(r.status, 240);
  EXPECT_EQ(r.out, "Name of Input Met file: \r\n");
  EXPECT_EQ(r.err,
            "jwe0019i-u The program was terminated abnormally with Exception Code "
            "EXCEPTION_ACCESS_VIOLATION.\r\n" +
                kLocation + kSummary);
}

TEST(ProcessorFault, IllegalInstructionWritesTheSummaryAndExits240) {
  E2E_SKIP_UNDER_WINE(FaultSignals);
  e2e::TempDir dir;
  SignalRun r = kill_while_waiting(dir, "in.met\n", SIGILL);
  EXPECT_EQ(r.status, 240);
  EXPECT_EQ(r.out, "Name of Input Met file: \r\nName of Modified Met file: \r\n");
  EXPECT_EQ(r.err,
            "jwe0019i-u The program was terminated abnormally with Exception Code "
            "EXCEPTION_ILLIGAL_INSTRUCTION.\r\n" +
                kLocation + kSummary);
  EXPECT_EQ(dir.files(), Files{});  // no file was connected
}

// A fault in the middle of a conversion: the input met file is a pipe the
// test feeds, so the converter waits for more records when the signal comes.
// The modified met file then holds exactly the records converted before it.
TEST(ProcessorFault, MidConversionKeepsTheRecordsWritten) {
  E2E_SKIP_UNDER_WINE(FaultSignals);
  for (int signal_number : {SIGSEGV, SIGILL}) {
    e2e::TempDir dir;
    ASSERT_EQ(::mkfifo(dir.at("in.met").c_str(), 0644), 0);
    e2e::RunOptions options;
    options.stdin_bytes = kNames;
    e2e::Child child(dir, options);
    int feed = ::open(dir.at("in.met").c_str(), O_WRONLY);
    ASSERT_GE(feed, 0);
    std::string records = "HEADER\n";
    std::string expected = "HEADER" + std::string(29, ' ') + "\r\n";
    for (int i = 0; i < 3; ++i) {
      std::string prefix = "record " + std::to_string(i);
      prefix.resize(35, ' ');
      records += prefix + "   1.0   2.0\n";
      expected += prefix + "   320.   320.\r\n";
    }
    // It blocks reading the empty pipe (descriptor 3); once the records are
    // in, it has read them all when its byte count has grown by as much and
    // it blocks again.
    ASSERT_TRUE(e2e::wait_until([&] { return e2e::blocked_reading(child.pid(), 3); }));
    const long before = e2e::bytes_read(child.pid());
    ASSERT_EQ(::write(feed, records.data(), records.size()), static_cast<ssize_t>(records.size()));
    ASSERT_TRUE(e2e::wait_until([&] {
      return e2e::bytes_read(child.pid()) >= before + static_cast<long>(records.size()) &&
             e2e::blocked_reading(child.pid(), 3);
    }));
    ::kill(child.pid(), signal_number);
    const e2e::RunResult r = child.wait();
    ::close(feed);
    EXPECT_EQ(r.status, 240);
    const char* code =
        signal_number == SIGSEGV ? "EXCEPTION_ACCESS_VIOLATION" : "EXCEPTION_ILLIGAL_INSTRUCTION";
    EXPECT_EQ(r.err,
              std::string("jwe0019i-u The program was terminated abnormally with Exception Code ") +
                  code + ".\r\n" + kLocation + kSummary);
    EXPECT_EQ(r.out, kPrompts);
    EXPECT_EQ(dir.read("out.met"), expected);
  }
}

// Real faults, raised by the hardware in the probe: signals on Linux,
// structured exceptions on Windows, the same report on both.
TEST(ProcessorFault, RealFaultsAreTold) {
  struct RealFault {
    const char* mode;
    const char* code;
    bool location;  // a stack overflow names no routine
  };
  const RealFault faults[] = {
      {"wild", "EXCEPTION_ACCESS_VIOLATION", true},
      {"illegal", "EXCEPTION_ILLIGAL_INSTRUCTION", true},
      {"", "EXCEPTION_STACK_OVERFLOW", false},
  };
  for (const RealFault& f : faults) {
    SCOPED_TRACE(f.code);
    e2e::TempDir dir;
    e2e::RunOptions options;
    options.binary = e2e::fault_probe_path();
    if (*f.mode != '\0') options.arguments = {f.mode};
    const e2e::RunResult r = e2e::run(dir, options);
    EXPECT_EQ(r.status, 240);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("jwe0019i-u The program was terminated abnormally with Exception "
                                 "Code ") +
                         f.code + ".\r\n" + (f.location ? kLocation : "") + kSummary);
  }
}

// A windowed program shows its diagnostic in a message box, not on the
// console; Wine without a display closes the box at once.
TEST(DisplayMode, AWindowedProgramShowsNoDiagnosticOnTheConsole) {
  if (!e2e::windows_build()) GTEST_SKIP() << "the display mode is read from a Windows program";
  e2e::TempDir dir;
  e2e::RunOptions options;
  options.binary = e2e::windowed_fault_probe_path();
  options.arguments = {"wild"};
  const e2e::RunResult r = e2e::run(dir, options);
  EXPECT_EQ(r.status, 240);
  EXPECT_EQ(r.err, "");
}

TEST(ProcessorFault, SecondFaultWhileHandlingTheFirstExits240) {
  e2e::TempDir dir;
  e2e::RunOptions options;
  options.binary = e2e::fault_probe_path();
  options.arguments = {"double"};
  e2e::RunResult r = e2e::run(dir, options);
  EXPECT_EQ(r.status, 240);
  // The first report is complete; the second goes to the console window,
  // and there is none here.
  EXPECT_EQ(r.err,
            "jwe0019i-u The program was terminated abnormally with Exception Code "
            "EXCEPTION_ACCESS_VIOLATION.\r\n" +
                kLocation + kSummary);
}

TEST(WorkingMemory, ExhaustedAtStartEndsWith16AndNothingElse) {
  e2e::TempDir dir;
  e2e::RunOptions options;
  options.binary = e2e::failing_memory_path();
  options.environment = {{"METMOD_FAIL_ALLOCATION", "1"}};
  options.stdin_bytes = "in.met\nout.met\n";
  e2e::RunResult r = e2e::run(dir, options);
  EXPECT_EQ(r.status, 16);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");  // the report goes to the console window, and there is none
}

TEST(WorkingMemory, ExhaustedAtTheOutputBufferDisconnectsNothing) {
  e2e::TempDir dir;
  dir.write("in.met", kHeaderOnly);
  dir.write("out.met", "old\r\n");
  e2e::RunOptions options;
  options.binary = e2e::failing_memory_path();
  options.environment = {{"METMOD_FAIL_BUFFER", "2"}};  // unit 2's transfer buffer
  options.stdin_bytes = "in.met\nout.met\n";
  e2e::RunResult r = e2e::run(dir, options);
  EXPECT_EQ(r.status, 16);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.files(), (Files{{"in.met", kHeaderOnly}, {"out.met", "old\r\n"}}));
}

TEST(ErrorUnit, RefusedStandardErrorEndsWith16) {
  e2e::TempDir dir;
  dir.write("in.met", "");
  e2e::RunOptions options;
  options.stdin_bytes = "in.met\nout.met\n";
  options.stderr_path = "/dev/full";
  e2e::RunResult r = e2e::run(dir, options);
  EXPECT_EQ(r.status, 16);
  EXPECT_EQ(r.out, crlf("Name of Input Met file: \nName of Modified Met file: \n"));
}

TEST(ErrorUnit, UnusableAtStartKeepsTheErrorsLevel) {
  E2E_SKIP_UNDER_WINE(ClosedDescriptors);
  e2e::TempDir dir;
  dir.write("in.met", "");
  e2e::RunOptions options;
  options.stdin_bytes = "in.met\nout.met\n";
  options.close_stderr = true;
  e2e::RunResult r = e2e::run(dir, options);
  EXPECT_EQ(r.status, 12);
  EXPECT_EQ(dir.files(), (Files{{"in.met", ""}, {"out.met", ""}}));
}

TEST(LocationLine, LeftOutWhenTheProgramCannotBeFound) {
  E2E_SKIP_UNDER_WINE(FirstWord);
  e2e::TempDir dir;
  dir.write("in.met", "");
  e2e::RunOptions options;
  options.stdin_bytes = "in.met\nout.met\n";
  options.argv0 = "no-such-program-here";
  e2e::RunResult r = e2e::run(dir, options);
  EXPECT_EQ(r.status, 12);
  EXPECT_EQ(r.err, kEmptyInput);
}

TEST(LocationLine, FoundThroughPath) {
  E2E_SKIP_UNDER_WINE(FirstWord);
  e2e::TempDir dir;
  dir.write("in.met", "");
  std::string binary = e2e::converter_path();
  std::string folder = binary.substr(0, binary.rfind('/'));
  std::string name = binary.substr(binary.rfind('/') + 1);
  e2e::RunOptions options;
  options.stdin_bytes = "in.met\nout.met\n";
  options.argv0 = name;
  options.environment = {{"PATH", "/nonexistent:" + folder}};
  e2e::RunResult r = e2e::run(dir, options);
  EXPECT_EQ(r.status, 12);
  EXPECT_EQ(r.err, kEmptyInput + kLocation);
}

TEST(NormalEnd, WritesNothingAndExitsZero) {
  e2e::TempDir dir;
  dir.write("in.met", kHeaderOnly);
  e2e::RunResult r = e2e::run_with_input(dir, "in.met\nout.met\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, crlf("Name of Input Met file: \nName of Modified Met file: \n"));
}

TEST(Arguments, AreIgnored) {
  e2e::TempDir dir;
  dir.write("in.met", kHeaderOnly);
  e2e::RunOptions options;
  options.stdin_bytes = "in.met\nout.met\n";
  options.wrapper = {
      "sh",
      "-c",
      "exec \"$0\" \"$@\" --help extra",
  };
  e2e::RunResult r = e2e::run(dir, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.read("out.met"), "HEADER" + std::string(29, ' ') + "\r\n");
}

}  // namespace
