// std_streams.cpp - text-mode transport for the standard streams.
#include "io/std_streams.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace metmod {
namespace {

bool g_usable[3];

struct StdinReader {
  char buffer[8192];
  std::size_t pos = 0;
  std::size_t end = 0;
  bool ended = false;  // sticky: nothing is read after the end
};
StdinReader g_in;

struct StdoutBuffer {
  char buffer[8192];
  std::size_t used = 0;
  bool unbuffered = false;
  bool failed = false;
};
StdoutBuffer g_out;

// Next byte of standard input after text-mode filtering, or -1 at the end.
int next_stdin_byte() {
  for (;;) {
    if (g_in.pos == g_in.end) {
      if (g_in.ended) return -1;
      ssize_t n;
      do {
        n = ::read(kStdIn, g_in.buffer, sizeof g_in.buffer);
      } while (n < 0 && errno == EINTR);
      if (n <= 0 || !g_usable[kStdIn]) {
        g_in.ended = true;
        return -1;
      }
      g_in.pos = 0;
      g_in.end = static_cast<std::size_t>(n);
    }
    unsigned char c = static_cast<unsigned char>(g_in.buffer[g_in.pos]);
    if (c == 26) {
      g_in.ended = true;
      g_in.pos = g_in.end;
      return -1;
    }
    ++g_in.pos;
    if (c != '\r') return c;
  }
}

int peek_stdin_byte() {
  int c = next_stdin_byte();
  if (c >= 0) --g_in.pos;  // the byte just taken is still in the buffer
  return c;
}

// Writes `data` to `fd` with every LF as CR LF. Returns false on a refusal
// or a short write.
bool write_text(int fd, const char* data, std::size_t length) {
  char staged[1024];
  std::size_t used = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (used + 2 > sizeof staged) {
      if (write_fully(fd, staged, used) != used) return false;
      used = 0;
    }
    if (data[i] == '\n') staged[used++] = '\r';
    staged[used++] = data[i];
  }
  return write_fully(fd, staged, used) == used;
}

}  // namespace

std::size_t write_fully(int fd, const char* data, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    ssize_t n = ::write(fd, data + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

void test_standard_streams() {
  for (int fd = 0; fd < 3; ++fd) {
    g_usable[fd] = ::fcntl(fd, F_GETFD) != -1;
    if (g_usable[fd]) continue;
    int reserved = ::open("/dev/null", O_RDWR);
    if (reserved >= 0 && reserved != fd) {
      ::dup2(reserved, fd);
      ::close(reserved);
    }
  }
}

bool stream_usable(int fd) { return fd >= 0 && fd < 3 && g_usable[fd]; }

bool is_character_device(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
}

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
      int after = peek_stdin_byte();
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
  if (!g_usable[kStdOut]) return true;  // a closed stream swallows its output
  for (std::size_t i = 0; i < length; ++i) {
    if (g_out.used + 2 > sizeof g_out.buffer && !stdout_flush()) return false;
    if (data[i] == '\n') g_out.buffer[g_out.used++] = '\r';
    g_out.buffer[g_out.used++] = data[i];
  }
  return !g_out.unbuffered || stdout_flush();
}

bool stdout_flush() {
  if (g_out.failed) return false;
  std::size_t pending = g_out.used;
  g_out.used = 0;
  if (pending == 0 || !g_usable[kStdOut]) return true;
  if (write_fully(kStdOut, g_out.buffer, pending) == pending) return true;
  g_out.failed = true;
  return false;
}

void stdout_set_unbuffered() { g_out.unbuffered = true; }
bool stdout_failed() { return g_out.failed; }

bool stderr_write(const char* data, std::size_t length) {
  return write_text(kStdErr, data, length);
}

bool console_write_text(const char* data, std::size_t length) {
  static int tty = -2;
  if (tty == -2) tty = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  return tty >= 0 && write_text(tty, data, length);
}

void console_write_line(const char* data, std::size_t length) {
  console_write_text(data, length);
  console_write_text("\n", 1);
}

}  // namespace metmod
