// win32.cpp - the platform seam on Windows: the C runtime's file calls (so
// that error numbers are its errno values), structured exceptions, console
// control events, CONOUT$ and the message box.
#include <windows.h>
// Ours names a display mode; the system's is a function.
#undef MessageBox

#include <direct.h>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cfenv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "sys/coverage.h"
#include "sys/fault_hook.h"
#include "sys/sys.h"

namespace metmod::sys {
namespace {

constexpr unsigned kMaxTransfer = 1u << 30;  // the runtime counts in int

unsigned clamp(std::size_t length) {
  return length < kMaxTransfer ? static_cast<unsigned>(length) : kMaxTransfer;
}

// The errno value the runtime gives the few system errors that calls made
// here directly can meet.
int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT: return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_INVALID_HANDLE: return EBADF;
    default: return EINVAL;
  }
}

// The same for a call of the system itself, whose error is turned into the
// runtime's errno value.
template <class Call>
Failure checked_win32(const char* call, long handle, Call os_call) {
  Failure f = check(call, handle);
  if (!f && !os_call()) f.error = errno_of(GetLastError());
  return f;
}

// A read or write of the runtime (`os_call` returns what it returns).
template <class Call>
Transfer transfer(const char* call, Handle file, Call os_call) {
  Failure f = check(call, file);
  if (f) return {-1, f};
  const int n = os_call();
  if (n < 0) {
    f.error = errno;
    return {-1, f};
  }
  return {static_cast<long>(n), f};
}

// The runtime hands the system's handle out as an integer.
HANDLE os_handle(Handle file) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(file));  // NOLINT(performance-no-int-to-ptr)
}

// Our paths are UTF-8; the system takes their letters. False for bytes
// that are no UTF-8, or a path too long.
using WidePath = wchar_t[kPathCapacity];
bool wide_of(const char* path, WidePath out) {
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, out,
                             static_cast<int>(kPathCapacity)) > 0;
}

// The system's letters as UTF-8, NUL-ended, into `out` (kPathCapacity
// bytes); false when they do not fit, or hold a half of a letter (a
// surrogate alone), which no UTF-8 path can name.
bool utf8_of(const wchar_t* letters, char* out) {
  return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, letters, -1, out,
                             static_cast<int>(kPathCapacity), nullptr, nullptr) > 0;
}

// A path whose letters cannot be made is refused as the system refuses an
// invalid name: errno 22.
constexpr int kNoLetters = EINVAL;

FileType type_of_handle(HANDLE h) {
  switch (GetFileType(h)) {
    case FILE_TYPE_DISK: {
      BY_HANDLE_FILE_INFORMATION about;
      if (GetFileInformationByHandle(h, &about) &&
          (about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return FileType::Directory;
      return FileType::Regular;
    }
    case FILE_TYPE_CHAR: return FileType::CharacterDevice;
    case FILE_TYPE_PIPE: return FileType::Fifo;
    default: return FileType::Other;
  }
}

// A file of ours that other programs may read, write and even remove or
// rename while it is open (so that an interruption can remove it at once).
Failure create_shared(const char* path, DWORD disposition, DWORD flags, Handle* out) {
  HANDLE h = INVALID_HANDLE_VALUE;
  WidePath name;
  if (!wide_of(path, name)) return {"CreateFile", kNoLetters};
  const Failure f = checked_win32("CreateFile", -1, [&] {
    h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE | DELETE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                    flags, nullptr);
    return h != INVALID_HANDLE_VALUE;
  });
  if (f) return f;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    CloseHandle(h);
    return {"open_osfhandle", EMFILE};
  }
  *out = fd;
  return {f.call, 0};
}

// Fills the trailing "XXXXXX" of `path` with letters not used before.
void fill_unique(char* path, unsigned attempt) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  char* x = path + std::strlen(path) - 6;
  unsigned long long seed =
      GetTickCount64() * 2654435761ull + GetCurrentProcessId() * 40503ull + attempt * 2246822519ull;
  for (int i = 0; i < 6; ++i) {
    x[i] = kLetters[seed % 36];
    seed /= 36;
  }
}

Failure create_unique(char* path_template, DWORD flags, Handle* out) {
  char base[kPathCapacity];
  std::strcpy(base, path_template);
  Failure f{"CreateFile", EEXIST};
  for (unsigned attempt = 0; attempt < 100 && f.error == EEXIST; ++attempt) {
    std::strcpy(path_template, base);
    fill_unique(path_template, attempt);
    f = create_shared(path_template, CREATE_NEW, flags, out);
  }
  return f;
}

}  // namespace

// --- names

bool names_may_be_in_system_page() { return GetACP() != CP_UTF8; }

std::size_t letter_length(unsigned char first, TextEncoding encoding) {
  static const UINT page = GetACP();
  if (encoding == TextEncoding::Utf8 || page == CP_UTF8) return utf8_letter_length(first);
  return IsDBCSLeadByteEx(page, first) ? 2 : 1;
}

bool continues_letter(unsigned char next, TextEncoding encoding) {
  static const UINT page = GetACP();
  if (encoding == TextEncoding::Utf8 || page == CP_UTF8) return utf8_continues_letter(next);
  return true;  // a two-byte page's second byte may be any
}

namespace {

// The letters of `bytes[0, n)` in `page`, into `out` (kPathCapacity units),
// `*made` of them; false for bytes that are no letters there.
bool letters_in(UINT page, const char* bytes, std::size_t n, WidePath out, int* made) {
  *made = n == 0 ? 0
                 : MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes, static_cast<int>(n), out,
                                       static_cast<int>(kPathCapacity) - 1);
  if (n != 0 && *made <= 0) return false;
  out[*made] = L'\0';
  return true;
}

// The code page a program at this console writes its files in (cmd's
// `echo name> names.txt`): the console's own, else the OEM page.
UINT console_page() {
  const UINT page = GetConsoleCP();
  return page != 0 ? page : GetOEMCP();
}

}  // namespace

