// faults.cpp - signal handlers for processor faults and the error summary.
// Everything here is async-signal-safe: raw writes, no allocation.
#include "diag/faults.h"

#include <pthread.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "diag/diagnostic.h"
#include "diag/monitor.h"
#include "diag/own_executable.h"
#include "io/console_units.h"
#include "io/std_streams.h"

namespace metmod {
namespace {

constexpr std::size_t kAltStackSize = std::size_t{64} * 1024;
alignas(16) char g_alt_stack[kAltStackSize];

volatile sig_atomic_t g_in_fault = 0;
uintptr_t g_stack_low = 0;                         // lowest address the main stack may grow to
constexpr uintptr_t kNear = uintptr_t{64} * 1024;  // a frame or two
constexpr uintptr_t kGuardReach = uintptr_t{1024} * 1024 + kNear;  // the guard gap and more

// A refused line cannot be reported from here; the summary goes on.
void write_line(const char* text) { write_error_line(text, std::strlen(text)); }

uintptr_t fault_stack_pointer(void* context) {
  const ucontext_t* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.sp);
#else
  (void)uc;
  return 0;
#endif
}

// A fault raised by the hardware just below the stack pointer, or in the
// guard area under the lowest stack address, is the stack running out.
bool is_stack_overflow(const siginfo_t* info, void* context) {
  if (info->si_code <= 0) return false;  // sent by kill, not by the hardware
  const uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
  if (g_stack_low != 0 && address < g_stack_low + kNear && address + kGuardReach >= g_stack_low)
    return true;
  const uintptr_t sp = fault_stack_pointer(context);
  return sp != 0 && address < sp + 256 && address + kNear >= sp;
}

void on_fault(int signal_number, siginfo_t* info, void* context) {
  if (g_in_fault) {
    static const char kSecond[] =
        "jwe0020i-u An error was detected during an abnormal termination process.";
    console_write_line(kSecond, sizeof kSecond - 1);
    ::_exit(240);
  }
  g_in_fault = 1;
  const bool overflow = signal_number == SIGSEGV && is_stack_overflow(info, context);
  if (signal_number == SIGILL) {
    write_line(
        "jwe0019i-u The program was terminated abnormally with Exception Code "
        "EXCEPTION_ILLIGAL_INSTRUCTION.");
  } else if (overflow) {
    write_line(
        "jwe0019i-u The program was terminated abnormally with Exception Code "
        "EXCEPTION_STACK_OVERFLOW.");
  } else {
    write_line(
        "jwe0019i-u The program was terminated abnormally with Exception Code "
        "EXCEPTION_ACCESS_VIOLATION.");
  }
  if (!overflow && own_executable_readable()) write_line(kLocationLine);
  write_line("error summary (metmod)");
  write_line("error number  error level  error count");
  write_line("  jwe0019i         u           1      ");
  write_line("total error count = 1");
  end_after_fault();
}

void note_stack_bounds() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* low = nullptr;
  std::size_t size = 0;
  if (pthread_attr_getstack(&attr, &low, &size) == 0)
    g_stack_low = reinterpret_cast<uintptr_t>(low);
  pthread_attr_destroy(&attr);
}

}  // namespace

void install_fault_handlers() {
  note_stack_bounds();
  stack_t alt{};
  alt.ss_sp = g_alt_stack;
  alt.ss_size = sizeof g_alt_stack;
  sigaltstack(&alt, nullptr);
  struct sigaction action {};
  action.sa_sigaction = on_fault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, nullptr);
  sigaction(SIGILL, &action, nullptr);
}

}  // namespace metmod
