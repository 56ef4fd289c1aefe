// launcher.cpp - starts a Windows program with the first word of its
// command line chosen exactly: argv[1] is the program's file, argv[2] the
// first word it is given, argv[3] (if any) its PATH. Standard streams are
// passed on; the exit status is the program's.
#include <windows.h>

#include <string>

#include "support/start_program.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return 2;
  if (argc == 4 && !SetEnvironmentVariableA("PATH", argv[3])) return 3;
  const long long status =
      run_program(argv[1], std::string("\"") + argv[2] + "\"", GetStdHandle(STD_ERROR_HANDLE));
  return status == -1 ? 4 : static_cast<int>(status);
}