NameLetters path_from_name(const char* bytes, std::size_t n, TextEncoding encoding, char* out,
                           std::size_t capacity, std::size_t* length) {
  WidePath letters;
  int count = 0;
  const UINT ansi = encoding == TextEncoding::Utf8 ? CP_UTF8 : GetACP();
  if (!letters_in(ansi, bytes, n, letters, &count)) return NameLetters::NoLetters;
  if (ansi != CP_UTF8) {
    // Bytes beyond ASCII in a page of one byte a letter may be the ANSI
    // page's (Notepad's "ANSI") or the console's (cmd's echo): where the
    // two read them as other letters, which was meant cannot be told.
    const UINT other = console_page();
    bool legacy = false;
    for (std::size_t i = 0; i < n && !legacy; ++i)
      legacy = static_cast<unsigned char>(bytes[i]) >= 0x80;
    WidePath there;
    int there_count = 0;
    if (legacy && other != ansi && other != CP_UTF8 &&
        (!letters_in(other, bytes, n, there, &there_count) || there_count != count ||
         std::wmemcmp(there, letters, static_cast<std::size_t>(count)) != 0))
      return NameLetters::TwoReadings;
  }
  const int made = count == 0
                       ? 0
                       : WideCharToMultiByte(CP_UTF8, 0, letters, count, out,
                                             static_cast<int>(capacity) - 1, nullptr, nullptr);
  if (count != 0 && made <= 0) return NameLetters::NoLetters;
  out[made] = '\0';
  *length = static_cast<std::size_t>(made);
  return NameLetters::Path;
}

bool names_a_device(const char* name) {
  // The system names the file by its path made plain: "." goes and ".."
  // takes the part before it, so "con\\." and "aux\\x\\.." are devices.
  // From the end, the last part that stays.
  const char* start = name[0] != '\0' && name[1] == ':' ? name + 2 : name;
  const char* end = start + std::strlen(start);
  const char* last = nullptr;
  std::size_t skipped = 0;  // parts a ".." still takes
  for (;;) {
    const char* begin = end;
    while (begin > start && begin[-1] != '\\' && begin[-1] != '/') --begin;
    const std::size_t length = static_cast<std::size_t>(end - begin);
    const bool dot = length == 1 && begin[0] == '.';
    const bool dots = length == 2 && begin[0] == '.' && begin[1] == '.';
    if (dots) {
      ++skipped;
    } else if (length != 0 && !dot) {
      if (skipped == 0) {
        last = begin;
        break;
      }
      --skipped;
    }
    if (begin == start) return false;  // a folder of the path given, or above it
    end = begin - 1;
  }
  // Its stem: up to the first dot or colon, or the end less its dots and
  // blanks; blanks before a dot go too.
  std::size_t base = 0;
  while (last + base < end && last[base] != '.' && last[base] != ':') ++base;
  if (last + base == end)
    while (base > 0 && (last[base - 1] == ' ' || last[base - 1] == '.')) --base;
  while (base > 0 && last[base - 1] == ' ') --base;
  const auto is = [&](const char* device) {
    return base == std::strlen(device) && _strnicmp(last, device, base) == 0;
  };
  if (is("CON") || is("PRN") || is("AUX") || is("CONIN$") || is("CONOUT$")) return true;
  if (base < 4 || (_strnicmp(last, "COM", 3) != 0 && _strnicmp(last, "LPT", 3) != 0)) return false;
  const unsigned char* digit = reinterpret_cast<const unsigned char*>(last + 3);
  if (base == 4) return digit[0] >= '0' && digit[0] <= '9';
  // Superscript one, two and three, as UTF-8.
  return base == 5 && digit[0] == 0xC2 &&
         (digit[1] == 0xB9 || digit[1] == 0xB2 || digit[1] == 0xB3);
}

Failure query_name(const char* name, FileInfo* info) {
  // The runtime's stat finds no folder named with a separator at its end
  // ("sub\\"): the name goes without it, a root ("C:\\", "\\") excepted.
  char trimmed[kPathCapacity];
  const char* path = name;
  std::size_t length = std::strlen(name);
  // "C:" alone is the current folder of that drive, which the runtime's
  // stat does not find.
  if (length == 2 && name[1] == ':') {
    trimmed[0] = name[0];
    std::memcpy(trimmed + 1, ":.", 3);
    path = trimmed;
  } else if (length < sizeof trimmed) {
    while (length > 1 && (name[length - 1] == '\\' || name[length - 1] == '/') &&
           name[length - 2] != ':')
      --length;
    std::memcpy(trimmed, name, length);
    trimmed[length] = '\0';
    path = trimmed;
  }
  WidePath letters;
  if (!wide_of(path, letters)) return {"stat", kNoLetters};
  struct _stat64 st;
  const Failure f = checked("stat", -1, [&] { return _wstat64(letters, &st) == 0; });
  if (f) return f;
  info->type = (st.st_mode & _S_IFMT) == _S_IFDIR   ? FileType::Directory
               : (st.st_mode & _S_IFMT) == _S_IFREG ? FileType::Regular
               : (st.st_mode & _S_IFMT) == _S_IFCHR ? FileType::CharacterDevice
               : (st.st_mode & _S_IFMT) == _S_IFIFO ? FileType::Fifo
                                                    : FileType::Other;
  info->size = static_cast<uint64_t>(st.st_size);
  info->device = static_cast<uint64_t>(st.st_dev);
  info->inode = 0;
  info->links = static_cast<uint64_t>(st.st_nlink);
  info->block_size = 4096;
  info->modified = info->changed = static_cast<int64_t>(st.st_mtime);
  info->mode = 0;
  // The file's identity is known from an open handle only: one that asks
  // for no access shares with everyone.
  const HANDLE h = CreateFileW(letters, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION about;
    if (GetFileInformationByHandle(h, &about)) {
      info->device = about.dwVolumeSerialNumber;
      info->inode = (uint64_t{about.nFileIndexHigh} << 32) | about.nFileIndexLow;
    }
    CloseHandle(h);
  }
  return {f.call, 0};
}

bool is_absolute(const char* path) {
  const bool drive =
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) && path[1] == ':';
  return drive || path[0] == '\\' || path[0] == '/';
}

char path_separator() { return '\\'; }

// The folder's letters, whatever the ANSI code page holds of them.
Failure current_directory(char* out) {
  WidePath letters;
  return checked("getcwd", -1, [&] {
    return _wgetcwd(letters, static_cast<int>(kPathCapacity)) != nullptr && utf8_of(letters, out);
  });
}

Failure resolve_name(const char* path, char* out) {
  WidePath letters;
  WidePath full;
  if (!wide_of(path, letters)) return {"fullpath", kNoLetters};
  return checked("fullpath", -1, [&] {
    return _wfullpath(full, letters, kPathCapacity) != nullptr && utf8_of(full, out);
  });
}

// --- files

Failure create_empty_file(const char* path) {
  int fd = -1;
  WidePath letters;
  if (!wide_of(path, letters)) return {"open", kNoLetters};
  const Failure opened = checked("open", -1, [&] {
    return _wsopen_s(&fd, letters, _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT, _SH_DENYNO,
                     _S_IREAD | _S_IWRITE) == 0;
  });
  if (opened) return opened;
  return close_file(fd);
}

