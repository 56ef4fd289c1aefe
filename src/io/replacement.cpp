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
// stopping earlier at the end of `from`. Sets `*copied` to the bytes stored
// in `to`; returns the failed read or write, or the read that found the end
// of `from` (error 0) when it stopped there.
// `digest`, when given, takes the bytes read from offset `digest_from` on.
sys::Failure copy_range(Unit& u, sys::Handle from, uint64_t from_at, sys::Handle to, uint64_t to_at,
                        uint64_t limit, uint64_t* copied, ContentDigest* digest = nullptr,
                        uint64_t digest_from = 0) {
  *copied = 0;
  while (*copied < limit) {
    const uint64_t left = limit - *copied;
    const std::size_t want = left < u.buffer_size ? static_cast<std::size_t>(left) : u.buffer_size;
    const uint64_t at = from_at + *copied;
    const sys::Transfer read = sys::read_file_at(from, u.buffer, want, at);
    if (read.count <= 0) return read.failure;
    const uint64_t end = at + static_cast<uint64_t>(read.count);
    if (digest != nullptr && end > digest_from) {
      const uint64_t skip = digest_from > at ? digest_from - at : 0;
      digest->add(u.buffer + skip, static_cast<std::size_t>(end - at - skip));
    }
    for (long put = 0; put < read.count;) {
      const sys::Transfer written = sys::write_file_at(
          to, u.buffer + put, static_cast<std::size_t>(read.count - put), to_at + *copied);
      if (written.count <= 0) return written.failure;  // errno 0: nothing stored
      put += written.count;
      *copied += static_cast<uint64_t>(written.count);
    }
  }
  return {nullptr, 0};
}

// Closes the replacement and the original and removes the replacement, as
// every end but a commit does; errors are not reported (the run is ending
// for another reason, or the file is already converted).
void discard(Unit& writer) {
  for (sys::Handle* fd : {&writer.fd, &writer.replacement.original_fd}) {
    if (*fd != sys::kNoHandle) sys::close_file(*fd);
    *fd = sys::kNoHandle;
  }
  if (writer.replacement.temp_path != nullptr) sys::remove_file(writer.replacement.temp_path);
  writer.replacement.temp_path = nullptr;
}

// A step of the commit failed while the original is still as it was: the
// replacement goes, and the failure is reported.
[[noreturn]] void fail_before_change(Unit& writer, const sys::Failure& failure) {
  discard(writer);
  report_system_error(failure, writer.number);
}

// The original holds the replacement's `length` bytes at its start: it is
// cut there and flushed. A failure from here on keeps the replacement, as
// the one whole copy of the converted file. Once the original is on the
// disk, closing cannot lose it; a replacement that cannot be removed is
// said, since it stays behind.
void finish_copy_back(Unit& u, uint64_t length) {
  const sys::Handle original = u.replacement.original_fd;
  char* kept = u.replacement.temp_path;
  u.replacement.temp_path = nullptr;
  if (const sys::Failure failed = sys::cut_file(original, length))
    report_system_error(failed, u.number);
  if (const sys::Failure failed = sys::sync_file(original)) report_system_error(failed, u.number);
  for (sys::Handle* fd : {&u.fd, &u.replacement.original_fd}) {
    sys::close_file(*fd);
    *fd = sys::kNoHandle;
  }
  if (const sys::Failure failed = sys::remove_file(kept)) report_system_error(failed, u.number);
}

// For a converted file that ends inside a block of a longer original, which
// a file system that shares extents will not take whole: the blocks it
// fills whole are shared first, the original is cut after them, and its
// last part block is shared at the new end. No step needs room; a refusal
// of the first changes nothing (false), and from the second on the
// replacement is the one whole copy of the converted file.
bool share_by_blocks(Unit& u, uint64_t length, uint64_t block) {
  const sys::Handle original = u.replacement.original_fd;
  const uint64_t whole = length - length % block;
  if (whole != 0 && sys::share_range(original, u.fd, 0, whole)) return false;
  char* kept = u.replacement.temp_path;
  u.replacement.temp_path = nullptr;  // kept from here on if a step fails
  if (const sys::Failure failed = sys::cut_file(original, whole))
    report_system_error(failed, u.number);
  if (whole != length) {
    if (const sys::Failure failed = sys::share_range(original, u.fd, whole, 0))
      report_system_error(failed, u.number);
  }
  u.replacement.temp_path = kept;
  finish_copy_back(u, length);
  return true;
}

