// runner.cpp - fork, redirect, exec, wait; nothing is left to chance.
#include "e2e/runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace e2e {
namespace {

// The last break seen in this process, empty for none. Later clean runs leave it alone; only
// forget_emulator_break() clears it, so a test program that looks once all its cases are done
// still learns of a break in an earlier run.
std::string g_last_break;

// METMOD_E2E_FAKE_BREAKS: how many attempts of a case (METMOD_E2E_ATTEMPT,
// from 1) show a break of their first run.
long fake_breaks() {
  const char* setting = std::getenv("METMOD_E2E_FAKE_BREAKS");
  // Unset means 0, and since attempts count from 1, no attempt then gets a fake break.
  return setting != nullptr ? std::atol(setting) : 0;
}

void fake_a_break(RunResult& result) {
  // One break at most in each process. With METMOD_E2E_FAKE_BREAKS=2, attempts 1 and 2 each get
  // one (2 < 1 and 2 < 2 are false), and attempt 3 returns early because 2 < 3.
  static bool faked = false;
  const char* attempt = std::getenv("METMOD_E2E_ATTEMPT");
  if (faked || fake_breaks() < (attempt != nullptr ? std::atol(attempt) : 1)) return;
  faked = true;
  // The text holds "wine client error", which broken_by_emulator() looks for, so Child::wait() has
  // to call this function before that one.
  result.err += "wine client error:20c: a break made by the harness's own test\n";
}

void remove_tree(const std::string& path) {
  struct stat st;
  // lstat, not stat: a symbolic link is unlinked itself, and the tree it leads to stays untouched.
  if (::lstat(path.c_str(), &st) != 0) return;
  // The mode is opened up first, because a case may leave a directory that its owner can neither
  // list nor empty.
  if (S_ISDIR(st.st_mode)) {
    ::chmod(path.c_str(), 0700);
    if (DIR* d = ::opendir(path.c_str())) {
      while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") remove_tree(path + "/" + name);
      }
      ::closedir(d);
    }
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

// Collects the regular files under `root` by recursion. `prefix` is empty at the top and starts
// with a slash below it; the keys never do. With prefix "/a" and an entry "b", `rel` is "a/b", and
// a subdirectory is entered with "/a/b".
void list_files(const std::string& root, const std::string& prefix,
                std::map<std::string, std::string>& out) {
  DIR* d = ::opendir((root + prefix).c_str());
  if (d == nullptr) return;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string rel = prefix.empty() ? name : prefix.substr(1) + "/" + name;
    std::string full = root + "/" + rel;
    struct stat st;
    if (::lstat(full.c_str(), &st) != 0) continue;
    // Since lstat was used, links are neither followed nor listed. FIFOs and other special files
    // are left out too, and an empty directory leaves no trace in the map.
    if (S_ISDIR(st.st_mode))
      list_files(root, "/" + rel, out);
    else if (S_ISREG(st.st_mode))
      out[rel] = read_file(full);
  }
  ::closedir(d);
}

// Runs between fork and exec, so a failure ends the child with _exit: no exception may unwind into
// the test runner's copied stack, and stdio buffers copied from the parent are not flushed twice.
void redirect(int fd, const std::string& path, int flags) {
  int opened = ::open(path.c_str(), flags, 0644);
  if (opened < 0) _exit(125);
  // If `fd` was closed before, open may return that very number; closing it then would undo the
  // redirection.
  if (opened != fd) {
    ::dup2(opened, fd);
    ::close(opened);
  }
}

// The command line: the wrapper's words (or METMOD_E2E_WRAPPER's, for a
// plain run: say, "valgrind -q --error-exitcode=99"), the emulator's, then
// the program and its arguments. `*program_word` is the word that argv0
// replaces, npos for none.
std::vector<std::string> command_words(const RunOptions& options, std::size_t* program_word);

// In the child: the standard streams as the options say. `in_pipe` and
// `out_pipe` are the pipes made for them, or -1.
void set_up_streams(const RunOptions& options, const TempDir& capture, int in_pipe, int out_pipe) {
  // forkpty has already put the terminal on 0, 1 and 2, so only a standard error meant for a file
  // is still to be moved.
  if (options.on_terminal) {
    if (!options.stderr_path.empty())
      redirect(2, options.stderr_path, O_WRONLY | O_CREAT | O_TRUNC);
    return;
  }
  // A pipe wins over a path, and a path over the capture file, whose "stdin" the Child constructor
  // wrote before the fork.
  if (in_pipe >= 0)
    ::dup2(in_pipe, 0);
  else
    redirect(0, options.stdin_path.empty() ? capture.at("stdin") : options.stdin_path, O_RDONLY);
  if (out_pipe >= 0)
    ::dup2(out_pipe, 1);
  else
    redirect(1, options.stdout_path.empty() ? capture.at("stdout") : options.stdout_path,
             O_WRONLY | O_CREAT | O_TRUNC);
  redirect(2, options.stderr_path.empty() ? capture.at("stderr") : options.stderr_path,
           O_WRONLY | O_CREAT | O_TRUNC);
}

}  // namespace

