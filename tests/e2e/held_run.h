// held_run.h - a converter held at a chosen system call by strace, while
// the test acts (another program writes the file, renames its folder...).
#pragma once
#include <unistd.h>

#include <memory>
#include <string>

#include "e2e/runner.h"

namespace e2e {

// This machine's numbers of the calls the cases hold, for /proc's view.
#if defined(__x86_64__)
constexpr int kReadCall = 0;
constexpr int kFsyncCall = 74;  // the first: the replacement's flush, before the commit
constexpr int kOpenatCall = 257;
#else
constexpr int kReadCall = -1;
constexpr int kFsyncCall = -1;
constexpr int kOpenatCall = -1;
#endif

// A run held for `delay_us` before the call that `inject` names (strace's
// inject= syntax; on `only_path` alone when it is given), in `work_dir`
// (default: `dir`); held() when it was seen waiting there, still a tenth
// of a second later.
class HeldRun {
 public:
  HeldRun(const TempDir& dir, const std::string& names, const std::string& inject, int call,
          const std::string& only_path = "", long delay_us = 1500000,
          const std::string& work_dir = "") {
    options_.stdin_bytes = names;
    options_.work_dir = work_dir;
    options_.wrapper = {"strace", "-f", "-qq", "-o", "/dev/null"};
    if (!only_path.empty()) options_.wrapper.insert(options_.wrapper.end(), {"-P", only_path});
    options_.wrapper.insert(
        options_.wrapper.end(),
        {"-e", "inject=" + inject + ":delay_enter=" + std::to_string(delay_us)});
    child_ = std::make_unique<Child>(dir, options_);
    held_ = wait_until([&] {
      const pid_t converter = first_child(child_->pid());
      if (converter <= 0 || !in_system_call(converter, call)) return false;
      ::usleep(100000);
      return in_system_call(converter, call);
    });
  }
  bool held() const { return held_; }
  RunResult wait() { return child_->wait(); }

 private:
  RunOptions options_;
  std::unique_ptr<Child> child_;
  bool held_ = false;
};

}  // namespace e2e

// Cases that hold a run at a chosen system call with strace: the host's
// own programs only.
#define SKIP_UNLESS_HELD_RUNS_WORK()                                                      \
  E2E_SKIP_UNDER_WINE(SyscallInjection);                                                  \
  if (e2e::emulated()) GTEST_SKIP() << "strace would hold the emulator, not the program"; \
  if (!e2e::have_tool("strace")) GTEST_SKIP() << "needs strace";                          \
  if (e2e::kReadCall < 0) GTEST_SKIP() << "the system call numbers are those of x86-64"