Failure open_file(const char* path, Access access, Handle* out) {
  int flags = _O_BINARY | _O_NOINHERIT;
  switch (access) {
    case Access::ReadWrite: flags |= _O_RDWR; break;
    case Access::ReadOnly: flags |= _O_RDONLY; break;
    case Access::WriteOnly: flags |= _O_WRONLY; break;
  }
  WidePath letters;
  if (!wide_of(path, letters)) return {"open", kNoLetters};
  return checked("open", -1, [&] { return _wsopen_s(out, letters, flags, _SH_DENYNO, 0) == 0; });
}

Failure query_file(Handle file, FileInfo* info) {
  const HANDLE h = os_handle(file);
  Failure f = check("GetFileInformationByHandle", file);
  if (f) return f;
  if (h == INVALID_HANDLE_VALUE) return {f.call, EBADF};
  info->type = type_of_handle(h);
  info->size = 0;
  info->device = info->inode = 0;
  info->links = 1;
  info->block_size = 4096;
  info->modified = info->changed = 0;
  info->mode = 0;
  if (info->type == FileType::Regular || info->type == FileType::Directory) {
    BY_HANDLE_FILE_INFORMATION about;
    if (!GetFileInformationByHandle(h, &about)) return {f.call, errno_of(GetLastError())};
    info->size = (uint64_t{about.nFileSizeHigh} << 32) | about.nFileSizeLow;
    info->device = about.dwVolumeSerialNumber;
    info->inode = (uint64_t{about.nFileIndexHigh} << 32) | about.nFileIndexLow;
    info->links = about.nNumberOfLinks;
    const int64_t written =
        static_cast<int64_t>((uint64_t{about.ftLastWriteTime.dwHighDateTime} << 32) |
                             about.ftLastWriteTime.dwLowDateTime);
    info->modified = info->changed = written;
  }
  return f;
}

namespace {

// Set once a processor fault or an interruption is being handled: the
// stopped main thread may hold the runtime's lock of any file, inside one
// of its reads or writes, and the runtime's calls on that file would wait
// for it forever. From then on transfers, cuts, flushes and closes go to
// the system directly (the runtime's low-level calls keep no data of their
// own for a file in binary mode, so nothing is skipped).
volatile LONG g_bypass_runtime = 0;

bool bypass_runtime() { return g_bypass_runtime != 0; }

// A read or write of the system itself on the file's handle.
Transfer system_transfer(const char* call, Handle file, bool writing, char* bytes,
                         std::size_t length) {
  Failure f = check(call, file);
  if (f) return {-1, f};
  DWORD moved = 0;
  const HANDLE h = os_handle(file);
  const BOOL done = writing ? WriteFile(h, bytes, clamp(length), &moved, nullptr)
                            : ReadFile(h, bytes, clamp(length), &moved, nullptr);
  if (!done) {
    const DWORD error = GetLastError();
    // The end of a pipe is its end, as the runtime's read takes it.
    if (!writing && error == ERROR_BROKEN_PIPE) return {0, f};
    f.error = errno_of(error);
    return {-1, f};
  }
  return {static_cast<long>(moved), f};
}

// A console hands a reader of bytes its own code page, with a look-alike
// standing in for a letter that page lacks (an l for an l with a stroke):
// it is read as
// the letters typed, and these are given in the system's ANSI code page,
// in which file names are taken, each letter that page lacks as '?', which
// no file name may hold. A letter is never made another.
bool reads_a_console(Handle file) {
  static int console = -1;  // asked once
  if (console < 0) {
    DWORD mode = 0;
    console = GetConsoleMode(os_handle(file), &mode) ? 1 : 0;
  }
  return console == 1;
}

Transfer read_console(Handle file, char* buffer, std::size_t length) {
  Failure f = check("read", file);
  if (f) return {-1, f};
  // As many letters as text_from_utf16 surely has room for. A letter of two
  // units cut at the end of one read waits for its second unit.
  static uint16_t letters[4096];
  static bool carried = false;  // letters[0] holds a letter's first unit
  const std::size_t room = length / 3 < 4096 ? length / 3 : 4096;
  if (room < 2) return {0, f};
  for (;;) {
    const std::size_t from = carried ? 1 : 0;
    DWORD got = 0;
    if (!ReadConsoleW(os_handle(file), reinterpret_cast<wchar_t*>(letters + from),
                      static_cast<DWORD>(room - from), &got, nullptr)) {
      f.error = errno_of(GetLastError());
      return {-1, f};
    }
    std::size_t units = from + got;
    carried = got != 0 && letters[units - 1] >= 0xD800 && letters[units - 1] < 0xDC00;
    if (carried) --units;
    if (units == 0) {
      if (carried) continue;
      return {0, f};
    }
    const std::size_t made = text_from_utf16(letters, units, buffer);
    if (carried) letters[0] = letters[units];
    return {static_cast<long>(made), f};
  }
}

}  // namespace

Transfer read_file(Handle file, char* buffer, std::size_t length) {
  if (file == 0 && reads_a_console(file)) return read_console(file, buffer, length);
  if (bypass_runtime()) return system_transfer("read", file, false, buffer, length);
  return transfer("read", file, [&] { return _read(file, buffer, clamp(length)); });
}

Transfer write_file(Handle file, const char* data, std::size_t length) {
  if (bypass_runtime())
    return system_transfer("write", file, true, const_cast<char*>(data), length);
  return transfer("write", file, [&] { return _write(file, data, clamp(length)); });
}

namespace {

// The runtime has no positioned transfers: the position is moved for the
// one call and put back.
template <class Move>
Transfer at_offset(Handle file, uint64_t offset, Move move) {
  if (bypass_runtime()) {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    LARGE_INTEGER was;
    const LARGE_INTEGER none{};
    const HANDLE h = os_handle(file);
    const Failure seek = checked_win32("SetFilePointerEx", file, [&] {
      return SetFilePointerEx(h, none, &was, FILE_CURRENT) &&
             SetFilePointerEx(h, to, nullptr, FILE_BEGIN);
    });
    if (seek) return {-1, seek};
    const Transfer moved = move();
    SetFilePointerEx(h, was, nullptr, FILE_BEGIN);
    return moved;
  }
  __int64 kept = -1;
  const Failure seek = checked("lseek", file, [&] {
    kept = _telli64(file);
    return kept >= 0 && _lseeki64(file, static_cast<__int64>(offset), SEEK_SET) >= 0;
  });
  if (seek) return {-1, seek};
  const Transfer moved = move();
  _lseeki64(file, kept, SEEK_SET);
  return moved;
}

}  // namespace

Transfer read_file_at(Handle file, char* buffer, std::size_t length, uint64_t offset) {
  return at_offset(file, offset, [&] { return read_file(file, buffer, length); });
}

