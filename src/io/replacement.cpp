// replacement.cpp - the replacement file of an in-place conversion: made,
// completed, and committed by the way commit_way.cpp chooses.
#include "io/replacement.h"

#include <cerrno>
#include <cstring>

#include "diag/monitor.h"
#include "io/commit_way.h"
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

// Closes the replacement, its folder and the original, and removes the
// replacement unless it is kept; errors are not reported (the run is ending
// for another reason, or the file is already converted).
void close_all(Unit& writer, bool remove) {
  Replacement& r = writer.replacement;
  for (sys::Handle* fd : {&writer.fd, &r.original_fd}) {
    if (*fd != sys::kNoHandle) sys::close_file(*fd);
    *fd = sys::kNoHandle;
  }
  if (remove && r.temp_path != nullptr) sys::remove_file_in(r.folder, r.temp_path);
  r.temp_path = nullptr;
  if (r.folder != sys::kNoHandle) sys::close_file(r.folder);
  r.folder = sys::kNoHandle;
}

// Every end before the original could have changed: the replacement goes,
// and the file stays exactly as it was.
[[noreturn]] void refuse(Unit& writer, Refusal why) {
  close_all(writer, true);
  report_io_cause(refusal_text(why), writer.number);
}

[[noreturn]] void fail_before_change(Unit& writer, const sys::Failure& failure) {
  close_all(writer, true);
  report_system_error(failure, writer.number);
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

// Whether the original holds, byte for byte, what the source read of it
// and the rest that was copied after the records: `*holds`.
sys::Failure read_whether_unchanged(Unit& writer, bool* holds) {
  const ContentDigest& taken = writer.replacement.digest;
  ContentDigest now;
  bool ended = false;
  // One byte more than was taken, to see that the file ends there.
  const sys::Failure failed = digest_range(writer.replacement.original_fd, 0, taken.length() + 1,
                                           writer.buffer, writer.buffer_size, &now, &ended);
  *holds = !failed && ended && now.length() == taken.length() && now.value() == taken.value();
  return failed;
}

// --- the commit's one state and its one way out

// The one place that says the original may have begun to change: from here
// on a failure keeps the replacement.
void note_change(Unit& writer) { writer.replacement.original_changing = true; }

// Every failure of a commit: room taken past the end is given back; then,
// unless a step is known to have changed it, the original is read again to
// tell whether it is as it was (a failed clone may have shared extents
// already), and given back its time of last change, which steps that
// changed no byte moved. As it was, the replacement goes; changed, it is
// kept whole, as the one copy of the converted file. `failure` is
// reported, or else `cause`.
[[noreturn]] void fail_commit(Unit& writer, const sys::Failure& failure,
                              Refusal cause = Refusal::None) {
  Replacement& r = writer.replacement;
  if (!r.original_changing && r.grown && sys::cut_file(r.original_fd, r.original.size))
    note_change(writer);
  bool holds = false;
  if (!r.original_changing && (read_whether_unchanged(writer, &holds) || !holds))
    note_change(writer);
  if (!r.original_changing) sys::set_modified_time(r.original_fd, r.original.modified);
  close_all(writer, !r.original_changing);
  if (cause != Refusal::None) report_io_cause(refusal_text(cause), writer.number);
  report_system_error(failure, writer.number);
}

// --- the ways

// Writes the replacement's bytes [from, to) over the original at the same
// offsets. Past the original's end (`growth`) they change none of its
// bytes and are cut off again at a failure; elsewhere the first byte stored
// begins the change.
void write_over(Unit& writer, uint64_t from, uint64_t to, bool growth) {
  Replacement& r = writer.replacement;
  if (from >= to) return;
  if (growth) r.grown = true;
  uint64_t copied = 0;
  bool inside = false;
  sys::Failure stopped =
      sys::copy_inside(writer.fd, r.original_fd, from, to - from, &copied, &inside);
  if (!inside)
    stopped = copy_range(writer, writer.fd, from, r.original_fd, from, to - from, &copied);
  if (copied != 0 && !growth) note_change(writer);
  if (copied != to - from) fail_commit(writer, stopped);  // errno 0: the replacement ended
}

// Writes every block of the original's [0, to) that holds only zeros again
// as it is: a hole reads as zeros and takes room only once written, so
// that afterwards writing over [0, to) needs none. No byte changes.
void allocate_holes(Unit& writer, uint64_t to) {
  Replacement& r = writer.replacement;
  const std::size_t block = r.abilities.block_size < writer.buffer_size
                                ? static_cast<std::size_t>(r.abilities.block_size)
                                : writer.buffer_size;
  const std::size_t step = writer.buffer_size - writer.buffer_size % block;
  for (uint64_t at = 0; at < to;) {
    const uint64_t left = to - at;
    const sys::Transfer read = sys::read_file_at(
        r.original_fd, writer.buffer, left < step ? static_cast<std::size_t>(left) : step, at);
    if (read.count <= 0) fail_commit(writer, read.failure);
    const std::size_t got = static_cast<std::size_t>(read.count);
    for (std::size_t from = 0; from < got; from += block) {
      const std::size_t end = from + block < got ? from + block : got;
      bool zeros = true;
      for (std::size_t i = from; i < end && zeros; ++i) zeros = writer.buffer[i] == 0;
      for (std::size_t put = from; zeros && put < end;) {
        const sys::Transfer written =
            sys::write_file_at(r.original_fd, writer.buffer + put, end - put, at + put);
        if (written.count <= 0) fail_commit(writer, written.failure);
        put += static_cast<std::size_t>(written.count);
      }
    }
    at += got;
  }
}

// Shares the replacement's extents with the original; a refusal may have
// shared some of them already, which fail_commit finds out.
void share(Unit& writer, uint64_t offset, uint64_t length, bool whole) {
  Replacement& r = writer.replacement;
  const sys::Failure failed = whole ? sys::share_contents(r.original_fd, writer.fd)
                                    : sys::share_range(r.original_fd, writer.fd, offset, length);
  if (failed) fail_commit(writer, failed);
  note_change(writer);
}

void cut_to(Unit& writer, uint64_t length) {
  if (const sys::Failure failed = sys::cut_file(writer.replacement.original_fd, length)) {
    fail_commit(writer, failed);
  }
  note_change(writer);
}

// The original holds the converted file: it gets back the set-ID bits that
// the system takes from a file written by whoever may not keep them, is
// flushed and closed (which lets other programs open it again), and the
// replacement goes. A replacement that cannot be removed is said, since it
// stays behind.
void finish(Unit& writer) {
  Replacement& r = writer.replacement;
  sys::FileInfo now;
  if (const sys::Failure failed = sys::query_file(r.original_fd, &now)) fail_commit(writer, failed);
  if (now.mode != r.original.mode) {
    if (const sys::Failure failed = sys::set_mode(r.original_fd, r.original.mode))
      fail_commit(writer, failed);
  }
  if (const sys::Failure failed = sys::sync_file(r.original_fd)) fail_commit(writer, failed);
  // Held off too long, an open may have come through: the file is converted
  // but may hold that program's writes, or it read part of the change.
  if (!sys::holders_stayed_off(r.original_fd))
    fail_commit(writer, sys::Failure{"fcntl", 0}, Refusal::OpenedMeanwhile);
  char* kept = r.temp_path;
  r.temp_path = nullptr;
  const sys::Handle folder = r.folder;
  r.folder = sys::kNoHandle;
  close_all(writer, false);
  const sys::Failure removed = sys::remove_file_in(folder, kept);
  if (folder != sys::kNoHandle) sys::close_file(folder);
  if (removed) report_system_error(removed, writer.number);
}

void commit_by(Unit& writer, CommitWay way, uint64_t converted) {
  Replacement& r = writer.replacement;
  const uint64_t original = r.original.size;
  const uint64_t block = r.abilities.block_size;
  switch (way) {
    case CommitWay::CloneWhole:
      share(writer, 0, 0, true);
      if (original > converted) cut_to(writer, converted);
      break;
    case CommitWay::CloneByBlocks: {
      const uint64_t whole = converted - converted % block;
      if (whole != 0) share(writer, 0, whole, false);
      cut_to(writer, whole);
      // The last part block shared, or, refused (the file system's own
      // bookkeeping out of room), written: one block at the most.
      if (sys::share_range(r.original_fd, writer.fd, whole, 0))
        write_over(writer, whole, converted, false);
      break;
    }
    case CommitWay::ReserveAndOverwrite:
      r.grown = true;  // room past the end, until the file is cut
      if (const sys::Failure failed = sys::reserve_space(r.original_fd, converted))
        fail_commit(writer, failed);
      write_over(writer, 0, converted, false);
      if (original > converted) cut_to(writer, converted);
      break;
    case CommitWay::AllocateFirst: {
      const uint64_t kept = converted < original ? converted : original;
      write_over(writer, kept, converted, true);
      allocate_holes(writer, kept);
      write_over(writer, 0, kept, false);
      if (original > converted) cut_to(writer, converted);
      break;
    }
    case CommitWay::Refuse: break;
  }
  finish(writer);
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

}  // namespace

void begin_replacement(Unit& writer, Unit& source) {
  char* target = g_target;
  if (const sys::Failure failed = sys::resolve_name(writer.path, target))
    report_system_error(failed, writer.number);
  sys::FileInfo original;
  if (const sys::Failure failed = sys::query_file(writer.fd, &original))
    report_system_error(failed, writer.number);
  // Changed between the source's opening and now: nothing is made.
  if (!unchanged(source.opened_as, original))
    report_io_cause(refusal_text(Refusal::Changed), writer.number);

  Replacement& r = writer.replacement;
  char* temp = g_temp;
  sys::Handle fd = sys::kNoHandle;
  sys::Handle folder = sys::kNoHandle;
  // The replacement exists only once it is recorded, so that an
  // interruption never leaves it behind.
  sys::hold_interrupts();
  sys::Failure failed = name_replacement(target, true, temp)
                            ? sys::create_unique_file(temp, &fd, &folder)
                            : sys::Failure{"open", ENAMETOOLONG};
  if (failed) {
    // No room beside it (a directory we may not write, a name too long).
    name_replacement(target, false, temp);
    failed = sys::create_unique_file(temp, &fd, &folder);
    if (failed) {
      sys::release_interrupts();
      report_system_error(failed, writer.number);
    }
  }
  r.temp_path = obtain_copy(temp, std::strlen(temp));
  r.folder = folder;
  r.original_fd = writer.fd;
  writer.fd = fd;
  r.grown = r.original_changing = false;
  sys::release_interrupts();
  r.target_path = obtain_copy(target, std::strlen(target));
  r.source = &source;
  r.original = source.opened_as;

  // What the file allows is asked once, now; what makes a commit
  // impossible without a loss refuses the run before any record.
  if (const sys::Failure asked =
          sys::query_abilities(r.original_fd, writer.fd, r.folder, r.temp_path, &r.abilities))
    fail_before_change(writer, asked);
  const WayChoice choice = choose_commit_way(r.abilities, sys::Holders::None, 0, 0);
  if (choice.way == CommitWay::Refuse) refuse(writer, choice.refusal);

  // The digest takes over what the source has read so far, as it read it,
  // and every block it reads from here on.
  r.digest = source.in.first_reads;
  source.in.digest = &r.digest;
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
  if (const sys::Failure failed = sys::sync_folder(writer.replacement.folder))
    report_system_error(failed, writer.number);
  writer.replacement.ready = true;
}

void commit_replacement(Unit& writer) {
  Replacement& r = writer.replacement;
  r.ready = false;
  // An interruption from here on waits until the process has ended: the
  // status then tells what became of the file (converted: 0; an error: its
  // level), not that it was interrupted.
  sys::hold_interrupts();
  // Nobody else may hold the file from here to the end: an appender would
  // lose what it writes meanwhile, a reader would read a file that changes
  // under it. With nobody, others wait (or fail to open) until it is done.
  sys::Holders holders = sys::Holders::Present;
  if (const sys::Failure failed = sys::exclude_holders(&r.original_fd, r.target_path, &holders))
    fail_before_change(writer, failed);
  if (holders == sys::Holders::Present) refuse(writer, Refusal::Held);

  // The original must still be the file the source read, unchanged, under
  // its name; else it stays as the other program left it.
  sys::FileInfo now;
  if (const sys::Failure failed = sys::query_file(r.original_fd, &now))
    fail_before_change(writer, failed);
  sys::FileInfo named;
  const sys::Failure lookup = sys::query_name(r.target_path, &named);
  if (lookup && lookup.error != ENOENT) fail_before_change(writer, lookup);
  bool holds = false;
  if (const sys::Failure failed = read_whether_unchanged(writer, &holds))
    fail_before_change(writer, failed);
  if (lookup || !unchanged(r.original, now) || !same_file(named, now) || !holds)
    refuse(writer, Refusal::Changed);

  const uint64_t converted = writer.out.file_pos;
  const WayChoice choice = choose_commit_way(r.abilities, holders, converted, now.size);
  if (choice.way == CommitWay::Refuse) refuse(writer, choice.refusal);
  commit_by(writer, choice.way, converted);
}

void drop_replacement(Unit& writer) {
  writer.replacement.ready = false;
  if (writer.replacement.temp_path == nullptr) return;
  // Closed first: an open file cannot be removed everywhere.
  close_all(writer, !writer.replacement.original_changing);
}

}  // namespace metmod
