// main.cpp - runs the cases; a case that fails in a process where the
// emulator broke a run (runner.h) is run again from the start, in a new
// process, at most twice. Each time is counted where the suite's last test
// (RetryReport, tests/CMakeLists.txt) adds them up: more than a few in one
// suite fail it, so that a fault of the program's own cannot hide behind
// the emulator's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/runner.h"

namespace {

constexpr long kAttempts = 3;  // the first and at most two more

long attempt_number() {
  const char* setting = std::getenv("METMOD_E2E_ATTEMPT");
  return setting != nullptr ? std::atol(setting) : 1;
}

std::string cases_run(const std::vector<std::string>& words) {
  for (const std::string& w : words)
    if (w.rfind("--gtest_filter=", 0) == 0) return w.substr(15);
  return "every case";
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> words(argv, argv + argc);
  testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  const long attempt = attempt_number();
  if (status == 0 || e2e::last_emulator_break().empty() || attempt >= kAttempts) return status;

  e2e::note_made_again(cases_run(words) + ", attempt " + std::to_string(attempt + 1) + " of " +
                           std::to_string(kAttempts),
                       e2e::last_emulator_break());
  std::fflush(stdout);
  std::fflush(stderr);
  setenv("METMOD_E2E_ATTEMPT", std::to_string(attempt + 1).c_str(), 1);
  std::vector<char*> again;
  for (const std::string& w : words) again.push_back(const_cast<char*>(w.c_str()));
  again.push_back(nullptr);
  execv("/proc/self/exe", again.data());
  std::perror("execv");
  return status;
}
