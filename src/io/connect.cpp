// connect.cpp - connect_unit, disconnect_unit, cutting a rewritten file.
#include "io/connect.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "diag/error_table.h"
#include "diag/monitor.h"
#include "io/file_name.h"
#include "io/memory.h"
#include "io/transport.h"

namespace metmod {
namespace {

// The transfer buffer is kept for a later connection of the unit: this also
// runs inside the fault handler, where no memory may be freed.
void release_file(Unit& u) {
  u.temp_path = u.target_path = nullptr;
  u.write_pos = 0;
  u.fd = -1;
  u.opened = false;
  u.connected = false;
  u.last_op = LastOp::Disconnect;
}

// Joins a relative name to the current directory.
char* full_path(const char* name, std::size_t length, int32_t unit) {
  if (length != 0 && name[0] == '/') {
    char* path = static_cast<char*>(obtain_memory(length + 1));
    std::memcpy(path, name, length);
    return path;
  }
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) report_library_error("getcwd", unit);
  if (length == 0) return static_cast<char*>(obtain_memory(1));  // names no file
  std::size_t cwd_length = std::strlen(cwd);
  char* path = static_cast<char*>(obtain_memory(cwd_length + 1 + length + 1));
  std::memcpy(path, cwd, cwd_length);
  std::size_t used = cwd_length;
  if (used == 0 || path[used - 1] != '/') path[used++] = '/';
  std::memcpy(path + used, name, length);
  return path;
}

}  // namespace

void connect_unit(int32_t unit, const char* name, std::size_t n) {
  Unit& u = find_unit(unit);
  char given[kPromptNameCapacity + 1];
  std::size_t length;
  NameResult checked = check_name(name, n);
  if (checked.check == NameCheck::Invalid) report_unit_error(kInvalidFileName, unit);
  if (checked.check == NameCheck::Blank) {
    length = prompt_file_name(unit, given);
  } else {
    length = checked.length;
    std::memcpy(given, name, length);
    given[length] = '\0';
  }

  struct stat st;
  const bool exists = ::stat(given, &st) == 0;
  char* path = full_path(given, length, unit);
  if (!exists) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0664);
    if (fd < 0) {
      int error = errno;
      release_memory(path);
      report_system_error("open", error, unit);
    }
    if (::close(fd) != 0) {
      int error = errno;
      release_memory(path);
      report_system_error("close", error, unit);
    }
  }

  if (u.opened) disconnect_unit(unit);
  release_memory(u.path);
  u.path = path;
  u.status = exists ? FileStatus::Existing : FileStatus::New;
  u.is_directory = exists && S_ISDIR(st.st_mode);
  u.kind = FileKind::Unknown;
  u.written = u.failed = false;
  u.connected = true;
  u.last_op = LastOp::Connect;
}

void disconnect_unit(int32_t unit) {
  Unit* found = peek_unit(unit);
  if (found == nullptr || !found->connected) return;
  Unit& u = *found;
  if (!u.opened) {  // never read or written: the file stays as the connect left it
    u.connected = false;
    u.last_op = LastOp::Disconnect;
    return;
  }
  write_out(u);
  if (u.kind == FileKind::Regular && u.written && u.temp_path == nullptr) {
    struct stat st;
    if (::fstat(u.fd, &st) != 0) report_system_error("fstat", errno, unit);
    if (st.st_size > u.written_end && ::ftruncate(u.fd, u.written_end) != 0) {
      u.failed = true;
      report_system_error("ftruncate", errno, unit);
    }
  }
  int fd = u.fd;
  u.fd = -1;
  if (::close(fd) != 0) {
    u.failed = true;
    report_system_error("close", errno, unit);
  }
  if (u.temp_path != nullptr && ::rename(u.temp_path, u.target_path) != 0) {
    int error = errno;
    ::unlink(u.temp_path);
    u.failed = true;
    report_system_error("rename", error, unit);
  }
  release_file(u);
}

void abandon_or_disconnect(Unit& u) {
  if (u.temp_path != nullptr) {
    // The run did not finish: the original stays exactly as it was.
    if (u.fd >= 0) ::close(u.fd);
    ::unlink(u.temp_path);
    release_file(u);
    return;
  }
  if (u.failed) {
    keep_whole_records(u);
    if (u.fd >= 0) ::close(u.fd);
    release_file(u);
    return;
  }
  disconnect_unit(u.number);
}

}  // namespace metmod
