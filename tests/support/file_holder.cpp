// file_holder.cpp - another Windows program with a met file open while
// metmod works on it: opens argv[1] with the access argv[2] ("r", "w" or
// "rw", and "l" to lock the whole file as well) and the sharing argv[3] (any of the letters r, w, d
// for reading, writing, deleting; "-" for none), creates argv[4] to say so, waits until argv[5]
// exists, then prints what the file holds through the handle it kept (when it may read).
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>

namespace {

bool exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

DWORD access_of(const char* letters) {
  DWORD access = 0;
  if (std::strchr(letters, 'r') != nullptr) access |= GENERIC_READ;
  if (std::strchr(letters, 'w') != nullptr) access |= GENERIC_WRITE;
  return access;
}

DWORD sharing_of(const char* letters) {
  DWORD share = 0;
  if (std::strchr(letters, 'r') != nullptr) share |= FILE_SHARE_READ;
  if (std::strchr(letters, 'w') != nullptr) share |= FILE_SHARE_WRITE;
  if (std::strchr(letters, 'd') != nullptr) share |= FILE_SHARE_DELETE;
  return share;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  const DWORD access = access_of(argv[2]);
  HANDLE held =
      CreateFileA(argv[1], access, sharing_of(argv[3]), nullptr, OPEN_EXISTING, 0, nullptr);
  if (held == INVALID_HANDLE_VALUE) return 3;
  OVERLAPPED whole{};
  if (std::strchr(argv[2], 'l') != nullptr && !LockFileEx(held, 0, 0, MAXDWORD, MAXDWORD, &whole))
    return 5;
  HANDLE flag = CreateFileA(argv[4], GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (flag == INVALID_HANDLE_VALUE) return 4;
  CloseHandle(flag);
  for (int i = 0; i < 3000 && !exists(argv[5]); ++i) Sleep(10);
  _setmode(_fileno(stdout), _O_BINARY);  // the bytes as they are
  char buffer[4096];
  DWORD got = 0;
  while ((access & GENERIC_READ) != 0 && ReadFile(held, buffer, sizeof buffer, &got, nullptr) &&
         got != 0)
    std::fwrite(buffer, 1, got, stdout);
  CloseHandle(held);
  return 0;
}
