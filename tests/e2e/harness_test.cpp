// harness_test.cpp - the harness's own cases, run only by harness_test.sh
// (hence disabled here), which fakes the emulator's breaks around them.
#include <gtest/gtest.h>

#include "e2e/runner.h"

namespace {

TEST(Harness, DISABLED_AWholeRun) {
  e2e::TempDir dir;
  dir.write("in.met", "HEADER\n");
  const e2e::RunResult r = e2e::run_with_input(dir, "in.met\nout.met\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

TEST(Harness, DISABLED_AFaultOfTheProgramsOwn) {
  e2e::TempDir dir;
  dir.write("in.met", "HEADER\n");
  const e2e::RunResult r = e2e::run_with_input(dir, "in.met\nout.met\n");
  EXPECT_EQ(r.status, 12) << "stands for a fault that shows at every attempt";
}

}  // namespace
