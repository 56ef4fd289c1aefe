// transport.cpp - block reads and writes for units on named files.
#include "io/transport.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>

#include "diag/error_table.h"
#include "diag/monitor.h"
#include "io/memory.h"

namespace metmod {
namespace {

// Removes every CR from buffer[0, length); returns the new length.
std::size_t remove_carriage_returns(char* buffer, std::size_t length) {
  char* end = buffer + length;
  char* cr = static_cast<char*>(std::memchr(buffer, '\r', length));
  if (cr == nullptr) return length;
  char* out = cr;
  for (const char* in = cr + 1; in < end;) {
    const char* next = static_cast<const char*>(std::memchr(in, '\r', end - in));
    const char* stop = next != nullptr ? next : end;
    std::memmove(out, in, stop - in);
    out += stop - in;
    if (next == nullptr) break;
    in = next + 1;
  }
  return static_cast<std::size_t>(out - buffer);
}

// Reads the next block. A failed read is reported, unless `quiet`: then it
// only ends the file (for a record image written while an error is reported).
void fill_block(Unit& u, bool quiet = false) {
  ssize_t n;
  do {
    n = ::read(u.fd, u.buffer, u.buffer_size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (!quiet) report_system_error("read", errno, u.number);
    n = 0;
  }
  std::size_t length = static_cast<std::size_t>(n);
  if (n == 0) u.end_marked = true;
  if (const void* eof = std::memchr(u.buffer, 26, length)) {
    length = static_cast<std::size_t>(static_cast<const char*>(eof) - u.buffer);
    u.end_marked = true;  // nothing at or after byte 26 is ever read
  }
  u.read_pos = 0;
  u.read_end = remove_carriage_returns(u.buffer, length);
}

void locate_piece(Unit& u) {
  const char* start = u.buffer + u.read_pos;
  const void* lf = std::memchr(start, '\n', u.read_end - u.read_pos);
  u.piece_lf = lf != nullptr;
  u.piece_end = lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - u.buffer)
                              : u.read_end;
}

bool record_complete(const Unit& u) {
  return u.piece_lf || (u.piece_end == u.read_end && u.end_marked);
}

// Drops the current piece and makes the record's next piece current.
void next_piece(Unit& u, bool quiet = false) {
  u.read_pos = u.read_end = 0;
  while (!u.end_marked && u.read_end == 0) fill_block(u, quiet);
  locate_piece(u);
}

FileKind kind_of(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return FileKind::Regular;
  if (S_ISFIFO(st.st_mode)) return FileKind::Pipe;
  if (S_ISCHR(st.st_mode)) return FileKind::Terminal;
  return FileKind::Other;
}

// Output to a file that another unit has open for reading would overwrite
// records not yet read. Such a unit writes a replacement file beside the
// original instead; the replacement takes the original's place when the unit
// is disconnected after a clean run, and is dropped otherwise.
void write_beside(Unit& u, const struct stat& original) {
  char target[PATH_MAX];
  if (::realpath(u.path, target) == nullptr) report_system_error("open", errno, u.number);
  std::size_t target_length = std::strlen(target);
  const char* slash = std::strrchr(target, '/');
  std::size_t dir_length = static_cast<std::size_t>(slash - target);
  static const char kSuffix[] = ".metmod-XXXXXX";
  char* temp = static_cast<char*>(obtain_memory(target_length + 2 + sizeof kSuffix));
  std::memcpy(temp, target, dir_length + 1);
  temp[dir_length + 1] = '.';
  std::memcpy(temp + dir_length + 2, slash + 1, target_length - dir_length - 1);
  std::memcpy(temp + target_length + 1, kSuffix, sizeof kSuffix);
  int fd = ::mkostemp(temp, O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    release_memory(temp);
    report_system_error("open", error, u.number);
  }
  ::fchmod(fd, original.st_mode & 07777);
  if (::fchown(fd, original.st_uid, original.st_gid) != 0) {
    // Keeping the owner needs privilege; the content is what matters.
  }
  char* kept_target = static_cast<char*>(obtain_memory(target_length + 1));
  std::memcpy(kept_target, target, target_length + 1);
  ::close(u.fd);
  u.fd = fd;
  u.temp_path = temp;
  u.target_path = kept_target;
}

void open_for_transfer(Unit& u, bool for_writing) {
  if (u.is_directory) report_unit_error(kDirectory, u.number);
  int fd = ::open(u.path, O_RDWR | O_CLOEXEC);
  if (fd < 0) fd = ::open(u.path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) report_system_error("open", errno, u.number);
  u.fd = fd;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int error = errno;
    ::close(fd);
    u.fd = -1;
    report_system_error("fstat", error, u.number);
  }
  u.kind = kind_of(st);
  u.dev = st.st_dev;
  u.ino = st.st_ino;
  if (for_writing && u.kind == FileKind::Regular) {
    bool shared = false;
    for_each_unit([&](const Unit& other) {
      if (&other != &u && other.opened && other.kind == FileKind::Regular && other.dev == u.dev &&
          other.ino == u.ino)
        shared = true;
    });
    if (shared) write_beside(u, st);
  }
  std::size_t size = u.kind == FileKind::Other ? kOtherBlockSize : kBlockSize;
  if (u.buffer == nullptr || u.buffer_size != size) {
    release_memory(u.buffer);
    u.buffer = static_cast<char*>(obtain_memory(size));
    u.buffer_size = size;
  }
  std::memset(u.buffer, ' ', u.buffer_size);
  u.buffered = u.kind != FileKind::Terminal;
  u.read_pos = u.read_end = u.piece_end = u.head_len = 0;
  u.end_marked = false;
  u.write_pos = 0;
  u.file_pos = u.written_end = u.whole_end = 0;
  u.opened = true;
}

void note_stored(Unit& u, std::size_t stored) {
  if (stored == 0) return;
  u.written = true;
  if (const void* lf = ::memrchr(u.buffer, '\n', stored))
    u.whole_end = u.file_pos + (static_cast<const char*>(lf) - u.buffer) + 1;
  u.file_pos += static_cast<off_t>(stored);
  u.written_end = u.file_pos;
}

[[noreturn]] void fail_write(Unit& u, int error, std::size_t stored) {
  note_stored(u, stored);
  u.failed = true;
  keep_whole_records(u);
  report_system_error("write", error, u.number);
}

bool image_next(void* context, const char** data, std::size_t* length) {
  Unit& u = *static_cast<Unit*>(context);
  if (u.image_stage == 0) {
    u.image_stage = 1;
    if (u.head_len != 0) {
      *data = u.window;
      *length = u.head_len;
      return true;
    }
  }
  if (u.image_stage == 1) {
    u.image_stage = 2;
  } else {
    if (record_complete(u)) return false;
    next_piece(u, true);
  }
  *data = u.buffer + u.read_pos;
  *length = u.piece_end - u.read_pos;
  return true;
}

}  // namespace

