// fault_injector.cpp - a processor fault inside another running Windows
// program, caused from outside: finds the program by its image name
// (argv[1]) and starts a thread of its own in it, at an address that holds
// no code ("access", an access violation) or at an illegal instruction
// ("illegal"). Exit status 0 once the thread is started.
#include <windows.h>

#include <cstring>

#include "support/find_process.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const DWORD pid = find_process(argv[1]);
  if (pid == 0) return 3;
  const HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, pid);
  if (process == nullptr) return 4;
  void* start = reinterpret_cast<void*>(uintptr_t{16});  // no memory there
  if (std::strcmp(argv[2], "illegal") == 0) {
    static const unsigned char kUd2[] = {0x0F, 0x0B};
    start = VirtualAllocEx(process, nullptr, sizeof kUd2, MEM_COMMIT | MEM_RESERVE,
                           PAGE_EXECUTE_READWRITE);
    if (start == nullptr || !WriteProcessMemory(process, start, kUd2, sizeof kUd2, nullptr))
      return 5;
  }
  const HANDLE thread = CreateRemoteThread(
      process, nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(start), nullptr, 0, nullptr);
  return thread != nullptr ? 0 : 6;
}
