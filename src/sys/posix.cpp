// posix.cpp - the platform seam on Linux and other POSIX systems.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#if defined(__linux__)
#include <linux/falloc.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/auxv.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#endif
#include <sys/stat.h>
#if defined(__x86_64__) && defined(__GLIBC__)
// A C header: its _Bool is C's, which clang's C++ does not take.
#if defined(__clang__)
#define _Bool bool  // NOLINT(bugprone-reserved-identifier)
#endif
#include <sys/platform/x86.h>
#undef _Bool
#endif
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "sys/coverage.h"
#include "sys/fault_hook.h"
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
  info->block_size = st.st_blksize > 0 ? static_cast<uint64_t>(st.st_blksize) : 4096;
  info->modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  info->changed = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  info->mode = static_cast<uint32_t>(st.st_mode & 07777);
}

// Calls `call` again for as long as a signal interrupts it.
template <class Call>
auto retrying(Call call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

// A read or write (`os_call` returns what the system call returns).
template <class Call>
Transfer transfer(const char* call, Handle file, Call os_call) {
  Failure f = check(call, file);
  if (f) return {-1, f};
  const ssize_t n = retrying(os_call);
  if (n < 0) {
    f.error = errno;
    return {-1, f};
  }
  return {static_cast<long>(n), f};
}

}  // namespace

bool names_a_device(const char*) { return false; }

bool names_may_be_in_system_page() { return false; }

std::size_t letter_length(unsigned char first, TextEncoding) { return utf8_letter_length(first); }

bool continues_letter(unsigned char next, TextEncoding) { return utf8_continues_letter(next); }

// A name's bytes are the path's, whatever letters they spell.
NameLetters path_from_name(const char* bytes, std::size_t n, TextEncoding, char* out,
                           std::size_t capacity, std::size_t* length) {
  if (n >= capacity) n = capacity - 1;
  std::memcpy(out, bytes, n);
  out[n] = '\0';
  *length = n;
  return NameLetters::Path;
}

Failure query_name(const char* path, FileInfo* info) {
  struct stat st;
  const Failure f = checked("stat", -1, [&] { return ::stat(path, &st) == 0; });
  if (!f) fill_info(st, info);
  return f;
}

bool is_absolute(const char* path) { return path[0] == '/'; }
char path_separator() { return '/'; }

Failure current_directory(char* out) {
  return checked("getcwd", -1, [&] { return ::getcwd(out, kPathCapacity) != nullptr; });
}

Failure resolve_name(const char* path, char* out) {
  static_assert(kPathCapacity >= PATH_MAX);
  return checked("realpath", -1, [&] { return ::realpath(path, out) != nullptr; });
}

Failure create_empty_file(const char* path) {
  int fd = -1;
  const Failure opened = checked("open", -1, [&] {
    fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0664);
    return fd >= 0;
  });
  if (opened) return opened;
  return close_file(fd);
}

Failure open_file(const char* path, Access access, Handle* out) {
  int flags = O_CLOEXEC;
  switch (access) {
    case Access::ReadWrite: flags |= O_RDWR; break;
    case Access::ReadOnly: flags |= O_RDONLY; break;
    case Access::WriteOnly: flags |= O_WRONLY; break;
  }
  // A FIFO's open waits for its peer, and a signal may cut the wait short.
  return checked("open", -1, [&] {
    *out = retrying([&] { return ::open(path, flags); });
    return *out >= 0;
  });
}

Failure query_file(Handle file, FileInfo* info) {
  struct stat st;
  const Failure f = checked("fstat", file, [&] { return ::fstat(file, &st) == 0; });
  if (!f) fill_info(st, info);
  return f;
}

Transfer read_file(Handle file, char* buffer, std::size_t length) {
  return transfer("read", file, [&] { return ::read(file, buffer, length); });
}

Transfer write_file(Handle file, const char* data, std::size_t length) {
  return transfer("write", file, [&] { return ::write(file, data, length); });
}

Transfer read_file_at(Handle file, char* buffer, std::size_t length, uint64_t offset) {
  return transfer("pread", file,
                  [&] { return ::pread(file, buffer, length, static_cast<off_t>(offset)); });
}

Transfer write_file_at(Handle file, const char* data, std::size_t length, uint64_t offset) {
  return transfer("pwrite", file,
                  [&] { return ::pwrite(file, data, length, static_cast<off_t>(offset)); });
}

Failure cut_file(Handle file, uint64_t length) {
  return checked("ftruncate", file, [&] {
    return retrying([&] { return ::ftruncate(file, static_cast<off_t>(length)); }) == 0;
  });
}

