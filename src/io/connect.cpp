// connect.cpp - connect_unit, disconnect_unit, close_all_units.
#include "io/connect.h"

#include <cstring>

#include "diag/error_table.h"
#include "diag/monitor.h"
#include "io/console_units.h"
#include "io/file_name.h"
#include "io/memory.h"
#include "io/replacement.h"
#include "io/transport.h"

namespace metmod {
namespace {

// The transfer buffer is kept for a later connection of the unit: this also
// runs inside the fault handler, where no memory may be freed.
void release_file(Unit& u) {
  u.out.write_pos = 0;
  u.fd = sys::kNoHandle;
  u.opened = false;
  u.connected = false;
}

// Joins a relative name to the current directory.
char* join_full_path(const char* name, std::size_t length, int32_t unit) {
  if (length != 0 && sys::is_absolute(name)) return obtain_copy(name, length);
  char cwd[sys::kPathCapacity];
  if (const sys::Failure failed = sys::current_directory(cwd))
    report_library_error(failed.call, unit);
  if (length == 0) return static_cast<char*>(obtain_memory(1));  // names no file
  const std::size_t cwd_length = std::strlen(cwd);
  char* path = static_cast<char*>(obtain_memory(cwd_length + 1 + length + 1));
  std::memcpy(path, cwd, cwd_length);
  std::size_t used = cwd_length;
  if (used == 0 || path[used - 1] != sys::path_separator()) path[used++] = sys::path_separator();
  std::memcpy(path + used, name, length);
  return path;
}

// The closing of an opened unit at the end of the run: a normal disconnect,
// unless the run did not finish its work on the unit.
void abandon_or_disconnect(Unit& u) {
  if (u.replacement.temp_path != nullptr) {
    // The run did not finish: the original stays exactly as it was.
    drop_replacement(u);
    release_file(u);
    return;
  }
  if (u.failed) {
    keep_whole_records(u);
    if (u.fd != sys::kNoHandle) sys::close_file(u.fd);
    release_file(u);
    return;
  }
  disconnect_unit(u.number);
}

}  // namespace

void connect_unit(int32_t unit, const char* name, std::size_t n) {
  Unit& u = find_or_create_unit(unit);
  char given[kNamePathCapacity];  // the name as a path
  const NameResult checked = check_name(given, path_of_name(name, n, unit, given));
  if (checked.check == NameCheck::Invalid) report_unit_error(kInvalidFileName, unit);
  std::size_t length = checked.length;
  if (checked.check == NameCheck::Blank) length = prompt_file_name(unit, given);
  given[length] = '\0';
  if (sys::names_a_device(given)) report_unit_error(kInvalidFileName, unit);

  sys::FileInfo info{};
  const bool exists = !sys::query_name(given, &info);
  char* path = join_full_path(given, length, unit);
  if (!exists) {
    if (const sys::Failure failed = sys::create_empty_file(path)) {
      release_memory(path);
      report_system_error(failed, unit);
    }
  }

  if (u.opened) disconnect_unit(unit);
  release_memory(u.path);
  u.path = path;
  u.is_directory = exists && info.type == sys::FileType::Directory;
  u.named = exists;
  u.named_as = info;
  u.kind = FileKind::Unknown;
  u.written = u.failed = false;
  u.connected = true;
}

void disconnect_unit(int32_t unit) {
  Unit* found = find_unit(unit);
  if (found == nullptr || !found->connected) return;
  Unit& u = *found;
  if (!u.opened) {  // never read or written: the file stays as the connect left it
    u.connected = false;
    return;
  }
  write_out(u);
  if (u.replacement.temp_path != nullptr) {
    // The replacement takes the original's place at the normal end; both
    // stay open until then.
    complete_replacement(u);
    u.out.write_pos = 0;
    u.opened = false;
    u.connected = false;
    return;
  }
  if (u.kind == FileKind::Regular && u.written) {
    sys::FileInfo info;
    if (const sys::Failure failed = sys::query_file(u.fd, &info)) {
      u.failed = true;
      report_system_error(failed, unit);
    }
    if (info.size > u.out.written_end) {
      if (const sys::Failure failed = sys::cut_file(u.fd, u.out.written_end)) {
        u.failed = true;
        report_system_error(failed, unit);
      }
    }
  }
  const sys::Handle fd = u.fd;
  u.fd = sys::kNoHandle;
  if (const sys::Failure failed = sys::close_file(fd)) {
    u.failed = true;
    report_system_error(failed, unit);
  }
  release_file(u);
}

void close_all_units(RunEnd end) {
  for_each_unit([](Unit& u) {
    if (u.opened) {
      abandon_or_disconnect(u);
    } else if (u.binding != Binding::None && u.number != kErrorUnit) {
      end_console_lines(u);
    }
  });
  if (Unit* error_unit = find_unit(kErrorUnit)) end_console_lines(*error_unit);
  // Last, once nothing else can fail: replacements take their originals'
  // places, or are dropped.
  for_each_unit([end](Unit& u) {
    if (!u.replacement.ready) return;
    if (end == RunEnd::Normal)
      commit_replacement(u);
    else
      drop_replacement(u);
  });
}

void abandon_units_now() {
  for_each_unit([](Unit& u) {
    if (u.replacement.temp_path != nullptr) {
      if (!u.replacement.original_changing)
        sys::remove_file_now(u.replacement.folder, u.replacement.temp_path);
    } else if (u.opened && u.fd != sys::kNoHandle && u.written && u.kind == FileKind::Regular) {
      sys::cut_file_now(u.fd, u.out.whole_end);
    }
  });
}

}  // namespace metmod
