// start_program.h - the helper programs' way to start another Windows
// program and wait for it: its file, its command line as given, this
// program's standard input and output, and `error` as its standard error.
#pragma once
#include <windows.h>

#include <string>

// The program's exit status, or -1 when it cannot be started.
inline long long run_program(const char* file, std::string command_line, HANDLE error) {
  STARTUPINFOA start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  start.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  start.hStdError = error;
  PROCESS_INFORMATION started{};
  if (!CreateProcessA(file, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &start, &started))
    return -1;
  WaitForSingleObject(started.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(started.hProcess, &status);
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return static_cast<long long>(status);
}