// Writes the replacement's `length` bytes over the start of the original
// and cuts it there, only once the room for that is certain. Sharing the
// replacement's extents (copy-on-write file systems) needs none. Elsewhere
// the room is reserved first, so that a full disk or a size limit stops
// the copy before any byte of the original has changed; where nothing can
// be reserved, the bytes past the original's end are written first, and
// taken off again when they do not fit. A file system that writes every
// change anew (btrfs) has room for an overwrite only by sharing.
void copy_back(Unit& u, uint64_t length) {
  const sys::Handle original = u.replacement.original_fd;
  const sys::Failure shared = sys::share_contents(original, u.fd);
  if (!shared) {
    finish_copy_back(u, length);
    return;
  }
  sys::FileInfo before;
  if (const sys::Failure failed = sys::query_file(original, &before)) fail_before_change(u, failed);
  if (shared.error == EINVAL && length < before.size &&
      share_by_blocks(u, length, before.block_size))
    return;
  bool fresh_copies = false;
  if (const sys::Failure failed = sys::query_overwrite_room(original, &fresh_copies))
    fail_before_change(u, failed);
  if (fresh_copies) fail_before_change(u, shared);
  bool reserved = false;
  if (const sys::Failure failed = sys::reserve_space(original, length, &reserved)) {
    sys::cut_file(original, before.size);  // whatever the attempt added
    fail_before_change(u, failed);
  }
  uint64_t over = length;  // the bytes still to write, from the start
  if (!reserved && length > before.size) {
    uint64_t grown = 0;
    const sys::Failure stopped =
        copy_range(u, u.fd, before.size, original, before.size, length - before.size, &grown);
    if (grown != length - before.size) {
      sys::cut_file(original, before.size);
      fail_before_change(u, stopped);  // errno 0: the replacement ended
    }
    over = before.size;
  }
  uint64_t copied = 0;
  const sys::Failure stopped = copy_range(u, u.fd, 0, original, 0, over, &copied);
  if (copied == 0 && copied != over) {
    if (over != length) sys::cut_file(original, before.size);
    fail_before_change(u, stopped);
  }
  if (copied != over) {
    u.replacement.temp_path = nullptr;       // kept: the original has begun to change
    report_system_error(stopped, u.number);  // errno 0: the replacement ended
  }
  finish_copy_back(u, length);
}

// True when `now` is the file `was` described, its bytes and attributes
// unchanged since.
bool unchanged(const sys::FileInfo& was, const sys::FileInfo& now) {
  return same_file(was, now) && now.size == was.size && now.modified == was.modified &&
         now.changed == was.changed;
}

// Adds the bytes [from, to) of `file` to `digest`, read into `scratch`
// (`size` bytes), or as many as there are: `*ended` is set when the file
// ends before `to`.
sys::Failure digest_range(sys::Handle file, uint64_t from, uint64_t to, char* scratch,
                          std::size_t size, ContentDigest* digest, bool* ended) {
  *ended = false;
  for (uint64_t at = from; at < to;) {
    const uint64_t left = to - at;
    const sys::Transfer read =
        sys::read_file_at(file, scratch, left < size ? static_cast<std::size_t>(left) : size, at);
    if (read.count < 0) return read.failure;
    if (read.count == 0) {
      *ended = true;
      break;
    }
    digest->add(scratch, static_cast<std::size_t>(read.count));
    at += static_cast<uint64_t>(read.count);
  }
  return {nullptr, 0};
}

// True when the original holds, byte for byte, what the source read of it
// and the rest that was copied after the records.
bool holds_what_was_read(Unit& writer) {
  const ContentDigest& taken = writer.replacement.digest;
  ContentDigest now;
  bool ended = false;
  // One byte more than was taken, to see that the file ends there.
  if (const sys::Failure failed =
          digest_range(writer.replacement.original_fd, 0, taken.length() + 1, writer.buffer,
                       writer.buffer_size, &now, &ended))
    fail_before_change(writer, failed);
  return ended && now.length() == taken.length() && now.value() == taken.value();
}

// The last step before the original changes, under the lock that another
// run of ours waits for: the original must still be the file the source
// read, unchanged, under its name; else it stays as the other program left
// it, and the run ends with an error.
void check_original_unchanged(Unit& writer) {
  const sys::Handle original = writer.replacement.original_fd;
  sys::FileInfo now;
  if (const sys::Failure failed = sys::query_file(original, &now))
    fail_before_change(writer, failed);
  sys::FileInfo named;
  const sys::Failure lookup = sys::query_name(writer.replacement.target_path, &named);
  if (lookup && lookup.error != ENOENT) fail_before_change(writer, lookup);
  if (lookup || !unchanged(writer.replacement.original, now) || named.device != now.device ||
      named.inode != now.inode || !holds_what_was_read(writer)) {
    discard(writer);
    report_file_changed(writer.number);
  }
}

// The kept rest begins at `rest`: CRs there that only the byte 26 or the
// end of the file follows were dropped with the last record, as every CR
// is; the rest then begins after them, at the byte 26.
uint64_t past_dropped_carriage_returns(Unit& writer, uint64_t rest) {
  for (uint64_t at = rest;;) {
    const sys::Transfer read =
        sys::read_file_at(writer.replacement.original_fd, writer.buffer, writer.buffer_size, at);
    if (read.count < 0) report_system_error(read.failure, writer.number);
    if (read.count == 0) return at;
    const char* bytes = writer.buffer;
    long crs = 0;
    while (crs < read.count && bytes[crs] == '\r') ++crs;
    if (crs < read.count) return bytes[crs] == 26 ? at + static_cast<uint64_t>(crs) : rest;
    at += static_cast<uint64_t>(crs);
  }
}

