// in_place_test.cpp - a file converted in place is converted whole or left
// as it was, whatever else happens to it meanwhile: another program that
// changes it, a second run of ours, a file system that cannot rename over
// it or that shares extents, inode flags, a small stack, standard output on
// the same file.
#include <gtest/gtest.h>

#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "e2e/held_run.h"
#include "e2e/runner.h"
#include "e2e/texts.h"

namespace {

using namespace e2e::texts;  // NOLINT(google-build-using-namespace)
using Files = std::map<std::string, std::string>;

using e2e::HeldRun;
using e2e::kFsyncCall;
using e2e::kOpenatCall;
using e2e::kReadCall;

void append(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// A logger appends a record after the run has read the file, before it
// takes the original's place: the file keeps the record, the run says so.
TEST(InPlaceGuard, AnAppendBeforeTheCommitIsKept) {
  SKIP_UNLESS_HELD_RUNS_WORK();
  for (const bool second_link : {false, true}) {
    SCOPED_TRACE(second_link ? "two links" : "one link");
    e2e::TempDir dir;
    std::string output;
    const std::string input = input_of(100, &output);
    dir.write("in.met", input);
    if (second_link) {
      ASSERT_EQ(::link(dir.at("in.met").c_str(), dir.at("b.met").c_str()), 0);
    }
    HeldRun run(dir, "in.met\nin.met\n", "fsync", kFsyncCall);
    ASSERT_TRUE(run.held());
    const std::string record = pad("appended", 35) + "   1.0   2.0\n";
    append(dir.at("in.met"), record);
    const e2e::RunResult r = run.wait();
    EXPECT_EQ(r.status, 12);
    EXPECT_EQ(r.err, kChanged);
    Files expected{{"in.met", input + record}};
    if (second_link) expected["b.met"] = input + record;
    EXPECT_TRUE(dir.files() == expected);
  }
}

// An editor saves a new version by writing it beside and renaming it over
// the name: the new version stays.
TEST(InPlaceGuard, AFileRenamedOverTheNameIsKept) {
  SKIP_UNLESS_HELD_RUNS_WORK();
  e2e::TempDir dir;
  std::string output;
  dir.write("in.met", input_of(100, &output));
  HeldRun run(dir, "in.met\nin.met\n", "fsync", kFsyncCall);
  ASSERT_TRUE(run.held());
  dir.write("in.met.new", "EDITED\n");
  ASSERT_EQ(::rename(dir.at("in.met.new").c_str(), dir.at("in.met").c_str()), 0);
  const e2e::RunResult r = run.wait();
  EXPECT_EQ(r.status, 12);
  EXPECT_EQ(r.err, kChanged);
  EXPECT_TRUE(dir.files() == (Files{{"in.met", "EDITED\n"}}));
}

// Two runs in place on one file with two links: the second, held at its
// second block read, holds the file open when the first comes to its
// commit, which therefore leaves it as it is; the second then finds the
// file as it read it and converts it.
TEST(InPlaceGuard, TwoRunsAtOnceLoseNoRecord) {
  SKIP_UNLESS_HELD_RUNS_WORK();
  e2e::TempDir dir;
  std::string output;
  const std::string input = input_of(3000, &output);
  dir.write("in.met", input);
  ASSERT_EQ(::link(dir.at("in.met").c_str(), dir.at("b.met").c_str()), 0);
  HeldRun second(dir, "in.met\nin.met\n", "read:when=2", kReadCall, dir.at("in.met"));
  ASSERT_TRUE(second.held());
  const e2e::RunResult first = e2e::run_with_input(dir, "in.met\nin.met\n");
  EXPECT_EQ(first.status, 12);
  EXPECT_EQ(first.err, kHeld);
  EXPECT_EQ(dir.read("in.met"), input);
  const e2e::RunResult r = second.wait();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(dir.files() == (Files{{"in.met", output}, {"b.met", output}}));
}

// Between the open of the file read (at the header) and the open of the
// same name for the records, another program makes the name name another
// file: an editor saves by rename, a logger repoints a link. Nothing is
// written, and both files stay as they are.
TEST(InPlaceGuard, ANameThatComesToNameAnotherFileBeforeTheWriteIsLeftAlone) {
  SKIP_UNLESS_HELD_RUNS_WORK();
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "a link repointed" : "a file renamed over the name");
    e2e::TempDir dir;
    std::string output;
    const std::string input = input_of(100, &output);
    const std::string other = "EDITED\n";
    dir.write("a.met", input);
    if (link) {
      dir.write("b.met", other);
      ASSERT_EQ(::symlink("a.met", dir.at("cur.met").c_str()), 0);
    } else {
      ASSERT_EQ(::rename(dir.at("a.met").c_str(), dir.at("cur.met").c_str()), 0);
    }
    HeldRun run(dir, "cur.met\ncur.met\n", "openat:when=2", kOpenatCall, dir.at("cur.met"));
    ASSERT_TRUE(run.held());
    if (link) {
      ASSERT_EQ(::symlink("b.met", dir.at("new.lnk").c_str()), 0);
      ASSERT_EQ(::rename(dir.at("new.lnk").c_str(), dir.at("cur.met").c_str()), 0);
    } else {
      dir.write("cur.met.new", other);
      ASSERT_EQ(::rename(dir.at("cur.met.new").c_str(), dir.at("cur.met").c_str()), 0);
    }
    const e2e::RunResult r = run.wait();
    // strace's own line when -P names a link: it follows the link.
    std::string err = r.err;
    if (err.rfind("strace: Requested path", 0) == 0) err.erase(0, err.find('\n') + 1);
    EXPECT_EQ(r.status, 12);
    EXPECT_EQ(err, kChanged);
    EXPECT_TRUE(dir.files() ==
                (link ? Files{{"a.met", input}, {"b.met", other}} : Files{{"cur.met", other}}));
  }
}