Fetch fetch_record(Unit& u, bool has_end_of_file_exit) {
  if (!u.opened) open_for_transfer(u, false);
  while (u.read_pos == u.read_end) {
    if (u.end_marked) {
      u.last_op = LastOp::EndOfFile;
      if (!has_end_of_file_exit) report_unit_error(kEndOfFile, u.number);
      return Fetch::EndOfFile;
    }
    fill_block(u);
  }
  u.last_op = LastOp::Read;
  u.head_len = 0;
  locate_piece(u);
  return Fetch::Record;
}

Columns record_columns(Unit& u, std::size_t want) {
  assert(want <= kWindowSize);
  std::size_t piece = u.piece_end - u.read_pos;
  if (u.head_len == 0 && (piece >= want || record_complete(u)))
    return {u.buffer + u.read_pos, piece < want ? piece : want};
  // The record runs past the end of this block: keep its head in the window
  // before the next block takes the buffer.
  while (!record_complete(u) && u.head_len + piece < want) {
    std::memcpy(u.window + u.head_len, u.buffer + u.read_pos, piece);
    u.head_len += piece;
    next_piece(u);
    piece = u.piece_end - u.read_pos;
  }
  std::size_t take = piece < want - u.head_len ? piece : want - u.head_len;
  std::memcpy(u.window + u.head_len, u.buffer + u.read_pos, take);
  return {u.window, u.head_len + take};
}

void finish_read(Unit& u) {
  while (!record_complete(u)) next_piece(u);
  u.read_pos = u.piece_end + (u.piece_lf ? 1 : 0);
  u.head_len = 0;
}

ImageSource record_image(Unit& u) {
  u.image_stage = 0;
  return {image_next, &u};
}

void start_record(Unit& u) {
  if (!u.opened) open_for_transfer(u, true);
  if (u.write_pos == u.buffer_size) write_out(u);
  u.last_op = LastOp::Write;
}

void put_record_bytes_slow(Unit& u, const char* data, std::size_t length) {
  while (length != 0) {
    if (u.write_pos == u.buffer_size) write_out(u);
    std::size_t room = u.buffer_size - u.write_pos;
    std::size_t take = length < room ? length : room;
    std::memcpy(u.buffer + u.write_pos, data, take);
    u.write_pos += take;
    data += take;
    length -= take;
  }
}

void emit_record(Unit& u) {
  emit_record_buffered(u);
  if (!u.buffered) write_out(u);
}

void write_out(Unit& u) {
  std::size_t length = u.write_pos;
  if (length == 0) return;
  ssize_t n;
  do {
    n = ::write(u.fd, u.buffer, length);
  } while (n < 0 && errno == EINTR);
  if (n < 0) fail_write(u, errno, 0);
  std::size_t stored = static_cast<std::size_t>(n);
  if (stored < length) {
    // One more try for the rest; a short write is an error all the same.
    errno = 0;
    n = ::write(u.fd, u.buffer + stored, length - stored);
    if (n > 0) stored += static_cast<std::size_t>(n);
    fail_write(u, errno, stored);
  }
  note_stored(u, stored);
  u.write_pos = 0;
}

void keep_whole_records(Unit& u) {
  if (u.fd < 0 || !u.written || u.kind != FileKind::Regular || u.temp_path != nullptr) return;
  struct stat st;
  if (::fstat(u.fd, &st) == 0 && st.st_size > u.whole_end) {
    if (::ftruncate(u.fd, u.whole_end) != 0) {
      // Nothing more can be done for this file; its error is being reported.
    }
  }
}

}  // namespace metmod