Failure copy_inside(Handle from, Handle to, uint64_t offset, uint64_t length, uint64_t* copied,
                    bool* inside) {
  *copied = 0;
  *inside = true;
  Failure f{"copy_file_range", 0};
#if defined(__linux__)
  while (*copied < length) {
    f = check("copy_file_range", to);
    if (f) return f;
    loff_t in = static_cast<loff_t>(offset + *copied), out = in;
    const ssize_t n =
        retrying([&] { return ::copy_file_range(from, &in, to, &out, length - *copied, 0); });
    if (n == 0) break;  // the end of `from`
    if (n < 0) {
      // The kernel says it cannot copy between these two before a byte has
      // gone: a matter of the files, not a failure.
      const bool cannot =
          errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP;
      if (cannot && *copied == 0)
        *inside = false;
      else
        f.error = errno;
      break;
    }
    *copied += static_cast<uint64_t>(n);
  }
#else
  (void)from, (void)to, (void)offset, (void)length;
  *inside = false;
#endif
  return f;
}

Failure share_contents(Handle file, Handle from) {
#if defined(__linux__)
  return checked("ioctl", file, [&] { return ::ioctl(file, FICLONE, from) == 0; });
#else
  (void)from;
  return {"ioctl", EOPNOTSUPP};
#endif
}

Failure share_range(Handle file, Handle from, uint64_t offset, uint64_t length) {
#if defined(__linux__)
  file_clone_range range{};
  range.src_fd = from;
  range.src_offset = offset;
  range.src_length = length;
  range.dest_offset = offset;
  return checked("ioctl", file, [&] { return ::ioctl(file, FICLONERANGE, &range) == 0; });
#else
  (void)file, (void)from, (void)offset, (void)length;
  return {"ioctl", EOPNOTSUPP};
#endif
}

Failure reserve_space(Handle file, uint64_t length) {
  Failure f = check("fallocate", file);
  if (f || length == 0) return f;
#if defined(__linux__)
  // The file keeps its size: room beyond its end is taken without a byte of
  // it changing, even if the process ends before the room is used. Then
  // extents shared with another file (a reflinked copy on XFS) become its
  // own: written over, they would need new room. A file system that shares
  // none says so (EOPNOTSUPP, EINVAL): nothing to do there.
  const auto allocate = [&](int mode) {
    return retrying([&] { return ::fallocate(file, mode, 0, static_cast<off_t>(length)); }) == 0
               ? 0
               : errno;
  };
  f.error = allocate(FALLOC_FL_KEEP_SIZE);
  if (f.error == 0) {
    const int unshared = allocate(FALLOC_FL_UNSHARE_RANGE | FALLOC_FL_KEEP_SIZE);
    if (unshared != EOPNOTSUPP && unshared != EINVAL) f.error = unshared;
  }
#else
  int result;
  do {
    result = ::posix_fallocate(file, 0, static_cast<off_t>(length));
  } while (result == EINTR);
  f.error = result;
#endif
  return f;
}

Failure sync_file(Handle file) {
  return checked("fsync", file, [&] { return ::fsync(file) == 0; });
}

// A close interrupted by a signal has released the descriptor on Linux; it
// is not tried again. A failure injected by the check closes it all the
// same, as a real failure does.
Failure close_file(Handle file) {
  Failure f = check("close", file);
  if (::close(file) != 0 && !f) f.error = errno;
  return f;
}

Failure remove_file(const char* path) {
  return checked("unlink", -1, [&] { return ::unlink(path) == 0; });
}

void cut_file_now(Handle file, uint64_t length) {
  if (::ftruncate(file, static_cast<off_t>(length)) != 0) {
    // The process is ending; there is no one to tell.
  }
}

void remove_file_now(Handle folder, const char* path) {
  if (folder == kNoHandle)
    ::unlink(path);
  else
    ::unlinkat(folder, std::strrchr(path, '/') + 1, 0);
}

Failure set_mode(Handle file, uint32_t mode) {
  return checked("fchmod", file, [&] { return ::fchmod(file, static_cast<mode_t>(mode)) == 0; });
}

Failure set_modified_time(Handle file, int64_t modified) {
  timespec times[2] = {
      {0, UTIME_OMIT},
      {static_cast<time_t>(modified / 1000000000), static_cast<long>(modified % 1000000000)}};
  return checked("futimens", file, [&] { return ::futimens(file, times) == 0; });
}

