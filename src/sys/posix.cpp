// posix.cpp - the platform seam on Linux and other POSIX systems.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstring>

#include "sys/sys.h"

namespace metmod::sys {
namespace {

FileType type_of(mode_t mode) {
  if (S_ISREG(mode)) return FileType::Regular;
  if (S_ISFIFO(mode)) return FileType::Fifo;
  if (S_ISCHR(mode)) return FileType::CharacterDevice;
  if (S_ISDIR(mode)) return FileType::Directory;
  return FileType::Other;
}

void fill_info(const struct stat& st, FileInfo* info) {
  info->type = type_of(st.st_mode);
  info->size = static_cast<uint64_t>(st.st_size);
  info->device = static_cast<uint64_t>(st.st_dev);
  info->inode = static_cast<uint64_t>(st.st_ino);
  info->links = static_cast<uint64_t>(st.st_nlink);
}

long transferred(ssize_t n) { return n < 0 ? -static_cast<long>(errno) : static_cast<long>(n); }

// Calls `call` again for as long as a signal interrupts it.
template <class Call>
auto retrying(Call call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

}  // namespace

int query_name(const char* path, FileInfo* info) {
  struct stat st;
  if (::stat(path, &st) != 0) return errno;
  fill_info(st, info);
  return 0;
}

bool is_absolute(const char* path) { return path[0] == '/'; }
char path_separator() { return '/'; }

bool current_directory(char* out) { return ::getcwd(out, kPathCapacity) != nullptr; }

int resolve_name(const char* path, char* out) {
  static_assert(kPathCapacity >= PATH_MAX);
  return ::realpath(path, out) != nullptr ? 0 : errno;
}

int create_empty_file(const char* path, const char** call) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0664);
  if (fd < 0) {
    *call = "open";
    return errno;
  }
  if (::close(fd) != 0) {
    *call = "close";
    return errno;
  }
  return 0;
}

int open_file(const char* path, Access access, Handle* out) {
  int flags = O_CLOEXEC;
  switch (access) {
    case Access::ReadWrite: flags |= O_RDWR; break;
    case Access::ReadOnly: flags |= O_RDONLY; break;
    case Access::WriteOnly: flags |= O_WRONLY; break;
  }
  // A FIFO's open waits for its peer, and a signal may cut the wait short.
  const int fd = retrying([&] { return ::open(path, flags); });
  if (fd < 0) return errno;
  *out = fd;
  return 0;
}

int query_file(Handle file, FileInfo* info) {
  struct stat st;
  if (::fstat(file, &st) != 0) return errno;
  fill_info(st, info);
  return 0;
}

long read_file(Handle file, char* buffer, std::size_t length) {
  return transferred(retrying([&] { return ::read(file, buffer, length); }));
}

long write_file(Handle file, const char* data, std::size_t length) {
  return transferred(retrying([&] { return ::write(file, data, length); }));
}

long read_file_at(Handle file, char* buffer, std::size_t length, uint64_t offset) {
  return transferred(
      retrying([&] { return ::pread(file, buffer, length, static_cast<off_t>(offset)); }));
}

long write_file_at(Handle file, const char* data, std::size_t length, uint64_t offset) {
  return transferred(
      retrying([&] { return ::pwrite(file, data, length, static_cast<off_t>(offset)); }));
}

int cut_file(Handle file, uint64_t length) {
  return retrying([&] { return ::ftruncate(file, static_cast<off_t>(length)); }) == 0 ? 0 : errno;
}

int reserve_space(Handle file, uint64_t length) {
  if (length == 0) return 0;
  int result;
  do {
    result = ::posix_fallocate(file, 0, static_cast<off_t>(length));
  } while (result == EINTR);
  return result == EOPNOTSUPP || result == ENOSYS ? 0 : result;
}

int sync_file(Handle file) { return ::fsync(file) == 0 ? 0 : errno; }

// A close interrupted by a signal has released the descriptor on Linux; it
// is not tried again.
int close_file(Handle file) { return ::close(file) == 0 ? 0 : errno; }

