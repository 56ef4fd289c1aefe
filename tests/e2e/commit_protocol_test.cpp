// commit_protocol_test.cpp - the in-place commit protocol of
// doc/ARCHITECTURE.md on real file systems: one table of cells (file
// system x links x the converted file's length against a block and the
// original x no-copy-on-write x holes x another program holding the file),
// each with the outcome the protocol names, and the situations where a
// file system's own ways once made a run lose or damage data.
#include <gtest/gtest.h>

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fcntl.h>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "e2e/held_run.h"
#include "e2e/runner.h"
#include "e2e/texts.h"

namespace {

using namespace e2e::texts;  // NOLINT(google-build-using-namespace)
using e2e::FileSystem;
using Files = std::map<std::string, std::string>;

#define SKIP_WITHOUT_PRIVATE_MOUNTS() \
  E2E_SKIP_UNDER_WINE(PrivateMounts); \
  if (!e2e::is_root()) GTEST_SKIP() << "needs root to mount"

// Each mount the case needs, or a failure that names what is missing
// (.ci/run installs every tool).
#define ASSERT_MOUNTED(mount) ASSERT_EQ((mount).why_not(), "")

int inode_flags(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  int flags = 0;
  if (fd < 0 || ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = -1;
  if (fd >= 0) ::close(fd);
  return flags;
}

bool add_inode_flags(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  int now = 0;
  const bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &now) == 0 &&
                    (now |= flags, ::ioctl(fd, FS_IOC_SETFLAGS, &now) == 0);
  if (fd >= 0) ::close(fd);
  return done;
}

ino_t inode_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Writes `bytes` as a new file; with `hole_at` set, the bytes from there on
// to `hole_end` are a hole (where the file system keeps holes), not written.
void write_file(const std::string& path, const std::string& bytes, bool nocow = false,
                std::size_t hole_at = 0, std::size_t hole_end = 0) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  if (nocow) {
    int flags = 0;
    ASSERT_EQ(::ioctl(fd, FS_IOC_GETFLAGS, &flags), 0);
    flags |= FS_NOCOW_FL;
    ASSERT_EQ(::ioctl(fd, FS_IOC_SETFLAGS, &flags), 0);  // only while it is empty
  }
  const auto put = [&](std::size_t from, std::size_t to) {
    for (std::size_t at = from; at < to;) {
      const ssize_t n = ::pwrite(fd, bytes.data() + at, to - at, static_cast<off_t>(at));
      ASSERT_GT(n, 0);
      at += static_cast<std::size_t>(n);
    }
  };
  if (hole_end > hole_at) {
    put(0, hole_at);
    put(hole_end, bytes.size());
  } else {
    put(0, bytes.size());
  }
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(bytes.size())), 0);
  ::close(fd);
}

// The files on the private mount at `dir`/m, the filler that made it full
// left out.
Files mounted_files(const e2e::TempDir& dir) {
  Files out;
  for (const auto& [name, bytes] : dir.files())
    if (name.rfind("m/", 0) == 0 && name != "m/filler") out[name.substr(2)] = bytes;
  return out;
}

// --- the table

// What each file system allows, as the protocol finds it (clone: btrfs
// and XFS share extents; identity: FUSE hands it on from elsewhere).
struct FileSystemCase {
  FileSystem kind;
  bool identity_reliable;
  bool hard_links;
  bool nocow;  // keeps the no-copy-on-write flag
};

void PrintTo(const FileSystemCase& c, std::ostream* out) { *out << file_system_name(c.kind); }

// The converted file's length against a block and against the original.
enum class Shape { ShorterThanABlock, ShorterThanTheOriginal, LongerThanTheOriginal };
enum class Holder { None, Reader, Appender, PositionWriter };

struct Cell {
  bool second_link;
  Shape shape;
  bool holes;
  bool nocow;
  Holder holder;
};

std::string describe(const Cell& c) {
  static const char* const kShapes[] = {"shorter than a block", "shorter than the original",
                                        "longer than the original"};
  static const char* const kHolders[] = {"no holder", "a reader", "an appender",
                                         "a position writer"};
  return std::string(c.second_link ? "two links, " : "one link, ") +
         kShapes[static_cast<int>(c.shape)] + (c.holes ? ", holes" : "") +
         (c.nocow ? ", NOCOW" : "") + ", " + kHolders[static_cast<int>(c.holder)];
}