namespace {

// Fills the trailing "XXXXXX" of `name` with letters chosen anew each time.
void fill_unique(char* name) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static uint64_t state = 0;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  state = state * 6364136223846793005u + static_cast<uint64_t>(now.tv_nsec) +
          static_cast<uint64_t>(::getpid()) * 1442695040888963407u;
  uint64_t seed = state;
  char* x = name + std::strlen(name) - 6;
  for (int i = 0; i < 6; ++i) {
    x[i] = kLetters[seed % 62];
    seed /= 62;
  }
}

}  // namespace

// The folder is opened first and the file made in it, so that both are the
// same folder and the file can be removed through it wherever it goes.
Failure create_unique_file(char* path_template, Handle* out, Handle* folder) {
  char* slash = std::strrchr(path_template, '/');
  *slash = '\0';
  const char* dir = slash == path_template ? "/" : path_template;
  // Opened to read where it may be, so that its entry for the file can be
  // flushed too (sync_folder); else as a place alone.
  const Failure opened = checked("open", -1, [&] {
    *folder = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (*folder < 0) *folder = ::open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
    return *folder >= 0;
  });
  *slash = '/';
  if (opened) return opened;
  char* name = slash + 1;
  Failure made{"open", EEXIST};
  for (int attempt = 0; attempt < 100 && made.error == EEXIST; ++attempt) {
    fill_unique(name);
    made = checked("open", -1, [&] {
      *out = retrying(
          [&] { return ::openat(*folder, name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600); });
      return *out >= 0;
    });
  }
  if (made) {
    ::close(*folder);
    *folder = kNoHandle;
  }
  return made;
}

Failure sync_folder(Handle folder) {
  Failure f = check("fsync", folder);
  if (!f && ::fsync(folder) != 0 && errno != EBADF && errno != EINVAL) f.error = errno;
  return f;
}

Failure remove_file_in(Handle folder, const char* path) {
  if (folder == kNoHandle) return remove_file(path);
  return checked("unlink", -1,
                 [&] { return ::unlinkat(folder, std::strrchr(path, '/') + 1, 0) == 0; });
}

void temporary_directory(char* out) {
  const char* dir = ::getenv("TMPDIR");
  if (dir == nullptr || dir[0] != '/' || std::strlen(dir) >= kPathCapacity / 2) dir = "/tmp";
  std::strcpy(out, dir);
}

Failure create_scratch_file(Handle* out) {
  char dir[kPathCapacity];
  temporary_directory(dir);
  const Failure anonymous = checked("open", -1, [&] {
    *out = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    return *out >= 0;
  });
  if (!anonymous) return anonymous;
  // No anonymous files here: a named one, removed at once.
  std::strcat(dir, "/metmod-XXXXXX");
  Handle folder = kNoHandle;
  const Failure named = create_unique_file(dir, out, &folder);
  if (!named) {
    ::unlinkat(folder, std::strrchr(dir, '/') + 1, 0);
    ::close(folder);
  }
  return named;
}

// --- in place: what a file and its file system allow

namespace {

#if defined(__linux__)
// File systems by their magic numbers (statfs(2), linux/magic.h).
constexpr unsigned long kExt = 0xEF53, kXfs = 0x58465342, kTmpfs = 0x01021994, kBtrfs = 0x9123683E,
                        kBcachefs = 0xCA451A4E, kZfs = 0x2FC12FC1;

// Those that hand on what another system holds: FUSE (mirrors, exFAT,
// virtiofs), network and cluster file systems. Two names of one file there
// can show two inode numbers (exFAT's spellings), one file can show another
// one's (a mirror of its folder, under a device of its own), and a program
// that holds the file through another path, or on another machine, is
// seen by no lease taken here.
bool hands_on_from_elsewhere(unsigned long type) {
  constexpr unsigned long kElsewhere[] = {
      0x65735546,  // FUSE
      0x6969,      // NFS
      0x517B,      // SMB
      0xFF534D42,  // CIFS
      0xFE534D42,  // SMB2
      0x01021997,  // 9P
      0x00C36400,  // Ceph
      0x5346414F,  // AFS
      0x73757245,  // Coda
      0x564C,      // NCP
      0x01161970,  // GFS2
      0x7461636F,  // OCFS2
      0x0BD00BD0,  // Lustre
      0x47504653,  // GPFS
      0x786F4256,  // VirtualBox shared folders
  };
  for (unsigned long t : kElsewhere)
    if (t == type) return true;
  return false;
}

constexpr unsigned long kOverlay = 0x794C7630;

Failure file_system_type(Handle file, unsigned long* type) {
  struct statfs about {};
  const Failure f = checked("fstatfs", file, [&] { return ::fstatfs(file, &about) == 0; });
  *type = static_cast<unsigned long>(about.f_type);
  return f;
}

// The inode flags (chattr), or 0 where the file system keeps none.
int inode_flags(Handle file) {
  int flags = 0;
  if (::ioctl(file, FS_IOC_GETFLAGS, &flags) != 0) return 0;
  return flags;
}

// True when an extent of the file is shared with another file (a snapshot,
// a reflinked copy), or when that cannot be read.
bool shares_extents(Handle file) {
  constexpr unsigned kBatch = 32;
  alignas(fiemap) static char space[sizeof(fiemap) + kBatch * sizeof(fiemap_extent)];
  auto* map = reinterpret_cast<fiemap*>(space);
  for (uint64_t at = 0;;) {
    std::memset(space, 0, sizeof space);
    map->fm_start = at;
    map->fm_length = ~uint64_t{0} - at;
    map->fm_extent_count = kBatch;
    if (::ioctl(file, FS_IOC_FIEMAP, map) != 0) return true;
    if (map->fm_mapped_extents == 0) return false;
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
      const fiemap_extent& e = map->fm_extents[i];
      if (e.fe_flags & FIEMAP_EXTENT_SHARED) return true;
      if (e.fe_flags & FIEMAP_EXTENT_LAST) return false;
      at = e.fe_logical + e.fe_length;
    }
  }
}

