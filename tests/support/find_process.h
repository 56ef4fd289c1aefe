// find_process.h - the helper programs' way to another running Windows
// program: by the name of its image.
#pragma once
#include <windows.h>
// (after windows.h, which it needs)
#include <tlhelp32.h>

#include <cstring>

// The id of a process whose image is named `image` (not this one), else 0.
inline DWORD find_process(const char* image) {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  DWORD found = 0;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
    if (_stricmp(entry.szExeFile, image) == 0 && entry.th32ProcessID != GetCurrentProcessId())
      found = entry.th32ProcessID;
  CloseHandle(snapshot);
  return found;
}