// Puts a CR before every LF without looking at what precedes it: "a\n" becomes "a\r\n", but
// "a\r\n" becomes "a\r\r\n". Pass it text with bare LF ends.
std::string crlf(const std::string& lines) {
  std::string out;
  for (char c : lines) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/metmod-test-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable copy with its own closing NUL; the
  // name it made is then read back from that buffer.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = buffer.data();
}

TempDir::~TempDir() { remove_tree(path_); }

// Replaces a file that exists. Both a failed open and a short write throw, so a case never goes on
// with half its input.
void TempDir::write(const std::string& name, const std::string& bytes) const {
  int fd = ::open(at(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw std::runtime_error("cannot write " + name);
  if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    throw std::runtime_error("short write " + name);
  ::close(fd);
}

std::string TempDir::read(const std::string& name) const { return read_file(at(name)); }

std::map<std::string, std::string> TempDir::files() const {
  std::map<std::string, std::string> out;
  list_files(path_, "", out);
  return out;
}

namespace {

// Each case is a process of its own under ctest: its mounts go with it.
std::string enter_private_mounts() {
  // The initializer of a function's static runs once, so the process leaves the shared mount
  // namespace a single time and later mounts reuse the result. An empty string means success; a
  // failure is remembered and told again.
  static std::string failed = [] {
    if (::geteuid() != 0) return std::string("needs root to mount");
    if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    // A new namespace starts with copies of the old mounts, sharing included. Without making them
    // private from the root down, a mount made here could also show up outside.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("mount --make-rprivate: ") + std::strerror(errno);
    return std::string();
  }();
  return failed;
}

bool shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

const char* file_system_name(FileSystem kind) {
  switch (kind) {
    case FileSystem::Ext4: return "ext4";
    case FileSystem::Ext2: return "ext2";
    case FileSystem::Ext3: return "ext3";
    case FileSystem::Xfs: return "XFS";
    case FileSystem::Btrfs: return "btrfs";
    case FileSystem::Tmpfs: return "tmpfs";
    case FileSystem::Bindfs: return "bindfs";
    case FileSystem::ExfatFuse: return "exfat-fuse";
  }
  return "?";
}

// Steps that cannot be done do not throw: they leave the reason in why_not_ and mounted_ unset.
// The image lives in a directory of its own, images_, so it does not appear among the files of
// `dir`.
PrivateMount::PrivateMount(const TempDir& dir, FileSystem kind, long size_kib,
                           const std::string& make_options)
    : images_(std::make_unique<TempDir>()), path_(dir.at("m")), real_(path_) {
  why_not_ = enter_private_mounts();
  if (!why_not_.empty()) return;
  struct Recipe {
    const char* tool;
    long least_mib;
    const char* make;  // the image in "$img", with the options "$o"
  };
  // Only the shell expands "$img" and "$o": the commands built below set both variables before the
  // recipe's text.
  const auto recipe = [&]() -> Recipe {
    switch (kind) {
      case FileSystem::Ext4: return {"mkfs.ext4", 16, "mkfs.ext4 -q -F $o \"$img\""};
      case FileSystem::Ext2: return {"mkfs.ext2", 16, "mkfs.ext2 -q -F -m 0 $o \"$img\""};
      case FileSystem::Ext3: return {"mkfs.ext3", 16, "mkfs.ext3 -q -F -m 0 $o \"$img\""};
      case FileSystem::Xfs: return {"mkfs.xfs", 320, "mkfs.xfs -q -f $o \"$img\""};
      case FileSystem::Btrfs: return {"mkfs.btrfs", 256, "mkfs.btrfs -q -f $o \"$img\""};
      case FileSystem::ExfatFuse: return {"mount.exfat-fuse", 16, "mkfs.exfat $o \"$img\""};
      case FileSystem::Tmpfs: return {"mount", 16, ""};
      case FileSystem::Bindfs: return {"bindfs", 16, ""};
    }
    return {"", 0, ""};
  }();
  if (!have_tool(recipe.tool)) {
    why_not_ = std::string("needs ") + recipe.tool + " (.ci/run installs it)";
    return;
  }
  // A size of 0 takes the least for the file system: for XFS, 320 MiB * 1024 = 327680 KiB.
  const long kib = size_kib != 0 ? size_kib : recipe.least_mib * 1024;
  if (::mkdir(path_.c_str(), 0755) != 0) {
    why_not_ = "cannot make " + path_;
    return;
  }
  const std::string img = images_->at("img");
  std::string command;
  switch (kind) {
    case FileSystem::Tmpfs:
      command = "mount -t tmpfs -o size=" + std::to_string(kib) + "k" +
                (make_options.empty() ? "" : "," + make_options) + " tmpfs '" + path_ + "'";
      break;
    case FileSystem::Bindfs:
      // For bindfs, real_ is the directory that path_ mirrors; for the other kinds both name the
      // same place.
      real_ = dir.at("real");
      command = "mkdir '" + real_ + "' && bindfs '" + real_ + "' '" + path_ + "'";
      break;
    case FileSystem::ExfatFuse:
      // It takes a block device only: a loop device of its own, let go at
      // the end.
      command = "img='" + img + "' o='" + make_options + "'; truncate -s " + std::to_string(kib) +
                "K \"$img\" && " + recipe.make +
                " && d=$(losetup -f --show \"$img\") && echo \"$d\" > '" + images_->at("loop") +
                "' && mount.exfat-fuse \"$d\" '" + path_ + "'";
      break;
    default:
      // truncate makes a sparse file, so the image takes disk space only as it is filled. `mount
      // -o loop` picks the loop device itself and lets it go at umount, hence no "loop" file here.
      command = "img='" + img + "' o='" + make_options + "'; truncate -s " + std::to_string(kib) +
                "K \"$img\" && " + recipe.make + " && mount -o loop \"$img\" '" + path_ + "'";
  }
  // The exit status alone is not relied on: path_ must really be a mount point, or the cases would
  // run on the file system underneath.
  if (!shell(command) || !shell("mountpoint -q '" + path_ + "'")) {
    why_not_ = std::string("cannot make and mount ") + file_system_name(kind);
    return;
  }
  mounted_ = true;
  // mkfs for the ext family makes this directory; without it the mount starts empty. Where there
  // is none, rmdir fails and the result is ignored.
  shell("rmdir '" + path_ + "/lost+found'");
}

// The order matters: unmount first (lazily if something still holds it), then free the loop
// device, then remove the mount point. images_ is destroyed after this body, so the image file
// outlasts its mount.
PrivateMount::~PrivateMount() {
  if (mounted_ && !shell("umount '" + path_ + "'")) shell("umount -l '" + path_ + "'");
  // Only the exfat-fuse command writes this file, and it does so before mounting, so the device is
  // freed even when the mount itself failed.
  const std::string loop = images_->at("loop");
  if (::access(loop.c_str(), F_OK) == 0) shell("losetup -d \"$(cat '" + loop + "')\"");
  ::rmdir(path_.c_str());
}

// Fills the file system until about `kib` KiB are left. With 2500 available blocks of 4096 bytes,
// free_kib is 10000; for kib = 100, dd writes 9900 blocks of 1 KiB. If less is free already,
// nothing is written.
bool PrivateMount::leave_free(long kib) const {
  if (!mounted_) return false;
  // Blocks promised to written data may not be counted until they are allocated, so sync comes
  // before the count, and again after the filler.
  shell("sync -f '" + path_ + "'");
  struct statvfs about {};
  if (::statvfs(path_.c_str(), &about) != 0) return false;
  const long free_kib = static_cast<long>(about.f_bavail * about.f_frsize / 1024);
  if (free_kib > kib && !shell("dd if=/dev/zero of='" + at("filler") +
                               "' bs=1k count=" + std::to_string(free_kib - kib) + " status=none"))
    return false;
  return shell("sync -f '" + path_ + "'");
}

namespace {

// Without METMOD_E2E_BUILD the path compiled in, `here`, is used; with it, `there` inside that
// directory. ".exe" is added only if the plain name is missing and the longer one exists, so a
// path with neither comes back plain.
std::string built(const char* here, const char* there) {
  const char* build = std::getenv("METMOD_E2E_BUILD");
  if (build == nullptr || *build == '\0') return here;
  const std::string path = std::string(build) + "/" + there;
  // A Windows build's programs end in .exe.
  return ::access(path.c_str(), F_OK) != 0 && ::access((path + ".exe").c_str(), F_OK) == 0
             ? path + ".exe"
             : path;
}

// Splits at spaces only, with no quoting, so a word cannot contain a space. Runs of spaces give no
// empty words, and an unset variable gives an empty list. The loop also visits the closing NUL,
// which is what pushes the last word.
std::vector<std::string> words_of(const char* variable) {
  std::vector<std::string> words;
  const char* text = std::getenv(variable);
  std::string word;
  for (const char* c = text != nullptr ? text : "";; ++c) {
    if (*c == ' ' || *c == '\0') {
      if (!word.empty()) words.push_back(word);
      word.clear();
      if (*c == '\0') return words;
    } else {
      word += *c;
    }
  }
}

// qemu-user tells on standard error how its program died by a signal; the
// program itself wrote nothing of it.
std::string without_emulator_reports(std::string err) {
  if (!emulated()) return err;
  static const std::string kReport = "qemu: uncaught target signal ";
  // A report can begin in the middle of a line the program left unfinished: "abc" followed by a
  // report and its line end leaves "abc". A report without a line end is cut to the end of the
  // text.
  for (std::size_t at; (at = err.find(kReport)) != std::string::npos;) {
    const std::size_t end = err.find('\n', at);
    err.erase(at, end == std::string::npos ? std::string::npos : end + 1 - at);
  }
  return err;
}

// A command word as execvp would find it now, before the run changes PATH.
std::string found_on_path(const std::string& word) {
  if (word.find('/') != std::string::npos) return word;
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "";
  // For "/usr/bin:/bin", 13 characters long, the colon is at 8, so `from` goes 0, 9, 14 and the
  // loop ends after the last directory.
  for (std::size_t from = 0; from <= dirs.size();) {
    std::size_t colon = dirs.find(':', from);
    if (colon == std::string::npos) colon = dirs.size();
    const std::string candidate = dirs.substr(from, colon - from) + "/" + word;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    from = colon + 1;
  }
  // Not found: the word goes on as it is, and execvp in the child fails, which gives status 126.
  return word;
}

}  // namespace

std::string converter_path() { return built(METMOD_BINARY, "metmod"); }
std::string failing_memory_path() {
  return built(METMOD_FAILING_MEMORY_BINARY, "tests/metmod_failing_memory");
}
#ifndef METMOD_BATCH_BINARY
// Lets this file compile where the build does not define the macro.
#define METMOD_BATCH_BINARY ""
#endif
std::string batch_path() { return built(METMOD_BATCH_BINARY, "metmod-batch"); }
std::string hooked_converter_path() { return built(METMOD_HOOKED_BINARY, "tests/metmod_hooked"); }
std::string fault_probe_path() { return built(FAULT_PROBE, "tests/fault_probe"); }
// Without METMOD_E2E_BUILD this is the same program as fault_probe_path(); only a build directory
// tells the two apart.
std::string windowed_fault_probe_path() { return built(FAULT_PROBE, "tests/fault_probe_windowed"); }
std::string built_program(const std::string& relative) {
  return built(relative.c_str(), relative.c_str());
}
bool emulated() { return !words_of("METMOD_E2E_EMULATOR").empty(); }
bool windows_build() {
  // Judged by the name alone: built() adds ".exe" when the build directory holds the converter
  // under that name only.
  const std::string path = converter_path();
  return path.size() > 4 && path.compare(path.size() - 4, 4, ".exe") == 0;
}

// On failure the result is empty and *why_not says why; on success *why_not is left as it was. The
// caller must pass a valid pointer.
Environment wine_locale_environment(const std::string& locale, std::string* why_not) {
  const char* build = std::getenv("METMOD_E2E_BUILD");
  if (build == nullptr || !windows_build()) {
    *why_not = "Windows builds only";
    return {};
  }
  const std::string pages = std::string(build) + "/wine-pages";
  const std::string locales = pages + "/locales";
  const std::string prefix = pages + "/" + locale;
  const Environment environment = {{"WINEPREFIX", prefix},
                                   {"LOCPATH", locales},
                                   {"LANG", locale + ".UTF-8"},
                                   {"LC_ALL", locale + ".UTF-8"}};
  // Made once, under a lock that cases running side by side share (a
  // locale made with warnings is made); the prefix's services then start
  // with no stream of a case's.
  const std::string in_locale = "WINEPREFIX='" + prefix + "' LOCPATH='" + locales +
                                "' LANG=" + locale + ".UTF-8 LC_ALL=" + locale +
                                ".UTF-8 WINEDEBUG=-all ";
  const std::string made = "'" + locales + "/" + locale + ".UTF-8'";
  // Descriptor 9 holds the lock until the subshell ends. localedef may report failure for mere
  // warnings, so the second "-d" test decides whether the locale exists. system.reg marks a prefix
  // already initialised, so "wineboot -i" runs for a new one only, while the last wineboot runs
  // each time.
  const std::string make = "mkdir -p '" + locales + "' && exec 9>'" + pages +
                           "/.lock' && flock 9 && { [ -d " + made + " ] || localedef -i " + locale +
                           " -f UTF-8 " + made + " || [ -d " + made + " ]; } && { [ -f '" + prefix +
                           "/system.reg' ] || " + in_locale + "wineboot -i; } && " + in_locale +
                           "wineboot";
  // The parentheses make the redirections cover the whole list, not just its last command.
  if (!shell("(" + make + ") </dev/null")) {
    *why_not = "cannot make a Wine prefix in " + locale + " (localedef, wineboot)";
    return {};
  }
  return environment;
}

const char* why_wine_lacks(WineLacks what) {
  switch (what) {
    case WineLacks::ClosedDescriptors:
      return "Wine hands a program a stream of its own for a closed Unix descriptor";
    case WineLacks::FaultSignals:
      return "a signal sent by kill is no structured exception: the Windows faults run "
             "through the probe";
    case WineLacks::FirstWord:
      return "wine gives the program a first word of its own: WindowsOwnFile.* chooses it "
             "through a launcher";
    case WineLacks::PrivateMounts:
      return "a private mount (unshare) reaches Wine's server, not only the program";
    case WineLacks::ResourceLimits: return "resource limits are POSIX; Wine itself dies of SIGXFSZ";
    case WineLacks::SyscallInjection:
      return "strace injection would hit Wine's server and loader as well";
    case WineLacks::UnixAccessChecks:
      return "Unix capabilities and modes do not reach Windows access checks under Wine";
    case WineLacks::OwnDirectory: return "Wine keeps its own current directory";
    case WineLacks::ConsoleEvents:
      return "interruption on Windows is a console control event, which Wine cannot send "
             "without a console";
    case WineLacks::Fifos: return "a Unix FIFO is no Windows pipe";
    case WineLacks::UnixLocks:
      return "a Unix flock held by the test is no Windows lock: Wine keeps byte-range locks in "
             "its server";
    case WineLacks::OtherUsers: return "another Unix user needs a Wine prefix of its own";
    case WineLacks::SymbolicLinks:
      return "Wine shows a Unix symbolic link as the file it leads to, not as a link";
    case WineLacks::UnixSignals:
      return "an ignored SIGCHLD and TMPDIR reach Wine's own processes, which need them";
    case WineLacks::PseudoTerminals:
      return "Wine's console on a pseudo-terminal redraws its screen with escape sequences: "
             "WindowsConsole.* reads the screen back instead";
  }
  return "";
}

// Reads to the end rather than by the size stat gives, which is 0 for files in /proc; proc_file()
// relies on this. A file that cannot be opened throws.
std::string read_file(const std::string& path) {
  std::string bytes;
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) throw std::runtime_error("cannot read " + path);
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
  ::close(fd);
  return bytes;
}

bool have_tool(const char* tool) {
  const std::string command = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

bool is_root() { return ::geteuid() == 0; }

// Every byte from `fd` until its end (EIO on a terminal whose program left).
std::string drain(int fd) {
  // The end comes only when every writer has closed its copy, so a process the program left behind
  // with its output still open keeps this waiting.
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0)
      bytes.append(buffer, n);
    else if (n < 0 && errno == EINTR)
      continue;
    else
      return bytes;
  }
}

namespace {

std::vector<std::string> command_words(const RunOptions& options, std::size_t* program_word) {
  std::vector<std::string> words = options.wrapper;
  // METMOD_E2E_WRAPPER applies only to runs that choose no wrapper, program, first word or
  // arguments, keep standard error open and use no terminal. Redirections and pipes do not matter
  // here.
  const bool plain = words.empty() && options.binary.empty() && options.argv0.empty() &&
                     options.arguments.empty() && !options.close_stderr && !options.on_terminal;
  if (plain) words = words_of("METMOD_E2E_WRAPPER");
  std::vector<std::string> emulator = words_of("METMOD_E2E_EMULATOR");
  if (!emulator.empty()) emulator[0] = found_on_path(emulator[0]);
  words.insert(words.end(), emulator.begin(), emulator.end());
  // With METMOD_E2E_VECTORS set, the converter's runs are the test
  // program's, whose choice of vector versions METMOD_VECTORS forces.
  const bool forced = !words_of("METMOD_E2E_VECTORS").empty();
  // A program named in the options wins even when vector versions are forced.
  const std::string program = !options.binary.empty() ? options.binary
                              : forced                ? hooked_converter_path()
                                                      : converter_path();
  if (!emulator.empty() && !options.argv0.empty()) {
    // The emulator gives the program its first word; its file is the real one.
    words.insert(words.end(), {"-0", options.argv0});
  }
  // Under an emulator the first word is given by "-0" above.
  *program_word = emulator.empty() ? words.size() : std::string::npos;
  // *program_word was taken just before this push, so it is the program's index: after a wrapper
  // of two words and no emulator, 2.
  words.push_back(program);
  words.insert(words.end(), options.arguments.begin(), options.arguments.end());
  return words;
}

}  // namespace

// Pipes, words and argv are made before the fork, so the child has only to set itself up and exec.
// In the child, 125 means the directory or a stream could not be set up and 126 that exec failed;
// wait() reports these like any exit status.
Child::Child(const TempDir& dir, const RunOptions& options)
    : capture_(std::make_unique<TempDir>()), options_(options) {
  // Written for every run, but read by the child only if it has neither a pipe, a terminal nor a
  // stdin_path. A terminal gets the same bytes typed at the end of this constructor; a pipe does
  // not get them at all.
  capture_->write("stdin", options.stdin_bytes);
  int in_pipe[2] = {-1, -1};
  int out_pipe[2] = {-1, -1};
  if (options.stdin_from_pipe && ::pipe(in_pipe) != 0) throw std::runtime_error("pipe");
  if ((options.stdout_to_pipe || options.stdout_to_closed_pipe) && ::pipe(out_pipe) != 0)
    throw std::runtime_error("pipe");
  // The reader is gone before the child starts: however quickly it writes,
  // the pipe has none.
  if (options.stdout_to_closed_pipe) {
    ::close(out_pipe[0]);
    out_pipe[0] = -1;
  }
  std::size_t program_word = 0;
  std::vector<std::string> words = command_words(options, &program_word);
  std::vector<char*> argv;
  // argv points into the strings of `words`, so neither the list nor its strings may change until
  // exec.
  for (auto& w : words) argv.push_back(w.data());
  std::string argv0 = options.argv0;
  // Without a wrapper, execvp still opens words[0]; only the name the program sees as its own
  // changes.
  if (!argv0.empty() && program_word != std::string::npos) argv[program_word] = argv0.data();
  argv.push_back(nullptr);

  if (options.on_terminal) {
    struct termios raw {};
    ::cfmakeraw(&raw);  // the terminal adds no CR of its own
    pid_ = ::forkpty(&terminal_, nullptr, &raw, nullptr);
  } else {
    pid_ = ::fork();
  }
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    // forkpty has already made its child a session leader, and setsid would fail there.
    if (options.new_session && !options.on_terminal) ::setsid();
    // Comes before the streams are opened, so relative stream paths in the options count from the
    // working directory.
    if (::chdir((options.work_dir.empty() ? dir.path() : options.work_dir).c_str()) != 0)
      _exit(125);
    // Adds to the inherited environment and replaces what has the same name. A PATH set here is
    // the one execvp searches.
    for (auto& [key, value] : options.environment) ::setenv(key.c_str(), value.c_str(), 1);
    set_up_streams(options, *capture_, in_pipe[0], out_pipe[1]);
    // Must follow set_up_streams(), which still needs the pipe ends. It also closes the child's
    // copy of its own input's write end; with that open, the child would never see the end of its
    // input.
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);  // nothing inherited from the test runner
    // Closed last: had 0, 1 or 2 been free earlier, the next open would have taken that number.
    if (options.close_stdin) ::close(0);
    if (options.close_stdout) ::close(1);
    if (options.close_stderr) ::close(2);
    ::execvp(words[0].c_str(), argv.data());
    _exit(126);
  }
  if (in_pipe[0] >= 0) ::close(in_pipe[0]);
  input_ = in_pipe[1];
  // With the parent's copy of the write end open, drain() would never reach the end of the output.
  if (out_pipe[1] >= 0) ::close(out_pipe[1]);
  out_reader_ = out_pipe[0];
  // The bytes must go in a single write; if the terminal takes fewer, this throws.
  if (options.on_terminal && !options.stdin_bytes.empty()) {
    const std::string& typed = options.stdin_bytes;
    if (::write(terminal_, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size()))
      throw std::runtime_error("typing");
  }
}

