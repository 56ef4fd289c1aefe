// replacement.cpp - the replacement file of an in-place conversion.
#include "io/replacement.h"

#include <cerrno>
#include <cstring>

#include "diag/monitor.h"
#include "io/memory.h"
#include "io/transport.h"

namespace metmod {
namespace {

// ".NAME.metmod-XXXXXX" beside `target`, or "metmod-XXXXXX" in the
// temporary directory; false when the name does not fit.
bool name_replacement(const char* target, bool beside, char* out) {
  static const char kSuffix[] = ".metmod-XXXXXX";
  if (!beside) {
    sys::temporary_directory(out);
    const std::size_t used = std::strlen(out);
    out[used] = sys::path_separator();
    std::memcpy(out + used + 1, kSuffix + 1, sizeof kSuffix - 1);
    return true;
  }
  const std::size_t length = std::strlen(target);
  if (length + 2 + sizeof kSuffix > sys::kPathCapacity) return false;
  const char* slash = std::strrchr(target, sys::path_separator());
  const std::size_t dir_length = static_cast<std::size_t>(slash - target);
  std::memcpy(out, target, dir_length + 1);
  out[dir_length + 1] = '.';
  std::memcpy(out + dir_length + 2, slash + 1, length - dir_length - 1);
  std::memcpy(out + length + 1, kSuffix, sizeof kSuffix);
  return true;
}

// Copies at most `limit` bytes from `from` at `from_at` to `to` at `to_at`,
// stopping earlier at the end of `from`; returns the bytes copied.
uint64_t copy_range(Unit& u, sys::Handle from, uint64_t from_at, sys::Handle to, uint64_t to_at,
                    uint64_t limit) {
  uint64_t copied = 0;
  while (copied < limit) {
    const uint64_t left = limit - copied;
    const std::size_t want = left < u.buffer_size ? static_cast<std::size_t>(left) : u.buffer_size;
    const long n = sys::read_file_at(from, u.buffer, want, from_at + copied);
    if (n < 0) report_system_error("read", static_cast<int>(-n), u.number);
    if (n == 0) break;
    for (long put = 0; put < n;) {
      const long w = sys::write_file_at(to, u.buffer + put, static_cast<std::size_t>(n - put),
                                        to_at + copied + static_cast<uint64_t>(put));
      if (w <= 0) report_system_error("write", w < 0 ? static_cast<int>(-w) : 0, u.number);
      put += w;
    }
    copied += static_cast<uint64_t>(n);
  }
  return copied;
}

void close_or_report(sys::Handle* file, int32_t unit) {
  const sys::Handle fd = *file;
  *file = sys::kNoHandle;
  if (int error = sys::close_file(fd)) report_system_error("close", error, unit);
}

// Writes the replacement's `length` bytes over the start of the original
// and cuts it there. The room is taken first, so that a full disk or a size
// limit stops the copy before any byte of the original has changed.
void copy_back(Unit& u, uint64_t length) {
  sys::FileInfo before;
  if (int error = sys::query_file(u.replacement.original_fd, &before))
    report_system_error("fstat", error, u.number);
  if (int error = sys::reserve_space(u.replacement.original_fd, length)) {
    sys::cut_file(u.replacement.original_fd, before.size);  // whatever the attempt added
    report_system_error("fallocate", error, u.number);
  }
  // From here on the original is being changed: after a failure the
  // replacement is kept, as the one whole copy of the converted file.
  char* kept = u.replacement.temp_path;
  u.replacement.temp_path = nullptr;
  if (copy_range(u, u.fd, 0, u.replacement.original_fd, 0, length) != length)
    report_system_error("read", 0, u.number);  // the replacement is shorter than it was written
  if (int error = sys::cut_file(u.replacement.original_fd, length))
    report_system_error("ftruncate", error, u.number);
  if (int error = sys::sync_file(u.replacement.original_fd))
    report_system_error("fsync", error, u.number);
  close_or_report(&u.replacement.original_fd, u.number);
  close_or_report(&u.fd, u.number);
  if (int error = sys::remove_file(kept)) report_system_error("unlink", error, u.number);
}

}  // namespace

void begin_replacement(Unit& writer, Unit& source) {
  char target[sys::kPathCapacity];
  if (int error = sys::resolve_name(writer.path, target))
    report_system_error("open", error, writer.number);
  sys::FileInfo original;
  if (int error = sys::query_file(writer.fd, &original))
    report_system_error("fstat", error, writer.number);

  char temp[sys::kPathCapacity];
  sys::Handle fd = sys::kNoHandle;
  bool beside = true;
  // The replacement exists only once it is recorded, so that an
  // interruption never leaves it behind.
  sys::hold_interrupts();
  int error =
      name_replacement(target, true, temp) ? sys::create_unique_file(temp, &fd) : ENAMETOOLONG;
  if (error != 0) {
    // No room beside it (a directory we may not write, a name too long).
    beside = false;
    name_replacement(target, false, temp);
    if (sys::create_unique_file(temp, &fd) != 0) {
      sys::release_interrupts();
      report_system_error("open", error, writer.number);
    }
  }
  writer.replacement.temp_path = obtain_copy(temp, std::strlen(temp));
  sys::release_interrupts();

  const bool identity_kept = beside && sys::copy_identity(writer.fd, fd);
  writer.replacement.may_rename = identity_kept && original.links == 1;
  writer.replacement.original_fd = writer.fd;
  writer.fd = fd;
  writer.replacement.target_path = obtain_copy(target, std::strlen(target));
  writer.replacement.source = &source;
}

void complete_replacement(Unit& writer) {
  const uint64_t rest =
      unread_offset(*writer.replacement.source, writer.replacement.original_fd, writer.number);
  writer.out.file_pos += copy_range(writer, writer.replacement.original_fd, rest, writer.fd,
                                    writer.out.file_pos, ~uint64_t{0});
  if (int error = sys::sync_file(writer.fd)) report_system_error("fsync", error, writer.number);
  writer.replacement.ready = true;
}

void commit_replacement(Unit& writer) {
  writer.replacement.ready = false;
  sys::hold_interrupts();
  if (writer.replacement.may_rename) {
    close_or_report(&writer.fd, writer.number);
    close_or_report(&writer.replacement.original_fd, writer.number);
    if (int error = sys::replace_file(writer.replacement.temp_path, writer.replacement.target_path))
      report_system_error("rename", error, writer.number);
    writer.replacement.temp_path = nullptr;
  } else {
    copy_back(writer, writer.out.file_pos);
  }
  sys::release_interrupts();
}

void drop_replacement(Unit& writer) {
  writer.replacement.ready = false;
  if (writer.replacement.temp_path == nullptr) return;
  // Closed first: an open file cannot be removed everywhere.
  for (sys::Handle* fd : {&writer.fd, &writer.replacement.original_fd}) {
    if (*fd != sys::kNoHandle) sys::close_file(*fd);
    *fd = sys::kNoHandle;
  }
  sys::remove_file(writer.replacement.temp_path);
  writer.replacement.temp_path = nullptr;
}

}  // namespace metmod
