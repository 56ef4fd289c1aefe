// file_name.cpp - the name rule and the file-name prompt.
#include "io/file_name.h"

#include <cstring>

#include "diag/diagnostic.h"
#include "diag/error_table.h"
#include "diag/monitor.h"
#include "io/console_units.h"
#include "io/std_streams.h"
#include "io/unit_table.h"

namespace metmod {
namespace {

// Decides whether typed text can serve as a file name, and repeats the prompt until it can. Both
// slash forms count as separators in check_name.
bool is_slash(char c) { return c == '/' || c == '\\'; }

}  // namespace

NameResult check_name(const char* text, std::size_t n) {
  std::size_t blanks = 0;
  while (blanks < n && text[blanks] == ' ') ++blanks;
  // Also true for n = 0, so empty text is Blank.
  if (blanks == n) return {NameCheck::Blank, 0};
  for (std::size_t i = 0; i < n; ++i) {
    if (!is_slash(text[i])) continue;
    // The last-column test comes first and keeps text[i + 1] in range. "a//b" and "a /b" are
    // invalid and "/b" is valid; "dir/" fails, but "dir/ " passes because a blank holds the last
    // column.
    if (i == n - 1 || is_slash(text[i + 1]) || (i > 0 && text[i - 1] == ' '))
      return {NameCheck::Invalid, 0};
  }
  std::size_t length = n;
  while (length > 0 && text[length - 1] == ' ') --length;
  const void* nul = std::memchr(text, '\0', length);
  // A NUL in front gives Valid with length 0, which is why the prompt tests the length too.
  if (nul != nullptr) length = static_cast<std::size_t>(static_cast<const char*>(nul) - text);
  return {NameCheck::Valid, length};
}

std::size_t prompt_file_name(int32_t unit, char* out) {
  char prompt[64];
  static const char kAsk[] = "Please enter file name\n UNIT ";
  // 29 bytes of text, at most 10 digits and the colon fit in the 64.
  std::size_t used = sizeof kAsk - 1;
  std::memcpy(prompt, kAsk, used);
  used += format_decimal(static_cast<uint32_t>(unit), prompt + used);  // never negative here
  prompt[used++] = ':';
  for (;;) {
    write_standard_output(prompt, used);
    std::size_t length = 0;
    bool ends_line = true;
    // The capacity leaves the last byte of out for the NUL.
    if (read_stdin_piece(out, kPromptNameCapacity, &length, &ends_line) == LineRead::End)
      report_unit_error(kEndOfFile, kConsoleInput);
    if (!ends_line) drop_stdin_line();  // one typed line is one answer
    NameResult name = check_name(out, length);
    if (name.check == NameCheck::Valid && name.length != 0) {
      out[name.length] = '\0';
      return name.length;
    }
  }
}

}  // namespace metmod
