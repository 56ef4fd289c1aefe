// transport.cpp - block reads and writes for units on named files.
#include "io/transport.h"

#include <cassert>
#include <cerrno>
#include <cstring>

#include "diag/error_table.h"
#include "diag/monitor.h"
#include "io/commit_way.h"
#include "io/console_units.h"
#include "io/memory.h"
#include "io/replacement.h"
#include "io/text_mode.h"

namespace metmod {
namespace {

// What a failed block read means: an error to report, or, while a record
// image is written for an error already being reported, only the end.
enum class ReadFailure { Report, EndsFile };

enum class Direction { Read, Write };

// Reads the next block.
void fill_block(Unit& u, ReadFailure failure) {
  const sys::Transfer read = sys::read_file(u.fd, u.buffer, u.buffer_size);
  if (read.count < 0 && failure == ReadFailure::Report) report_system_error(read.failure, u.number);
  const long n = read.count < 0 ? 0 : read.count;
  // The bytes a scan may read past the block's end are set (kScanSlack).
  std::memset(u.buffer + n, ' ', kScanSlack);
  if (u.in.digest != nullptr) u.in.digest->add(u.buffer, static_cast<std::size_t>(n));
  u.in.block_offset += u.in.block_raw;
  u.in.block_raw = static_cast<std::size_t>(n);
  if (n == 0) u.in.end_marked = true;
  // The block stays as read: each CR that ends a line goes with its line
  // end, the first one that does not has the rest of the block's CRs
  // removed, and the end mark cuts the block where a line scan meets it
  // (settle_stop).
  u.in.read_pos = 0;
  u.in.read_end = u.in.as_read = u.in.block_raw;
}

// Ends the block's data at `at`, where its end mark is: nothing at or
// after it is ever read.
void cut_at(Unit& u, std::size_t at) {
  u.in.read_end = at;
  if (u.in.as_read > at) u.in.as_read = at;
  u.in.end_marked = true;
}

}  // namespace

uint64_t unread_offset(const Unit& u, sys::Handle file, int32_t unit, char* scratch) {
  if (u.in.read_pos <= u.in.as_read) return u.in.block_offset + u.in.read_pos;
  // The block is read again as it stands on the disk and its bytes counted
  // as fill_block and settle_stop counted them: as read up
  // to as_read, its CRs removed after it.
  char* raw = scratch;
  const std::size_t want = u.in.block_raw < kBlockSize ? u.in.block_raw : kBlockSize;
  const sys::Transfer read = sys::read_file_at(file, raw, want, u.in.block_offset);
  if (read.count < 0) report_system_error(read.failure, unit);
  const long n = read.count;
  std::size_t at = u.in.as_read;
  for (std::size_t taken = 0;
       taken < u.in.read_pos - u.in.as_read && at < static_cast<std::size_t>(n); ++at)
    if (raw[at] != '\r') ++taken;
  return u.in.block_offset + at;
}

namespace {

// Drops the current piece and makes the record's next piece current.
void next_piece(Unit& u, ReadFailure failure = ReadFailure::Report) {
  do {
    u.in.read_pos = u.in.read_end = 0;
    while (!u.in.end_marked && u.in.read_end == 0) fill_block(u, failure);
    locate_piece(u);
  } while (u.in.read_end == 0 && !u.in.end_marked);  // the block held only CRs
}

FileKind classify(sys::FileType type) {
  switch (type) {
    case sys::FileType::Regular: return FileKind::Regular;
    case sys::FileType::Fifo: return FileKind::Pipe;
    case sys::FileType::CharacterDevice: return FileKind::CharacterDevice;
    case sys::FileType::Directory:
    case sys::FileType::Other: break;
  }
  return FileKind::Other;
}

// Another opened unit on the same regular file, or null.
Unit* sharing_unit(const Unit& u) {
  Unit* shared = nullptr;
  for_each_unit([&](Unit& other) {
    if (&other != &u && other.opened && other.kind == FileKind::Regular &&
        same_file(other.opened_as, u.opened_as))
      shared = &other;
  });
  return shared;
}

// True when an opened unit was meant to be `u`'s file: its name is u's, or
// both names named one file when they were connected.
bool meant_to_share(const Unit& u) {
  bool meant = false;
  for_each_unit([&](const Unit& other) {
    if (&other == &u || !other.opened || other.kind != FileKind::Regular) return;
    if (std::strcmp(other.path, u.path) == 0 ||
        (other.named && u.named && other.named_as.inode != 0 &&
         other.named_as.device == u.named_as.device && other.named_as.inode == u.named_as.inode))
      meant = true;
  });
  return meant;
}

// True when an open for writing failed only because the file may not be
// written: then it may still be read.
bool refused_for_writing(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == ETXTBSY;
}

// Opens the file for reading and writing, else, when it may not be
// written, for reading only. A FIFO is opened for the direction of its first
// transfer alone: read-write, it would be its own writer and never see the
// end of its data.
sys::Access open_named_file(Unit& u, Direction direction) {
  sys::FileInfo named;
  const bool fifo = !sys::query_name(u.path, &named) && named.type == sys::FileType::Fifo;
  sys::Access access = sys::Access::ReadWrite;
  if (fifo) access = direction == Direction::Read ? sys::Access::ReadOnly : sys::Access::WriteOnly;
  sys::Handle fd;
  sys::Failure failed = sys::open_file(u.path, access, &fd);
  if (failed && !fifo && refused_for_writing(failed.error)) {
    access = sys::Access::ReadOnly;
    failed = sys::open_file(u.path, access, &fd);
  }
  if (failed) report_system_error(failed, u.number);
  u.fd = fd;
  return access;
}

// True when `u`'s identity can be trusted against that of every other
// opened unit's regular file: neither is handed on from elsewhere, and one
// whose identity holds on its own device alone (an overlay's) is on the
// other's device.
bool identities_reliable(const Unit& u) {
  sys::IdentityScope own = sys::IdentityScope::Nowhere;
  if (const sys::Failure failed = sys::query_identity(u.fd, &own))
    report_system_error(failed, u.number);
  bool reliable = own != sys::IdentityScope::Nowhere;
  for_each_unit([&](const Unit& other) {
    if (!reliable || &other == &u || !other.opened || other.kind != FileKind::Regular) return;
    sys::IdentityScope scope = sys::IdentityScope::Nowhere;
    if (const sys::Failure failed = sys::query_identity(other.fd, &scope))
      report_system_error(failed, u.number);
    const bool one_device = other.opened_as.device == u.opened_as.device;
    reliable =
        scope != sys::IdentityScope::Nowhere &&
        ((own == sys::IdentityScope::Everywhere && scope == sys::IdentityScope::Everywhere) ||
         one_device);
  });
  return reliable;
}

// An output opened: files read from now on are read for themselves alone,
// save the one the output is (in place), whose digest the replacement
// takes over.
void stop_digests_but(const Unit* source) {
  for_each_unit([&](Unit& other) {
    if (&other != source && other.in.digest == &other.in.first_reads) other.in.digest = nullptr;
  });
}

// True unless the file is found empty by reading it (or cannot be read).
bool holds_bytes(sys::Handle file) {
  char first;
  return sys::read_file_at(file, &first, 1, 0).count != 0;
}

[[noreturn]] void refuse_open(Unit& u, Refusal why) {
  sys::close_file(u.fd);
  u.fd = sys::kNoHandle;
  report_io_cause(refusal_text(why), u.number);
}

void open_for_transfer(Unit& u, Direction direction) {
  if (u.is_directory) report_unit_error(kDirectory, u.number);
  const sys::Access access = open_named_file(u, direction);
  sys::FileInfo info;
  if (const sys::Failure failed = sys::query_file(u.fd, &info)) {
    sys::close_file(u.fd);
    u.fd = sys::kNoHandle;
    report_system_error(failed, u.number);
  }
  u.kind = classify(info.type);
  u.opened_as = info;
  // Every block of a file read goes into a digest until an output is
  // opened: in place it must cover the first blocks too, as they were read.
  u.in.first_reads = ContentDigest{};
  u.in.digest =
      direction == Direction::Read && u.kind == FileKind::Regular ? &u.in.first_reads : nullptr;
  // Writing over a file that another unit reads would overwrite records not
  // yet read. A file we may only read is left to fail at its first write,
  // exactly as it does when it is not read at the same time.
  Unit* source = nullptr;
  if (direction == Direction::Write && u.kind == FileKind::Regular) {
    source = sharing_unit(u);
    // One file now, but not named as one (the output made at its connect,
    // or another file then): the names have come to name the file read
    // since, and converting it in place is not what was asked.
    if (source != nullptr && !meant_to_share(u)) refuse_open(u, Refusal::Changed);
    // In place with a standard stream written into the file itself: its
    // prompts or diagnostics would change the file being converted.
    if (source != nullptr && (standard_output_writes(info) || standard_error_writes(info))) {
      drop_standard_output();
      if (standard_error_writes(info)) divert_error_unit();
      refuse_open(u, Refusal::OwnOutput);
    }
    yield_standard_output(info);
    // Where identities cannot be trusted, a file with bytes in it may be
    // one being read under another name. Its bytes are read, not its size:
    // a mirror may show an old size for up to a second.
    // (An empty output needs no question of the file systems.)
    if (holds_bytes(u.fd) && !identities_reliable(u)) refuse_open(u, Refusal::Identity);
    // The file read was to be converted in place, but its name has come to
    // name another file since it was opened (saved anew, a link repointed,
    // converted by another run): that file stays as it is.
    if (source == nullptr && meant_to_share(u)) refuse_open(u, Refusal::Changed);
  }
  if (direction == Direction::Write) stop_digests_but(source);
  if (source != nullptr && access == sys::Access::ReadWrite) begin_replacement(u, *source);
  const std::size_t size = u.kind == FileKind::Other ? kOtherBlockSize : kBlockSize;
  if (u.buffer == nullptr || u.buffer_size != size) {
    release_memory(u.buffer);
    u.buffer = static_cast<char*>(obtain_buffer(size + kScanSlack));
    u.buffer_size = size;
  }
  u.buffered = u.kind != FileKind::CharacterDevice;
  u.in.read_pos = u.in.read_end = u.in.piece_end = u.in.piece_next = u.in.head_len = 0;
  u.in.as_read = 0;
  u.in.block_offset = 0;
  u.in.block_raw = 0;
  u.in.end_marked = false;
  u.out.write_pos = 0;
  u.out.file_pos = u.out.written_end = u.out.whole_end = 0;
  u.opened = true;
}

void note_stored(Unit& u, std::size_t stored) {
  if (stored == 0) return;
  u.written = true;
  for (std::size_t i = stored; i != 0; --i) {
    if (u.buffer[i - 1] == '\n') {
      u.out.whole_end = u.out.file_pos + i;
      break;
    }
  }
  u.out.file_pos += stored;
  u.out.written_end = u.out.file_pos;
}

[[noreturn]] void fail_write(Unit& u, const sys::Failure& failure, std::size_t stored) {
  note_stored(u, stored);
  u.failed = true;
  keep_whole_records(u);
  report_system_error(failure, u.number);
}

bool next_image_piece(void* context, const char** data, std::size_t* length) {
  Unit& u = *static_cast<Unit*>(context);
  switch (u.in.image_stage) {
    case ImageStage::Head:
      u.in.image_stage = ImageStage::Piece;
      if (u.in.head_len != 0) {
        *data = u.in.window;
        *length = u.in.head_len;
        return true;
      }
      [[fallthrough]];
    case ImageStage::Piece: u.in.image_stage = ImageStage::Further; break;
    case ImageStage::Further:
      if (record_complete(u)) return false;
      next_piece(u, ReadFailure::EndsFile);
      break;
  }
  *data = u.buffer + u.in.read_pos;
  *length = u.in.piece_end - u.in.read_pos;
  return true;
}

}  // namespace

Fetch detail::fetch_record_slow(Unit& u, EndOfFileExit exit) {
  if (!u.opened) open_for_transfer(u, Direction::Read);
  for (;;) {
    while (u.in.read_pos == u.in.read_end) {
      if (u.in.end_marked) {
        if (exit == EndOfFileExit::None) report_unit_error(kEndOfFile, u.number);
        return Fetch::EndOfFile;
      }
      fill_block(u, ReadFailure::Report);
    }
    u.in.head_len = 0;
    locate_piece(u);
    if (u.in.read_pos != u.in.read_end) return Fetch::Record;  // else CRs or the end mark
  }
}

const char* detail::settle_stop(Unit& u, const char* stop) {
  const std::size_t at = static_cast<std::size_t>(stop - u.buffer);
  if (*stop == kEndMark) {
    cut_at(u, at);
    return stop;
  }
  // A lone CR, or one at the block's end: the rest of the block is read in
  // text mode, cut at its end mark before its CRs go, so that none after
  // the mark moves.
  const TextBlock rest = filter_text_in(u.buffer + at, u.in.read_end - at);
  if (rest.ended) u.in.end_marked = true;
  u.in.read_end = at + rest.length;
  u.in.as_read = at;
  const char* end = u.buffer + u.in.read_end;
  const void* lf = std::memchr(stop, '\n', rest.length);
  return lf != nullptr ? static_cast<const char*>(lf) : end;
}

Columns detail::view_columns_slow(Unit& u, std::size_t want) {
  assert(want <= kWindowSize);
  std::size_t piece = u.in.piece_end - u.in.read_pos;
  // The record runs past the end of this block: keep its head in the window
  // before the next block takes the buffer.
  while (!record_complete(u) && u.in.head_len + piece < want) {
    std::memcpy(u.in.window + u.in.head_len, u.buffer + u.in.read_pos, piece);
    u.in.head_len += piece;
    next_piece(u);
    piece = u.in.piece_end - u.in.read_pos;
  }
  const std::size_t take = piece < want - u.in.head_len ? piece : want - u.in.head_len;
  std::memcpy(u.in.window + u.in.head_len, u.buffer + u.in.read_pos, take);
  return {u.in.window, u.in.head_len + take};
}

void detail::finish_read_slow(Unit& u) {
  while (!record_complete(u)) next_piece(u);
  u.in.read_pos = u.in.piece_next;
  u.in.head_len = 0;
}

ImageSource stream_record_image(Unit& u) {
  u.in.image_stage = ImageStage::Head;
  return {next_image_piece, &u};
}

void detail::start_record_slow(Unit& u) {
  if (!u.opened) open_for_transfer(u, Direction::Write);
  if (u.out.write_pos == u.buffer_size) write_out(u);
}

void detail::put_record_bytes_slow(Unit& u, const char* data, std::size_t length) {
  while (length != 0) {
    if (u.out.write_pos == u.buffer_size) write_out(u);
    const std::size_t room = u.buffer_size - u.out.write_pos;
    const std::size_t take = length < room ? length : room;
    std::memcpy(u.buffer + u.out.write_pos, data, take);
    u.out.write_pos += take;
    data += take;
    length -= take;
  }
}

void write_out(Unit& u) {
  const std::size_t length = u.out.write_pos;
  // A write may store part of its bytes (a pipe's reader stopped and went
  // on, a disk filling up): the rest goes on while each write makes
  // progress. A refusal, or a write that stores nothing, is the error.
  for (std::size_t stored = 0; stored < length;) {
    const sys::Transfer written = sys::write_file(u.fd, u.buffer + stored, length - stored);
    if (written.count <= 0) fail_write(u, written.failure, stored);  // nothing stored: errno 0
    stored += static_cast<std::size_t>(written.count);
  }
  note_stored(u, length);
  u.out.write_pos = 0;
}

void keep_whole_records(Unit& u) {
  if (u.fd == sys::kNoHandle || !u.written || u.kind != FileKind::Regular ||
      u.replacement.temp_path != nullptr)
    return;
  sys::FileInfo info;
  if (!sys::query_file(u.fd, &info) && info.size > u.out.whole_end) {
    // Nothing more can be done for this file if this fails; its error is
    // being reported.
    sys::cut_file(u.fd, u.out.whole_end);
  }
}

}  // namespace metmod