// An input of the shape asked for, the converted file it gives, and where
// its hole lies (in the rest after byte 26, which in place keeps).
struct Input {
  std::string bytes;
  std::string converted;
  std::size_t hole_at = 0;
  std::size_t hole_end = 0;
};

Input input_for(Shape shape, bool holes) {
  Input in;
  in.bytes = "HEADER\n";
  in.converted = pad("HEADER", 35) + "\r\n";
  const int count = shape == Shape::ShorterThanABlock        ? 20
                    : shape == Shape::ShorterThanTheOriginal ? 200
                                                             : 400;
  for (int i = 0; i < count; ++i) {
    const std::string prefix =
        shape == Shape::LongerThanTheOriginal ? "x" : pad("record " + std::to_string(i), 35);
    // Trailing columns make the original the longer one.
    in.bytes += shape == Shape::LongerThanTheOriginal
                    ? prefix + "\n"
                    : prefix + "    1.0    2.0" + std::string(40, '-') + "\n";
    in.converted += converted(prefix);
  }
  if (holes) {
    const std::string rest = "\x1a" + std::string(64 * 1024, '\0') + "after the hole\n";
    in.hole_at = in.bytes.size() + 1;
    in.hole_end = in.hole_at + 64 * 1024;
    in.bytes += rest;
    in.converted += rest;
  }
  return in;
}

class CommitTable : public ::testing::TestWithParam<FileSystemCase> {};

TEST_P(CommitTable, EveryCellGivesTheOutcomeTheProtocolNames) {
  SKIP_WITHOUT_PRIVATE_MOUNTS();
  const FileSystemCase& fs = GetParam();
  e2e::TempDir dir;
  e2e::PrivateMount mount(dir, fs.kind);
  ASSERT_MOUNTED(mount);
  std::vector<Cell> cells;
  for (const bool second_link : {false, true})
    for (const Shape shape :
         {Shape::ShorterThanABlock, Shape::ShorterThanTheOriginal, Shape::LongerThanTheOriginal})
      for (const bool holes : {false, true})
        for (const bool nocow : {false, true})
          for (const Holder holder :
               {Holder::None, Holder::Reader, Holder::Appender, Holder::PositionWriter}) {
            if ((second_link && !fs.hard_links) || (holes && shape == Shape::ShorterThanABlock) ||
                (nocow && !fs.nocow))
              continue;
            cells.push_back({second_link, shape, holes, nocow, holder});
          }
  int converted_runs = 0;
  for (const Cell& c : cells) {
    SCOPED_TRACE(describe(c));
    const Input in = input_for(c.shape, c.holes);
    // Made and held through the real folder: a FUSE mirror's is another.
    const std::string real = mount.real() + "/in.met";
    write_file(real, in.bytes, c.nocow, in.hole_at, in.hole_end);
    if (c.second_link) {
      ASSERT_EQ(::link(real.c_str(), (mount.real() + "/b.met").c_str()), 0);
    }
    const ino_t inode = inode_of(real);
    const int flags = inode_flags(real);
    int held = -1;
    if (c.holder != Holder::None) {
      const int mode = c.holder == Holder::Reader     ? O_RDONLY
                       : c.holder == Holder::Appender ? O_WRONLY | O_APPEND
                                                      : O_WRONLY;
      held = ::open(real.c_str(), mode);
      ASSERT_GE(held, 0);
    }
    e2e::RunOptions options;
    options.stdin_bytes = "in.met\nin.met\n";
    options.work_dir = mount.path();
    const e2e::RunResult r = e2e::run(dir, options);
    if (held >= 0) ::close(held);

    const bool converts = fs.identity_reliable && c.holder == Holder::None;
    const std::string expected_err = !fs.identity_reliable ? kIdentityUnknown
                                     : converts            ? ""
                                                           : kHeld;
    EXPECT_EQ(r.status, converts ? 0 : 12);
    EXPECT_EQ(r.err, expected_err);
    Files expected{{"in.met", converts ? in.converted : in.bytes}};
    if (c.second_link) expected["b.met"] = expected["in.met"];
    Files now;
    for (const auto& [name, bytes] : dir.files())
      if (name.rfind("m/", 0) == 0) now[name.substr(2)] = bytes;
    EXPECT_TRUE(now == expected) << "the files are neither the original nor the converted one";
    EXPECT_EQ(inode_of(real), inode) << "the file is no longer the file it was";
    EXPECT_EQ(inode_flags(real), flags);
    converted_runs += converts ? 1 : 0;
    ::unlink(real.c_str());
    ::unlink((mount.real() + "/b.met").c_str());
  }
  std::printf("%s: %zu cells, %d converted\n", file_system_name(fs.kind), cells.size(),
              converted_runs);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, CommitTable,
                         ::testing::Values(FileSystemCase{FileSystem::Ext4, true, true, false},
                                           FileSystemCase{FileSystem::Ext2, true, true, false},
                                           FileSystemCase{FileSystem::Ext3, true, true, false},
                                           FileSystemCase{FileSystem::Xfs, true, true, false},
                                           FileSystemCase{FileSystem::Btrfs, true, true, true},
                                           FileSystemCase{FileSystem::Tmpfs, true, true, false},
                                           FileSystemCase{FileSystem::Bindfs, false, true, false},
                                           FileSystemCase{FileSystem::ExfatFuse, false, false,
                                                          false}),
                         [](const auto& param_info) {
                           std::string name = file_system_name(param_info.param.kind);
                           std::erase(name, '-');
                           return name;
                         });