int remove_file(const char* path) { return ::unlink(path) == 0 ? 0 : errno; }

void cut_file_now(Handle file, uint64_t length) {
  if (::ftruncate(file, static_cast<off_t>(length)) != 0) {
    // The process is ending; there is no one to tell.
  }
}

void remove_file_now(const char* path) { ::unlink(path); }

int replace_file(const char* from, const char* to) { return ::rename(from, to) == 0 ? 0 : errno; }

int create_unique_file(char* path_template, Handle* out) {
  const int fd = ::mkostemp(path_template, O_CLOEXEC);
  if (fd < 0) return errno;
  *out = fd;
  return 0;
}

void temporary_directory(char* out) {
  const char* dir = ::getenv("TMPDIR");
  if (dir == nullptr || dir[0] != '/' || std::strlen(dir) >= kPathCapacity / 2) dir = "/tmp";
  std::strcpy(out, dir);
}

int create_scratch_file(Handle* out) {
  char dir[kPathCapacity];
  temporary_directory(dir);
  int fd = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) {
    *out = fd;
    return 0;
  }
  // No anonymous files here: a named one, removed at once.
  std::strcat(dir, "/metmod-XXXXXX");
  fd = ::mkostemp(dir, O_CLOEXEC);
  if (fd < 0) return errno;
  ::unlink(dir);
  *out = fd;
  return 0;
}

namespace {

// Copies every extended attribute (access control lists included) and
// checks that the copy holds the same set.
bool copy_attributes(int original, int copy) {
  char names[4096];
  const ssize_t listed = ::flistxattr(original, names, sizeof names);
  if (listed < 0) return errno == ENOTSUP;  // nothing to keep
  char value[8192];
  char check[8192];
  for (ssize_t at = 0; at < listed; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
    const char* name = names + at;
    const ssize_t size = ::fgetxattr(original, name, value, sizeof value);
    if (size < 0) return false;
    const std::size_t length = static_cast<std::size_t>(size);
    if (::fsetxattr(copy, name, value, length, 0) != 0) return false;
    if (::fgetxattr(copy, name, check, sizeof check) != size) return false;
    if (std::memcmp(value, check, length) != 0) return false;
  }
  char copied[4096];
  return ::flistxattr(copy, copied, sizeof copied) == listed;
}

}  // namespace

bool copy_identity(Handle original, Handle copy) {
  struct stat was;
  if (::fstat(original, &was) != 0) return false;
  // Owner first: a change of owner clears the setuid and setgid bits. Each
  // step is tried even when an earlier one failed, so that as much as can
  // be kept is kept.
  bool kept = ::fchown(copy, was.st_uid, was.st_gid) == 0;
  kept = copy_attributes(original, copy) && kept;
  kept = ::fchmod(copy, was.st_mode & 07777) == 0 && kept;
  struct stat now;
  if (::fstat(copy, &now) != 0) return false;
  return kept && now.st_uid == was.st_uid && now.st_gid == was.st_gid &&
         (now.st_mode & 07777) == (was.st_mode & 07777);
}

// --- standard streams

bool test_stream(int stream) {
  if (::fcntl(stream, F_GETFD) != -1) return true;
  const int reserved = ::open("/dev/null", O_RDWR);
  if (reserved >= 0 && reserved != stream) {
    ::dup2(reserved, stream);
    ::close(reserved);
  }
  return false;
}

bool is_character_device(int stream) {
  struct stat st;
  return ::fstat(stream, &st) == 0 && S_ISCHR(st.st_mode);
}