// Kills and reaps a child that was never waited for. After wait(), pid_ is -1, so a number the
// system may have given to another process is not signalled.
Child::~Child() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  close_input();
  if (terminal_ >= 0) ::close(terminal_);
  if (out_reader_ >= 0) ::close(out_reader_);
}

void Child::close_input() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

// Output is drained before wait4, since a child blocked on a full pipe would never exit. Input is
// closed only after it, so for a child that reads piped input to its end, call close_input()
// first.
RunResult Child::wait() {
  RunResult result;
  if (out_reader_ >= 0) {
    result.out = drain(out_reader_);
    ::close(out_reader_);
    out_reader_ = -1;
  }
  // On a terminal, out holds standard error too, unless stderr_path sent it elsewhere.
  if (terminal_ >= 0) result.out = drain(terminal_);
  int status = 0;
  struct rusage usage {};
  ::wait4(pid_, &status, 0, &usage);
  pid_ = -1;
  close_input();
  result.peak_kib = usage.ru_maxrss;
  // As a shell reports it: exit(3) gives 3, death by SIGKILL (9) gives 128 + 9 = 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Piped output was drained above. Output sent to stdout_path is not read back: out stays empty
  // and the case reads that file itself.
  const bool out_captured = !options_.stdout_to_pipe && !options_.stdout_to_closed_pipe &&
                            options_.stdout_path.empty() && !options_.on_terminal;
  if (out_captured) result.out = capture_->read("stdout");
  if (options_.stderr_path.empty() && !options_.on_terminal)
    result.err = without_emulator_reports(capture_->read("stderr"));
  fake_a_break(result);
  const std::string broken = broken_by_emulator(result);
  if (!broken.empty()) {
    g_last_break = broken;
    std::printf("the emulator broke this run: %s\n", broken.c_str());
  }
  return result;
}

