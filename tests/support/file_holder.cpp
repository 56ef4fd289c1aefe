// file_holder.cpp - another Windows program with a met file open: opens
// argv[1] for reading, sharing it for reading and writing as editors and
// viewers do, creates argv[2] to say so, waits until argv[3] exists, then
// prints what the file holds through the handle it kept.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace {

bool exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  HANDLE held = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (held == INVALID_HANDLE_VALUE) return 3;
  HANDLE flag = CreateFileA(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (flag == INVALID_HANDLE_VALUE) return 4;
  CloseHandle(flag);
  for (int i = 0; i < 3000 && !exists(argv[3]); ++i) Sleep(10);
  _setmode(_fileno(stdout), _O_BINARY);  // the bytes as they are
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(held, buffer, sizeof buffer, &got, nullptr) && got != 0)
    std::fwrite(buffer, 1, got, stdout);
  CloseHandle(held);
  return 0;
}