Transfer write_file_at(Handle file, const char* data, std::size_t length, uint64_t offset) {
  return at_offset(file, offset, [&] { return write_file(file, data, length); });
}

Failure cut_file(Handle file, uint64_t length) {
  if (bypass_runtime()) {
    const HANDLE h = os_handle(file);
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(length);
    return checked_win32("SetEndOfFile", file, [&] {
      return SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && SetEndOfFile(h);
    });
  }
  Failure f = check("chsize", file);
  if (!f) f.error = _chsize_s(file, static_cast<__int64>(length));
  return f;
}

// Windows copies a range between two open files only through the process.
Failure copy_inside(Handle, Handle, uint64_t, uint64_t, uint64_t* copied, bool* inside) {
  *copied = 0;
  *inside = false;
  return {"CopyFile", 0};
}

// Windows shares extents only on ReFS, through a call of its own, and no
// room is reserved: FileAbilities says so, and these are never asked.
Failure share_contents(Handle, Handle) { return {"share_contents", ENOSYS}; }

Failure share_range(Handle, Handle, uint64_t, uint64_t) { return {"share_contents", ENOSYS}; }

Failure reserve_space(Handle, uint64_t) { return {"SetFileInformationByHandle", ENOSYS}; }

Failure sync_file(Handle file) {
  if (bypass_runtime())
    return checked_win32("FlushFileBuffers", file,
                         [&] { return FlushFileBuffers(os_handle(file)) != 0; });
  return checked("commit", file, [&] { return _commit(file) == 0; });
}

// Bypassing the runtime, its table keeps the closed handle: the process is
// ending, and nothing looks there again.
Failure close_file(Handle file) {
  if (bypass_runtime())
    return checked_win32("CloseHandle", file, [&] { return CloseHandle(os_handle(file)) != 0; });
  Failure f = check("close", file);
  if (_close(file) != 0 && !f) f.error = errno;
  return f;
}

Failure remove_file(const char* path) {
  WidePath letters;
  if (!wide_of(path, letters)) return {"unlink", kNoLetters};
  return checked("unlink", -1, [&] { return _wunlink(letters) == 0; });
}

void cut_file_now(Handle file, uint64_t length) {
  const HANDLE h = os_handle(file);
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(length);
  if (h != INVALID_HANDLE_VALUE && SetFilePointerEx(h, end, nullptr, FILE_BEGIN)) SetEndOfFile(h);
}

void remove_file_now(Handle, const char* path) {
  WidePath letters;
  if (wide_of(path, letters)) DeleteFileW(letters);
}

Failure set_mode(Handle, uint32_t) { return {"chmod", 0}; }

// The replacement of an in-place run: hidden, as its dot-name hides it
// elsewhere. Its folder cannot be moved while it is open.
Failure create_unique_file(char* path_template, Handle* out, Handle* folder) {
  *folder = kNoHandle;
  return create_unique(path_template, FILE_ATTRIBUTE_HIDDEN, out);
}

Failure remove_file_in(Handle, const char* path) { return remove_file(path); }

// A folder's entries reach the disk with the files' own metadata.
Failure sync_folder(Handle) { return {"FlushFileBuffers", 0}; }

void temporary_directory(char* out) {
  wchar_t dir[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, dir);
  if (length == 0 || length > MAX_PATH) {
    std::strcpy(out, ".");
    return;
  }
  if (dir[length - 1] == L'\\' || dir[length - 1] == L'/') dir[--length] = L'\0';
  if (!utf8_of(dir, out)) std::strcpy(out, ".");
}

Failure create_scratch_file(Handle* out) {
  char path[kPathCapacity];
  temporary_directory(path);
  std::strcat(path, "\\metmod-XXXXXX");
  return create_unique(path, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, out);
}

Failure set_modified_time(Handle file, int64_t modified) {
  FILETIME written;
  written.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(modified));
  written.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(modified) >> 32);
  return checked_win32("SetFileTime", file, [&] {
    return SetFileTime(os_handle(file), nullptr, nullptr, &written) != 0;
  });
}

// An open held off by sharing nothing stays off until the handle is closed.
bool holders_stayed_off(Handle) { return true; }

// --- in place: what a file and its file system allow

// File IDs name a file under every name it has, on a share too.
Failure query_identity(Handle, IdentityScope* scope) {
  *scope = IdentityScope::Everywhere;
  return {"GetFileInformationByHandle", 0};
}

// Windows tells every other open of a file (an open that shares nothing
// fails while one exists), shares no extents and writes a file's bytes
// where they are, save in a compressed file, whose clusters a change may
// make more. The room for a copy is taken by writing first.
Failure query_abilities(Handle original, Handle, Handle, const char*, FileAbilities* out) {
  *out = FileAbilities{};
  out->identity_reliable = true;
  out->holders_visible = true;
  out->block_size = 4096;
  BY_HANDLE_FILE_INFORMATION about;
  const Failure f = checked_win32("GetFileInformationByHandle", original, [&] {
    return GetFileInformationByHandle(os_handle(original), &about) != 0;
  });
  if (!f) out->fresh_copies = (about.dwFileAttributes & FILE_ATTRIBUTE_COMPRESSED) != 0;
  return f;
}

// The original is closed and opened again sharing nothing: that fails while
// another program has it open, and holds every other open off from then on.
Failure exclude_holders(Handle* original, const char* path, Holders* out) {
  close_file(*original);
  *original = kNoHandle;
  HANDLE h = INVALID_HANDLE_VALUE;
  WidePath letters;
  if (!wide_of(path, letters)) return {"CreateFile", kNoLetters};
  if (const Failure f = checked_win32("CreateFile", -1, [&] {
        h = CreateFileW(letters, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        return h != INVALID_HANDLE_VALUE || GetLastError() == ERROR_SHARING_VIOLATION;
      }))
    return f;
  *out = Holders::Present;
  if (h == INVALID_HANDLE_VALUE) return {"CreateFile", 0};
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    CloseHandle(h);
    return {"open_osfhandle", EMFILE};
  }
  *original = fd;
  *out = Holders::None;
  return {"CreateFile", 0};
}

// --- standard streams

bool test_stream(int stream) {
  const Failure closed = checked("get_osfhandle", stream, [&] {
    const intptr_t h = _get_osfhandle(stream);
    if (h == -2) errno = EBADF;  // open, but no handle behind it: says nothing itself
    return h != -1 && h != -2;
  });
  if (!closed) {
    _setmode(stream, _O_BINARY);  // the text mode is ours
    return true;
  }
  int reserved = -1;
  if (_sopen_s(&reserved, "NUL", _O_RDWR | _O_BINARY, _SH_DENYNO, 0) == 0 && reserved != stream) {
    _dup2(reserved, stream);
    _close(reserved);
  }
  return false;
}

