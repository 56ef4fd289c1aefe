// launcher.cpp - starts a Windows program with the first word of its
// command line chosen exactly: argv[1] is the program's file, argv[2] the
// first word it is given, argv[3] (if any) its PATH. Standard streams are
// passed on; the exit status is the program's.
#include <windows.h>

#include <string>

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return 2;
  if (argc == 4 && !SetEnvironmentVariableA("PATH", argv[3])) return 3;
  std::string command_line = std::string("\"") + argv[2] + "\"";
  STARTUPINFOA start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  start.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started{};
  if (!CreateProcessA(argv[1], command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &start, &started))
    return 4;
  WaitForSingleObject(started.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(started.hProcess, &status);
  return static_cast<int>(status);
}
