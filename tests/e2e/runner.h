// runner.h - starts a converter in a fresh temporary directory and captures
// its exact standard output, standard error, exit status and files.
#pragma once
#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace e2e {

// "a\nb\n" with every LF as CR LF: the text-mode form of lines.
std::string crlf(const std::string& lines);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string at(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& bytes) const;
  std::string read(const std::string& name) const;
  // Every regular file below the directory (relative name -> bytes).
  std::map<std::string, std::string> files() const;

 private:
  std::string path_;
};

// A file system of one kind, made for one case and mounted at `dir`/m in a
// mount namespace of this test process alone (entered at the first one), so
// that no mount outlives the process; unmounted when it goes out of scope,
// which must be before `dir` goes. Needs root; under Wine a mount does not
// reach the program (WineLacks::PrivateMounts).
enum class FileSystem { Ext4, Ext2, Ext3, Xfs, Btrfs, Tmpfs, Bindfs, ExfatFuse };
const char* file_system_name(FileSystem kind);

class PrivateMount {
 public:
  // `size_kib` 0: the least the kind takes (XFS 320 MiB, btrfs 256, the
  // others 16). `make_options` go to its mkfs (tmpfs: its mount options).
  PrivateMount(const TempDir& dir, FileSystem kind, long size_kib = 0,
               const std::string& make_options = "");
  ~PrivateMount();
  PrivateMount(const PrivateMount&) = delete;
  PrivateMount& operator=(const PrivateMount&) = delete;

  // Empty when mounted, else why not.
  const std::string& why_not() const { return why_not_; }
  // The mount (`dir`/m), a name in it, and for a FUSE mirror the folder it
  // shows (`dir`/real; the mount itself for the others).
  const std::string& path() const { return path_; }
  std::string at(const std::string& name) const { return path_ + "/" + name; }
  const std::string& real() const { return real_; }
  // Fills it with a file "filler" until about `kib` KiB are left free.
  bool leave_free(long kib) const;

 private:
  std::unique_ptr<TempDir> images_;
  std::string path_;
  std::string real_;
  std::string why_not_;
  bool mounted_ = false;
};

struct RunOptions {
  std::string stdin_bytes;
  std::string stdin_path;  // instead of stdin_bytes: a file already written
  bool stdout_to_pipe = false;
  bool stdout_to_closed_pipe = false;  // a pipe whose reader is gone
  std::string stdout_path;             // instead of a capture file, e.g. /dev/full
  std::string stderr_path;
  bool close_stdin = false;
  bool close_stdout = false;
  bool close_stderr = false;
  std::vector<std::string> wrapper;    // e.g. {"prlimit", "--nofile=4", "--"}
  std::string argv0;                   // first word of the command line
  std::string binary;                  // default: the converter
  std::vector<std::string> arguments;  // after the binary, for the probes
  std::vector<std::pair<std::string, std::string>> environment;
  std::string work_dir;          // default: the TempDir
  bool new_session = true;       // no controlling terminal: /dev/tty fails
  bool stdin_from_pipe = false;  // the test feeds standard input as the run goes
  bool on_terminal = false;      // every stream on a raw pseudo-terminal, save
                                 // standard error when stderr_path is given
};

struct RunResult {
  int status = -1;    // exit status, or 128 + signal
  long peak_kib = 0;  // peak resident memory of the process
  std::string out;
  std::string err;
};

// A started converter. With stdin_from_pipe the test writes to `input`; on a
// terminal it types into `terminal`, whose bytes wait() collects as `out`.
class Child {
 public:
  Child(const TempDir& dir, const RunOptions& options);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  int input() const { return input_; }
  int terminal() const { return terminal_; }
  void close_input();
  // Waits for the end of the run and collects what it wrote.
  RunResult wait();

 private:
  std::unique_ptr<TempDir> capture_;
  RunOptions options_;
  pid_t pid_ = -1;
  int input_ = -1;
  int terminal_ = -1;
  int out_reader_ = -1;
};

RunResult run(const TempDir& dir, const RunOptions& options);