// Whether a write lease, which is granted only while no other open of the
// file exists, can tell here: `*permitted` false for a caller that is not
// the owner (without CAP_LEASE) and on file systems that keep no leases.
// `file` is open more than once in this process, so a lease granted here
// is an error of the system's; it goes again at once.
Failure lease_permitted(Handle file, bool* permitted) {
  if (const Failure f = check("fcntl", file)) return f;
  *permitted = true;
  if (::fcntl(file, F_SETLEASE, F_WRLCK) == 0) {
    ::fcntl(file, F_SETLEASE, F_UNLCK);
    return {"fcntl", 0};
  }
  if (errno == EACCES || errno == EPERM || errno == EINVAL || errno == ENOLCK)
    *permitted = false;
  else if (errno != EAGAIN)
    return {"fcntl", errno};
  return {"fcntl", 0};
}

// Whether a lease counts the opens that only read (some kernels count
// only writers): tried on the replacement, opened once more to read.
Failure lease_counts_readers(Handle replacement, Handle folder, const char* path, bool* counts) {
  int reader = -1;
  Failure f = checked("open", -1, [&] {
    reader = ::openat(folder, std::strrchr(path, '/') + 1, O_RDONLY | O_CLOEXEC);
    return reader >= 0;
  });
  if (f) return f;
  f = check("fcntl", replacement);
  if (!f) {
    if (::fcntl(replacement, F_SETLEASE, F_WRLCK) == 0) {
      ::fcntl(replacement, F_SETLEASE, F_UNLCK);
      *counts = false;
    } else {
      *counts = errno == EAGAIN;
      if (!*counts && errno != EINVAL) f.error = errno;
    }
  }
  ::close(reader);
  return f;
}

// How far the file's device and inode name it (query_identity).
Failure identity_scope(Handle file, unsigned long* type, IdentityScope* scope) {
  *scope = IdentityScope::Nowhere;
  if (const Failure f = file_system_type(file, type)) return f;
  if (!hands_on_from_elsewhere(*type))
    *scope = *type == kOverlay ? IdentityScope::OwnDevice : IdentityScope::Everywhere;
  return {"fstatfs", 0};
}
#endif

}  // namespace

Failure query_identity(Handle file, IdentityScope* scope) {
#if defined(__linux__)
  unsigned long type = 0;
  return identity_scope(file, &type, scope);
#else
  (void)file;
  *scope = IdentityScope::Nowhere;  // no way to tell mirrors and network file systems here
  return {"fstatfs", 0};
#endif
}