// The paths a replacement needs, kept off the stack: in place must need no
// more of it than a direct run. One replacement a run uses them.
char g_target[sys::kPathCapacity];
char g_temp[sys::kPathCapacity];
char g_scratch[kBlockSize];

}  // namespace

void begin_replacement(Unit& writer, Unit& source) {
  char* target = g_target;
  if (const sys::Failure failed = sys::resolve_name(writer.path, target))
    report_system_error(failed, writer.number);
  sys::FileInfo original;
  if (const sys::Failure failed = sys::query_file(writer.fd, &original))
    report_system_error(failed, writer.number);
  // Changed between the source's opening and now: nothing is made.
  if (!unchanged(source.opened_as, original)) report_file_changed(writer.number);
  // What the source has read so far goes into the digest as the file holds
  // it now; every block it reads from here on, as it reads it.
  writer.replacement.digest = ContentDigest{};
  bool ended = false;
  if (const sys::Failure failed =
          digest_range(writer.fd, 0, source.in.block_offset + source.in.block_raw, g_scratch,
                       sizeof g_scratch, &writer.replacement.digest, &ended))
    report_system_error(failed, writer.number);
  if (ended) report_file_changed(writer.number);
  source.in.digest = &writer.replacement.digest;

  char* temp = g_temp;
  sys::Handle fd = sys::kNoHandle;
  bool beside = true;
  // The replacement exists only once it is recorded, so that an
  // interruption never leaves it behind.
  sys::hold_interrupts();
  sys::Failure failed = name_replacement(target, true, temp) ? sys::create_unique_file(temp, &fd)
                                                             : sys::Failure{"open", ENAMETOOLONG};
  if (failed) {
    // No room beside it (a directory we may not write, a name too long).
    beside = false;
    name_replacement(target, false, temp);
    failed = sys::create_unique_file(temp, &fd);
    if (failed) {
      sys::release_interrupts();
      report_system_error(failed, writer.number);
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
  writer.replacement.original = source.opened_as;
}

void complete_replacement(Unit& writer) {
  // The writer's buffer is written out: it holds the block read again.
  uint64_t rest = unread_offset(*writer.replacement.source, writer.replacement.original_fd,
                                writer.number, writer.buffer);
  rest = past_dropped_carriage_returns(writer, rest);
  Unit& source = *writer.replacement.source;
  source.in.digest = nullptr;
  uint64_t copied = 0;
  const sys::Failure stopped = copy_range(
      writer, writer.replacement.original_fd, rest, writer.fd, writer.out.file_pos, ~uint64_t{0},
      &copied, &writer.replacement.digest, source.in.block_offset + source.in.block_raw);
  writer.out.file_pos += copied;
  if (stopped) report_system_error(stopped, writer.number);
  if (const sys::Failure failed = sys::sync_file(writer.fd))
    report_system_error(failed, writer.number);
  writer.replacement.ready = true;
}

void commit_replacement(Unit& writer) {
  writer.replacement.ready = false;
  // Interruptions stay live while the lock is waited for: the original is
  // still as it was, and an interruption removes the replacement.
  if (const sys::Failure failed = sys::lock_file(writer.replacement.original_fd))
    fail_before_change(writer, failed);
  // An interruption from here on waits until the process has ended: the
  // status then tells what became of the file (converted: 0; an error: its
  // level), not that it was interrupted.
  sys::hold_interrupts();
  check_original_unchanged(writer);
  // Inode flags that the replacement cannot be given keep the original,
  // which takes the copy instead; so does a file that another program may
  // hold open, which would go on writing or reading the old file.
  if (writer.replacement.may_rename &&
      !sys::may_be_held_elsewhere(writer.replacement.original_fd) &&
      sys::copy_inode_flags(writer.replacement.original_fd, writer.fd)) {
    // Both stay open over the rename: a failure before it leaves the
    // original as it was, and a file system that cannot rename over it (a
    // file mounted on its own, another device) still takes the copy.
    const sys::Failure renamed =
        sys::replace_file(writer.replacement.temp_path, writer.replacement.target_path);
    if (!renamed) {
      writer.replacement.temp_path = nullptr;  // it is the file now
      discard(writer);
      return;
    }
    if (renamed.error != EXDEV && renamed.error != EBUSY) fail_before_change(writer, renamed);
  }
  copy_back(writer, writer.out.file_pos);
}

void drop_replacement(Unit& writer) {
  writer.replacement.ready = false;
  if (writer.replacement.temp_path == nullptr) return;
  // Closed first: an open file cannot be removed everywhere.
  discard(writer);
}

}  // namespace metmod