bool console_window_write(const char* data, std::size_t length) {
  static int tty = -2;
  if (tty == -2) tty = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return false;
  while (length != 0) {
    const long n = write_file(tty, data, length);
    if (n <= 0) return false;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

// --- the process

void prepare_process() {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

void exit_process(int status) { ::_exit(status); }

namespace {

constexpr std::size_t kAltStackSize = std::size_t{64} * 1024;
alignas(16) char g_alt_stack[kAltStackSize];

FaultHandler g_fault_handler = nullptr;
uintptr_t g_stack_low = 0;                         // lowest address the main stack may grow to
constexpr uintptr_t kNear = uintptr_t{64} * 1024;  // a frame or two
constexpr uintptr_t kGuardReach = uintptr_t{1024} * 1024 + kNear;  // the guard gap and more

uintptr_t fault_stack_pointer(void* context) {
  const ucontext_t* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.sp);
#elif defined(__s390x__)
  return static_cast<uintptr_t>(uc->uc_mcontext.gregs[15]);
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
  Fault fault = Fault::AccessViolation;
  if (signal_number == SIGILL)
    fault = Fault::IllegalInstruction;
  else if (is_stack_overflow(info, context))
    fault = Fault::StackOverflow;
  g_fault_handler(fault);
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

constexpr int kInterruptions[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
InterruptHandler g_interrupt_handler = nullptr;
volatile sig_atomic_t g_interruption = 0;

void on_interrupt(int signal_number) {
  g_interruption = signal_number;
  g_interrupt_handler();
}

sigset_t interruption_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kInterruptions) sigaddset(&set, s);
  return set;
}

}  // namespace

void install_fault_handler(FaultHandler handler) {
  g_fault_handler = handler;
  note_stack_bounds();
  stack_t alt{};
  alt.ss_sp = g_alt_stack;
  alt.ss_size = sizeof g_alt_stack;
  ::sigaltstack(&alt, nullptr);
  struct sigaction action {};
  action.sa_sigaction = on_fault;
  // SA_NODEFER: a fault inside the handler reaches it again, which then
  // ends the process.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGSEGV, &action, nullptr);
  ::sigaction(SIGILL, &action, nullptr);
}

void install_interrupt_handler(InterruptHandler handler) {
  g_interrupt_handler = handler;
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  // Every interruption waits while one is handled.
  action.sa_mask = interruption_set();
  for (int s : kInterruptions) {
    struct sigaction old {};
    // An interruption ignored by whoever started us stays ignored.
    if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(s, &action, nullptr);
  }
}

void end_interrupted() {
  const int signal_number = g_interruption != 0 ? g_interruption : SIGTERM;
  ::signal(signal_number, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal_number);
  ::_exit(128 + signal_number);  // not reached: the default action ends us
}

void hold_interrupts() {
  const sigset_t set = interruption_set();
  ::sigprocmask(SIG_BLOCK, &set, nullptr);
}

void release_interrupts() {
  const sigset_t set = interruption_set();
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

// --- the program's own file

namespace {

bool readable(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char head[4];
  const bool ok = read_file(fd, head, sizeof head) == static_cast<long>(sizeof head);
  ::close(fd);
  return ok;
}

const char* path_variable() {
  if (environ == nullptr) return nullptr;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "PATH=", 5) == 0) return *e + 5;
  return nullptr;
}

bool search_path(const char* name) {
  const char* dirs = path_variable();
  if (dirs == nullptr) return false;
  const std::size_t name_length = std::strlen(name);
  char candidate[kPathCapacity];
  for (const char* p = dirs;;) {
    const char* colon = std::strchr(p, ':');
    const std::size_t dir_length = colon ? static_cast<std::size_t>(colon - p) : std::strlen(p);
    if (dir_length == 0) {
      if (readable(name)) return true;  // an empty entry is the current directory
    } else if (dir_length + 1 + name_length < sizeof candidate) {
      std::memcpy(candidate, p, dir_length);
      candidate[dir_length] = '/';
      std::memcpy(candidate + dir_length + 1, name, name_length + 1);
      if (readable(candidate)) return true;
    }
    if (colon == nullptr) return false;
    p = colon + 1;
  }
}

}  // namespace

bool own_executable_readable(const char* first_word) {
  if (first_word == nullptr || *first_word == '\0') return false;
  return readable(first_word) ||
         (std::strchr(first_word, '/') == nullptr && search_path(first_word));
}

DisplayMode display_mode(const char*) { return DisplayMode::Console; }

void show_message_box(const char*, const char*) {}

}  // namespace metmod::sys