Failure query_abilities(Handle original, Handle replacement, Handle folder, const char* path,
                        FileAbilities* out) {
  *out = FileAbilities{};
  struct stat st {};
  if (const Failure f = checked("fstat", original, [&] { return ::fstat(original, &st) == 0; }))
    return f;
  out->block_size = st.st_blksize > 0 ? static_cast<uint64_t>(st.st_blksize) : 4096;
#if defined(__linux__)
  unsigned long type = 0;
  IdentityScope scope = IdentityScope::Nowhere;
  if (const Failure f = identity_scope(original, &type, &scope)) return f;
  // In place both names are on the original's device: one of its own scope
  // is enough. An overlay's file is also held through its layer's path,
  // which no lease taken here sees.
  out->identity_reliable = scope != IdentityScope::Nowhere;
  if (scope != IdentityScope::Everywhere) return {"fstatfs", 0};  // nothing else is asked there

  bool permitted = false;
  if (const Failure f = lease_permitted(original, &permitted)) return f;
  bool readers_counted = false;
  if (permitted) {
    if (const Failure f = lease_counts_readers(replacement, folder, path, &readers_counted))
      return f;
  }
  out->holders_visible = permitted && readers_counted;

  // The replacement takes the original's no-copy-on-write flag (or loses
  // one its folder gave it) while it is empty, the only time it can be
  // changed, since two files share extents only when both have it or
  // neither; then a clone of the original's first
  // block (or all of it, when shorter) into the replacement tells whether
  // they can share at all. The original's times do not change for it.
  const int flags = inode_flags(original);
  const int made = inode_flags(replacement);  // a folder's flags may come with it
  if ((made ^ flags) & FS_NOCOW_FL) {
    int given = (made & ~FS_NOCOW_FL) | (flags & FS_NOCOW_FL);
    ::ioctl(replacement, FS_IOC_SETFLAGS, &given);
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size != 0) {
    file_clone_range range{};
    range.src_fd = original;
    range.src_length = size >= out->block_size ? out->block_size : 0;  // 0: to its end
    out->can_clone = !checked("ioctl", replacement,
                              [&] { return ::ioctl(replacement, FICLONERANGE, &range) == 0; });
    if (out->can_clone) {
      if (const Failure f = cut_file(replacement, 0)) return f;
    }
  }

  if (type == kBtrfs)
    out->fresh_copies = !(flags & FS_NOCOW_FL) || shares_extents(original);
  else
    out->fresh_copies = type == kBcachefs || type == kZfs;
  // Where fallocate is known to reserve room for the file: ext4 only for a
  // file mapped by extents (not ext2's or ext3's block maps). Elsewhere the
  // room is taken by writing first.
  out->can_reserve =
      (type == kExt && (flags & FS_EXTENT_FL)) || type == kXfs || type == kTmpfs || type == kBtrfs;
  return {"fstatfs", 0};
#else
  (void)replacement, (void)folder, (void)path;
  return {"fstatfs", 0};  // nothing known: the commit writes its room first, or refuses
#endif
}

