// faults_test.cpp - faults of the machine, injected for real: full disks,
// refused system calls, missing permissions, a removed working directory.
// Each case checks the exact diagnostic, the exit status and the files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "e2e/runner.h"
#include "e2e/texts.h"

namespace {

using namespace e2e::texts;  // NOLINT(google-build-using-namespace)

using e2e::crlf;
using Files = std::map<std::string, std::string>;

// True when `file` is `whole` cut after one of its records.
bool holds_whole_records_of(const std::string& file, const std::string& whole) {
  return whole.compare(0, file.size(), file) == 0 &&
         (file.empty() || file.compare(file.size() - 2, 2, "\r\n") == 0);
}

std::vector<std::string> inject(const std::string& path, const std::string& what) {
  return {"strace", "-f", "-qq", "-o", "/dev/null", "-P", path, "-e", "inject=" + what};
}

// Runs on a 64 KiB tmpfs over the working directory, the input met file on
// the real disk reached as '../i'. The mount goes away with the process:
// `command` is the shell that runs the converter there ("$0" "$@") and
// copies out what the test looks at. Under Wine the mount is made for the
// whole machine, since Wine's server opens the files, and removed after.
class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::is_root()) GTEST_SKIP() << "needs root to mount a tmpfs";
    if (!e2e::windows_build() && !e2e::have_tool("unshare")) GTEST_SKIP() << "needs unshare";
    dir_.write("in.met", input_of(3000, &output_));
    ASSERT_EQ(::symlink(dir_.at("in.met").c_str(), outer_.at("i").c_str()), 0);
    ::mkdir(outer_.at("mnt").c_str(), 0755);
    if (e2e::windows_build()) {
      const std::string mount = "mount -t tmpfs -o size=64k tmpfs '" + outer_.at("mnt") + "'";
      if (std::system(mount.c_str()) != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
      mounted_ = true;
    }
  }
  void TearDown() override {
    if (mounted_) {
      EXPECT_EQ(std::system(("umount -l '" + outer_.at("mnt") + "'").c_str()), 0);
    }
  }
  e2e::RunResult run_on_it(const std::string& command) {
    e2e::RunOptions options;
    options.work_dir = outer_.at("mnt");
    options.stdin_bytes = "'../i'\nout.met\n";
    if (mounted_)
      options.wrapper = {"sh", "-c", command};
    else
      options.wrapper = {
          "unshare", "-m", "sh", "-c",
          "mount -t tmpfs -o size=64k tmpfs \"$PWD\" || exit 99; cd \"$PWD\"; " + command};
    return e2e::run(dir_, options);
  }

  bool mounted_ = false;

  e2e::TempDir dir_;  // the input, on the real disk
  e2e::TempDir outer_;
  std::string output_;
};

TEST_F(FullDisk, KeepsOnlyWholeRecords) {
  const e2e::RunResult r = run_on_it("\"$0\" \"$@\"; s=$?; cp out.met ../kept; exit $s");
  if (r.status == 99) GTEST_SKIP() << "cannot mount a tmpfs here";
  EXPECT_EQ(r.status, 12);
  EXPECT_EQ(r.err, io_error("system call=write, errno=28", 2));
  std::string kept = outer_.read("kept");
  EXPECT_GT(kept.size(), 60000u);
  EXPECT_TRUE(holds_whole_records_of(kept, output_)) << kept.size();
}

// Standard output on the same full disk: the modified met file's write
// error is the one diagnostic; the prompts that then find no room either
// add none.
TEST_F(FullDisk, StandardOutputOnTheSameDiskAddsNoSecondDiagnostic) {
  const e2e::RunResult r = run_on_it("\"$0\" \"$@\" > prompts");
  if (r.status == 99) GTEST_SKIP() << "cannot mount a tmpfs here";
  EXPECT_EQ(r.status, 12);
  EXPECT_EQ(r.err, io_error("system call=write, errno=28", 2));
}

TEST(FileSizeLimit, KeepsOnlyWholeRecords) {
  E2E_SKIP_UNDER_WINE(ResourceLimits);
  e2e::TempDir dir;
  std::string output;
  dir.write("in.met", input_of(3000, &output));
  e2e::RunOptions options;
  options.stdin_bytes = kNames;
  // SIGXFSZ keeps its default action: the converter itself must not die of it.
  options.wrapper = {"prlimit", "--fsize=20480", "--"};
  e2e::RunResult r = e2e::run(dir, options);
  EXPECT_EQ(r.status, 12);
  EXPECT_EQ(r.err, io_error("system call=write, errno=27", 2));
  // The header and the 400 data records that fit whole in 20480 bytes.
  EXPECT_EQ(dir.read("out.met"), output.substr(0, 37 + 400 * 51));
}