// Wine itself now and then breaks a run, more often on a loaded machine: the
// program does not start (status 1, not a word), or Wine writes
// "wine client error:..." or "wine: ..." once its connection to its server
// breaks, or Wine's ELF loader fails at its end ("Inconsistency detected by
// ld.so: ..."). metmod never does any of these. Returns what showed such a break in
// `result`, or "" when nothing did; always "" for a run on this machine's
// own programs. With METMOD_E2E_FAKE_BREAKS=N set, the first N attempts of
// a case (main.cpp) show a break of their first run whatever the build: the
// harness's own test.
std::string broken_by_emulator(const RunResult& result);
// What showed the last such break of a run of this process, or "".
const std::string& last_emulator_break();
// Forgets it: the caller has made that run again itself.
void forget_emulator_break();
// Notes a break that the case itself found in what a run left (its files),
// so that the case, failed, is made again as after a break of a run.
void note_emulator_break(const std::string& what);
// Counts one run or case made again after such a break (or one of the
// machine's, which a case names itself), in the file that
// METMOD_E2E_RETRY_LOG names (one line each), and says so on standard output.
void note_made_again(const std::string& what, const std::string& why);

// Polls `done` for up to five seconds.
bool wait_until(const std::function<bool()>& done);
// True while `pid` waits in a read (or a write) of descriptor `fd`.
bool blocked_reading(pid_t pid, int fd);
bool blocked_writing(pid_t pid, int fd);
// True while `pid` is inside the system call numbered `call` (this
// machine's numbers), whatever its arguments.
bool in_system_call(pid_t pid, int call);
// Bytes `pid` has read so far, whatever it read from.
long bytes_read(pid_t pid);
// True once `pid` is stopped by a signal.
bool stopped(pid_t pid);
// The first child process of `pid`, or -1.
pid_t first_child(pid_t pid);

// Shorthand: names on standard input, output captured in a file.
RunResult run_with_input(const TempDir& dir, const std::string& stdin_bytes);

// The programs under test: this build's, or with METMOD_E2E_BUILD set,
// those of that build directory (a build for another machine), each run
// through the words of METMOD_E2E_EMULATOR (say, "qemu-aarch64"). With
// METMOD_E2E_VECTORS set, a run of the converter starts the test program
// instead, with the choice of vector versions that METMOD_VECTORS forces
// (src/vector/choice.h): the whole suite for one version.
std::string converter_path();
std::string failing_memory_path();
std::string batch_path();             // metmod-batch, "" where it is not built
std::string hooked_converter_path();  // the converter with the fault hook
std::string fault_probe_path();
std::string windowed_fault_probe_path();  // Windows: the same probe, marked windowed
// Any program of the build under test, by its place in the build directory.
std::string built_program(const std::string& relative);
// True when the programs run under an emulator: what they do at the level
// of the host (memory, system calls, descriptors) is the emulator's then.
bool emulated();
// True when the programs are Windows programs (run under Wine).
bool windows_build();

// Windows: the environment in which Wine runs a program in the system
// locale `locale` ("ja_JP": ANSI page 932; "pl_PL": 1250), with a Wine
// prefix of that locale's own, made once in the build under test and kept
// there; empty, with `*why_not` set, when that cannot be made here.
using Environment = std::vector<std::pair<std::string, std::string>>;
Environment wine_locale_environment(const std::string& locale, std::string* why_not);

// What a case needs of the host that Wine does not give a Windows program.
enum class WineLacks {
  ClosedDescriptors,  // Wine hands a program a stream of its own for one
  FaultSignals,       // a signal sent by kill is no structured exception
  FirstWord,          // wine sets the first word (a launcher chooses it instead)
  PrivateMounts,      // a mount (unshare) reaches Wine's server as well
  ResourceLimits,     // POSIX limits; Wine itself dies of SIGXFSZ
  SyscallInjection,   // strace would hit Wine's server and loader too
  UnixAccessChecks,   // capabilities and modes are no Windows access checks
  OwnDirectory,       // Wine keeps its own current directory
  ConsoleEvents,      // no console to send Ctrl+C to
  Fifos,              // a Unix FIFO is no Windows pipe
  OtherUsers,         // another Unix user needs a Wine prefix of its own
  PseudoTerminals,    // a Unix pseudo-terminal under Wine is a poor console
  UnixLocks,          // flock does not reach Windows' byte-range locks
  SymbolicLinks,      // Wine shows a Unix link as the file it leads to
  UnixSignals,        // SIGCHLD and TMPDIR are Wine's own business
};
const char* why_wine_lacks(WineLacks what);

// Every byte of the file at `path`.
std::string read_file(const std::string& path);
// True when `tool` is on the search path.
bool have_tool(const char* tool);
bool is_root();
// Every byte from `fd` until its end (EIO on a terminal whose program left).
std::string drain(int fd);

}  // namespace e2e

// Skips the case, with its reason, against a Windows build.
#define E2E_SKIP_UNDER_WINE(what) \
  if (e2e::windows_build()) GTEST_SKIP() << e2e::why_wine_lacks(e2e::WineLacks::what)
