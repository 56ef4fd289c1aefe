// start_floor.cpp - the floor of a short run's start: block_copy's reads
// and writes plus every other system call that a 24-record run of metmod
// makes on Linux (strace of this version), each for what it is for and
// nothing around it: the checks of the standard descriptors, the ignored
// SIGPIPE and SIGXFSZ, the stack and CPU limits, the alternate stack and
// the 51 signals caught, the prompts, the reply read, the names looked up
// and joined to the folder, the opens and their checks, the final size
// check, a first allocation of the 8 KiB kind the units make. What metmod
// costs above it is its own code and data, not what it must ask of the
// system. spawn_loop runs it in either place (it reads its replies from
// whatever standard input it has, and names tiny.met and tout.met itself).
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

char g_alt_stack[65536];
char g_block[8192];

void on_signal(int, siginfo_t*, void*) { _exit(1); }

}  // namespace

int main() {
  struct stat st {};
  for (int fd = 0; fd < 3; ++fd) fcntl(fd, F_GETFD);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit {};
  getrlimit(RLIMIT_STACK, &limit);
  getrlimit(RLIMIT_CPU, &limit);
  stack_t alt{};
  alt.ss_sp = g_alt_stack;
  alt.ss_size = sizeof g_alt_stack;
  sigaltstack(&alt, nullptr);
  struct sigaction action {};
  action.sa_sigaction = on_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigfillset(&action.sa_mask);
  const int caught[] = {SIGSEGV,   SIGILL,  SIGHUP,  SIGINT,  SIGQUIT,   SIGTRAP, SIGABRT,
                        SIGBUS,    SIGFPE,  SIGUSR1, SIGUSR2, SIGALRM,   SIGTERM, SIGXCPU,
                        SIGVTALRM, SIGPROF, SIGIO,   SIGSYS,  SIGSTKFLT, SIGPWR};
  for (const int s : caught) sigaction(s, &action, nullptr);
  for (int s = SIGRTMIN + 2; s <= SIGRTMAX; ++s) sigaction(s, &action, nullptr);

  char* buffer = static_cast<char*>(std::calloc(1, sizeof g_block + 64));
  std::memset(buffer, ' ', sizeof g_block);
  fstat(1, &st);
  if (write(1, "\rName of Input Met file: ", 25) < 0) return 1;
  fstat(0, &st);
  char replies[64];
  if (read(0, replies, sizeof replies) < 0) return 1;  // spawn_loop's floor gets none
  if (write(1, "\r\nName of Modified Met file: ", 29) < 0) return 1;
  char folder[4096];
  stat("tiny.met", &st);
  if (getcwd(folder, sizeof folder) == nullptr) return 1;
  stat("tout.met", &st);
  if (getcwd(folder, sizeof folder) == nullptr) return 1;
  stat("tiny.met", &st);
  const int in = open("tiny.met", O_RDWR | O_CLOEXEC);
  fstat(in, &st);
  const ssize_t n = read(in, g_block, sizeof g_block);
  stat("tout.met", &st);
  const int out = open("tout.met", O_RDWR | O_CREAT | O_CLOEXEC, 0664);
  fstat(out, &st);
  if (read(in, buffer, sizeof g_block) < 0) return 1;
  close(in);
  if (n > 0 && write(out, g_block, static_cast<std::size_t>(n)) != n) return 1;
  fstat(out, &st);
  close(out);
  if (write(1, "\r\n", 2) < 0) return 1;
  _exit(0);
}
