// own_executable.cpp - locates the running program by its command name.
#include "diag/own_executable.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace metmod {
namespace {

const char* g_first_word = nullptr;
int g_readable = -1;  // undecided

bool readable(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char head[4];
  bool ok = ::read(fd, head, sizeof head) == static_cast<ssize_t>(sizeof head);
  ::close(fd);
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
  std::size_t name_length = std::strlen(name);
  char candidate[4096];
  for (const char* p = dirs;;) {
    const char* colon = std::strchr(p, ':');
    std::size_t dir_length = colon ? static_cast<std::size_t>(colon - p) : std::strlen(p);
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

void set_program_name(const char* first_word) { g_first_word = first_word; }

bool own_executable_readable() {
  if (g_readable < 0) {
    const char* name = g_first_word;
    bool found = name != nullptr && *name != '\0' &&
                 (readable(name) || (std::strchr(name, '/') == nullptr && search_path(name)));
    g_readable = found ? 1 : 0;
  }
  return g_readable == 1;
}

}  // namespace metmod
