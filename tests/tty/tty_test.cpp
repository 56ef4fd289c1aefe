// tty_test.cpp - the console on a real pseudo-terminal: exact bytes.
#include <gtest/gtest.h>

#include "e2e/runner.h"

namespace {

// There is no field for standard error: its bytes are part of `screen` unless `stderr_path` sent
// them elsewhere, and a test that does so reads that file itself.
struct TtyRun {
  int status;
  std::string screen;  // every byte the terminal received
};

// Runs the converter with all three streams on a raw pseudo-terminal (or
// standard error to `stderr_path`), typing `typed` up front.
TtyRun run_on_tty(const e2e::TempDir& dir, const std::string& typed,
                  const std::string& stderr_path = "", const std::string& binary = "",
                  const char* fail_allocation = nullptr, const char* argument = nullptr) {
  e2e::RunOptions options;
  options.on_terminal = true;
  options.stdin_bytes = typed;
  options.stderr_path = stderr_path;
  options.binary = binary;
  // A null pointer leaves the variable unset, which is not the same as setting it to an empty
  // text.
  if (fail_allocation != nullptr)
    options.environment.emplace_back("METMOD_FAIL_ALLOCATION", fail_allocation);
  if (argument != nullptr) options.arguments.emplace_back(argument);
  const e2e::RunResult r = e2e::run(dir, options);
  return {r.status, r.out};
}

const std::string kInput = "HEADER\n";

TEST(Terminal, PromptsStartWithCrThenLfAndTheRunOwesALineEnd) {
  E2E_SKIP_UNDER_WINE(PseudoTerminals);
  e2e::TempDir dir;
  dir.write("in.met", kInput);
  TtyRun r = run_on_tty(dir, "in.met\nout.met\n");
  EXPECT_EQ(r.status, 0);
  // The first prompt opens with CR because no line is open yet. It leaves its line open, so the
  // second prompt starts with a line end, and the last CR LF is the one still owed when the run
  // stops. The typed names are missing because a raw terminal does not echo.
  EXPECT_EQ(r.screen, "\rName of Input Met file: \r\nName of Modified Met file: \r\n");
  // The six letters of HEADER and 29 blanks make 35 characters, and the bare LF of the input comes
  // out as CR LF.
  EXPECT_EQ(dir.read("out.met"), "HEADER" + std::string(29, ' ') + "\r\n");
}

TEST(Terminal, DiagnosticStartsOnANewLineWhenBothStreamsAreTerminals) {
  E2E_SKIP_UNDER_WINE(PseudoTerminals);
  e2e::TempDir dir;
  // With an empty file the first READ on unit 1 already meets the end, after both names have been
  // taken.
  dir.write("in.met", "");
  TtyRun r = run_on_tty(dir, "in.met\nout.met\n");
  EXPECT_EQ(r.status, 12);
  EXPECT_EQ(r.screen,
            "\rName of Input Met file: \r\nName of Modified Met file: \r\n"
            "An endfile record was detected in a READ statement (unit= 1).\r\n"
            " Error occurs at _MAIN__   \r\n");
}

TEST(Terminal, NoLineFeedForADiagnosticToAFile) {
  E2E_SKIP_UNDER_WINE(PseudoTerminals);
  e2e::TempDir dir;
  // The captured text gets a directory of its own, apart from the one handed to the run.
  e2e::TempDir capture;
  dir.write("in.met", "");
  TtyRun r = run_on_tty(dir, "in.met\nout.met\n", capture.at("err"));
  EXPECT_EQ(r.status, 12);
  // The owed line end comes at the end of the run, not before the diagnostic.
  EXPECT_EQ(r.screen, "\rName of Input Met file: \r\nName of Modified Met file: \r\n");
  EXPECT_EQ(capture.read("err"),
            "An endfile record was detected in a READ statement (unit= 1).\r\n"
            " Error occurs at _MAIN__   \r\n");
}

TEST(Terminal, Byte26TypedEndsTheConsoleInput) {
  E2E_SKIP_UNDER_WINE(PseudoTerminals);
  e2e::TempDir dir;
  TtyRun r = run_on_tty(dir, "\x1a\n");
  EXPECT_EQ(r.status, 12);
  // Only the first prompt appears: the input ends before any name is read. The unit is 5, the
  // console, where an empty input file gives 1.
  EXPECT_EQ(r.screen,
            "\rName of Input Met file: \r\n"
            "An endfile record was detected in a READ statement (unit= 5).\r\n"
            " Error occurs at _MAIN__   \r\n");
}

TEST(Terminal, SecondFaultIsToldOnTheConsoleWindow) {
  E2E_SKIP_UNDER_WINE(PseudoTerminals);
  e2e::TempDir dir;
  e2e::TempDir capture;
  // Standard error goes to a file here, so text on the screen shows that this message takes
  // another way than standard error.
  TtyRun r = run_on_tty(dir, "", capture.at("err"), e2e::fault_probe_path(), nullptr, "double");
  EXPECT_EQ(r.status, 240);
  EXPECT_EQ(r.screen,
            "jwe0020i-u An error was detected during an abnormal termination process.\r\n");
}

TEST(Terminal, WorkingMemoryReportGoesToTheConsoleWindow) {
  E2E_SKIP_UNDER_WINE(PseudoTerminals);
  e2e::TempDir dir;
  // The "1" is the value of METMOD_FAIL_ALLOCATION, not an argument of the program.
  TtyRun r = run_on_tty(dir, "", "", e2e::failing_memory_path(), "1");
  EXPECT_EQ(r.status, 16);
  EXPECT_EQ(r.screen,
            "jwe0911i-u A work area cannot be reserved because of insufficient area. \r\n");
}

// /dev/full is a character device, so it counts as a terminal: the open
// prompt line is ended on standard output before the diagnostic is tried.
TEST(Terminal, RefusedStandardErrorFallsBackToTheConsoleWindow) {
  E2E_SKIP_UNDER_WINE(PseudoTerminals);
  e2e::TempDir dir;
  dir.write("in.met", "");
  // /dev/full can be opened but refuses what is written to it, so the failure comes at the write.
  // The status is then 16 instead of the 12 that the same endfile error gives elsewhere.
  TtyRun r = run_on_tty(dir, "in.met\nout.met\n", "/dev/full");
  EXPECT_EQ(r.status, 16);
  EXPECT_EQ(r.screen,
            "\rName of Input Met file: \r\nName of Modified Met file: \r\n"
            "An endfile record was detected in a READ statement (unit= 1).\r\n"
            "An I/O error was detected (c library=fwrite, unit= 0).\r\n"
            "An error was detected in the standard error output file (unit= 0).\r\n");
}

}  // namespace
