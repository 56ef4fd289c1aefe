// safety_test.cpp - nothing lost, nothing hung: interrupted runs, size
// limits, FIFOs, writes that store part of their bytes, and conversion in
// place, which either converts the whole file or leaves it as it was, and
// keeps the file's owner, group, mode, links and extended attributes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "e2e/runner.h"
#include "e2e/texts.h"

namespace {

using namespace e2e::texts;  // NOLINT(google-build-using-namespace)
using Files = std::map<std::string, std::string>;

constexpr uid_t kOtherUser = 1000;
constexpr gid_t kOtherGroup = 1000;
constexpr gid_t kSharedGroup = 5000;

// Writes an input of `count` records as in.met; returns its bytes.
std::string write_input(const e2e::TempDir& dir, int count) {
  std::string output;
  const std::string input = input_of(count, &output);
  dir.write("in.met", input);
  return input;
}

// `whole` cut after its last record that ends at or before `bytes`.
std::string whole_records_within(const std::string& whole, std::size_t bytes) {
  const std::size_t end = whole.rfind("\r\n", bytes < 2 ? 0 : bytes - 2);
  return end == std::string::npos || bytes < 2 ? "" : whole.substr(0, end + 2);
}

struct stat stat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// Runs as another user (and with `groups`), for the cases where root's
// privileges would hide what they test.
std::vector<std::string> as_other_user(const std::string& groups = "") {
  std::vector<std::string> words = {"setpriv", "--reuid=" + std::to_string(kOtherUser),
                                    "--regid=" + std::to_string(kOtherGroup)};
  words.push_back(groups.empty() ? "--clear-groups" : "--groups=" + groups);
  return words;
}

// Writes all of `bytes` to `fd`.
void feed(int fd, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    ASSERT_GT(n, 0);
    done += static_cast<std::size_t>(n);
  }
}

// --- interruption

struct Interruption {
  int signal_number;
  int status;  // as a shell shows it: 128 + the signal
};
// Every signal that ends a process by default and is not a processor fault
// of our own or a refused write, sent from outside.
const Interruption kInterruptions[] = {
    {SIGINT, 130},  {SIGTERM, 143}, {SIGHUP, 129},    {SIGQUIT, 131},    {SIGUSR1, 138},
    {SIGUSR2, 140}, {SIGALRM, 142}, {SIGVTALRM, 154}, {SIGPROF, 155},    {SIGXCPU, 152},
    {SIGPWR, 158},  {SIGSYS, 159},  {SIGSTKFLT, 144}, {SIGTRAP, 133},    {SIGABRT, 134},
    {SIGBUS, 135},  {SIGFPE, 136},  {SIGIO, 157},     {SIGRTMIN + 2, 0}, {SIGRTMAX, 0}};

int status_of(const Interruption& i) { return i.status != 0 ? i.status : 128 + i.signal_number; }

// qemu-user takes these from outside for faults of its own and dies of
// them: under an emulator they cannot reach the program.
bool reaches_the_program(const Interruption& i) {
  const bool fault_signal =
      i.signal_number == SIGTRAP || i.signal_number == SIGBUS || i.signal_number == SIGFPE;
  return !(fault_signal && e2e::emulated());
}

