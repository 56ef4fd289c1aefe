// fault_injector.cpp - a processor fault inside another running Windows
// program, caused from outside: finds the program by its image name
// (argv[1]) and makes one of its threads run at an address that holds no
// code ("access", an access violation), at an illegal instruction
// ("illegal") or at a loop that takes stack, 256 bytes at a time, until none
// is left ("overflow", a stack overflow). With a third word "main" it is the program's main thread,
// whose context is set while it is suspended (it takes the new context
// when the call it waits in returns); else a new thread started in it.
// Exit status 0 once the fault is on its way.
#include <windows.h>
// (after windows.h, which it needs)
#include <tlhelp32.h>

#include <cstddef>
#include <cstring>

#include "support/find_process.h"

namespace {

// The first thread of the process: its main thread.
DWORD main_thread_of(DWORD pid) {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  DWORD found = 0;
  for (BOOL more = Thread32First(snapshot, &entry); more && found == 0;
       more = Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == pid) found = entry.th32ThreadID;
  CloseHandle(snapshot);
  return found;
}

bool run_main_thread_at(DWORD pid, void* where) {
  const HANDLE thread = OpenThread(THREAD_ALL_ACCESS, FALSE, main_thread_of(pid));
  if (thread == nullptr || SuspendThread(thread) == static_cast<DWORD>(-1)) return false;
  CONTEXT context{};
  context.ContextFlags = CONTEXT_CONTROL;
  const bool set = GetThreadContext(thread, &context) != 0 &&
                   (context.Rip = reinterpret_cast<DWORD64>(where), true) &&
                   SetThreadContext(thread, &context) != 0;
  ResumeThread(thread);
  return set;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return 2;
  const DWORD pid = find_process(argv[1]);
  if (pid == 0) return 3;
  const HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, pid);
  if (process == nullptr) return 4;
  void* where = reinterpret_cast<void*>(uintptr_t{16});  // no memory there
  static const unsigned char kUd2[] = {0x0F, 0x0B};
  static const unsigned char kDescend[] = {0x48, 0x81, 0xEC, 0x00,
                                           0x01, 0x00, 0x00,        // sub rsp, 256
                                           0xC6, 0x04, 0x24, 0x00,  // mov byte [rsp], 0
                                           0xEB, 0xF3};             // jmp back to the sub
  const bool illegal = std::strcmp(argv[2], "illegal") == 0;
  if (illegal || std::strcmp(argv[2], "overflow") == 0) {
    const unsigned char* code = illegal ? kUd2 : kDescend;
    const std::size_t size = illegal ? sizeof kUd2 : sizeof kDescend;
    where =
        VirtualAllocEx(process, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE);
    if (where == nullptr || !WriteProcessMemory(process, where, code, size, nullptr)) return 5;
  }
  if (argc == 4 && std::strcmp(argv[3], "main") == 0) return run_main_thread_at(pid, where) ? 0 : 7;
  const HANDLE thread = CreateRemoteThread(
      process, nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(where), nullptr, 0, nullptr);
  return thread != nullptr ? 0 : 6;
}
