// console_screen.cpp - runs a Windows program on this program's console,
// then writes what the console's screen shows, as a user would read it:
// argv[1] the file for the screen, argv[2] the program's standard error
// ("console": this program's own; "none": no handle at all), argv[3] the
// program, argv[4] and on its arguments. Each row of the screen from the
// top to the cursor's row is written with its trailing blanks removed and
// an LF. The exit status is the program's.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/start_program.h"

namespace {

bool write_screen(const char* path) {
  const HANDLE screen =
      CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (screen == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(screen, &info)) return false;
  std::string text;
  std::vector<char> row(static_cast<std::size_t>(info.dwSize.X));
  for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
    DWORD got = 0;
    if (!ReadConsoleOutputCharacterA(screen, row.data(), static_cast<DWORD>(row.size()), {0, y},
                                     &got))
      return false;
    while (got != 0 && row[got - 1] == ' ') --got;
    text.append(row.data(), got);
    text += '\n';
  }
  CloseHandle(screen);
  std::FILE* out = std::fopen(path, "wb");
  if (out == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  return std::fclose(out) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  std::string command_line;
  for (int i = 3; i < argc; ++i) {
    if (i != 3) command_line += ' ';
    command_line += std::string("\"") + argv[i] + "\"";
  }
  const long long status =
      run_program(argv[3], command_line,
                  std::strcmp(argv[2], "none") == 0 ? nullptr : GetStdHandle(STD_ERROR_HANDLE));
  if (status == -1) return 3;
  if (!write_screen(argv[1])) return 4;
  return static_cast<int>(status);
}