bool is_character_device(int stream) {
  FileInfo info;
  return !query_file(stream, &info) && info.type == FileType::CharacterDevice;
}

bool reads_typed_letters(int stream) { return stream == 0 && reads_a_console(stream); }

namespace {

// Text for a console goes as its letters: from `encoding`'s bytes, a
// letter cut at the end of one write kept for the next (`pending`).
struct ConsoleText {
  char pending[4];
  std::size_t pending_length = 0;
};

// The bytes of the letter at `at` (`left` bytes there): 0 when it goes on
// past them; 1 for a byte that begins no letter whole (its next byte can
// be no part of it).
std::size_t letter_span(const char* at, std::size_t left, TextEncoding encoding) {
  const std::size_t span = letter_length(static_cast<unsigned char>(at[0]), encoding);
  for (std::size_t i = 1; i < span; ++i) {
    if (i == left) return 0;
    const unsigned char next = static_cast<unsigned char>(at[i]);
    const bool part = encoding == TextEncoding::Utf8 || GetACP() == CP_UTF8
                          ? utf8_continues_letter(next)
                          : next >= 0x40;
    if (!part) return 1;
  }
  return span;
}

bool write_letters(HANDLE console, ConsoleText& text, const char* data, std::size_t length,
                   TextEncoding encoding) {
  const UINT page = encoding == TextEncoding::Utf8 ? CP_UTF8 : GetACP();
  while (length != 0) {
    char chunk[1024 + sizeof text.pending];
    std::size_t used = text.pending_length;
    std::memcpy(chunk, text.pending, used);
    const std::size_t take = length < 1024 ? length : 1024;
    std::memcpy(chunk + used, data, take);
    used += take;
    data += take;
    length -= take;
    std::size_t whole = 0;
    for (std::size_t span;
         whole < used && (span = letter_span(chunk + whole, used - whole, encoding)) != 0;)
      whole += span;
    text.pending_length = used - whole;
    std::memcpy(text.pending, chunk + whole, text.pending_length);
    // Letter by letter: a byte that begins no letter whole is made one
    // letter alone, never with the byte after it.
    wchar_t letters[sizeof chunk];
    int made = 0;
    for (std::size_t at = 0, span; at < whole; at += span) {
      span = letter_span(chunk + at, whole - at, encoding);
      const int one = MultiByteToWideChar(page, 0, chunk + at, static_cast<int>(span),
                                          letters + made, static_cast<int>(sizeof chunk) - made);
      if (one <= 0) return false;
      made += one;
    }
    for (int done = 0; done < made;) {
      DWORD written = 0;
      if (!WriteConsoleW(console, letters + done, static_cast<DWORD>(made - done), &written,
                         nullptr) ||
          written == 0)
        return false;
      done += static_cast<int>(written);
    }
  }
  return true;
}

bool is_console(HANDLE h) {
  DWORD mode = 0;
  return GetConsoleMode(h, &mode) != 0;
}

}  // namespace

Transfer write_stream_text(int stream, const char* data, std::size_t length,
                           TextEncoding encoding) {
  static ConsoleText texts[3];
  const HANDLE h = os_handle(stream);
  if (bypass_runtime() || stream < 0 || stream > 2 || !is_console(h))
    return write_file(stream, data, length);
  Failure f = check("write", stream);
  if (f) return {-1, f};
  if (!write_letters(h, texts[stream], data, length, encoding)) {
    f.error = errno_of(GetLastError());
    return {-1, f};
  }
  return {static_cast<long>(length), f};
}

bool console_window_write(const char* data, std::size_t length, TextEncoding encoding) {
  static HANDLE console = nullptr;
  static ConsoleText text;
  if (console == nullptr && checked_win32("CreateFile", -1, [&] {
        console =
            CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, 0, nullptr);
        return console != INVALID_HANDLE_VALUE;
      }))
    console = INVALID_HANDLE_VALUE;
  if (console == INVALID_HANDLE_VALUE) return false;
  if (checked_win32("WriteFile", -1,
                    [&] { return write_letters(console, text, data, length, encoding); }))
    return false;
  return true;
}

// --- the processor

bool processor_runs_avx2() { return __builtin_cpu_supports("avx2"); }

void use_default_floating_point() {
  // The runtime's own functions: linked into the program, no DLL.
  std::fesetround(FE_TONEAREST);
  std::feclearexcept(FE_ALL_EXCEPT);
}

// --- the process

namespace {

// A call of the runtime with a bad argument reports it as an error (EBADF,
// EINVAL) instead of ending the process.
void ignore_invalid_parameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned, uintptr_t) {
}

}  // namespace

void prepare_process() {
  // No dialogs of the system's own for a failed drive or a crash.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  _set_invalid_parameter_handler(ignore_invalid_parameter);
}

void exit_process(int status) {
  write_out_coverage();
  _exit(status);
}

namespace {

FaultHandler g_fault_handler = nullptr;

// The handler runs on a thread of its own, with a stack of its own: the
// faulting thread may have none left (the guarantee below keeps enough for
// the call that makes that thread). The thread is made only when a fault
// comes: one that waited from the start would still be inside a call into
// the system as the process ends, which Wine reports on standard error. A
// fault on that thread itself (a second fault), or a thread that cannot be
// made, hands the fault to the handler where it happens.
volatile LONG g_fault_thread_started = 0;
volatile LONG g_pending_fault = 0;

DWORD WINAPI run_fault_handler(void*) {
  InterlockedExchange(&g_bypass_runtime, 1);
  g_fault_handler(static_cast<Fault>(g_pending_fault));
  return 0;
}

LONG WINAPI on_exception(EXCEPTION_POINTERS* exception) {
  Fault fault;
  switch (exception->ExceptionRecord->ExceptionCode) {
    case EXCEPTION_ACCESS_VIOLATION: fault = Fault::AccessViolation; break;
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION: fault = Fault::IllegalInstruction; break;
    case EXCEPTION_STACK_OVERFLOW: fault = Fault::StackOverflow; break;
    default: return EXCEPTION_CONTINUE_SEARCH;
  }
  if (InterlockedCompareExchange(&g_fault_thread_started, 1, 0) == 0) {
    g_pending_fault = static_cast<LONG>(fault);
    if (CreateThread(nullptr, SIZE_T{256} * 1024, run_fault_handler, nullptr, 0, nullptr) !=
        nullptr) {
      // Not alertable: a wait of the process's own, no call into the
      // system that could still be open when the handler ends the process.
      for (;;) Sleep(INFINITE);
    }
  }
  InterlockedExchange(&g_bypass_runtime, 1);
  g_fault_handler(fault);
  return EXCEPTION_CONTINUE_SEARCH;
}

InterruptHandler g_interrupt_handler = nullptr;
CRITICAL_SECTION g_interrupt_hold;
HANDLE g_main_thread = nullptr;

// Runs on a thread of its own: the main thread is stopped where it is, so
// that nothing changes under the handler, which then ends the process.
BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  EnterCriticalSection(&g_interrupt_hold);
  InterlockedExchange(&g_bypass_runtime, 1);
  if (g_main_thread != nullptr) SuspendThread(g_main_thread);
  g_interrupt_handler();
  return TRUE;
}

}  // namespace