// --- the situations, one case each

using e2e::HeldRun;
using e2e::kFsyncCall;
using e2e::kOpenatCall;
using e2e::kReadCall;

// A direct run reads in.met into out.met while another run converts in.met
// in place. The reader holds the file, so the other run leaves it as it is:
// the reader's output is whole, and each status tells the truth.
TEST(CommitSituations, AReaderOfTheFileKeepsReadingWhatItRead) {
  SKIP_UNLESS_HELD_RUNS_WORK();
  e2e::TempDir dir;
  std::string output;
  const std::string input = input_of(20000, &output);
  dir.write("in.met", input);
  HeldRun reader(dir, kNames, "read:when=5", kReadCall, dir.at("in.met"), 2000000);
  ASSERT_TRUE(reader.held());
  const e2e::RunResult in_place = e2e::run_with_input(dir, "in.met\nin.met\n");
  const e2e::RunResult direct = reader.wait();
  EXPECT_EQ(in_place.status, 12);
  EXPECT_EQ(in_place.err, kHeld);
  EXPECT_EQ(direct.status, 0);
  EXPECT_EQ(direct.err, "");
  EXPECT_TRUE(dir.files() == (Files{{"in.met", input}, {"out.met", output}}));
}

// exFAT through FUSE: two spellings of one name are one file with two
// inode numbers. The names cannot be told one file or two, so no run over
// an output that exists is made: nothing of the file is lost, its byte-26
// tail included.
TEST(CommitSituations, TwoSpellingsOfOneNameOnExfatAreRefused) {
  SKIP_WITHOUT_PRIVATE_MOUNTS();
  e2e::TempDir dir;
  e2e::PrivateMount mount(dir, FileSystem::ExfatFuse);
  ASSERT_MOUNTED(mount);
  std::string output;
  const std::string input = input_of(300, &output) + "\x1atail after the end mark\r\n";
  for (const char* names : {"obs.met\nOBS.MET\n", "obs.met\nobs.met\n"}) {
    SCOPED_TRACE(names);
    write_file(mount.at("obs.met"), input);
    e2e::RunOptions options;
    options.stdin_bytes = names;
    options.work_dir = mount.path();
    const e2e::RunResult r = e2e::run(dir, options);
    EXPECT_EQ(r.status, 12);
    EXPECT_EQ(r.err, kIdentityUnknown);
    EXPECT_TRUE(dir.files() == (Files{{"m/obs.met", input}}));
  }
  // A new output is no file being read: such a run converts.
  const e2e::RunResult r = [&] {
    e2e::RunOptions options;
    options.stdin_bytes = "obs.met\nnew.met\n";
    options.work_dir = mount.path();
    return e2e::run(dir, options);
  }();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(dir.read("m/new.met") == output);
}

