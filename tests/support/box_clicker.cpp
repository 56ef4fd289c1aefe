// box_clicker.cpp - finds the message box that another running Windows
// program shows: a dialog of class #32770 with the caption argv[1], owned
// by the process whose image is named argv[2]; waits up to 60 s for it,
// prints whether it shows an icon and its text, then presses its OK
// button. Exit status 0 when it found and pressed it, 1 when no box came.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "support/find_process.h"

namespace {

// The control a message box shows its text in.
constexpr int kTextControl = 0xFFFF;

struct Search {
  const char* caption;
  DWORD process;
  HWND box;
};

BOOL CALLBACK look_at(HWND window, LPARAM context) {
  Search& search = *reinterpret_cast<Search*>(context);
  char name[64] = {};
  char caption[256] = {};
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  GetClassNameA(window, name, sizeof name);
  GetWindowTextA(window, caption, sizeof caption);
  if (owner == search.process && std::strcmp(name, "#32770") == 0 &&
      std::strcmp(caption, search.caption) == 0) {
    search.box = window;
    return FALSE;
  }
  return TRUE;
}

// The icon a static control of the box shows, if one does.
BOOL CALLBACK find_icon(HWND control, LPARAM found) {
  const LONG style = GetWindowLongA(control, GWL_STYLE);
  if ((style & SS_TYPEMASK) == SS_ICON) {
    *reinterpret_cast<HICON*>(found) =
        reinterpret_cast<HICON>(SendMessageA(control, STM_GETICON, 0, 0));
    return FALSE;
  }
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  Search search{argv[1], 0, nullptr};
  for (int tenth = 0; tenth < 600 && search.box == nullptr; ++tenth) {
    if (search.process == 0) search.process = find_process(argv[2]);
    if (search.process != 0) EnumWindows(look_at, reinterpret_cast<LPARAM>(&search));
    if (search.box == nullptr) Sleep(100);
  }
  if (search.box == nullptr) return 1;
  char text[8192] = {};
  GetDlgItemTextA(search.box, kTextControl, text, sizeof text);
  HICON shown = nullptr;
  EnumChildWindows(search.box, find_icon, reinterpret_cast<LPARAM>(&shown));
  // Which icon it is cannot be read from another process: its handle is
  // the box's own.
  std::printf("icon: %s\n%s", shown != nullptr ? "shown" : "none", text);
  std::fflush(stdout);
  const HWND ok = GetDlgItem(search.box, IDOK);
  if (ok == nullptr) return 3;
  SendMessageA(ok, BM_CLICK, 0, 0);
  return 0;
}