void install_fault_handler(FaultHandler handler) {
  g_fault_handler = handler;
  // Stack for the few calls that hand a stack overflow on.
  ULONG reserve = 64 * 1024;
  SetThreadStackGuarantee(&reserve);
  AddVectoredExceptionHandler(1, on_exception);
}

void install_interrupt_handler(InterruptHandler handler) {
  g_interrupt_handler = handler;
  InitializeCriticalSection(&g_interrupt_hold);
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &g_main_thread, 0,
                  FALSE, DUPLICATE_SAME_ACCESS);
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

void end_interrupted() {
  // The status of a console program ended by Ctrl+C; no clean-up of the
  // runtime, whose locks the stopped main thread may hold.
  write_out_coverage();
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  _exit(static_cast<int>(STATUS_CONTROL_C_EXIT));
}

void hold_interrupts() {
  if (g_interrupt_handler != nullptr) EnterCriticalSection(&g_interrupt_hold);
}

void release_interrupts() {
  if (g_interrupt_handler != nullptr) LeaveCriticalSection(&g_interrupt_hold);
}

// --- the program's own file

namespace {

HANDLE open_for_reading(const wchar_t* name) {
  HANDLE h = INVALID_HANDLE_VALUE;
  checked_win32("CreateFile", -1, [&] {
    h = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    return h != INVALID_HANDLE_VALUE;
  });
  return h;
}

// The first word of the command line as its letters (the runtime's argv[0]
// has them in the ANSI code page, by best fit): up to the first blank or
// tab, or within the quotes it begins with.
bool first_word_letters(WidePath out) {
  const wchar_t* line = GetCommandLineW();
  if (line == nullptr) return false;
  const bool quoted = *line == L'"';
  if (quoted) ++line;
  std::size_t n = 0;
  for (; line[n] != L'\0' && n + 5 < kPathCapacity; ++n)
    if (quoted ? line[n] == L'"' : line[n] == L' ' || line[n] == L'\t') break;
  std::wmemcpy(out, line, n);
  out[n] = L'\0';
  return n != 0;
}

// Opens the program's file: the first word as given (".exe" appended), else
// searched for as an executable. Null when it cannot be found.
HANDLE open_own_file(const char* first_word) {
  WidePath name;
  if (first_word == nullptr || *first_word == '\0' || !first_word_letters(name))
    return INVALID_HANDLE_VALUE;
  const std::size_t length = std::wcslen(name);
  if (!(length >= 4 && (std::wcscmp(name + length - 4, L".exe") == 0 ||
                        std::wcscmp(name + length - 4, L".EXE") == 0)))
    std::wcscat(name, L".exe");
  HANDLE h = open_for_reading(name);
  if (h != INVALID_HANDLE_VALUE) return h;
  WidePath found;
  const DWORD made = SearchPathW(nullptr, name, nullptr, kPathCapacity, found, nullptr);
  if (made == 0 || made >= kPathCapacity) return INVALID_HANDLE_VALUE;
  return open_for_reading(found);
}

bool read_at(HANDLE h, void* out, DWORD length, LONG offset) {
  DWORD got = 0;
  return SetFilePointer(h, offset, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
         ReadFile(h, out, length, &got, nullptr) && got == length;
}

// The subsystem field of a PE file: 3 for a console program, 2 for a
// windowed one; 0 when the file is no PE file.
WORD subsystem_of(HANDLE h) {
  LONG pe = 0;
  char signature[4];
  WORD subsystem = 0;
  const LONG kSubsystemField = 4 + 20 + 68;  // signature, file header, then its place
  if (!read_at(h, &pe, sizeof pe, 0x3C) || !read_at(h, signature, sizeof signature, pe) ||
      std::memcmp(signature, "PE\0\0", 4) != 0 ||
      !read_at(h, &subsystem, sizeof subsystem, pe + kSubsystemField))
    return 0;
  return subsystem;
}

}  // namespace

bool own_executable_readable(const char* first_word) {
  HANDLE h = open_own_file(first_word);
  if (h == INVALID_HANDLE_VALUE) return false;
  char head[4];
  DWORD got = 0;
  const bool ok = ReadFile(h, head, sizeof head, &got, nullptr) && got == sizeof head;
  CloseHandle(h);
  return ok;
}

DisplayMode display_mode(const char* first_word) {
  HANDLE h = open_own_file(first_word);
  if (h == INVALID_HANDLE_VALUE) return DisplayMode::MessageBox;
  const WORD subsystem = subsystem_of(h);
  CloseHandle(h);
  return subsystem == IMAGE_SUBSYSTEM_WINDOWS_CUI ? DisplayMode::Console : DisplayMode::MessageBox;
}

void show_message_box(const char* text, const char* caption) {
  MessageBoxA(nullptr, text, caption, MB_OK | MB_ICONINFORMATION);
}

// --- workers

unsigned prepare_workers() {
  prepare_process();
  // In binary mode; one not open is opened on the null device.
  unsigned closed = 0;
  for (int stream = 0; stream < 3; ++stream)
    if (!test_stream(stream)) closed |= 1u << stream;
  return closed;
}

unsigned processor_count() {
  DWORD_PTR own = 0, all = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &own, &all) && own != 0)
    return static_cast<unsigned>(__builtin_popcountll(own));
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

Failure create_worker_scratch(const char* output, Handle* out) {
  const Failure in_temporary = create_scratch_file(out);
  if (!in_temporary) return in_temporary;
  char path[kPathCapacity];
  std::size_t n = std::strlen(output);
  if (n + 16 > sizeof path) return in_temporary;
  std::memcpy(path, output, n);
  while (n > 0 && path[n - 1] != '\\' && path[n - 1] != '/' && path[n - 1] != ':') --n;
  std::memcpy(path + n, ".metmod-XXXXXX", 15);
  const Failure beside = create_unique(
      path, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, out);
  return beside ? in_temporary : beside;  // the first failure says more
}