#if defined(__linux__)
namespace {

// The lease taken at the commit: when, and how long the system holds an
// open off for it.
int64_t g_lease_taken_ms = -1;
int64_t g_lease_break_ms = 0;

int64_t now_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// /proc/sys/fs/lease-break-time, in seconds; 0 (no open held off at all)
// when it cannot be read.
int64_t lease_break_ms() {
  char text[32] = {};
  const int fd = ::open("/proc/sys/fs/lease-break-time", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  return n > 0 ? std::atol(text) * int64_t{1000} : 0;
}

}  // namespace
#endif

Failure exclude_holders(Handle* original, const char*, Holders* out) {
#if defined(__linux__)
  Failure f = check("fcntl", *original);
  if (f) return f;
  // An open that breaks the lease is told by SIGIO, which waits (held with
  // the interruptions) and carries the descriptor.
  ::fcntl(*original, F_SETSIG, SIGIO);
  if (::fcntl(*original, F_SETLEASE, F_WRLCK) == 0) {
    *out = Holders::None;
    g_lease_taken_ms = now_ms();
    g_lease_break_ms = lease_break_ms();
  } else if (errno == EAGAIN) {
    *out = Holders::Present;
  } else {
    f.error = errno;
  }
  return f;
#else
  (void)original;
  (void)out;
  return {"fcntl", ENOSYS};
#endif
}

bool holders_stayed_off(Handle original) {
#if !defined(__linux__)
  (void)original;
  return true;
#else
  if (g_lease_taken_ms < 0) return true;
  // Every waiting SIGIO is taken: one the lease sent names the original.
  sigset_t lease_signal;
  sigemptyset(&lease_signal);
  sigaddset(&lease_signal, SIGIO);
  const timespec none{0, 0};
  bool broken = false;
  for (siginfo_t info{}; ::sigtimedwait(&lease_signal, &info, &none) == SIGIO;)
    broken = broken || (info.si_code == POLL_MSG && info.si_fd == original);
  // The time asked now as well: it may have been shortened meanwhile.
  const int64_t break_ms = std::min(g_lease_break_ms, lease_break_ms());
  return !broken || now_ms() - g_lease_taken_ms < break_ms;
#endif
}

// --- standard streams

bool test_stream(int stream) {
  if (!checked("fcntl", stream, [&] { return ::fcntl(stream, F_GETFD) != -1; })) return true;
  const int reserved = ::open("/dev/null", O_RDWR);
  if (reserved >= 0 && reserved != stream) {
    ::dup2(reserved, stream);
    ::close(reserved);
  }
  return false;
}

bool is_character_device(int stream) {
  FileInfo info;
  return !query_file(stream, &info) && info.type == FileType::CharacterDevice;
}

bool reads_typed_letters(int) { return false; }

Transfer write_stream_text(int stream, const char* data, std::size_t length, TextEncoding) {
  return write_file(stream, data, length);
}

bool console_window_write(const char* data, std::size_t length, TextEncoding) {
  static int tty = -2;
  if (tty == -2 && checked("open", -1, [&] {
        tty = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
        return tty >= 0;
      }))
    tty = -1;
  if (tty < 0) return false;
  while (length != 0) {
    const Transfer t = write_file(tty, data, length);
    if (t.count <= 0) return false;
    data += t.count;
    length -= static_cast<std::size_t>(t.count);
  }
  return true;
}

// --- the processor

// Each processor's own control register, set as the psABI's initial state
// (x86-64: MXCSR 0x1F80, every exception masked; AArch64 and s390x: FPCR and
// FPC 0), its flags cleared: the C library's fesetround lives in libm, which
// no other call of ours needs and whose loading costs every short run.
void use_default_floating_point() {
#if defined(__x86_64__) || defined(__i386__)
  // The six exception masks (0x1F80) set, rounding 0 (to nearest), no flag.
  constexpr unsigned kMxcsrDefault = 0x1F80;
  __builtin_ia32_ldmxcsr(kMxcsrDefault);
#elif defined(__aarch64__)
  asm volatile("msr fpcr, %0\n\tmsr fpsr, %0" : : "r"(0UL));  // nearest, traps off, flags 0
#elif defined(__s390x__)
  __builtin_s390_sfpc(0);  // masks off (no trap), rounding 0 (nearest), flags 0
#endif
}

// The C library has asked the processor once, as it was loaded: asking
// again (the compiler's own check runs a dozen CPUID instructions, each a
// trap to the host in a virtual machine) would cost every short run.
// (Called only where the vector paths are built, which cppcheck cannot tell.)
// cppcheck-suppress unusedFunction
bool processor_runs_avx2() {
#if defined(__x86_64__) && defined(__GLIBC__)
  return CPU_FEATURE_ACTIVE(AVX2);
#elif defined(__x86_64__)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

// --- the process

void prepare_process() {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

void exit_process(int status) {
  write_out_coverage();
  ::_exit(status);
}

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

// The lowest address the main stack may grow to: its top less the limit
// on its size. On Linux the top is the page after the program's own name,
// the last string the kernel puts there, which saves reading the map of the
// process; elsewhere the thread library says.
void note_stack_bounds() {
#if defined(__linux__)
  rlimit limit{};
  // The auxiliary vector holds the address as a number.
  const char* name =
      reinterpret_cast<const char*>(getauxval(AT_EXECFN));  // NOLINT(performance-no-int-to-ptr)
  if (name == nullptr || ::getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return;
  const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t top =
      (reinterpret_cast<uintptr_t>(name) + std::strlen(name) + 1 + page - 1) & ~(page - 1);
  if (limit.rlim_cur < top) g_stack_low = top - static_cast<uintptr_t>(limit.rlim_cur);
#else
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* low = nullptr;
  std::size_t size = 0;
  if (pthread_attr_getstack(&attr, &low, &size) == 0)
    g_stack_low = reinterpret_cast<uintptr_t>(low);
  pthread_attr_destroy(&attr);
#endif
}

// Every signal whose default action ends the process, but for the
// processor faults (SIGSEGV, SIGILL: the fault handler), the two that are
// refused writes (SIGPIPE, SIGXFSZ) and SIGKILL; the real-time ones follow.
constexpr int kInterruptions[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1,
    SIGUSR2,   SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,  SIGSYS,
#if defined(SIGSTKFLT)
    SIGSTKFLT,
#endif
#if defined(SIGPWR)
    SIGPWR,
#endif
};
InterruptHandler g_interrupt_handler = nullptr;
volatile sig_atomic_t g_interruption = 0;

void on_interrupt(int signal_number, siginfo_t* info, void*) {
  // A bus error of our own (si_code > 0: raised by the hardware) is a fault
  // like an access violation; sent from outside it is an interruption.
  if (signal_number == SIGBUS && info != nullptr && info->si_code > 0) {
    g_fault_handler(Fault::AccessViolation);
    return;
  }
  g_interruption = signal_number;
  g_interrupt_handler();
}

template <class Fn>
void for_each_interruption(Fn fn) {
  for (int s : kInterruptions) fn(s);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) fn(s);
}

sigset_t interruption_set() {
  sigset_t set;
  sigemptyset(&set);
  for_each_interruption([&](int s) { sigaddset(&set, s); });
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
  action.sa_sigaction = on_interrupt;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  // Every interruption waits while one is handled.
  action.sa_mask = interruption_set();
  for_each_interruption([&](int s) {
    struct sigaction old {};
    // An interruption ignored by whoever started us stays ignored.
    if (::sigaction(s, &action, &old) == 0 && !(old.sa_flags & SA_SIGINFO) &&
        old.sa_handler == SIG_IGN)
      ::sigaction(s, &old, nullptr);
  });
  // `ulimit -t` sets the soft and the hard CPU limit together, and at the
  // hard one the kernel sends SIGKILL, which nothing catches. When the soft
  // one gives no earlier warning, a timer of the process's CPU time raises
  // SIGXCPU a quarter second before the hard one (a quarter of it, for a
  // limit of one second), so that the run ends as at any interruption.
  struct rlimit cpu {};
  if (::getrlimit(RLIMIT_CPU, &cpu) == 0 && cpu.rlim_max != RLIM_INFINITY &&
      cpu.rlim_cur == cpu.rlim_max && cpu.rlim_max != 0) {
    constexpr int64_t kSecondNs = 1000000000;
    const int64_t limit_ns = static_cast<int64_t>(cpu.rlim_max) * kSecondNs;
    const int64_t margin_ns = limit_ns < 2 * kSecondNs ? limit_ns / 4 : kSecondNs / 4;
    const int64_t at_ns = limit_ns - margin_ns;
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGXCPU;
    timer_t timer{};
    if (::timer_create(CLOCK_PROCESS_CPUTIME_ID, &event, &timer) == 0) {
      itimerspec when{};
      when.it_value.tv_sec = static_cast<time_t>(at_ns / kSecondNs);
      when.it_value.tv_nsec = static_cast<long>(at_ns % kSecondNs);
      ::timer_settime(timer, TIMER_ABSTIME, &when, nullptr);
    }
  }
}

void end_interrupted() {
  const int signal_number = g_interruption != 0 ? g_interruption : SIGTERM;
  ::signal(signal_number, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  write_out_coverage();
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal_number);
  ::_exit(128 + signal_number);  // not reached: the default action ends us
}

int interruption_signal() { return g_interruption; }

// While held, a stop from the terminal (Ctrl+Z) waits too: a commit
// stopped would let others into the file it is writing.
void hold_interrupts() {
  sigset_t set = interruption_set();
  for (const int stop : {SIGTSTP, SIGTTIN, SIGTTOU}) sigaddset(&set, stop);
  ::sigprocmask(SIG_BLOCK, &set, nullptr);
}

void release_interrupts() {
  sigset_t set = interruption_set();
  for (const int stop : {SIGTSTP, SIGTTIN, SIGTTOU}) sigaddset(&set, stop);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

// --- the program's own file

namespace {

bool readable(const char* path) {
  Handle fd;
  if (open_file(path, Access::ReadOnly, &fd)) return false;
  char head[4];
  const bool ok = read_file(fd, head, sizeof head).count == static_cast<long>(sizeof head);
  close_file(fd);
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

#if defined(METMOD_FAULT_HOOK)
// --- the fault hook's part (test builds only)

// The trace takes a descriptor far above the standard streams, so that a
// closed one stays closed for the program.
void hook::append_trace(const char* path, const char* line, unsigned length) {
  // One descriptor for each file traced into (the calls, the vector
  // versions that ran), far above the standard streams.
  static struct {
    const char* path;
    int fd;
  } traces[2] = {{nullptr, -1}, {nullptr, -1}};
  int trace = -1;
  for (auto& t : traces) {
    if (t.path == nullptr) {
      const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (fd < 0) return;
      t = {path, ::fcntl(fd, F_DUPFD_CLOEXEC, 100)};
      ::close(fd);
    }
    if (std::strcmp(t.path, path) == 0) {
      trace = t.fd;
      break;
    }
  }
  if (trace >= 0 && ::write(trace, line, length) < 0) {
    // A trace that cannot be written shows in the test that reads it.
  }
}

void hook::end_abruptly() {
  ::kill(::getpid(), SIGKILL);
  ::_exit(137);
}
#endif

// --- workers

unsigned prepare_workers() {
  prepare_process();
  ::signal(SIGCHLD, SIG_DFL);
  unsigned closed = 0;
  for (int stream = 0; stream < 3; ++stream)
    if (!test_stream(stream)) closed |= 1u << stream;
  return closed;
}

Failure create_worker_scratch(const char*, Handle* out) {
  const Failure on_disk = create_scratch_file(out);
  if (!on_disk) return on_disk;
  const Failure f = check("memfd_create", -1);
  if (f) return f;
  *out = ::memfd_create("metmod-batch", MFD_CLOEXEC);
  return *out < 0 ? on_disk : f;  // the first failure says more
}

void long_name(const char* path, char* out) {
  std::strncpy(out, path, kPathCapacity - 1);
  out[kPathCapacity - 1] = '\0';
}

bool is_link(const char* path) {
  struct stat st;
  return ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

unsigned processor_count() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

bool fold_name_case(const char* name, char* out) {
  std::size_t n = 0;
  for (; name[n] != '\0' && n + 1 < kPathCapacity; ++n)
    out[n] = name[n] >= 'A' && name[n] <= 'Z' ? static_cast<char>(name[n] + ('a' - 'A')) : name[n];
  out[n] = '\0';
  return name[n] == '\0';
}

bool expands_own_wildcards() { return false; }

bool name_read_otherwise(const char*) { return false; }

void for_each_argument(int argc, char** argv, void (*take)(void*, const char*), void* context) {
  for (int i = 1; i < argc; ++i) take(context, argv[i]);
}

Failure start_worker(const WorkerStart& start, Handle diagnostics, WorkerId* id) {
  Failure f = check("fork", -1);
  if (f) return f;
  hold_interrupts();
  const pid_t pid = ::fork();
  if (pid < 0) {
    f.error = errno;
    release_interrupts();
    return f;
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    // Standard error first: the diagnostics' file may hold a lower number.
    if (diagnostics != 2 && ::dup2(diagnostics, 2) < 0) ::_exit(16);
    // The other workers' files are none of this one's, and their numbers
    // are free for its own.
    ::close_range(3, ~0U, 0);
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0) {
      // A worker without its streams converts nothing: it says why.
      // (The batch is one thread: its copy may format.)
      char said[96];
      const int n = std::snprintf(
          said, sizeof said,
          "metmod-batch: the worker has no null device for its streams (errno=%d)\n", errno);
      [[maybe_unused]] const ssize_t written = ::write(2, said, static_cast<std::size_t>(n));
      ::_exit(16);
    }
    if (null > 2) ::close(null);
    start.work(start.words);
    ::_exit(16);  // not reached: the work ends the process
  }
  // Set here too, so that no signal can reach the worker as one of the
  // batch's group before the worker has set it.
  ::setpgid(pid, pid);
  release_interrupts();
  *id = pid;
  return f;
}

void worker_started() { release_interrupts(); }

WorkerWait wait_worker(WorkerId* id, int* status) {
  int raw = 0;
  const pid_t pid = ::waitpid(-1, &raw, 0);
  if (pid < 0) return errno == EINTR ? WorkerWait::Interrupted : WorkerWait::NoneLeft;
  *id = pid;
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return WorkerWait::Ended;
}

void signal_worker(WorkerId id, int signal_number) {
  ::kill(static_cast<pid_t>(id), signal_number);
}

// The handler returns: a wait for a worker ends with EINTR (no SA_RESTART).
void note_interruptions(InterruptHandler hand_on) { install_interrupt_handler(hand_on); }

Failure list_folder(const char* path, FolderVisitor visit, void* context) {
  Failure f = check("opendir", -1);
  if (f) return f;
  DIR* folder = ::opendir(path);
  if (folder == nullptr) {
    f.error = errno;
    return f;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(folder);
    if (entry == nullptr) {
      f = {"readdir", errno};
      break;
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(::dirfd(folder), name, &st, AT_SYMLINK_NOFOLLOW) == 0)
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    visit(context, name,
          type == DT_DIR   ? FileType::Directory
          : type == DT_REG ? FileType::Regular
                           : FileType::Other);
  }
  ::closedir(folder);
  return f;
}

int terminal_columns(int stream) {
  winsize size{};
  if (::isatty(stream) != 1) return 0;
  if (::ioctl(stream, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

}  // namespace metmod::sys
