// transport.h - moves bytes between a unit's transfer buffer and its file.
// Records are found and built in place in the buffer; a record longer than
// the buffer is handled in pieces.
#pragma once
#include <cstddef>
#include <cstring>

#include "diag/diagnostic.h"
#include "io/fixed_copy.h"
#include "io/line_scan.h"
#include "io/unit_table.h"

namespace metmod {

enum class Fetch { Record, EndOfFile };

// Whether the read statement has an exit for the end of its file: with
// one, the end is an outcome for the caller; without one, an error.
enum class EndOfFileExit { None, Present };

// The slow halves of the inline operations below, out of line; public only
// because the fast halves call them.
namespace detail {
// A line stop at `stop` that is neither an LF nor the CR of a CR LF: the
// end mark, where the block is cut, or a CR that ends no line, from which
// on the rest of the block is cut at its end mark and its CRs are removed.
// Returns the LF after it, else the new end of the data.
const char* settle_stop(Unit& u, const char* stop);
}  // namespace detail

// Makes the bytes from read_pos to the next line end (LF or CR LF), or to
// the end of the data, the current piece.
inline void locate_piece(Unit& u) {
  const char* end = u.buffer + u.in.read_end;
  const char* hit = find_line_stop(u.buffer + u.in.read_pos, end);
  if (hit != end && *hit != '\n' && (*hit != '\r' || hit + 1 == end || hit[1] != '\n')) {
    hit = detail::settle_stop(u, hit);
    end = u.buffer + u.in.read_end;
  }
  u.in.piece_lf = hit != end;
  u.in.piece_end = static_cast<std::size_t>(hit - u.buffer);
  u.in.piece_next = u.in.piece_end + (hit == end ? 0 : *hit == '\r' ? 2 : 1);
}

// True when the current piece ends the record.
inline bool record_complete(const Unit& u) {
  return u.in.piece_lf || (u.in.piece_next == u.in.read_end && u.in.end_marked);
}

// Positions `u` at its next record, opening the file on first use. At the
// end of the file: EndOfFile when the read has an end-of-file exit, else
// error 21 ends the run. CR bytes never reach a record; byte 26 ends the file.
namespace detail {
Fetch fetch_record_slow(Unit& u, EndOfFileExit exit);
}  // namespace detail
inline Fetch fetch_record(Unit& u, EndOfFileExit exit) {
  if (!u.opened || u.in.read_pos == u.in.read_end) return detail::fetch_record_slow(u, exit);
  u.in.head_len = 0;
  locate_piece(u);
  if (u.in.read_pos == u.in.read_end)
    return detail::fetch_record_slow(u, exit);  // CRs or the end mark were left
  return Fetch::Record;
}

// Where the next record begins after the line stop at `hit`, found by the
// line scan in a block that ends at `end`: past an LF or a CR LF. Null when
// the line end is not whole in the block (a CR at its end), is a lone CR,
// or the stop is the end mark: the general read takes those.
inline const char* next_record_in_block(const char* hit, const char* end) {
  if (*hit == '\n') return hit + 1;
  return *hit == '\r' && hit + 1 != end && hit[1] == '\n' ? hit + 2 : nullptr;
}

// Stands `u` on the record from `from` to its line end at `end`, the next
// record starting at `next`, all in its block: as fetch_record and
// view_columns leave it.
inline void stand_on_record_in_block(Unit& u, const char* from, const char* end, const char* next) {
  u.in.read_pos = static_cast<std::size_t>(from - u.buffer);
  u.in.head_len = 0;
  u.in.piece_lf = true;
  u.in.piece_end = static_cast<std::size_t>(end - u.buffer);
  u.in.piece_next = static_cast<std::size_t>(next - u.buffer);
}

// The offset in the file that `u` read of the first byte that no record has
// taken from its current block: where a reader of the raw file would go on.
// The block's CR scheme (fill_block, settle_stop) is undone
// here, so a change to one is a change to the other. A block whose CRs were
// removed is read again through `file` (u's own handle may be closed by
// then), into `scratch` (kBlockSize bytes); error 22 "read" for `unit`
// when that fails.
uint64_t unread_offset(const Unit& u, sys::Handle file, int32_t unit, char* scratch);

// True when `a` and `b` describe one file: one inode of one device, as the
// system says. Where it cannot say (identities handed on by FUSE or a
// network file system), an output that existed is refused at its open.
inline bool same_file(const sys::FileInfo& a, const sys::FileInfo& b) {
  return a.inode != 0 && a.inode == b.inode && a.device == b.device;  // inode 0: not known
}

struct Columns {
  const char* data;
  std::size_t length;  // fewer than asked for when the record is shorter
};

// The first `want` columns (at most kWindowSize) of the current record, in
// one run of bytes: in place when they lie in one block, else gathered in
// the unit's window.
namespace detail {
Columns view_columns_slow(Unit& u, std::size_t want);
}  // namespace detail
inline Columns view_columns(Unit& u, std::size_t want) {
  const std::size_t piece = u.in.piece_end - u.in.read_pos;
  if (u.in.head_len == 0 && (piece >= want || record_complete(u)))
    return {u.buffer + u.in.read_pos, piece < want ? piece : want};
  return detail::view_columns_slow(u, want);
}

// The next record, when it lies in the block before its line end (LF or
// CR LF): true with its bytes, the unit standing on it as fetch_record and
// view_columns leave it, so that finish_read only steps past it and the
// bytes stay in place until the next fetch. False, with nothing changed,
// in every other case (the file not yet opened, the block used up, a record
// that runs past the block, a lone CR, the end mark): fetch_record then.
inline bool fetch_record_in_block(Unit& u, Columns* record) {
  if (!u.opened) return false;
  const char* from = u.buffer + u.in.read_pos;
  const char* end = u.buffer + u.in.read_end;
  const char* hit = find_line_stop(from, end);
  if (hit == end) return false;
  const char* next = next_record_in_block(hit, end);
  if (next == nullptr) return false;
  stand_on_record_in_block(u, from, hit, next);
  *record = {from, static_cast<std::size_t>(hit - from)};
  return true;
}

// Skips the rest of the current record and its LF.
namespace detail {
void finish_read_slow(Unit& u);
}  // namespace detail
inline void finish_read(Unit& u) {
  if (!record_complete(u)) {
    detail::finish_read_slow(u);
    return;
  }
  u.in.read_pos = u.in.piece_next;
  u.in.head_len = 0;
}

// The current record whole, for a record image; fetches its further pieces
// as they are asked for. Leaves the unit fit for closing only.
ImageSource stream_record_image(Unit& u);

// Begins a record at the next free byte of the buffer, opening the file on
// first use.
namespace detail {
void start_record_slow(Unit& u);
}  // namespace detail
inline void start_record(Unit& u) {
  if (!u.opened || u.out.write_pos == u.buffer_size) detail::start_record_slow(u);
}

// Appends record bytes; a full buffer is written out as one block.
namespace detail {
void put_record_bytes_slow(Unit& u, const char* data, std::size_t length);
}  // namespace detail
inline void put_record_bytes(Unit& u, const char* data, std::size_t length) {
  if (length <= u.buffer_size - u.out.write_pos) {
    std::memcpy(u.buffer + u.out.write_pos, data, length);
    u.out.write_pos += length;
    return;
  }
  detail::put_record_bytes_slow(u, data, length);
}

// Writes the buffer out at the file's current position. A failed write
// ends the run with error 22 after cutting the file after its last whole
// record.
void write_out(Unit& u);

// The same for N bytes, N known when compiling.
template <std::size_t N>
inline void put_record_bytes(Unit& u, const char* data) {
  if (N <= u.buffer_size - u.out.write_pos) {
    copy_fixed<N>(u.buffer + u.out.write_pos, data);
    u.out.write_pos += N;
    return;
  }
  detail::put_record_bytes_slow(u, data, N);
}

// A record's line end on disk.
constexpr char kLineEnd[] = "\r\n";
constexpr std::size_t kLineEndLength = sizeof kLineEnd - 1;

// Ends the record with its line end; a unit that is not buffered writes it
// out at once.
inline void emit_record(Unit& u) {
  put_record_bytes<kLineEndLength>(u, kLineEnd);
  if (!u.buffered) write_out(u);
}

// A whole record made of two parts of sizes known when compiling, the
// second given with the line end after it (N2 + kLineEndLength bytes at
// `second_and_end`). When it fits in the buffer of a buffered unit it is one
// room check and two fixed moves; otherwise it goes the general way, piece
// by piece, with exactly the same writes.
template <std::size_t N1, std::size_t N2>
inline void emit_record_of(Unit& u, const char* first, const char* second_and_end) {
  constexpr std::size_t kLength = N1 + N2 + kLineEndLength;
  const std::size_t at = u.out.write_pos;
  if (u.opened && u.buffered && kLength <= u.buffer_size - at) {
    char* out = u.buffer + at;
    u.out.write_pos = at + kLength;
    copy_fixed<N1>(out, first);
    copy_fixed<N2 + kLineEndLength>(out + N1, second_and_end);
    return;
  }
  start_record(u);
  put_record_bytes<N1>(u, first);
  put_record_bytes<N2>(u, second_and_end);
  emit_record(u);
}

// Cuts the file of a unit whose write failed after the last whole record it
// stored; errors are not reported (the run is ending for one already).
void keep_whole_records(Unit& u);

}  // namespace metmod