namespace {

// A link: a symbolic link or a junction. Other reparse points (files held
// by a cloud service, deduplicated files) are the files they stand for.
bool is_link_entry(const WIN32_FIND_DATAW& found) {
  return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (found.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
          found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
}

}  // namespace

bool is_link(const char* path) {
  WidePath letters;
  if (!wide_of(path, letters)) return false;
  WIN32_FIND_DATAW found;
  const HANDLE search =
      FindFirstFileExW(letters, FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return is_link_entry(found);
}

void long_name(const char* path, char* out) {
  WidePath letters, long_letters;
  std::strcpy(out, path);
  if (!wide_of(path, letters)) return;
  const DWORD n = GetLongPathNameW(letters, long_letters, kPathCapacity);
  if (n == 0 || n >= kPathCapacity || !utf8_of(long_letters, out)) std::strcpy(out, path);
}

bool fold_name_case(const char* name, char* out) {
  WidePath letters;
  if (!wide_of(name, letters)) return false;
  CharUpperBuffW(letters, static_cast<DWORD>(std::wcslen(letters)));
  return utf8_of(letters, out);
}

namespace {

// The words of a command line as the runtime reads them: blanks and tabs
// apart outside quotes; 2n backslashes and a quote are n backslashes and a
// quote that opens or closes, 2n+1 and a quote are n and a quote; other
// backslashes stay; a quote right after a closing one is a quote. The
// program's name, the first word, ends at a blank outside quotes, with no
// escapes.
template <class Take>
void read_words(const wchar_t* line, Take take) {
  std::wstring word;
  bool quoted = false;
  const wchar_t* c = line;
  for (; *c != L'\0' && (quoted || (*c != L' ' && *c != L'\t')); ++c)
    if (*c == L'"') quoted = !quoted;
  for (;;) {
    while (*c == L' ' || *c == L'\t') ++c;
    if (*c == L'\0') return;
    word.clear();
    quoted = false;
    for (; *c != L'\0' && (quoted || (*c != L' ' && *c != L'\t')); ++c) {
      std::size_t backslashes = 0;
      while (c[backslashes] == L'\\') ++backslashes;
      if (c[backslashes] == L'"') {
        word.append(backslashes / 2, L'\\');
        c += backslashes;
        if (backslashes % 2 == 1) {
          word.push_back(L'"');
        } else if (quoted && c[1] == L'"') {
          word.push_back(L'"');
          ++c;
        } else {
          quoted = !quoted;
        }
      } else if (backslashes != 0) {
        word.append(backslashes, L'\\');
        c += backslashes - 1;
      } else {
        word.push_back(*c);
      }
    }
    take(word);
  }
}

}  // namespace

bool expands_own_wildcards() { return true; }

bool name_read_otherwise(const char* part) {
  const std::size_t n = std::strlen(part);
  // "." and ".." too: "a.met\." is a.met.
  if (n == 0) return false;
  return part[n - 1] == '.' || part[n - 1] == ' ' || std::strchr(part, ':') != nullptr;
}

void for_each_argument(int, char**, void (*take)(void*, const char*), void* context) {
  std::string bytes;
  read_words(GetCommandLineW(), [&](const std::wstring& word) {
    // Half a letter (a surrogate alone) becomes U+FFFD: a name of no file.
    const int n = WideCharToMultiByte(CP_UTF8, 0, word.c_str(), -1, nullptr, 0, nullptr, nullptr);
    bytes.assign(n > 0 ? static_cast<std::size_t>(n) : 1, '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, word.c_str(), -1, bytes.data(), n, nullptr, nullptr);
    take(context, bytes.c_str());
  });
}

namespace {

struct WorkerProcess {
  DWORD id;
  HANDLE process;
};
// The workers started and not yet waited for; only the main thread starts
// and waits.
std::vector<WorkerProcess> g_workers;

volatile LONG g_interruption = 0;
HANDLE g_interrupted = nullptr;  // set by an interruption; ends a wait
InterruptHandler g_hand_on = nullptr;

// Runs on a thread of its own while the main thread goes on.
BOOL WINAPI note_console_event(DWORD event) {
  LONG signal_number = 0;
  switch (event) {
    case CTRL_C_EVENT: signal_number = SIGINT; break;
    case CTRL_BREAK_EVENT: signal_number = SIGBREAK; break;
    case CTRL_CLOSE_EVENT: signal_number = SIGTERM; break;
    default: return FALSE;
  }
  InterlockedExchange(&g_interruption, signal_number);
  if (g_hand_on != nullptr) g_hand_on();
  SetEvent(g_interrupted);
  // A closed console ends the process once this returns: the main thread
  // ends it itself, after its summary.
  if (event == CTRL_CLOSE_EVENT) Sleep(INFINITE);
  return TRUE;
}

// `word` as the runtime's reading of a command line gives it back: in
// quotes, a quote and the backslashes before it escaped.
void append_quoted(std::wstring* line, const wchar_t* word) {
  line->push_back(L'"');
  std::size_t backslashes = 0;
  for (const wchar_t* c = word; *c != L'\0'; ++c) {
    if (*c == L'\\') {
      ++backslashes;
      continue;
    }
    line->append(*c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line->push_back(*c);
  }
  line->append(2 * backslashes, L'\\');
  line->push_back(L'"');
}

}  // namespace

Failure start_worker(const WorkerStart& start, Handle diagnostics, WorkerId* id) {
  Failure f = check("CreateProcess", -1);
  if (f) return f;
  WidePath program;
  const DWORD length = GetModuleFileNameW(nullptr, program, kPathCapacity);
  if (length == 0 || length >= kPathCapacity) return {"GetModuleFileName", ENAMETOOLONG};
  std::wstring line;
  append_quoted(&line, program);
  WidePath word;
  for (const char* const* argument = start.words; *argument != nullptr; ++argument) {
    if (!wide_of(*argument, word)) return {"CreateProcess", kNoLetters};
    line.push_back(L' ');
    append_quoted(&line, word);
  }
  // The worker's streams, inheritable for this start alone (the handles of
  // ours are not, and no other thread starts a process meanwhile).
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  const HANDLE null =
      CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inherited, OPEN_EXISTING, 0, nullptr);
  HANDLE error = nullptr;
  if (null == INVALID_HANDLE_VALUE) return {"CreateFile", errno_of(GetLastError())};
  if (!DuplicateHandle(GetCurrentProcess(), os_handle(diagnostics), GetCurrentProcess(), &error, 0,
                       TRUE, DUPLICATE_SAME_ACCESS)) {
    f = {"DuplicateHandle", errno_of(GetLastError())};
    CloseHandle(null);
    return f;
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null;
  startup.StartupInfo.hStdOutput = null;
  startup.StartupInfo.hStdError = error;
  // Only these two handles are handed on, whatever else of the batch's
  // (its own standard handles, from its starter) may be inheritable.
  HANDLE handed[] = {null, error};
  alignas(std::max_align_t) char room[256];
  SIZE_T size = sizeof room;
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(room);
  const bool listed = InitializeProcThreadAttributeList(attributes, 1, 0, &size) &&
                      UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                handed, sizeof handed, nullptr, nullptr);
  DWORD flags = listed ? EXTENDED_STARTUPINFO_PRESENT : 0;
  if (listed) startup.lpAttributeList = attributes;
  // A batch without a console (started by a windowed program) would give
  // each worker a console window of its own.
  if (GetConsoleCP() == 0) flags |= CREATE_NO_WINDOW;  // 0: no console attached
  PROCESS_INFORMATION made{};
  const BOOL started = CreateProcessW(program, line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                                      nullptr, &startup.StartupInfo, &made);
  const DWORD why = GetLastError();
  if (listed) DeleteProcThreadAttributeList(attributes);
  CloseHandle(null);
  CloseHandle(error);
  if (!started) return {"CreateProcess", errno_of(why)};
  CloseHandle(made.hThread);
  g_workers.push_back({made.dwProcessId, made.hProcess});
  *id = static_cast<WorkerId>(made.dwProcessId);
  return f;
}

void worker_started() {}

WorkerWait wait_worker(WorkerId* id, int* status) {
  if (g_workers.empty()) return WorkerWait::NoneLeft;
  // At most 64 handles a wait: the interruption's and 63 workers'; more
  // are looked at in turns.
  constexpr std::size_t kAtOnce = MAXIMUM_WAIT_OBJECTS - 1;
  for (;;) {
    for (std::size_t from = 0; from < g_workers.size(); from += kAtOnce) {
      HANDLE handles[MAXIMUM_WAIT_OBJECTS];
      DWORD n = 0;
      for (; n < kAtOnce && from + n < g_workers.size(); ++n)
        handles[n] = g_workers[from + n].process;
      const bool with_interruption = g_interrupted != nullptr;
      if (with_interruption) handles[n] = g_interrupted;
      const DWORD waited = WaitForMultipleObjects(n + (with_interruption ? 1 : 0), handles, FALSE,
                                                  g_workers.size() <= kAtOnce ? INFINITE : 10);
      if (waited == WAIT_TIMEOUT) continue;
      if (waited == WAIT_FAILED || waited - WAIT_OBJECT_0 > n) return WorkerWait::NoneLeft;
      const DWORD index = waited - WAIT_OBJECT_0;
      if (index == n) {
        ResetEvent(g_interrupted);
        return WorkerWait::Interrupted;
      }
      WorkerProcess& ended = g_workers[from + index];
      DWORD code = 0;
      if (!GetExitCodeProcess(ended.process, &code)) code = 255;
      // A status of the system's (above 255): Ctrl+C's as the 130 a shell
      // shows, any other as 255.
      *status = code <= 255                     ? static_cast<int>(code)
                : code == STATUS_CONTROL_C_EXIT ? 128 + SIGINT
                                                : 255;
      *id = static_cast<WorkerId>(ended.id);
      CloseHandle(ended.process);
      g_workers.erase(g_workers.begin() + static_cast<std::ptrdiff_t>(from + index));
      return WorkerWait::Ended;
    }
  }
}

void signal_worker(WorkerId, int) {}

int terminal_columns(int stream) {
  const HANDLE h = os_handle(stream);
  CONSOLE_SCREEN_BUFFER_INFO about;
  if (h == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(h, &about)) return 0;
  // The line is redrawn by the terminal's escapes: a console that takes
  // none (before Windows 10) shows no progress.
  DWORD mode = 0;
  if (!GetConsoleMode(h, &mode) ||
      !SetConsoleMode(h, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING))
    return 0;
  const int columns = about.srWindow.Right - about.srWindow.Left + 1;
  return columns > 0 ? columns : 80;
}

void note_interruptions(InterruptHandler hand_on) {
  g_hand_on = hand_on;
  g_interrupted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(note_console_event, TRUE);
}

int interruption_signal() { return static_cast<int>(g_interruption); }

Failure list_folder(const char* path, FolderVisitor visit, void* context) {
  Failure f = check("FindFirstFile", -1);
  if (f) return f;
  char pattern[kPathCapacity];
  std::size_t n = std::strlen(path);
  if (n + 3 > sizeof pattern) return {f.call, ENAMETOOLONG};
  std::memcpy(pattern, path, n);
  // "C:" is that drive's current folder: its names follow it directly.
  if (n != 0 && pattern[n - 1] != '\\' && pattern[n - 1] != '/' && pattern[n - 1] != ':')
    pattern[n++] = '\\';
  std::memcpy(pattern + n, "*", 2);
  WidePath letters;
  if (!wide_of(pattern, letters)) return {f.call, kNoLetters};
  WIN32_FIND_DATAW found;
  const HANDLE search =
      FindFirstFileExW(letters, FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return {f.call, errno_of(GetLastError())};
  char name[kPathCapacity];
  do {
    if (std::wcscmp(found.cFileName, L".") == 0 || std::wcscmp(found.cFileName, L"..") == 0)
      continue;
    // A name with half a letter cannot be given to the conversion.
    if (!utf8_of(found.cFileName, name)) {
      FindClose(search);
      return {"FindNextFile", EILSEQ};
    }
    visit(context, name,
          is_link_entry(found)                                       ? FileType::Other
          : (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileType::Directory
                                                                     : FileType::Regular);
  } while (FindNextFileW(search, &found));
  const DWORD ended = GetLastError();
  FindClose(search);
  if (ended != ERROR_NO_MORE_FILES) return {"FindNextFile", errno_of(ended)};
  return f;
}

#if defined(METMOD_FAULT_HOOK)
// --- the fault hook's part (test builds only)

void hook::append_trace(const char* path, const char* line, unsigned length) {
  // One handle for each file traced into (the calls, the vector versions
  // that ran).
  static struct {
    const char* path;
    HANDLE handle;
  } traces[2] = {{nullptr, INVALID_HANDLE_VALUE}, {nullptr, INVALID_HANDLE_VALUE}};
  HANDLE trace = INVALID_HANDLE_VALUE;
  for (auto& t : traces) {
    if (t.path == nullptr)
      t = {path, CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (std::strcmp(t.path, path) == 0) {
      trace = t.handle;
      break;
    }
  }
  DWORD written = 0;
  if (trace != INVALID_HANDLE_VALUE) WriteFile(trace, line, length, &written, nullptr);
}

void hook::end_abruptly() {
  TerminateProcess(GetCurrentProcess(), 137);
  _exit(137);
}
#endif

}  // namespace metmod::sys