struct InjectCase {
  const char* name;
  const char* file;    // the file the call works on
  const char* inject;  // strace's inject= options
  bool output_exists;  // out.met holds old content before the run
  int status;
  std::string err;
  const char* output;  // "old", "empty", "whole" (all records) or "missing"
};

void PrintTo(const InjectCase& c, std::ostream* os) { *os << c.name; }

class InjectedFault : public ::testing::TestWithParam<InjectCase> {};

TEST_P(InjectedFault, GivesItsDiagnosticAndKeepsTheFilesSound) {
  E2E_SKIP_UNDER_WINE(SyscallInjection);
  if (!e2e::have_tool("strace")) GTEST_SKIP() << "needs strace";
  const InjectCase& c = GetParam();
  e2e::TempDir dir;
  std::string output;
  const std::string input = input_of(400, &output);  // over two blocks of output
  dir.write("in.met", input);
  const std::string old = crlf(std::string(30000, 'o') + "\n");
  if (c.output_exists) dir.write("out.met", old);
  e2e::RunOptions options;
  options.stdin_bytes = kNames;
  options.wrapper = inject(dir.at(c.file), c.inject);
  e2e::RunResult r = e2e::run(dir, options);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, kPrompts);
  EXPECT_EQ(r.err, c.err);
  Files files = dir.files();
  EXPECT_EQ(files["in.met"], input);
  const std::string expect = c.output;
  if (expect == "old") {
    EXPECT_EQ(files["out.met"], old);
  } else if (expect == "empty") {
    EXPECT_EQ(files["out.met"], "");
  } else if (expect == "whole") {
    EXPECT_EQ(files["out.met"], output);
  } else if (expect == "missing") {
    EXPECT_EQ(files.count("out.met"), 0u);
  }
  if (expect == "prefix") {
    EXPECT_TRUE(holds_whole_records_of(files["out.met"], output));
    EXPECT_LT(files["out.met"].size(), output.size());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, InjectedFault,
    ::testing::Values(InjectCase{"FirstBlockWriteRefused", "out.met", "write:error=ENOSPC:when=1",
                                 true, 12, io_error("system call=write, errno=28", 2), "old"},
                      InjectCase{"SecondBlockWriteRefused", "out.met", "write:error=EIO:when=2",
                                 true, 12, io_error("system call=write, errno=5", 2), "prefix"},
                      InjectCase{"ReadRefused", "in.met", "read:error=EIO:when=1", false, 12,
                                 io_error("system call=read, errno=5", 1), "empty"},
                      InjectCase{"LaterReadRefused", "in.met", "read:error=EIO:when=2", false, 12,
                                 io_error("system call=read, errno=5", 1), "prefix"},
                      InjectCase{"CreationRefused", "out.met", "openat:error=EMFILE:when=1", false,
                                 12, io_error("system call=open, errno=24", 2), "missing"},
                      InjectCase{"OpenForTransferRefused", "out.met", "openat:error=EACCES", true,
                                 12, io_error("system call=open, errno=13", 2), "old"},
                      InjectCase{"CloseAfterCreationRefused", "out.met", "close:error=EIO:when=1",
                                 false, 12, io_error("system call=close, errno=5", 2), "empty"},
                      InjectCase{"CloseAtDisconnectRefused", "out.met", "close:error=EIO:when=1",
                                 true, 12, io_error("system call=close, errno=5", 2), "whole"},
                      InjectCase{"CutRefused", "out.met", "ftruncate:error=EIO:when=1", true, 12,
                                 io_error("system call=ftruncate, errno=5", 2), "whole"}),

    [](const ::testing::TestParamInfo<InjectCase>& param_info) {
      return std::string(param_info.param.name);
    });

TEST(Permissions, OutputThatCanOnlyBeReadKeepsItsContent) {
  E2E_SKIP_UNDER_WINE(UnixAccessChecks);
  if (!e2e::have_tool("capsh") || !e2e::is_root()) GTEST_SKIP() << "needs capsh as root";
  e2e::TempDir dir;
  std::string output;
  dir.write("in.met", input_of(3, &output));
  dir.write("out.met", "old\r\n");
  ::chmod(dir.at("out.met").c_str(), 0444);
  e2e::RunOptions options;
  options.stdin_bytes = kNames;
  options.wrapper = {"capsh", "--drop=cap_dac_override,cap_dac_read_search,cap_fowner", "--", "-c",
                     "exec \"$0\" \"$@\""};
  e2e::RunResult r = e2e::run(dir, options);
  EXPECT_EQ(r.status, 12);
  EXPECT_EQ(r.err, io_error("system call=write, errno=9", 2));
  EXPECT_EQ(dir.read("out.met"), "old\r\n");
}

