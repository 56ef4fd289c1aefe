// std_streams.cpp - text-mode transport for the standard streams.
#include "io/std_streams.h"

#include <cstring>

#include "io/text_mode.h"
#include "sys/sys.h"

namespace metmod {
namespace {

bool g_usable[3];

// The buffers of the standard streams lie in zeroed memory, their
// bookkeeping before them: a run touches only the pages it uses.
struct StdinReader {
  std::size_t pos = 0;
  std::size_t end = 0;
  bool ended = false;    // sticky: nothing is read after the end
  bool started = false;  // the first block has been read
  bool utf16 = false;    // the input is UTF-16, its letters made UTF-8
  bool big_endian = false;
  bool decided = false;  // the names' encoding is known (till then ASCII)
  sys::TextEncoding encoding = sys::TextEncoding::Utf8;
  char buffer[8192]{};
};
StdinReader g_in;

// UTF-16 input as read, before its letters are made bytes. A letter may
// take three bytes: a third of the reader's buffer in units at a time.
struct Utf16Input {
  std::size_t have = 0;
  char bytes[sizeof StdinReader::buffer]{};
  uint16_t units[sizeof StdinReader::buffer / 3]{};
};
Utf16Input g_utf16;

bool high_surrogate(const char* at) {
  const unsigned hi = static_cast<unsigned char>(at[g_in.big_endian ? 0 : 1]);
  return hi >= 0xD8 && hi < 0xDC;
}

// The next bytes of UTF-16 input, its letters made UTF-8
// (sys::text_from_utf16), into the reader's buffer; 0 at the end.
// A surrogate pair is never split between two blocks, nor a unit.
long next_utf16_block() {
  for (;;) {
    bool at_end = false;
    if (g_utf16.have < sizeof g_utf16.bytes) {
      const sys::Transfer read =
          sys::read_file(kStdIn, g_utf16.bytes + g_utf16.have, sizeof g_utf16.bytes - g_utf16.have);
      if (read.count > 0) g_utf16.have += static_cast<std::size_t>(read.count);
      at_end = read.count <= 0;
    }
    constexpr std::size_t kMost = sizeof g_utf16.units / sizeof g_utf16.units[0];
    std::size_t units = g_utf16.have / 2 < kMost ? g_utf16.have / 2 : kMost;
    const bool more = !at_end || units < g_utf16.have / 2;
    if (more && units > 0 && high_surrogate(g_utf16.bytes + 2 * (units - 1))) --units;
    if (units == 0) {
      if (at_end) return 0;  // an odd byte at the end is no letter
      continue;
    }
    const std::size_t low = g_in.big_endian ? 1 : 0;
    for (std::size_t i = 0; i < units; ++i)
      g_utf16.units[i] =
          static_cast<uint16_t>(static_cast<unsigned char>(g_utf16.bytes[2 * i + low]) |
                                static_cast<unsigned char>(g_utf16.bytes[2 * i + 1 - low]) << 8);
    g_utf16.have -= 2 * units;
    std::memmove(g_utf16.bytes, g_utf16.bytes + 2 * units, g_utf16.have);
    return static_cast<long>(sys::text_from_utf16(g_utf16.units, units, g_in.buffer));
  }
}

// True when the bytes go beyond ASCII and are UTF-8 throughout (a letter
// may be cut at their end).
bool utf8_beyond_ascii(const char* bytes, std::size_t n) {
  bool beyond = false;
  for (std::size_t at = 0; at < n;) {
    const unsigned char first = static_cast<unsigned char>(bytes[at]);
    if (first < 0x80) {
      ++at;
      continue;
    }
    beyond = true;
    const std::size_t span = sys::utf8_letter_length(first);
    if (span == 1) return false;
    for (std::size_t i = 1; i < span && at + i < n; ++i)
      if (!sys::utf8_continues_letter(static_cast<unsigned char>(bytes[at + i]))) return false;
    at += span;
  }
  return beyond;
}

// How the input's names are taken. A byte-order mark at its start says:
// UTF-8's (Notepad's) is no part of the first name and goes; UTF-16's,
// either order (PowerShell 5.1's `>`, Out-File), makes the rest of the
// input UTF-16, read as its letters. A mark is read whole before it is
// told. Without one, the first block that goes beyond ASCII decides
// (decide_encoding).
bool starts_a_mark(const char* bytes, std::size_t n) {
  static const char* const kMarks[] = {"\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"};
  for (const char* mark : kMarks)
    if (n < std::strlen(mark) && std::memcmp(bytes, mark, n) == 0) return true;
  return false;
}

long take_byte_order_mark(long count) {
  // A pipe may bring a mark's first bytes alone: the rest is read first.
  while (starts_a_mark(g_in.buffer, static_cast<std::size_t>(count))) {
    const sys::Transfer more = sys::read_file(kStdIn, g_in.buffer + count,
                                              sizeof g_in.buffer - static_cast<std::size_t>(count));
    if (more.count <= 0) return count;  // the end or the error comes again at the next read
    count += more.count;
  }
  const unsigned char b0 = static_cast<unsigned char>(g_in.buffer[0]);
  const unsigned char b1 = static_cast<unsigned char>(g_in.buffer[1]);
  if (count >= 2 && ((b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF))) {
    g_in.utf16 = g_in.decided = true;
    g_in.big_endian = b0 == 0xFE;
    g_utf16.have = static_cast<std::size_t>(count - 2);
    std::memcpy(g_utf16.bytes, g_in.buffer + 2, g_utf16.have);
    return next_utf16_block();
  }
  if (count >= 3 && std::memcmp(g_in.buffer, "\xEF\xBB\xBF", 3) == 0) {
    g_in.decided = true;
    std::memmove(g_in.buffer, g_in.buffer + 3, static_cast<std::size_t>(count - 3));
    return count - 3;
  }
  return count;
}

// The first block with bytes beyond ASCII: UTF-8 throughout is UTF-8 (what
// Notepad saves by default); other bytes are the system's own code page
// where names may be in it (Windows), bytes as they are elsewhere.
void decide_encoding(const char* bytes, std::size_t n) {
  bool beyond = false;
  for (std::size_t i = 0; i < n && !beyond; ++i)
    beyond = static_cast<unsigned char>(bytes[i]) >= 0x80;
  if (!beyond) return;
  g_in.decided = true;
  if (sys::names_may_be_in_system_page() && !utf8_beyond_ascii(bytes, n))
    g_in.encoding = sys::TextEncoding::SystemPage;
}

struct StdoutBuffer {
  std::size_t used = 0;
  bool unbuffered = false;
  bool failed = false;
  bool detached = false;  // what is written goes nowhere
  char buffer[8192]{};
};
StdoutBuffer g_out;

// Next byte of standard input after text-mode filtering, or -1 at the end.
int next_stdin_byte() {
  while (g_in.pos == g_in.end) {
    if (g_in.ended || !g_usable[kStdIn]) return -1;
    long count;
    if (g_in.utf16) {
      count = next_utf16_block();
    } else {
      const sys::Transfer read = sys::read_file(kStdIn, g_in.buffer, sizeof g_in.buffer);
      count = read.count;
      if (count > 0 && !g_in.started) {
        g_in.started = true;
        // A console hands over the letters typed, as UTF-8.
        g_in.decided = sys::reads_typed_letters(kStdIn);
        if (!g_in.decided) count = take_byte_order_mark(count);
        if (count == 0) continue;  // only the mark, or a part of a letter, so far
      }
      if (count > 0 && !g_in.decided) decide_encoding(g_in.buffer, static_cast<std::size_t>(count));
    }
    if (count <= 0) {
      g_in.ended = true;
      return -1;
    }
    const TextBlock block = filter_text_in(g_in.buffer, static_cast<std::size_t>(count));
    g_in.pos = 0;
    g_in.end = block.length;
    g_in.ended = block.ended;
  }
  return static_cast<unsigned char>(g_in.buffer[g_in.pos++]);
}

int peek_stdin_byte() {
  const int c = next_stdin_byte();
  if (c >= 0) --g_in.pos;  // the byte just taken is still in the buffer
  return c;
}

// Writes all of `data`; false on a refusal or when nothing more is taken.
bool write_all(int stream, const char* data, std::size_t length) {
  while (length != 0) {
    const sys::Transfer written = sys::write_file(stream, data, length);
    if (written.count <= 0) return false;
    data += written.count;
    length -= static_cast<std::size_t>(written.count);
  }
  return true;
}

// Writes `data` to a stream, or to the console window, with every LF as
// CR LF.
template <class Write>
bool write_text(const char* data, std::size_t length, Write write) {
  char staged[1024];
  while (length != 0) {
    std::size_t produced;
    const std::size_t taken = expand_line_ends(data, length, staged, sizeof staged, &produced);
    if (!write(staged, produced)) return false;
    data += taken;
    length -= taken;
  }
  return true;
}

}  // namespace

void test_standard_streams() {
  for (int stream = 0; stream < 3; ++stream) g_usable[stream] = sys::test_stream(stream);
}

bool stream_usable(int stream) { return stream >= 0 && stream < 3 && g_usable[stream]; }

LineRead read_stdin_piece(char* dst, std::size_t capacity, std::size_t* length, bool* ends_line) {
  std::size_t n = 0;
  int c = next_stdin_byte();
  if (c < 0) return LineRead::End;
  *ends_line = true;
  for (;;) {
    if (c < 0 || c == '\n') break;
    if (c == 0) {
      drop_stdin_line();
      break;
    }
    dst[n++] = static_cast<char>(c);
    if (n == capacity) {
      const int after = peek_stdin_byte();
      if (after == '\n') {
        next_stdin_byte();
      } else if (after >= 0) {
        *ends_line = false;
      }
      break;
    }
    c = next_stdin_byte();
  }
  *length = n;
  return LineRead::Piece;
}

void drop_stdin_line() {
  for (int c = next_stdin_byte(); c >= 0 && c != '\n'; c = next_stdin_byte()) {
  }
}

bool stdout_write(const char* data, std::size_t length) {
  if (g_out.failed) return false;
  if (!g_usable[kStdOut] || g_out.detached) return true;  // swallowed
  while (length != 0) {
    if (sizeof g_out.buffer - g_out.used < 2 && !stdout_flush()) return false;
    std::size_t produced;
    const std::size_t taken = expand_line_ends(data, length, g_out.buffer + g_out.used,
                                               sizeof g_out.buffer - g_out.used, &produced);
    g_out.used += produced;
    data += taken;
    length -= taken;
  }
  return !g_out.unbuffered || stdout_flush();
}

bool stdout_flush() {
  if (g_out.failed) return false;
  const std::size_t pending = g_out.used;
  g_out.used = 0;
  if (pending == 0 || !g_usable[kStdOut]) return true;
  if (write_all(kStdOut, g_out.buffer, pending)) return true;
  g_out.failed = true;
  return false;
}

void stdout_set_unbuffered() { g_out.unbuffered = true; }

bool stdout_detach() {
  const bool flushed = stdout_flush();
  g_out.detached = true;
  return flushed;
}
void stdout_drop() {
  g_out.used = 0;
  g_out.detached = true;
}
bool stdout_failed() { return g_out.failed; }

sys::TextEncoding stdin_encoding() { return g_in.encoding; }

bool stderr_write(const char* data, std::size_t length, sys::TextEncoding encoding) {
  return write_text(data, length, [encoding](const char* bytes, std::size_t n) {
    while (n != 0) {
      const sys::Transfer written = sys::write_stream_text(kStdErr, bytes, n, encoding);
      if (written.count <= 0) return false;
      bytes += written.count;
      n -= static_cast<std::size_t>(written.count);
    }
    return true;
  });
}

bool write_to_console_window(const char* data, std::size_t length, sys::TextEncoding encoding) {
  return write_text(data, length, [encoding](const char* bytes, std::size_t n) {
    return sys::console_window_write(bytes, n, encoding);
  });
}

void write_line_to_console_window(const char* data, std::size_t length) {
  write_to_console_window(data, length, sys::TextEncoding::SystemPage);
  write_to_console_window("\n", 1, sys::TextEncoding::SystemPage);
}

}  // namespace metmod