// Changes that leave the size and the times as they were: a write through
// a shared mapping whose page the other program had already dirtied (no
// time stamp changes then), and, on a file system with whole-second time
// stamps (ext4 with 128-byte inodes), a rewrite of the same size in the
// second of the last write. The commit compares the bytes: the file keeps
// the change, and the run says so.
TEST(InPlaceGuard, AChangeThatKeepsTheSizeAndTheTimesIsSeen) {
  SKIP_UNLESS_HELD_RUNS_WORK();
  e2e::TempDir dir;
  std::string output;
  std::string input = input_of(100, &output);
  dir.write("in.met", input);
  const int fd = ::open(dir.at("in.met").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  void* mapped = ::mmap(nullptr, input.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  char* bytes = static_cast<char*>(mapped);
  bytes[0] = 'h';  // dirties the page before the run
  input[0] = 'h';
  struct stat before {};
  ASSERT_EQ(::fstat(fd, &before), 0);
  HeldRun run(dir, "in.met\nin.met\n", "fsync", kFsyncCall);
  ASSERT_TRUE(run.held());
  bytes[1] = 'e';
  input[1] = 'e';
  struct stat after {};
  ASSERT_EQ(::fstat(fd, &after), 0);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec) << "the write changed a time stamp";
  // Gone before the commit: a mapping holds the file as an open does.
  ::munmap(mapped, input.size());
  ::close(fd);
  const e2e::RunResult r = run.wait();
  EXPECT_EQ(r.status, 12);
  EXPECT_EQ(r.err, kChanged);
  EXPECT_TRUE(dir.files() == (Files{{"in.met", input}}));
}

TEST(InPlaceGuard, ARewriteWithinTheSecondOfWholeSecondTimesIsSeen) {
  SKIP_UNLESS_HELD_RUNS_WORK();
  E2E_SKIP_UNDER_WINE(PrivateMounts);
  if (!e2e::is_root()) GTEST_SKIP() << "needs root to mount";
  // On ext4 with 128-byte inodes: the run is started on a new second (once
  // the file system's coarse clock has reached it too), held at its flush,
  // the file rewritten with as many bytes, and the run let go; status 98
  // when the second ran out before the rewrite (tried again).
  const std::string script =
      "s=$(date +%s); while [ \"$(date +%s)\" = \"$s\" ]; do :; done; sleep 0.05; touch in.met; "
      "exec 3<&0; strace -f -qq -o /dev/null -e inject=fsync:delay_enter=1500000 "
      "\"$0\" \"$@\" <&3 & t=$!; "
      "c=; until [ -n \"$c\" ] && grep -q '^74 ' /proc/$c/syscall 2>/dev/null; do "
      "kill -0 $t 2>/dev/null || exit 97; c=$(pgrep -P $t); done; was=$(stat -c %Y.%Z in.met); "
      "printf EDITED | dd of=in.met conv=notrunc status=none; "
      "[ \"$(stat -c %Y.%Z in.met)\" = \"$was\" ] || { wait $t; exit 98; }; wait $t";
  std::string output;
  std::string input = input_of(100, &output);
  for (int attempt = 0; attempt < 5; ++attempt) {
    e2e::TempDir dir;
    e2e::PrivateMount mount(dir, e2e::FileSystem::Ext4, 16 * 1024, "-I 128");
    ASSERT_EQ(mount.why_not(), "");
    dir.write("m/in.met", input);
    e2e::RunOptions options;
    options.stdin_bytes = "in.met\nin.met\n";
    options.work_dir = mount.path();
    options.wrapper = {"sh", "-c", script};
    const e2e::RunResult r = e2e::run(dir, options);
    if (r.status == 98) continue;
    EXPECT_EQ(r.status, 12);
    EXPECT_EQ(r.err, kChanged);
    EXPECT_TRUE(dir.files() == (Files{{"m/in.met", "EDITED" + input.substr(6)}}));
    return;
  }
  ADD_FAILURE() << "the rewrite never came within the second";
}

// Another program holds the file open while it is converted in place: a
// reader following it, a logger appending to it, a program writing at its
// own position, one guarding it with a lock, a mapping whose descriptor is
// closed. Copied back under it, a reader would see the file cut, a logger
// lose what it writes meanwhile, a position writer leave zeros past the
// new end; renamed over, a logger would write to a file nobody sees. The
// run leaves it as it is, at once, and says so; the holder goes on with
// its file.
TEST(InPlaceGuard, AFileAnotherProgramHoldsOpenIsLeftAsItWas) {
  E2E_SKIP_UNDER_WINE(UnixLocks);  // Windows: AFileAnotherWindowsProgramHoldsIsLeftAsItWas
  struct Holder {
    const char* why;
    int flags;  // of its open
    bool lock;
    bool mapped;  // a shared mapping, its descriptor closed
  };
  const Holder holders[] = {
      {"a reader", O_RDONLY, false, false},
      {"an appender", O_WRONLY | O_APPEND, false, false},
      {"a position writer", O_WRONLY, false, false},
      {"a lock", O_RDONLY, true, false},
      {"a mapping", O_RDWR, false, true},
  };
  for (const Holder& h : holders) {
    SCOPED_TRACE(h.why);
    e2e::TempDir dir;
    std::string output;
    const std::string input = input_of(100, &output);
    dir.write("in.met", input);
    int fd = ::open(dir.at("in.met").c_str(), h.flags);
    ASSERT_GE(fd, 0);
    if (h.lock) {
      ASSERT_EQ(::flock(fd, LOCK_SH), 0);
    }
    void* mapped = MAP_FAILED;
    if (h.mapped) {
      mapped = ::mmap(nullptr, input.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      ASSERT_NE(mapped, MAP_FAILED);
      ::close(fd);
      fd = -1;
    }
    const e2e::RunResult r = e2e::run_with_input(dir, "in.met\nin.met\n");
    EXPECT_EQ(r.status, 12);
    EXPECT_EQ(r.err, kHeld);
    const std::string record = pad("logged", 35) + "    1.0    2.0\n";
    if (h.flags & O_APPEND) {
      ASSERT_EQ(::write(fd, record.data(), record.size()), static_cast<ssize_t>(record.size()));
    }
    if (fd >= 0) ::close(fd);
    if (mapped != MAP_FAILED) ::munmap(mapped, input.size());
    EXPECT_TRUE(dir.files() == (Files{{"in.met", (h.flags & O_APPEND) ? input + record : input}}));
  }
}

// Windows: another program keeps the file open, sharing it for reading and
// writing, or locks it whole: the run leaves it as it is, and the holder
// reads the file it held.
TEST(InPlaceGuard, AFileAnotherWindowsProgramHoldsIsLeftAsItWas) {
  if (!e2e::windows_build()) GTEST_SKIP() << "Linux: AFileAnotherProgramHoldsOpenIsLeftAsItWas";
  for (const char* access : {"r", "rw", "rl"}) {
    SCOPED_TRACE(access);
    e2e::TempDir dir;
    std::string output;
    const std::string input = input_of(10, &output);
    dir.write("in.met", input);
    e2e::RunOptions holding;
    holding.binary = e2e::built_program("tests/file_holder");
    holding.arguments = {"in.met", access, "rw", "held", "done"};
    holding.stdout_to_pipe = true;
    e2e::Child holder(dir, holding);
    ASSERT_TRUE(e2e::wait_until([&] { return ::access(dir.at("held").c_str(), F_OK) == 0; }));
    const e2e::RunResult r = e2e::run_with_input(dir, "in.met\nin.met\n");
    dir.write("done", "");
    const e2e::RunResult held = holder.wait();
    EXPECT_EQ(r.status, 12);
    EXPECT_EQ(r.err, kHeld);
    EXPECT_EQ(held.status, 0);
    EXPECT_TRUE(held.out == input);
    EXPECT_TRUE(dir.files() == (Files{{"in.met", input}, {"held", ""}, {"done", ""}}));
  }
}

int inode_flags(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  int flags = -1;
  if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = -1;
  if (fd >= 0) ::close(fd);
  return flags;
}

// Inode flags that a user may set (no dump, no access times, synchronous
// writes) stay with the file, renamed or copied back.
TEST(InPlace, KeepsInodeFlags) {
  E2E_SKIP_UNDER_WINE(UnixAccessChecks);
  if (!e2e::have_tool("chattr")) GTEST_SKIP() << "needs chattr";
  for (const bool second_link : {false, true}) {
    SCOPED_TRACE(second_link ? "copied back" : "renamed");
    e2e::TempDir dir;
    std::string output;
    dir.write("in.met", input_of(100, &output));
    if (second_link) {
      ASSERT_EQ(::link(dir.at("in.met").c_str(), dir.at("b.met").c_str()), 0);
    }
    const std::string chattr = "chattr +dAS " + dir.at("in.met") + " 2>/dev/null";
    if (std::system(chattr.c_str()) != 0) GTEST_SKIP() << "this file system keeps no inode flags";
    const int before = inode_flags(dir.at("in.met"));
    const e2e::RunResult r = e2e::run_with_input(dir, "in.met\nin.met\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read("in.met"), output);
    EXPECT_EQ(inode_flags(dir.at("in.met")) & FS_FL_USER_MODIFIABLE,
              before & FS_FL_USER_MODIFIABLE);
  }
}

// The files on a private mount at `dir`/m, the filler that made it full
// left out.
Files mounted_files(const e2e::TempDir& dir) {
  Files out;
  for (const auto& [name, bytes] : dir.files())
    if (name.rfind("m/", 0) == 0 && name != "m/filler") out[name.substr(2)] = bytes;
  return out;
}

e2e::RunResult run_in(const e2e::TempDir& dir, const e2e::PrivateMount& mount,
                      const std::string& names) {
  e2e::RunOptions options;
  options.stdin_bytes = names;
  options.work_dir = mount.path();
  return e2e::run(dir, options);
}

// A full disk where the copy back would take its room: the room is asked
// for first, and with none to be had the original stays as it was, with no
// replacement left to fill the disk.
TEST(InPlace, NoRoomForTheCopyBackLeavesTheOriginalAndNoReplacement) {
  E2E_SKIP_UNDER_WINE(PrivateMounts);
  if (!e2e::is_root()) GTEST_SKIP() << "needs root to mount";
  e2e::TempDir dir;
  e2e::PrivateMount mount(dir, e2e::FileSystem::Tmpfs, 600);
  ASSERT_EQ(mount.why_not(), "");
  // Records of one column grow 25 times over: the replacement fits, the
  // room to copy it back does not.
  std::string input = "HEADER\n";
  for (int i = 0; i < 10000; ++i) input += "x\n";
  dir.write("m/in.met", input);
  ASSERT_EQ(::link(mount.at("in.met").c_str(), mount.at("b.met").c_str()), 0);
  const e2e::RunResult r = run_in(dir, mount, "in.met\nin.met\n");
  EXPECT_EQ(r.status, 12);
  EXPECT_EQ(r.err, io_error("system call=fallocate, errno=28", 2));
  EXPECT_TRUE(mounted_files(dir) == (Files{{"in.met", input}, {"b.met", input}}));
}

// On a copy-on-write file system room taken in advance does not hold for
// overwrites. A file with two links, on a btrfs whose free room holds the
// replacement but not a second copy: the converted file goes in by sharing
// the replacement's extents, and nothing of the original is damaged.
TEST(InPlace, OnACopyOnWriteDiskTheCopyBackNeedsNoRoom) {
  E2E_SKIP_UNDER_WINE(PrivateMounts);
  if (!e2e::is_root()) GTEST_SKIP() << "needs root to mount";
  e2e::TempDir dir;
  e2e::PrivateMount mount(dir, e2e::FileSystem::Btrfs);
  ASSERT_EQ(mount.why_not(), "");
  std::string input = "HEADER\n";
  std::string output = pad("HEADER", 35) + "\r\n";
  for (int i = 0; i < 200000; ++i) {
    const std::string prefix = pad("record " + std::to_string(i), 35);
    input += prefix + "   1.0   2.0\n";
    output += prefix + kCap;
  }
  dir.write("m/in.met", input);
  ASSERT_EQ(::link(mount.at("in.met").c_str(), mount.at("b.met").c_str()), 0);
  // About 15 MiB left free beside the 9.6 MB file.
  ASSERT_TRUE(mount.leave_free(15 * 1024));
  const e2e::RunResult r = run_in(dir, mount, "in.met\nin.met\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(mounted_files(dir) == (Files{{"in.met", output}, {"b.met", output}}));
}

// Copied into on a nearly full disk, the original changes only once the
// room for the whole copy is certain: on btrfs and XFS a converted file
// shorter than the original is shared block by block (no room needed, and
// XFS's reservation would fail here); on ext2, which can reserve nothing,
// a file that grows has its growth written first, and with no room for it
// the original stays as it was.
TEST(InPlace, CopiedBackOnANearlyFullDiskTheOriginalChangesOnlyWithRoom) {
  E2E_SKIP_UNDER_WINE(PrivateMounts);
  if (!e2e::is_root()) GTEST_SKIP() << "needs root to mount";
  struct Disk {
    e2e::FileSystem kind;
    long size_kib;
    long free_kib;  // left free beside the original and its link
    bool grows;
  };
  const Disk disks[] = {
      {e2e::FileSystem::Btrfs, 0, 14000, false},
      {e2e::FileSystem::Xfs, 0, 14000, false},
      {e2e::FileSystem::Ext2, 4096, 700, true},
  };
  for (const Disk& d : disks) {
    SCOPED_TRACE(file_system_name(d.kind));
    e2e::TempDir dir;
    e2e::PrivateMount mount(dir, d.kind, d.size_kib);
    ASSERT_EQ(mount.why_not(), "");
    std::string input = "HEADER\n";
    std::string output = pad("HEADER", 35) + "\r\n";
    for (int i = 0; i < (d.grows ? 10000 : 200000); ++i) {
      const std::string prefix = d.grows ? "x" : pad("record " + std::to_string(i), 35);
      input += d.grows ? "x\n" : prefix + "    1.0    2.0" + std::string(100, '-') + "\n";
      output += converted(prefix);
    }
    dir.write("m/in.met", input);
    ASSERT_EQ(::link(mount.at("in.met").c_str(), mount.at("b.met").c_str()), 0);
    ASSERT_TRUE(mount.leave_free(d.free_kib));
    const e2e::RunResult r = run_in(dir, mount, "in.met\nin.met\n");
    EXPECT_EQ(r.status, d.grows ? 12 : 0);
    EXPECT_EQ(r.err, d.grows ? io_error("system call=copy_file_range, errno=28", 2) : "");
    const std::string& now = d.grows ? input : output;
    EXPECT_TRUE(mounted_files(dir) == (Files{{"in.met", now}, {"b.met", now}}));
  }
}

// On btrfs every overwrite takes new room, so a copy that cannot be shared
// is not begun: a folder that may not be written (immutable here) puts the
// replacement in $TMPDIR, on another file system. Refused before the first
// record, with nothing left anywhere.
TEST(InPlace, OnBtrfsACopyBackThatCannotBeSharedIsNotBegun) {
  E2E_SKIP_UNDER_WINE(PrivateMounts);
  if (!e2e::is_root() || !e2e::have_tool("chattr")) GTEST_SKIP() << "needs root and chattr";
  e2e::TempDir dir;
  e2e::PrivateMount mount(dir, e2e::FileSystem::Btrfs);
  ASSERT_EQ(mount.why_not(), "");
  std::string output;
  const std::string input = input_of(1000, &output);
  ASSERT_EQ(::mkdir(mount.at("d").c_str(), 0755), 0);
  dir.write("m/d/in.met", input);
  ASSERT_EQ(std::system(("chattr +i '" + mount.at("d") + "'").c_str()), 0);
  e2e::TempDir tmp;
  e2e::RunOptions options;
  options.stdin_bytes = "in.met\nin.met\n";
  options.environment = {{"TMPDIR", tmp.path()}};
  options.work_dir = mount.at("d");
  const e2e::RunResult r = e2e::run(dir, options);
  ASSERT_EQ(std::system(("chattr -i '" + mount.at("d") + "'").c_str()), 0);
  EXPECT_EQ(r.status, 12);
  EXPECT_EQ(r.err, kNoRoomCertain);
  EXPECT_TRUE(mounted_files(dir) == (Files{{"d/in.met", input}}));
  EXPECT_TRUE(tmp.files().empty());
}

// Shared block by block, the original is cut after the converted file's
// whole blocks before its last part block is shared. A refusal of that
// sharing (the fault hook fails it with ENOSPC, as the file system's own
// bookkeeping may) has the block written instead, and the file is
// converted; when that write fails too, the file is converted up to that
// point, the replacement holds the whole converted file, and the run says
// so.
TEST(InPlace, ARefusalOfTheLastSharedBlockKeepsTheWholeCopy) {
  E2E_SKIP_UNDER_WINE(PrivateMounts);
  if (!e2e::is_root()) GTEST_SKIP() << "needs root to mount";
  e2e::TempDir dir;
  e2e::PrivateMount mount(dir, e2e::FileSystem::Btrfs);
  ASSERT_EQ(mount.why_not(), "");
  std::string input = "HEADER\n";
  std::string output = pad("HEADER", 35) + "\r\n";
  for (int i = 0; i < 1000; ++i) {
    const std::string prefix = pad("record " + std::to_string(i), 35);
    input += prefix + "    1.0    2.0" + std::string(100, '-') + "\n";
    output += converted(prefix);
  }
  ASSERT_NE(output.size() % 4096, 0u);
  e2e::TempDir trace;
  const auto run_hooked = [&](const std::string& variable, const std::string& value) {
    dir.write("m/in.met", input);
    ::unlink(mount.at("b.met").c_str());
    EXPECT_EQ(::link(mount.at("in.met").c_str(), mount.at("b.met").c_str()), 0);
    ::unlink(trace.at("calls").c_str());
    e2e::RunOptions options;
    options.stdin_bytes = "in.met\nin.met\n";
    options.binary = e2e::hooked_converter_path();
    options.work_dir = mount.path();
    options.environment = {{variable, value}, {"METMOD_SYS_TRACE", trace.at("calls")}};
    return e2e::run(dir, options);
  };
  // The ordinal of the last call named `name` in the last run's trace.
  const auto last = [&](const std::string& name) {
    std::istringstream calls(trace.read("calls"));
    std::string found;
    for (std::string ordinal, call, handle; calls >> ordinal >> call >> handle;)
      if (call == name) found = ordinal;
    return found;
  };
  ASSERT_EQ(run_hooked("METMOD_UNUSED", "").status, 0);
  const std::string share = last("ioctl");
  e2e::RunResult r = run_hooked("METMOD_SYS_FAULT", share + ":28");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(mounted_files(dir) == (Files{{"in.met", output}, {"b.met", output}}));
  const std::string write = last("copy_file_range");
  r = run_hooked("METMOD_SYS_FAULT", share + ":28," + write + ":28");
  EXPECT_EQ(r.status, 12);
  EXPECT_EQ(r.err, io_error("system call=copy_file_range, errno=28", 2));
  Files files = mounted_files(dir);
  ASSERT_EQ(files.size(), 3u) << "the file, its link and the replacement";
  const std::string replacement = files.begin()->first;
  EXPECT_EQ(replacement.rfind(".in.met.metmod-", 0), 0u) << replacement;
  EXPECT_TRUE(files[replacement] == output);
  EXPECT_TRUE(files["in.met"] == output.substr(0, output.size() / 4096 * 4096));
  EXPECT_TRUE(files["b.met"] == files["in.met"]);
}

// Windows, where in place is always copied back: on a nearly full disk the
// growth of the file is written first, past its end, and with no room for
// it the original stays as it was. Wine reserves no room
// (FileAllocationInfo is not implemented there) and sees only mounts that
// its server sees too: a tmpfs mounted for the whole machine, for this
// case alone.
TEST(InPlace, CopiedBackOnWindowsOnAFullDiskTheGrowthComesFirst) {
  if (!e2e::windows_build()) GTEST_SKIP() << "Linux: CopiedBackOnANearlyFullDisk...";
  if (!e2e::is_root()) GTEST_SKIP() << "needs root to mount a tmpfs";
  struct Disk {
    const char* why;
    bool hole;  // else the records grow
  };
  for (const Disk d : {Disk{"records that grow", false}, Disk{"a hole, no growth", true}}) {
    SCOPED_TRACE(d.why);
    e2e::TempDir dir;
    const std::string disk = dir.at("m");
    ASSERT_EQ(::mkdir(disk.c_str(), 0755), 0);
    const std::string mount = "mount -t tmpfs -o size=800k tmpfs " + disk;
    if (std::system(mount.c_str()) != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
    struct Unmount {
      std::string at;
      ~Unmount() {
        if (std::system(("umount " + at).c_str()) != 0) ADD_FAILURE() << "cannot unmount " << at;
      }
    } unmount{disk};
    std::string input = "HEADER\n";
    if (d.hole) {
      // Records longer than their conversion, then a hole of 600 KiB in
      // the rest after byte 26: the replacement (50 KiB of records, the
      // hole's zeros written) fits beside it, the hole written does not.
      std::string output;
      input = input_of(300, &output);
      const std::size_t hole_at = input.size() + 1;
      input += "\x1a" + std::string(600 * 1024, '\0') + "end\n";
      const int fd = ::open(dir.at("m/in.met").c_str(), O_WRONLY | O_CREAT, 0644);
      ASSERT_EQ(::pwrite(fd, input.data(), hole_at, 0), static_cast<ssize_t>(hole_at));
      const std::size_t tail = hole_at + 600 * 1024;
      ASSERT_EQ(::pwrite(fd, input.data() + tail, input.size() - tail, static_cast<off_t>(tail)),
                static_cast<ssize_t>(input.size() - tail));
      ::close(fd);
    } else {
      for (int i = 0; i < 10000; ++i) input += "x\n";  // grows 25 times over
      dir.write("m/in.met", input);
    }
    ASSERT_EQ(::link(dir.at("m/in.met").c_str(), dir.at("m/b.met").c_str()), 0);
    e2e::RunOptions options;
    options.stdin_bytes = "in.met\nin.met\n";
    options.work_dir = disk;
    const e2e::RunResult r = e2e::run(dir, options);
    EXPECT_EQ(r.status, 12);
    // Wine's runtime gives errno 22 for a write that stores part of its
    // bytes, 28 for one that stores none.
    EXPECT_TRUE(r.err == io_error("system call=write, errno=22", 2) ||
                r.err == io_error("system call=write, errno=28", 2))
        << r.err;
    EXPECT_TRUE(dir.files() == (Files{{"m/in.met", input}, {"m/b.met", input}}));
  }
}

// A file that is itself a mount (a single-file bind, as containers make
// them) is converted as any: written into, it stays the file the mount
// shows.
TEST(InPlace, AFileMountedOnItsOwnIsConverted) {
  E2E_SKIP_UNDER_WINE(PrivateMounts);
  if (!e2e::is_root()) GTEST_SKIP() << "needs root to mount";
  e2e::TempDir dir;
  e2e::PrivateMount mount(dir, e2e::FileSystem::Tmpfs);
  ASSERT_EQ(mount.why_not(), "");
  std::string output;
  dir.write("source.met", input_of(100, &output));
  dir.write("m/in.met", "");
  ASSERT_EQ(
      ::mount(dir.at("source.met").c_str(), mount.at("in.met").c_str(), nullptr, MS_BIND, nullptr),
      0);
  const e2e::RunResult r = run_in(dir, mount, "in.met\nin.met\n");
  ::umount(mount.at("in.met").c_str());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(dir.files() == (Files{{"source.met", output}, {"m/in.met", ""}}));
}

// The owner converts a set-ID file without root's privileges: the system
// clears the set-user-ID bit (and the set-group-ID bit of a file its group
// may run) on that user's writes, and the run sets them again, as the
// owner may. Owner, group and every other bit stay.
TEST(InPlace, AnOwnerWithoutPrivilegesKeepsTheSetIdBits) {
  E2E_SKIP_UNDER_WINE(OtherUsers);
  if (!e2e::is_root()) GTEST_SKIP() << "needs root to set up another user";
  constexpr uid_t kOwner = 1000;
  constexpr gid_t kGroup = 5000;
  for (const mode_t mode : {04664, 02674, 06754}) {
    SCOPED_TRACE(std::to_string(mode));
    e2e::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    std::string output;
    dir.write("in.met", input_of(10, &output));
    ASSERT_EQ(::chown(dir.at("in.met").c_str(), kOwner, kGroup), 0);
    ASSERT_EQ(::chmod(dir.at("in.met").c_str(), mode), 0);
    e2e::RunOptions options;
    options.stdin_bytes = "in.met\nin.met\n";
    options.wrapper = {"setpriv", "--reuid=1000", "--regid=1000", "--groups=5000"};
    const e2e::RunResult r = e2e::run(dir, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read("in.met"), output);
    struct stat st {};
    ASSERT_EQ(::stat(dir.at("in.met").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOwner);
    EXPECT_EQ(st.st_gid, kGroup);
    EXPECT_EQ(st.st_mode & 07777, mode);
  }
}

// The rest kept after the records begins at the byte 26: CRs between the
// last record and it were dropped with that record, as every CR is. CRs
// that end the file alone are no rest at all.
TEST(InPlace, TheKeptRestBeginsAtTheByte26) {
  struct Ending {
    const char* why;
    std::string tail;  // after the last record's text
    std::string kept;  // what follows its converted record
  };
  const Ending endings[] = {
      {"CRs before byte 26", "\r\r\x1a\rrest\r\n", "\x1a\rrest\r\n"},
      {"CR LF before byte 26", "\r\n\x1arest", "\x1arest"},
      {"CRs at the end", "\r\r", ""},
  };
  for (const Ending& e : endings) {
    SCOPED_TRACE(e.why);
    e2e::TempDir dir;
    dir.write("in.met", "HEADER\r\n" + pad("last", 35) + "   1.0   2.0" + e.tail);
    const e2e::RunResult r = e2e::run_with_input(dir, "in.met\nin.met\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read("in.met"), pad("HEADER", 35) + "\r\n" + converted("last") + e.kept);
  }
}

// The modified met file named /dev/stdout while standard output goes to a
// file: the records are that file, never overwritten by the prompts.
TEST(StandardOutput, AsTheModifiedMetFileKeepsEveryRecord) {
  E2E_SKIP_UNDER_WINE(ClosedDescriptors);
  struct stat st {};
  if (::lstat("/dev/stdout", &st) != 0 || !S_ISLNK(st.st_mode))
    GTEST_SKIP() << "no /dev/stdout link on this machine";
  e2e::TempDir dir;
  std::string output;
  dir.write("in.met", input_of(400, &output));
  e2e::RunOptions options;
  options.stdin_bytes = "in.met\n'/dev/stdout'\n";
  options.stdout_path = dir.at("out.met");
  const e2e::RunResult r = e2e::run(dir, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.read("out.met"), output);
}

// Under a small stack limit a run in place works as a direct run does: a
// direct run of the release build needs about 16 KiB, the environment's
// strings and the loader's randomness included; at 24 and 32 KiB both must
// work every time (in place once needed more than 32).
TEST(InPlace, NeedsNoMoreStackThanADirectRun) {
  E2E_SKIP_UNDER_WINE(ResourceLimits);
  if (e2e::emulated()) GTEST_SKIP() << "the emulator sets the program's stack itself";
  if (!e2e::have_tool("prlimit")) GTEST_SKIP() << "needs prlimit";
#if defined(METMOD_INSTRUMENTED)
  GTEST_SKIP() << "an instrumented build needs more stack, and not the same from run to run";
#endif
  for (const int kib : {24, 32}) {
    for (const bool in_place : {false, true}) {
      SCOPED_TRACE(std::to_string(kib) + " KiB, " + (in_place ? "in place" : "direct"));
      e2e::TempDir dir;
      std::string output;
      dir.write("in.met", input_of(3000, &output));
      ASSERT_EQ(::link(dir.at("in.met").c_str(), dir.at("b.met").c_str()), 0);
      e2e::RunOptions options;
      options.stdin_bytes = in_place ? "in.met\nin.met\n" : kNames;
      // No environment: its strings share the stack's room.
      options.wrapper = {"env", "-i", "prlimit", "--stack=" + std::to_string(kib * 1024), "--"};
      const e2e::RunResult r = e2e::run(dir, options);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(dir.read(in_place ? "in.met" : "out.met"), output);
    }
  }
}

}  // namespace