RunResult run(const TempDir& dir, const RunOptions& options) { return Child(dir, options).wait(); }

const std::string& last_emulator_break() { return g_last_break; }
void forget_emulator_break() { g_last_break.clear(); }

void note_emulator_break(const std::string& what) {
  g_last_break = what;
  std::printf("the emulator broke this run: %s\n", what.c_str());
}

// Returns the line that shows the break, or an empty string. Standard error is searched before
// standard output, and a CR at a line's end is dropped. Runs of other builds are not judged unless
// fake breaks are asked for.
std::string broken_by_emulator(const RunResult& result) {
  if (!windows_build() && fake_breaks() == 0) return "";
  for (const std::string* text : {&result.err, &result.out}) {
    for (std::size_t from = 0; from < text->size();) {
      std::size_t end = text->find('\n', from);
      if (end == std::string::npos) end = text->size();
      std::string line = text->substr(from, end - from);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // The ELF loader's complaints are Wine's own: a Windows program is
      // never loaded by it.
      if (line.find("wine client error") != std::string::npos || line.rfind("wine: ", 0) == 0 ||
          line.rfind("Inconsistency detected by ld.so: ", 0) == 0)
        return line;
      from = end + 1;
    }
  }
  // Status 1 with nothing in either text also counts as a break, so a program under test should
  // say something when it fails with 1.
  if (result.status == 1 && result.out.empty() && result.err.empty())
    return "status 1 and not a word";
  return "";
}

