// windows_test.cpp - what only a Windows program meets, under Wine:
// processor faults caused from outside while the main thread waits inside
// the C runtime.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "e2e/runner.h"
#include "e2e/texts.h"

namespace {

using namespace e2e::texts;  // NOLINT(google-build-using-namespace)

// Kills `pid` unless disarmed within `seconds`: a run that hangs fails its
// test instead of holding the suite.
class Watchdog {
 public:
  Watchdog(pid_t pid, int seconds)
      : thread_([this, pid, seconds] {
          for (int tenth = 0; tenth < seconds * 10 && !done_; ++tenth)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
          if (!done_) {
            fired_ = true;
            ::kill(pid, SIGKILL);
          }
        }) {}
  ~Watchdog() {
    done_ = true;
    thread_.join();
  }
  bool fired() const { return fired_; }

 private:
  std::atomic<bool> done_{false};
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

// A fault from outside, on a thread of its own, while the main thread is
// inside the runtime's read of the input met file (a FIFO that the test
// keeps open): the report takes no lock that the main thread may hold,
// ends with the summary and status 240, and the records written are kept.
TEST(WindowsFault, WhileTheMainThreadReadsTheInputTheRunStillEnds) {
  if (!e2e::windows_build()) GTEST_SKIP() << "structured exceptions of a Windows program";
  struct Fault {
    const char* mode;
    const char* code;
  };
  for (const Fault f : {Fault{"access", "EXCEPTION_ACCESS_VIOLATION"},
                        Fault{"illegal", "EXCEPTION_ILLIGAL_INSTRUCTION"}}) {
    SCOPED_TRACE(f.mode);
    e2e::TempDir dir;
    ASSERT_EQ(::mkfifo(dir.at("in.met").c_str(), 0644), 0);
    e2e::RunOptions options;
    options.stdin_bytes = kNames;
    e2e::Child child(dir, options);
    Watchdog watchdog(child.pid(), 60);
    int writer = -1;
    ASSERT_TRUE(e2e::wait_until([&] {
      writer = ::open(dir.at("in.met").c_str(), O_WRONLY | O_NONBLOCK);
      return writer >= 0;
    }));
    const std::string records = "HEADER\n" + pad("one", 35) + "   1.0   2.0\n";
    ASSERT_EQ(::write(writer, records.data(), records.size()),
              static_cast<ssize_t>(records.size()));
    ASSERT_TRUE(e2e::wait_until([&] {
      int waiting = -1;
      return ::ioctl(writer, FIONREAD, &waiting) == 0 && waiting == 0;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // back inside the read
    e2e::RunOptions injector;
    injector.binary = e2e::built_program("tests/fault_injector");
    injector.arguments = {"metmod.exe", f.mode};
    EXPECT_EQ(e2e::run(dir, injector).status, 0);
    const e2e::RunResult r = child.wait();
    ::close(writer);
    ASSERT_FALSE(watchdog.fired()) << "the run did not end";
    EXPECT_EQ(r.status, 240);
    EXPECT_EQ(r.err, std::string("jwe0019i-u The program was terminated abnormally with Exception "
                                 "Code ") +
                         f.code + ".\r\n" + kLocation + kSummary);
    EXPECT_EQ(dir.read("out.met"), pad("HEADER", 35) + "\r\n" + converted("one"));
  }
}

// A name on a drive's own current directory is the system's to resolve,
// for the existence check and the open alike.
TEST(WindowsNames, ADriveRelativeNameIsResolvedByTheSystem) {
  if (!e2e::windows_build()) GTEST_SKIP() << "drive letters are Windows'";
  e2e::TempDir dir;
  std::string output;
  const std::string input = input_of(3, &output);
  dir.write("in.met", input);
  // Under Wine drive Z: is the Unix root, its current directory the run's.
  const e2e::RunResult r = e2e::run_with_input(dir, "Z:in.met\nZ:out.met\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(dir.files() ==
              (std::map<std::string, std::string>{{"in.met", input}, {"out.met", output}}));
}

// A folder named with a backslash at its end is a folder all the same.
TEST(WindowsNames, AFolderWithATrailingBackslashIsAFolder) {
  if (!e2e::windows_build()) GTEST_SKIP() << "backslashes are Windows' separators";
  e2e::TempDir dir;
  ASSERT_EQ(::mkdir(dir.at("sub").c_str(), 0755), 0);
  const e2e::RunResult r = e2e::run_with_input(dir, "sub\\\nout.met\n");
  EXPECT_EQ(r.status, 8);
  EXPECT_EQ(r.err,
            "An I/O statement cannot be executed for a directory (unit= 1).\r\n" + kLocation);
}

}  // namespace