TEST(Permissions, FolderThatCannotBeWritten) {
  E2E_SKIP_UNDER_WINE(UnixAccessChecks);
  if (!e2e::have_tool("capsh") || !e2e::is_root()) GTEST_SKIP() << "needs capsh as root";
  e2e::TempDir dir;
  std::string output;
  dir.write("in.met", input_of(3, &output));
  ::mkdir(dir.at("ro").c_str(), 0555);
  e2e::RunOptions options;
  options.stdin_bytes = "in.met\n'ro/out.met'\n";
  options.wrapper = {"capsh", "--drop=cap_dac_override,cap_dac_read_search,cap_fowner", "--", "-c",
                     "exec \"$0\" \"$@\""};
  e2e::RunResult r = e2e::run(dir, options);
  EXPECT_EQ(r.status, 12);
  EXPECT_EQ(r.err, io_error("system call=open, errno=13", 2));
  EXPECT_EQ(dir.files(), (Files{{"in.met", input_of(3, &output)}}));
}

TEST(OpenFiles, TooManyAtTheFirstWrite) {
  E2E_SKIP_UNDER_WINE(ResourceLimits);
  if (!e2e::have_tool("prlimit")) GTEST_SKIP() << "needs prlimit";
  e2e::TempDir dir;
  std::string output;
  dir.write("in.met", input_of(3, &output));
  e2e::RunOptions options;
  options.stdin_bytes = kNames;
  options.wrapper = {"prlimit", "--nofile=4", "--"};  // room for the input alone
  e2e::RunResult r = e2e::run(dir, options);
  EXPECT_EQ(r.status, 12);
  // The program file cannot be opened either, so the location line is left out.
  EXPECT_EQ(r.err, "An I/O error was detected (system call=open, errno=24, unit= 2).\r\n");
  EXPECT_EQ(dir.read("out.met"), "");
}

TEST(WorkingDirectory, RemovedGivesGetcwd) {
  E2E_SKIP_UNDER_WINE(OwnDirectory);
  e2e::TempDir dir;
  ::mkdir(dir.at("gone").c_str(), 0755);
  e2e::RunOptions options;
  options.stdin_bytes = kNames;
  options.wrapper = {"sh", "-c", "cd gone && rmdir ../gone && exec \"$0\" \"$@\""};
  e2e::RunResult r = e2e::run(dir, options);
  EXPECT_EQ(r.status, 12);
  EXPECT_EQ(r.err, io_error("c library=getcwd", 1));
}

TEST(SecondError, WhileClosingIsReportedToo) {
  if (!e2e::have_tool("strace")) GTEST_SKIP() << "needs strace";
  e2e::TempDir dir;
  std::string in = std::string(35, 'H') + "\n" + std::string(35, 'p') + "  12x\n";
  dir.write("in.met", in);
  e2e::RunOptions options;
  options.stdin_bytes = kNames;
  options.wrapper = inject(dir.at("out.met"), "write:error=ENOSPC:when=1");
  e2e::RunResult r = e2e::run(dir, options);
  EXPECT_EQ(r.status, 12);  // the higher of the two levels
  EXPECT_EQ(r.err,
            "Invalid decimal character x was detected (unit= 1).\r\n"
            "(the relative position causing an error in a record = 39 )\r\n" +
                std::string(35, 'p') + "  12x\r\n" + std::string(39, ' ') + "?\r\n" + kLocation +
                io_error("system call=write, errno=28", 2));
  EXPECT_EQ(dir.read("out.met"), "");
}

TEST(StandardOutput, ReaderGoneIsReportedAtTheLastFlush) {
  e2e::TempDir dir;
  std::string output;
  dir.write("in.met", input_of(3, &output));
  e2e::RunOptions options;
  options.stdin_bytes = kNames;
  options.stdout_to_closed_pipe = true;
  e2e::RunResult r = e2e::run(dir, options);
  EXPECT_EQ(r.status, 12);
  EXPECT_EQ(r.err, io_error("c library=fwrite", 6));
  EXPECT_EQ(dir.read("out.met"), output);  // the files were done before
}

}  // namespace