// Tells the retry on standard output and, if METMOD_E2E_RETRY_LOG names a file, adds one line
// there, such as "A.B, attempt 2 of 3: wine: ...". A log that cannot be opened or written does not
// change the run's result.
void note_made_again(const std::string& what, const std::string& why) {
  std::printf("made again after a break not of the program's own (%s): %s\n", why.c_str(),
              what.c_str());
  std::fflush(stdout);
  const char* log = std::getenv("METMOD_E2E_RETRY_LOG");
  if (log == nullptr || *log == '\0') return;
  const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string line = what + ": " + why + "\n";
  // One write of a short line with O_APPEND: cases that run at once do not
  // mix their lines.
  if (::write(fd, line.data(), line.size()) < 0) std::perror(log);
  ::close(fd);
}

RunResult run_with_input(const TempDir& dir, const std::string& stdin_bytes) {
  RunOptions options;
  options.stdin_bytes = stdin_bytes;
  return run(dir, options);
}

// Asks up to 1000 times with 5 ms between, so it gives up after at least 5 seconds; the time
// `done` takes comes on top.
bool wait_until(const std::function<bool()>& done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

namespace {

// A process that is gone, or whose file may not be opened, gives an empty string. The callers
// below then answer false or -1 instead of throwing, so they can be polled with wait_until().
std::string proc_file(pid_t pid, const std::string& name) {
  try {
    return read_file("/proc/" + std::to_string(pid) + "/" + name);
  } catch (const std::runtime_error&) {
    return "";
  }
}

// The system call `pid` sleeps in, by its number on this machine, and its
// first argument.
bool blocked_in(pid_t pid, int call, int fd) {
  // The kernel writes the call's number in decimal and its arguments in hexadecimal: a read from
  // descriptor 0 on x86_64 starts "0 0x0 ". The closing space keeps descriptor 1 from matching
  // 0x10.
  char expected[32];
  std::snprintf(expected, sizeof expected, "%d 0x%x ", call, fd);
  return proc_file(pid, "syscall").rfind(expected, 0) == 0;
}

long io_count(pid_t pid, const char* field) {
  const std::string io = proc_file(pid, "io");
  const std::size_t at = io.find(field);
  // `field` includes its colon and space: for "rchar: 120", the number is read from 7 characters
  // past the match. -1 means the file or the field was not there.
  return at == std::string::npos ? -1 : std::stol(io.substr(at + std::strlen(field)));
}

#if defined(__x86_64__)
constexpr int kReadCall = 0, kWriteCall = 1;
#elif defined(__s390x__)
constexpr int kReadCall = 3, kWriteCall = 4;
#else
// The kernel's generic numbering, which newer architectures such as aarch64 and riscv64 share.
constexpr int kReadCall = 63, kWriteCall = 64;
#endif

}  // namespace

bool in_system_call(pid_t pid, int call) {
  // The space keeps call 6 from matching 63.
  return proc_file(pid, "syscall").rfind(std::to_string(call) + " ", 0) == 0;
}
bool blocked_reading(pid_t pid, int fd) { return blocked_in(pid, kReadCall, fd); }
bool blocked_writing(pid_t pid, int fd) { return blocked_in(pid, kWriteCall, fd); }
long bytes_read(pid_t pid) { return io_count(pid, "rchar: "); }

bool stopped(pid_t pid) {
  const std::string stat = proc_file(pid, "stat");
  // The state follows the program's name, which stands in parentheses and may itself contain
  // spaces or ")". Searching from the end copes with that: in "12 (a) b) T 1" the last ")" is
  // followed by a space and then T.
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
}

// The file lists the children of the main thread, parted by spaces, and stol stops after the
// first: "12 15 " gives 12. -1 stands for no child or no such process.
pid_t first_child(pid_t pid) {
  const std::string task = std::to_string(pid);
  const std::string children = proc_file(pid, "task/" + task + "/children");
  return children.empty() ? -1 : static_cast<pid_t>(std::stol(children));
}

}  // namespace e2e