// The file that the system call `pid` is inside of takes as its first
// argument, a descriptor, names; "" when it cannot be told.
std::string call_file(pid_t pid) {
  const std::string call = e2e::read_file("/proc/" + std::to_string(pid) + "/syscall");
  const std::size_t space = call.find(' ');
  if (space == std::string::npos) return "";
  const long fd = std::strtol(call.c_str() + space + 1, nullptr, 16);
  char target[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "";
}

// The signal comes while the converted file goes into the original (its
// flush, with one link and with two): the commit goes on and the status
// tells what became of the file, converted: 0.
TEST(Interruption, DuringTheCommitTheStatusTellsTheFileWasConverted) {
  E2E_SKIP_UNDER_WINE(SyscallInjection);
  if (e2e::emulated()) GTEST_SKIP() << "strace would trace the emulator";
  if (!e2e::have_tool("strace")) GTEST_SKIP() << "needs strace";
#if defined(__x86_64__)
  constexpr int kFsync = 74;
#else
  GTEST_SKIP() << "system call numbers of x86-64 only";
  constexpr int kFsync = -1;
#endif
  for (const bool second_link : {false, true}) {
    for (int signal_number : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(std::string(second_link ? "two links " : "one link ") +
                   std::to_string(signal_number));
      e2e::TempDir dir;
      std::string output;
      dir.write("in.met", input_of(100, &output));
      if (second_link) {
        ASSERT_EQ(::link(dir.at("in.met").c_str(), dir.at("b.met").c_str()), 0);
      }
      e2e::RunOptions options;
      options.stdin_bytes = "in.met\nin.met\n";
      // The original's flush is the one held (strace's -P): the
      // replacement's own, before the commit, can take long on a busy disk.
      options.wrapper = {"strace",
                         "-f",
                         "-qq",
                         "-o",
                         "/dev/null",
                         "-e",
                         "inject=fsync:delay_enter=1000000",
                         "-P",
                         dir.at("in.met")};
      e2e::Child child(dir, options);
      pid_t converter = -1;
      const auto inside = [&] {
        return e2e::in_system_call(converter, kFsync) && call_file(converter) == dir.at("in.met");
      };
      ASSERT_TRUE(e2e::wait_until([&] {
        converter = e2e::first_child(child.pid());
        if (converter <= 0 || !inside()) return false;
        ::usleep(100000);
        return inside();
      }));
      ::kill(converter, signal_number);
      const e2e::RunResult r = child.wait();
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      Files expected{{"in.met", output}};
      if (second_link) expected["b.met"] = output;
      EXPECT_TRUE(dir.files() == expected);
    }
  }
}

// The input is a FIFO that the test fills with 1000 records and keeps open:
// the converter has stored six full blocks and waits for more when the
// signal comes. The output keeps exactly the whole records of those blocks.
TEST(Interruption, DirectRunKeepsTheWholeRecordsWritten) {
  E2E_SKIP_UNDER_WINE(ConsoleEvents);
  for (const Interruption& interruption : kInterruptions) {
    if (!reaches_the_program(interruption)) continue;
    SCOPED_TRACE(interruption.signal_number);
    e2e::TempDir dir;
    ASSERT_EQ(::mkfifo(dir.at("in.met").c_str(), 0644), 0);
    e2e::RunOptions options;
    options.stdin_bytes = kNames;
    options.wrapper = {"prlimit", "--core=0", "--"};  // SIGQUIT leaves no core behind
    e2e::Child child(dir, options);
    const int writer = ::open(dir.at("in.met").c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    std::string output;
    const std::string input = input_of(1000, &output);
    ASSERT_TRUE(e2e::wait_until([&] { return e2e::blocked_reading(child.pid(), 3); }));
    const long before = e2e::bytes_read(child.pid());
    feed(writer, input);
    ASSERT_TRUE(e2e::wait_until([&] {
      return e2e::bytes_read(child.pid()) >= before + static_cast<long>(input.size()) &&
             e2e::blocked_reading(child.pid(), 3);
    }));
    ::kill(child.pid(), interruption.signal_number);
    const e2e::RunResult r = child.wait();
    ::close(writer);
    EXPECT_EQ(r.status, status_of(interruption));
    EXPECT_EQ(r.out, "");  // nothing is printed
    EXPECT_EQ(r.err, "");
    const std::size_t stored = output.size() / 8192 * 8192;
    EXPECT_EQ(dir.files(), (Files{{"out.met", whole_records_within(output, stored)}}));
  }
}

// In place, every block write slowed down: the signal comes while the
// replacement is being written. It is removed and the original is as it was.
TEST(Interruption, InPlaceRunLeavesTheOriginalAsItWas) {
  E2E_SKIP_UNDER_WINE(ConsoleEvents);
  for (const Interruption& interruption : kInterruptions) {
    if (!reaches_the_program(interruption)) continue;
    SCOPED_TRACE(interruption.signal_number);
    e2e::TempDir dir;
    const std::string input = write_input(dir, 5000);
    e2e::RunOptions options;
    options.stdin_bytes = "in.met\nin.met\n";
    options.wrapper = {"strace",      "-f",        "-qq",
                       "-o",          "/dev/null", "-e",
                       "trace=write", "-e",        "inject=write:delay_enter=20000",
                       "prlimit",     "--core=0",  "--"};
    e2e::Child child(dir, options);
    ASSERT_TRUE(e2e::wait_until([&] {
      for (const auto& [name, bytes] : dir.files())
        if (name.rfind(".in.met.metmod-", 0) == 0) return true;
      return false;
    }));
    const pid_t converter = e2e::first_child(child.pid());
    ASSERT_GT(converter, 0);
    ::kill(converter, interruption.signal_number);
    const e2e::RunResult r = child.wait();
    EXPECT_EQ(r.status, status_of(interruption));
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(dir.files() == (Files{{"in.met", input}}));
  }
}

// `ulimit -t N` sets the soft and the hard CPU limit together, and at the
// hard one the kernel kills outright. A run that starts with most of its
// time used (more than the last quarter second of 2, more than 3/4 of 1):
// SIGXCPU comes first, and ends it as every interruption does, the files
// as such an end leaves them. The run needs a few milliseconds of the
// quarter second; on a loaded machine the kernel now and then charges a
// start with far more (seen on two cores, never reproduced by hand), and
// the kill comes first: such a run is made again, at most twice, and
// counted (RetryReport). A build whose timer never fires is killed every
// time and fails.
TEST(Interruption, ACpuLimitEndsTheRunBySigxcpuBeforeTheKill) {
  E2E_SKIP_UNDER_WINE(ResourceLimits);
  if (e2e::emulated()) GTEST_SKIP() << "the emulator's own CPU time counts";
  struct Limit {
    int seconds;
    int used_ticks;  // of 1/100 s, before the converter starts
  };
  // Just past the timer's point (1.75 s of 2, 0.75 s of 1), so that the run
  // has the whole quarter second the timer leaves it: on a loaded machine a
  // start itself takes CPU time.
  for (const Limit limit : {Limit{2, 176}, Limit{1, 76}}) {
    for (const bool in_place : {false, true}) {
      const std::string which =
          std::to_string(limit.seconds) + (in_place ? " s, in place" : " s, direct");
      SCOPED_TRACE(which);
      std::string output;
      const std::string input = input_of(300000, &output);
      e2e::RunOptions options;
      options.stdin_bytes = in_place ? "in.met\nin.met\n" : kNames;
      options.wrapper = {"sh", "-c",
                         "ulimit -c 0; ulimit -t " + std::to_string(limit.seconds) +
                             "; while read -r s < /proc/$$/stat; set -- $s; "
                             "[ $((${14} + ${15})) -lt " +
                             std::to_string(limit.used_ticks) +
                             " ]; do :; done; exec \"$0\" \"$@\""};
      constexpr int kAttempts = 3;
      std::unique_ptr<e2e::TempDir> made;
      e2e::RunResult r;
      for (int attempt = 1;; ++attempt) {
        made = std::make_unique<e2e::TempDir>();
        made->write("in.met", input);
        r = e2e::run(*made, options);
        if (r.status != 128 + SIGKILL || attempt == kAttempts) break;
        e2e::note_made_again("Interruption.ACpuLimitEndsTheRunBySigxcpuBeforeTheKill, " + which,
                             "the kernel's kill: the machine charged the start its quarter second");
      }
      const e2e::TempDir& dir = *made;
      EXPECT_EQ(r.status, 128 + SIGXCPU);
      EXPECT_EQ(r.err, "");
      if (in_place) {
        EXPECT_TRUE(dir.files() == (Files{{"in.met", input}}));
      } else {
        // The signal may come before the output's connect has made it.
        Files files = dir.files();
        const std::string out = files.count("out.met") != 0 ? files.at("out.met") : "";
        EXPECT_TRUE(out == whole_records_within(output, out.size()));
        files.erase("out.met");
        EXPECT_TRUE(files == (Files{{"in.met", input}}));
      }
    }
  }
}

// A run of 3000 records, far more than a pipe holds, into a FIFO that the
// test reads. With `reader_first` the test opens its end before the run
// (not blocking), else once the converter has opened its own.
class FifoOutput : public ::testing::Test {
 protected:
  void SetUp() override { E2E_SKIP_UNDER_WINE(Fifos); }
  void start(bool reader_first) {
    dir_.write("in.met", input_of(3000, &output_));
    ASSERT_EQ(::mkfifo(dir_.at("out.met").c_str(), 0644), 0);
    if (reader_first) reader_ = ::open(dir_.at("out.met").c_str(), O_RDONLY | O_NONBLOCK);
    e2e::RunOptions options;
    options.stdin_bytes = kNames;
    child_ = std::make_unique<e2e::Child>(dir_, options);
    if (!reader_first) reader_ = ::open(dir_.at("out.met").c_str(), O_RDONLY);
    ASSERT_GE(reader_, 0);
  }
  // Everything the converter writes from here on, to its end.
  std::string read_to_end() {
    ::fcntl(reader_, F_SETFL, 0);
    return e2e::drain(reader_);
  }
  void TearDown() override {
    if (reader_ >= 0) ::close(reader_);
  }

  e2e::TempDir dir_;
  std::string output_;
  int reader_ = -1;
  std::unique_ptr<e2e::Child> child_;
};

TEST_F(FifoOutput, ReachesItsReader) {
  start(false);
  const std::string received = read_to_end();
  const e2e::RunResult r = child_->wait();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(received == output_);
}

TEST_F(FifoOutput, AReaderThatGoesAwayIsAWriteError) {
  start(true);
  ASSERT_TRUE(e2e::wait_until([&] { return e2e::blocked_writing(child_->pid(), 4); }));
  ::close(reader_);
  reader_ = -1;
  const e2e::RunResult r = child_->wait();
  EXPECT_EQ(r.status, 12);
  EXPECT_EQ(r.err, io_error("system call=write, errno=32", 2));
  EXPECT_EQ(r.out, kPrompts);
}

// A writer blocked on a full pipe that is stopped and continued comes back
// with part of its bytes stored; the rest follows and nothing is lost.
TEST_F(FifoOutput, AWriteThatStoresPartOfItsBytesGoesOn) {
  start(true);
  const pid_t pid = child_->pid();
  // Eight blocks fill the pipe; the ninth waits for room.
  ASSERT_TRUE(e2e::wait_until([&] { return e2e::blocked_writing(pid, 4); }));
  int held = 0;
  ASSERT_EQ(::ioctl(reader_, FIONREAD, &held), 0);
  char page[4096];
  ASSERT_EQ(::read(reader_, page, sizeof page), static_cast<ssize_t>(sizeof page));
  // Room for one page: half the block goes in, the write waits again.
  ASSERT_TRUE(e2e::wait_until([&] {
    int now = 0;
    return ::ioctl(reader_, FIONREAD, &now) == 0 && now == held && e2e::blocked_writing(pid, 4);
  }));
  ::kill(pid, SIGSTOP);
  ASSERT_TRUE(e2e::wait_until([&] { return e2e::stopped(pid); }));
  ::kill(pid, SIGCONT);
  const std::string received = std::string(page, sizeof page) + read_to_end();
  const e2e::RunResult r = child_->wait();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(received == output_);
}

// --- in place

// Runs in place that fail leave the original as it was, however late the
// failure comes.
TEST(InPlace, AFailedRunLeavesTheOriginal) {
  struct Failure {
    const char* why;
    std::vector<std::string> wrapper;
    bool stdout_closed;
    std::string err;
  };
  const Failure failures[] = {
      // A file-size limit with SIGXFSZ at its default action.
      {"size limit",
       {"prlimit", "--fsize=20480", "--"},
       false,
       io_error("system call=write, errno=27", 2)},
      // The prompts fail at the very end, with no reader on standard output.
      {"last step", {}, true, io_error("c library=fwrite", 6)},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.why);
    if (!f.wrapper.empty() && e2e::windows_build()) continue;  // resource limits are POSIX
    e2e::TempDir dir;
    const std::string input = write_input(dir, 1000);
    e2e::RunOptions options;
    options.stdin_bytes = "in.met\nin.met\n";
    options.wrapper = f.wrapper;
    options.stdout_to_closed_pipe = f.stdout_closed;
    const e2e::RunResult r = e2e::run(dir, options);
    EXPECT_EQ(r.status, 12);
    EXPECT_EQ(r.err, f.err);
    EXPECT_TRUE(dir.files() == (Files{{"in.met", input}}));
  }
}

TEST(InPlace, KeepsSetuidSetgidAndTheOwner) {
  if (!e2e::is_root()) GTEST_SKIP() << "needs root to give the file away";
  e2e::TempDir dir;
  std::string output;
  dir.write("in.met", input_of(10, &output));
  ASSERT_EQ(::chown(dir.at("in.met").c_str(), kOtherUser, kOtherGroup), 0);
  ASSERT_EQ(::chmod(dir.at("in.met").c_str(), 06754), 0);
  const e2e::RunResult r = e2e::run_with_input(dir, "in.met\nin.met\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(dir.files() == (Files{{"in.met", output}}));
  const struct stat after = stat_of(dir.at("in.met"));
  EXPECT_EQ(after.st_uid, kOtherUser);
  EXPECT_EQ(after.st_gid, kOtherGroup);
  EXPECT_EQ(after.st_mode & 07777, 06754u);
}

// A member of the file's group may write it, but Linux tells whether
// another program holds a file open only to its owner (and to whoever may
// take leases on any file): for anyone else that cannot be known, and the
// run leaves the file as it is, saying why.
TEST(InPlace, AGroupMemberIsToldThatHoldersCannotBeSeen) {
  E2E_SKIP_UNDER_WINE(OtherUsers);
  if (!e2e::is_root()) GTEST_SKIP() << "needs root to set up another user";
  e2e::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  std::string output;
  const std::string input = input_of(10, &output);
  dir.write("in.met", input);
  ASSERT_EQ(::chown(dir.at("in.met").c_str(), 0, kSharedGroup), 0);
  ASSERT_EQ(::chmod(dir.at("in.met").c_str(), 0664), 0);
  const struct stat before = stat_of(dir.at("in.met"));
  e2e::RunOptions options;
  options.stdin_bytes = "in.met\nin.met\n";
  options.wrapper = as_other_user(std::to_string(kSharedGroup));
  const e2e::RunResult r = e2e::run(dir, options);
  EXPECT_EQ(r.status, 12);
  EXPECT_EQ(r.err, kHoldersUnknown);
  EXPECT_TRUE(dir.files() == (Files{{"in.met", input}}));
  const struct stat after = stat_of(dir.at("in.met"));
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
}

TEST(InPlace, BothHardLinksSeeTheConvertedFile) {
  e2e::TempDir dir;
  std::string output;
  dir.write("a.met", input_of(10, &output));
  ASSERT_EQ(::link(dir.at("a.met").c_str(), dir.at("b.met").c_str()), 0);
  const struct stat before = stat_of(dir.at("a.met"));
  const e2e::RunResult r = e2e::run_with_input(dir, "a.met\nb.met\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(dir.files() == (Files{{"a.met", output}, {"b.met", output}}));
  const struct stat after = stat_of(dir.at("b.met"));
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
}

TEST(InPlace, KeepsExtendedAttributes) {
  e2e::TempDir dir;
  std::string output;
  dir.write("in.met", input_of(10, &output));
  if (::setxattr(dir.at("in.met").c_str(), "user.station", "4711", 4, 0) != 0)
    GTEST_SKIP() << "this file system keeps no user attributes";
  const e2e::RunResult r = e2e::run_with_input(dir, "in.met\nin.met\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(dir.files() == (Files{{"in.met", output}}));
  char value[16] = {};
  EXPECT_EQ(::getxattr(dir.at("in.met").c_str(), "user.station", value, sizeof value), 4);
  EXPECT_EQ(std::string(value), "4711");
}

// A file its user may only read fails at its first block write, in place
// exactly as when it is named as an ordinary output, and stays as it was.
TEST(InPlace, AFileTheUserMayNotWriteIsNotConverted) {
  E2E_SKIP_UNDER_WINE(OtherUsers);
  if (!e2e::is_root()) GTEST_SKIP() << "needs root to set up another user";
  e2e::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  std::string output;
  const std::string input = input_of(10, &output);
  dir.write("in.met", input);
  ASSERT_EQ(::chown(dir.at("in.met").c_str(), kOtherUser, kOtherGroup), 0);
  ASSERT_EQ(::chmod(dir.at("in.met").c_str(), 0444), 0);
  e2e::RunOptions options;
  options.stdin_bytes = "in.met\nin.met\n";
  options.wrapper = as_other_user();
  const e2e::RunResult r = e2e::run(dir, options);
  EXPECT_EQ(r.status, 12);
  EXPECT_EQ(r.out, kPrompts);
  EXPECT_EQ(r.err, io_error("system call=write, errno=9", 2));
  EXPECT_TRUE(dir.files() == (Files{{"in.met", input}}));
  EXPECT_EQ(stat_of(dir.at("in.met")).st_mode & 07777, 0444u);
}

// No replacement can be made beside the file: it is made in the temporary
// directory and copied back, and nothing is left there.
TEST(InPlace, AnUnwritableDirectoryStillConverts) {
  E2E_SKIP_UNDER_WINE(OtherUsers);
  if (!e2e::is_root()) GTEST_SKIP() << "needs root to set up another user";
  e2e::TempDir dir;
  e2e::TempDir scratch;
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0777), 0);
  std::string output;
  dir.write("in.met", input_of(10, &output));
  ASSERT_EQ(::chown(dir.at("in.met").c_str(), kOtherUser, kOtherGroup), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  const struct stat before = stat_of(dir.at("in.met"));
  e2e::RunOptions options;
  options.stdin_bytes = "in.met\nin.met\n";
  options.wrapper = as_other_user();
  options.environment = {{"TMPDIR", scratch.path()}};
  const e2e::RunResult r = e2e::run(dir, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(dir.files() == (Files{{"in.met", output}}));
  EXPECT_EQ(stat_of(dir.at("in.met")).st_ino, before.st_ino);
  EXPECT_TRUE(scratch.files().empty());
}

// What the run never read follows the converted records byte for byte: after
// LF lines, and after CR LF lines whose last block has a CR inside a record
// (from which on the block was read with its CRs removed).
TEST(InPlace, RecordsPastTheBudgetAreKept) {
  for (const bool lone_cr : {false, true}) {
    e2e::TempDir dir;
    std::string output;
    std::string input = input_of(300000, &output, lone_cr ? "\r\n" : "\n");
    if (lone_cr) {
      const std::string last = pad("record 299999", 35);
      input.insert(input.rfind(last) + last.size(), "\r");
    }
    const std::string rest = pad("record 300000", 35) + "  12x  \n\r\nlast\r\r\n";
    input += rest;
    dir.write("in.met", input);
    const e2e::RunResult r = e2e::run_with_input(dir, "in.met\nin.met\n");
    EXPECT_EQ(r.status, 0) << lone_cr;
    EXPECT_EQ(r.err, "") << lone_cr;
    EXPECT_TRUE(dir.read("in.met") == output + rest) << lone_cr;
    EXPECT_EQ(dir.files().size(), 1u) << lone_cr;
  }
}

TEST(InPlace, EverythingFromTheEndMarkOnIsKept) {
  e2e::TempDir dir;
  std::string output;
  // A CR before the mark is dropped as every CR is; the rest is kept from
  // the mark on, later CRs and marks included.
  const std::string rest =
      "\x1a"
      "after the mark\r\n\x1a\r\n";
  dir.write("in.met", input_of(3, &output, "\r\n") + "\r" + rest);
  const e2e::RunResult r = e2e::run_with_input(dir, "in.met\nin.met\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.files(), (Files{{"in.met", output + rest}}));
}

// --- memory

// A reply of 50 MB of digits takes no more memory than any other; the
// diagnostic still shows every digit.
TEST(ReplyMemory, FiftyMegabytesOfDigitsStayInAFewKilobytes) {
  e2e::TempDir dir;
  e2e::TempDir typed;
  // Written and checked in pieces: the test itself stays small, or the
  // converter would start out with its memory.
  const std::string million(1000 * 1000, '0');
  {
    const int fd = ::open(typed.at("reply").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    feed(fd, "9");
    for (int i = 0; i < 50; ++i) feed(fd, million);
    feed(fd, "*abc\n");
    ::close(fd);
  }
  e2e::RunOptions options;
  options.stdin_path = typed.at("reply");
  options.stderr_path = typed.at("err");
  const e2e::RunResult r = e2e::run(dir, options);
  EXPECT_EQ(r.status, 8);
  EXPECT_EQ(r.out, kFirstPrompt + "\r\n");
  const std::string err = typed.read("err");
  const std::string lead = "Integer*1, integer*2 or integer*4 number (9";
  const std::string tail = ")is out of range (unit= 5).\r\n" + kLocation;
  ASSERT_EQ(err.size(), lead.size() + 50 * million.size() + tail.size());
  EXPECT_EQ(err.substr(0, lead.size()), lead);
  EXPECT_EQ(err.find_first_not_of('0', lead.size()), lead.size() + 50 * million.size());
  EXPECT_EQ(err.substr(err.size() - tail.size()), tail);
#ifndef METMOD_INSTRUMENTED
  if (std::getenv("METMOD_E2E_WRAPPER") == nullptr && !e2e::emulated()) {
    EXPECT_LE(r.peak_kib, 4096);
  }
#endif
}

}  // namespace