// A FUSE mirror (bindfs) of a folder: a logger holds the file through the
// real folder, which no lease asked through the mirror sees, and the file
// seen through the mirror may show an old size and time for up to a second.
// Converted through the mirror, or named once through each, the file is
// left as it is, and the logger's records stay in it.
TEST(CommitSituations, AFileSeenThroughAMirrorIsRefused) {
  SKIP_WITHOUT_PRIVATE_MOUNTS();
  e2e::TempDir dir;
  e2e::PrivateMount mount(dir, FileSystem::Bindfs);
  ASSERT_MOUNTED(mount);
  std::string output;
  const std::string input = input_of(300, &output);
  const std::string record = pad("logged", 35) + "    1.0    2.0\n";
  struct Names {
    const char* why;
    const char* names;
  };
  for (const Names n : {Names{"through the mirror", "'m/in.met'\n'm/in.met'\n"},
                        Names{"once through each", "'real/in.met'\n'm/in.met'\n"},
                        Names{"once through each", "'m/in.met'\n'real/in.met'\n"}}) {
    SCOPED_TRACE(std::string(n.why) + ": " + n.names);
    write_file(mount.real() + "/in.met", input);
    // A look through the mirror, then the file rewritten through the real
    // folder: the mirror may show the old attributes now.
    inode_of(mount.at("in.met"));
    write_file(mount.real() + "/in.met", input);
    const int logger = ::open((mount.real() + "/in.met").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(logger, 0);
    const e2e::RunResult r = e2e::run_with_input(dir, n.names);
    ASSERT_EQ(::write(logger, record.data(), record.size()), static_cast<ssize_t>(record.size()));
    ::close(logger);
    EXPECT_EQ(r.status, 12);
    EXPECT_EQ(r.err, kIdentityUnknown);
    EXPECT_TRUE(dir.read("real/in.met") == input + record);
    EXPECT_EQ(dir.files().size(), 2u);  // real/in.met and m/in.met, one file
  }
}

// A met file with a hole (in the rest after byte 26, which in place keeps)
// on a nearly full disk that can reserve nothing (ext2, ext3): the hole
// takes room once written, and there is none. The room is taken before
// the original changes: the run ends with the write's error, the file as
// it was and no replacement left.
TEST(CommitSituations, AHoleWithoutRoomLeavesTheFileAsItWas) {
  SKIP_WITHOUT_PRIVATE_MOUNTS();
  for (const FileSystem kind : {FileSystem::Ext2, FileSystem::Ext3}) {
    SCOPED_TRACE(file_system_name(kind));
    e2e::TempDir dir;
    e2e::PrivateMount mount(dir, kind, 8 * 1024);
    ASSERT_MOUNTED(mount);
    std::string output;
    std::string input = input_of(200, &output);
    const std::size_t hole_at = input.size() + 1;
    input += "\x1a" + std::string(2 << 20, '\0') + "after the hole\n";
    write_file(mount.at("in.met"), input, false, hole_at, hole_at + (2 << 20));
    ASSERT_EQ(::link(mount.at("in.met").c_str(), mount.at("b.met").c_str()), 0);
    // Room for the replacement (2 MiB of zeros written) and no more.
    ASSERT_TRUE(mount.leave_free(2 * 1024 + 300));
    e2e::RunOptions options;
    options.stdin_bytes = "in.met\nin.met\n";
    options.work_dir = mount.path();
    const e2e::RunResult r = e2e::run(dir, options);
    EXPECT_EQ(r.status, 12);
    EXPECT_EQ(r.err, io_error("system call=pwrite, errno=28", 2));
    Files files = dir.files();
    files.erase("m/filler");
    EXPECT_TRUE(files == (Files{{"m/in.met", input}, {"m/b.met", input}}));
  }
}

// The input's first block changes between the header read and the output's
// open, through a shared mapping whose page was dirtied before the run (no
// time stamp changes). The digest takes that block as it was read: the
// change is seen at the commit, and kept.
TEST(CommitSituations, AChangeToTheFirstBlockBeforeTheOutputOpensIsSeen) {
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
  // The second open of in.met is the output's.
  HeldRun run(dir, "in.met\nin.met\n", "openat:when=2", kOpenatCall, dir.at("in.met"), 2000000);
  ASSERT_TRUE(run.held());
  bytes[1] = 'e';
  input[1] = 'e';
  ::munmap(mapped, input.size());
  ::close(fd);
  const e2e::RunResult r = run.wait();
  EXPECT_EQ(r.status, 12);
  EXPECT_EQ(r.err, kChanged);
  EXPECT_TRUE(dir.files() == (Files{{"in.met", input}}));
}

// Everything a file had stays, since the converted file is written into it:
// the no-compression flag (btrfs; no-copy-on-write: the table), the project
// ID (XFS), and an attribute of the trusted space that its owner cannot
// even list, when the owner converts it.
TEST(CommitSituations, EveryFlagAndAttributeStays) {
  SKIP_WITHOUT_PRIVATE_MOUNTS();
  for (const FileSystem kind : {FileSystem::Btrfs, FileSystem::Xfs}) {
    SCOPED_TRACE(file_system_name(kind));
    e2e::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    e2e::PrivateMount mount(dir, kind);
    ASSERT_MOUNTED(mount);
    ASSERT_EQ(::chmod(mount.path().c_str(), 0777), 0);
    std::string output;
    const std::string path = mount.at("in.met");
    write_file(path, input_of(100, &output));
    ASSERT_EQ(::chown(path.c_str(), 1000, 1000), 0);
    if (kind == FileSystem::Btrfs) {
      ASSERT_TRUE(add_inode_flags(path, FS_NOCOMP_FL));
    } else {
      const int fd = ::open(path.c_str(), O_RDONLY);
      fsxattr attributes{};
      ASSERT_EQ(::ioctl(fd, FS_IOC_FSGETXATTR, &attributes), 0);
      attributes.fsx_projid = 4711;
      ASSERT_EQ(::ioctl(fd, FS_IOC_FSSETXATTR, &attributes), 0);
      ::close(fd);
    }
    ASSERT_EQ(::setxattr(path.c_str(), "trusted.station", "4711", 4, 0), 0);
    const int flags = inode_flags(path);
    e2e::RunOptions options;
    options.stdin_bytes = "in.met\nin.met\n";
    options.work_dir = mount.path();
    options.wrapper = {"setpriv", "--reuid=1000", "--regid=1000", "--clear-groups"};
    const e2e::RunResult r = e2e::run(dir, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(dir.read("m/in.met") == output);
    EXPECT_EQ(inode_flags(path), flags);
    char value[8] = {};
    EXPECT_EQ(::getxattr(path.c_str(), "trusted.station", value, sizeof value), 4);
    EXPECT_STREQ(value, "4711");
    if (kind == FileSystem::Xfs) {
      const int fd = ::open(path.c_str(), O_RDONLY);
      fsxattr attributes{};
      ASSERT_EQ(::ioctl(fd, FS_IOC_FSGETXATTR, &attributes), 0);
      EXPECT_EQ(attributes.fsx_projid, 4711u);
      ::close(fd);
    }
  }
}

// A btrfs snapshot's copy of a file and the live file have one inode
// number, size and times under two devices: two files. A direct run reads
// the snapshot into the live file, as any direct run: the header and the
// first record, then the second record's fault.
TEST(CommitSituations, ASnapshotsCopyIsAnotherFile) {
  SKIP_WITHOUT_PRIVATE_MOUNTS();
  e2e::TempDir dir;
  e2e::PrivateMount mount(dir, FileSystem::Btrfs);
  ASSERT_MOUNTED(mount);
  ASSERT_TRUE(
      std::system(("btrfs -q subvolume create '" + mount.at("live") + "' >/dev/null").c_str()) ==
      0);
  const std::string input =
      "HEADER\n" + pad("one", 35) + "   1.0   2.0\n" + pad("two", 35) + "  12x     2.0\n";
  write_file(mount.at("live/x.met"), input);
  ASSERT_TRUE(std::system(("btrfs -q subvolume snapshot '" + mount.at("live") + "' '" +
                           mount.at("snap") + "' >/dev/null")
                              .c_str()) == 0);
  ASSERT_EQ(inode_of(mount.at("snap/x.met")), inode_of(mount.at("live/x.met")));
  e2e::RunOptions options;
  options.stdin_bytes = "'snap/x.met'\n'live/x.met'\n";
  options.work_dir = mount.path();
  const e2e::RunResult r = e2e::run(dir, options);
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err.rfind("Invalid decimal character x was detected (unit= 1).\r\n", 0), 0u) << r.err;
  EXPECT_TRUE(dir.read("m/snap/x.met") == input);
  EXPECT_TRUE(dir.read("m/live/x.met") == pad("HEADER", 35) + "\r\n" + converted("one"));
}

// Two tmpfs mounts give their first files one inode number, and `cp -p`
// the same size and times: still two files, and a direct run from one to
// the other converts as any.
TEST(CommitSituations, ACopyWithTheSameInodeNumberOnAnotherDeviceIsAnotherFile) {
  SKIP_WITHOUT_PRIVATE_MOUNTS();
  e2e::TempDir dir;
  e2e::PrivateMount first(dir, FileSystem::Tmpfs);
  ASSERT_MOUNTED(first);
  e2e::TempDir other_dir;
  e2e::PrivateMount second(other_dir, FileSystem::Tmpfs);
  ASSERT_MOUNTED(second);
  std::string output;
  const std::string input = input_of(100, &output);
  write_file(first.at("x.met"), input);
  ASSERT_EQ(std::system(("cp -p '" + first.at("x.met") + "' '" + second.at("x.met") + "'").c_str()),
            0);
  if (inode_of(first.at("x.met")) != inode_of(second.at("x.met")))
    GTEST_SKIP() << "this kernel's tmpfs numbers its inodes across mounts";
  ASSERT_EQ(::symlink(second.path().c_str(), dir.at("o").c_str()), 0);
  const e2e::RunResult r = e2e::run_with_input(dir, "'m/x.met'\n'o/x.met'\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(dir.read("m/x.met") == input);
  EXPECT_TRUE(other_dir.read("m/x.met") == output);
}

// The file's folder is renamed (archived) while the run converts it: the
// name no longer names it, so it stays as it was, and the replacement is
// removed from the folder wherever it has gone.
TEST(CommitSituations, AFolderRenamedDuringTheRunKeepsNoReplacement) {
  SKIP_UNLESS_HELD_RUNS_WORK();
  e2e::TempDir dir;
  ASSERT_EQ(::mkdir(dir.at("d").c_str(), 0755), 0);
  std::string output;
  const std::string input = input_of(100, &output);
  dir.write("d/in.met", input);
  HeldRun run(dir, "'d/in.met'\n'd/in.met'\n", "fsync", kFsyncCall, "", 2000000, dir.path());
  ASSERT_TRUE(run.held());
  ASSERT_EQ(::rename(dir.at("d").c_str(), dir.at("archived").c_str()), 0);
  const e2e::RunResult r = run.wait();
  EXPECT_EQ(r.status, 12);
  EXPECT_EQ(r.err, kChanged);
  EXPECT_TRUE(dir.files() == (Files{{"archived/in.met", input}}));
}

// An overlay shows the files of its layers under a device of its own, and
// a program that holds a file through a layer's folder is seen by no lease
// taken through the overlay. Its identities hold among its own files only:
// a direct run from the overlay's view of a file into a file of another
// device (here the lower layer's file itself, named by a relative path as
// the mount was) is refused, and so is in place through the overlay; a
// direct run from one of its files to another converts.
TEST(CommitSituations, AnOverlaysFilesAreTrustedOnlyAmongThemselves) {
  SKIP_WITHOUT_PRIVATE_MOUNTS();
  e2e::TempDir dir;
  e2e::PrivateMount layers(dir, FileSystem::Tmpfs);
  ASSERT_MOUNTED(layers);
  for (const char* d : {"l", "u", "w", "o"}) ASSERT_EQ(::mkdir(layers.at(d).c_str(), 0755), 0);
  std::string output;
  const std::string input = input_of(3000, &output);
  write_file(layers.at("l/a.met"), input);
  write_file(layers.at("l/b.met"), "OLD\n");
  ASSERT_EQ(std::system(("cd '" + layers.path() +
                         "' && mount -t overlay overlay -o lowerdir=l,upperdir=u,workdir=w o")
                            .c_str()),
            0);
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } overlay{layers.at("o")};
  e2e::RunOptions run;
  run.work_dir = layers.path();
  run.stdin_bytes = "'o/a.met'\n'l/a.met'\n";
  e2e::RunResult r = e2e::run(dir, run);
  EXPECT_EQ(r.status, 12);
  EXPECT_EQ(r.err, kIdentityUnknown);
  EXPECT_TRUE(dir.read("m/l/a.met") == input);
  run.stdin_bytes = "'o/a.met'\n'o/a.met'\n";
  r = e2e::run(dir, run);
  EXPECT_EQ(r.status, 12);
  EXPECT_EQ(r.err, kHoldersUnknown);
  EXPECT_TRUE(dir.read("m/o/a.met") == input);
  run.stdin_bytes = "'o/a.met'\n'o/b.met'\n";
  r = e2e::run(dir, run);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(dir.read("m/o/b.met") == output);
  EXPECT_TRUE(dir.read("m/l/b.met") == "OLD\n");
}

// A direct run whose output, made at its connect, is linked to the input
// before its open (another program, or a user's second shell): the two
// were not named as one file, so the input is not converted in place
// either; it stays as it was.
TEST(CommitSituations, ANewOutputLinkedToTheInputBeforeItsOpenIsLeftAlone) {
  SKIP_UNLESS_HELD_RUNS_WORK();
  e2e::TempDir dir;
  std::string output;
  const std::string input = input_of(300, &output);
  dir.write("in.met", input);
  HeldRun run(dir, kNames, "openat:when=2", kOpenatCall, dir.at("out.met"), 2000000);
  ASSERT_TRUE(run.held());
  ASSERT_EQ(::unlink(dir.at("out.met").c_str()), 0);
  ASSERT_EQ(::link(dir.at("in.met").c_str(), dir.at("out.met").c_str()), 0);
  const e2e::RunResult r = run.wait();
  EXPECT_EQ(r.status, 12);
  EXPECT_EQ(r.err, kChanged);
  EXPECT_TRUE(dir.files() == (Files{{"in.met", input}, {"out.met", input}}));
}

// Through a FUSE mirror, the output's name was made empty at its connect,
// and comes to name the input (a link made meanwhile through the real
// folder) before its open: the output is read, not trusted by its size or
// by having been made, and a file with bytes in it is refused there.
TEST(CommitSituations, AnOutputThatComesToNameTheInputOnAMirrorIsRefused) {
  SKIP_UNLESS_HELD_RUNS_WORK();
  SKIP_WITHOUT_PRIVATE_MOUNTS();
  e2e::TempDir dir;
  e2e::PrivateMount mount(dir, FileSystem::Bindfs);
  ASSERT_MOUNTED(mount);
  std::string output;
  const std::string input = input_of(3000, &output);
  write_file(mount.real() + "/a.met", input);
  // The open of real/b.met for the records (its second open, the first
  // made it) is held while the name is linked to the input.
  HeldRun run(dir, "'m/a.met'\n'real/b.met'\n", "openat:when=2", kOpenatCall,
              mount.real() + "/b.met", 2000000);
  ASSERT_TRUE(run.held());
  ASSERT_EQ(
      std::system(("ln -f '" + mount.real() + "/a.met' '" + mount.real() + "/b.met'").c_str()), 0);
  const e2e::RunResult r = run.wait();
  EXPECT_EQ(r.status, 12);
  EXPECT_EQ(r.err, kIdentityUnknown);
  EXPECT_TRUE(dir.read("real/a.met") == input);
}

// A folder whose files btrfs makes NOCOW (chattr +C on the folder) holds a
// file that is not: the replacement made there would be NOCOW and share
// nothing with it. It is made like the file instead, and the run converts.
TEST(CommitSituations, AReplacementIsMadeLikeTheFileNotLikeItsFolder) {
  SKIP_WITHOUT_PRIVATE_MOUNTS();
  e2e::TempDir dir;
  e2e::PrivateMount mount(dir, FileSystem::Btrfs);
  ASSERT_MOUNTED(mount);
  ASSERT_EQ(::mkdir(mount.at("d").c_str(), 0755), 0);
  std::string output;
  write_file(mount.at("d/a.met"), input_of(300, &output));
  ASSERT_TRUE(add_inode_flags(mount.at("d"), FS_NOCOW_FL));
  ASSERT_EQ(inode_flags(mount.at("d/a.met")) & FS_NOCOW_FL, 0);
  e2e::RunOptions options;
  options.stdin_bytes = "a.met\na.met\n";
  options.work_dir = mount.at("d");
  const e2e::RunResult r = e2e::run(dir, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(mounted_files(dir) == (Files{{"d/a.met", output}}));
}

// A commit that takes longer than the system holds an open off for its
// lease (its lease-break time, 2 s here; a slow disk, a huge file): a
// program that opened the file meanwhile got through while the file was
// being written. The file is converted, but the run cannot say it is
// whole: status 12, and the replacement keeps the converted file.
TEST(CommitSituations, AnOpenLetThroughByTheLeasesTimeIsSaid) {
  SKIP_UNLESS_HELD_RUNS_WORK();
  if (!e2e::is_root()) GTEST_SKIP() << "needs root to set the lease-break time";
  const auto set_break_time = [](const std::string& seconds) {
    const int fd = ::open("/proc/sys/fs/lease-break-time", O_WRONLY);
    if (fd >= 0 && ::write(fd, seconds.data(), seconds.size()) < 0) ADD_FAILURE() << "cannot set";
    if (fd >= 0) ::close(fd);
  };
  struct Restore {
    std::string was;
    std::function<void(const std::string&)> set;
    ~Restore() { set(was); }
  } restore{e2e::read_file("/proc/sys/fs/lease-break-time"), set_break_time};
  // The time set before the run, or shortened while it writes the file.
  for (const bool shortened : {false, true}) {
    SCOPED_TRACE(shortened ? "shortened during the run" : "two seconds");
    set_break_time(shortened ? "45\n" : "2\n");
    e2e::TempDir dir;
    std::string output;
    const std::string input = input_of(300, &output);
    dir.write("in.met", input);
    // The original's flush (the third: the replacement's and its folder's
    // come first), after it is written, held for 4 s; an open of the file
    // then waits 2 s, and goes through.
    HeldRun run(dir, "in.met\nin.met\n", "fsync:when=3", kFsyncCall, "", 4000000);
    ASSERT_TRUE(run.held());
    if (shortened) set_break_time("2\n");
    const std::string record = pad("logged", 35) + "    1.0    2.0\n";
    const int logger = ::open(dir.at("in.met").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(logger, 0);
    ASSERT_EQ(::write(logger, record.data(), record.size()), static_cast<ssize_t>(record.size()));
    ::close(logger);
    const e2e::RunResult r = run.wait();
    EXPECT_EQ(r.status, 12);
    EXPECT_EQ(r.err, io_error("another program opened the file while it was converted", 2));
    Files files = dir.files();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_TRUE(files["in.met"] == output + record);
    files.erase("in.met");
    EXPECT_EQ(files.begin()->first.rfind(".in.met.metmod-", 0), 0u);
    EXPECT_TRUE(files.begin()->second == output);
  }
}

// A refusal after room was taken (a disk too full for the converted file)
// leaves the file's bytes and its time of last change as they were: make,
// rsync and backups see no change.
TEST(CommitSituations, ARefusedCommitKeepsTheTimeOfLastChange) {
  SKIP_WITHOUT_PRIVATE_MOUNTS();
  for (const FileSystem kind : {FileSystem::Tmpfs, FileSystem::Ext2}) {
    SCOPED_TRACE(file_system_name(kind));
    e2e::TempDir dir;
    e2e::PrivateMount mount(dir, kind, kind == FileSystem::Tmpfs ? 600 : 4096);
    ASSERT_MOUNTED(mount);
    std::string input = "HEADER\n";
    for (int i = 0; i < 10000; ++i) input += "x\n";  // grows 25 times over
    write_file(mount.at("in.met"), input);
    const timespec long_ago[2] = {{1577836800, 0}, {1577836800, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, mount.at("in.met").c_str(), long_ago, 0), 0);
    if (kind == FileSystem::Ext2) {
      ASSERT_TRUE(mount.leave_free(700));
    }
    e2e::RunOptions options;
    options.stdin_bytes = "in.met\nin.met\n";
    options.work_dir = mount.path();
    const e2e::RunResult r = e2e::run(dir, options);
    EXPECT_EQ(r.status, 12);
    EXPECT_TRUE(dir.read("m/in.met") == input);
    struct stat st {};
    ASSERT_EQ(::stat(mount.at("in.met").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1577836800);
  }
}

// Standard output or error appended to the very file converted in place:
// its prompts or a diagnostic would change the file being read. Nothing is
// written to it, the run says why (on the console window when it is
// standard error that writes the file: none here, so nothing is shown).
TEST(CommitSituations, AStandardStreamIntoTheFileItselfIsRefused) {
  E2E_SKIP_UNDER_WINE(ClosedDescriptors);
  struct Stream {
    const char* redirection;
    bool said;  // the diagnostic on standard error
  };
  for (const Stream& stream :
       {Stream{">> in.met", true}, Stream{"2>> in.met", false}, Stream{">> in.met 2>&1", false}}) {
    SCOPED_TRACE(stream.redirection);
    e2e::TempDir dir;
    std::string output;
    const std::string input = input_of(100, &output);
    dir.write("in.met", input);
    e2e::RunOptions options;
    options.stdin_bytes = "in.met\nin.met\n";
    options.wrapper = {"sh", "-c", std::string("exec \"$0\" \"$@\" ") + stream.redirection};
    const e2e::RunResult r = e2e::run(dir, options);
    EXPECT_EQ(r.status, 12);
    EXPECT_EQ(r.err, stream.said
                         ? io_error("a standard stream writes into the file to be converted", 2)
                         : "");
    EXPECT_TRUE(dir.files() == (Files{{"in.met", input}}));
  }
}

}  // namespace
