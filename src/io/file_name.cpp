// file_name.cpp - the name rule and the file-name prompt.
#include "io/file_name.h"

#include <cerrno>
#include <cstring>

#include "diag/diagnostic.h"
#include "diag/error_table.h"
#include "diag/monitor.h"
#include "io/console_units.h"
#include "io/std_streams.h"
#include "io/unit_table.h"

namespace metmod {
namespace {

bool is_slash(char c) { return c == '/' || c == '\\'; }

}  // namespace

// The slash rule runs over all n characters, before any trimming, so trailing blanks count: "a/"
// with n = 2 is Invalid, while "a/ " with n = 3 passes with length 2.
NameResult check_name(const char* text, std::size_t n) {
  std::size_t blanks = 0;
  while (blanks < n && text[blanks] == ' ') ++blanks;
  if (blanks == n) return {NameCheck::Blank, 0};
  for (std::size_t i = 0; i < n; ++i) {
    if (!is_slash(text[i])) continue;
    if (i == n - 1 || is_slash(text[i + 1]) || (i > 0 && text[i - 1] == ' '))
      return {NameCheck::Invalid, 0};
  }
  std::size_t length = n;
  while (length > 0 && text[length - 1] == ' ') --length;
  // The NUL is looked for after the blanks are trimmed, so blanks in front of it stay, and a text
  // that begins with NUL is Valid with length 0.
  const void* nul = std::memchr(text, '\0', length);
  if (nul != nullptr) length = static_cast<std::size_t>(static_cast<const char*>(nul) - text);
  return {NameCheck::Valid, length};
}

std::size_t path_of_name(const char* bytes, std::size_t n, int32_t unit, char* out) {
  std::size_t length = 0;
  // Both reports end the run, so those cases need no break and the return is reached for Path
  // alone.
  switch (sys::path_from_name(bytes, n, stdin_encoding(), out, kNamePathCapacity, &length)) {
    case sys::NameLetters::Path: break;
    case sys::NameLetters::NoLetters: report_system_error(sys::Failure{"open", EINVAL}, unit);
    case sys::NameLetters::TwoReadings:
      report_io_cause("the name reads as other letters in the console's code page", unit);
  }
  return length;
}

std::size_t prompt_file_name(int32_t unit, char* out) {
  // Room for the 29 characters of kAsk, at most 10 digits and the colon; the text goes out by its
  // length, without a NUL.
  char prompt[64];
  static const char kAsk[] = "Please enter file name\n UNIT ";
  std::size_t used = sizeof kAsk - 1;
  std::memcpy(prompt, kAsk, used);
  used += format_decimal(static_cast<uint32_t>(unit), prompt + used);  // never negative here
  prompt[used++] = ':';
  // Off the stack: the letters typed, each of up to four bytes.
  static char typed[kPromptNameCapacity * 4];
  for (;;) {
    write_standard_output(prompt, used);
    std::size_t length = 0;
    bool ends_line = true;
    if (read_stdin_piece(typed, sizeof typed, &length, &ends_line) == LineRead::End)
      report_unit_error(kEndOfFile, kConsoleInput);
    if (!ends_line) drop_stdin_line();  // one typed line is one answer
    // The first kPromptNameCapacity letters, each whole.
    const sys::TextEncoding encoding = stdin_encoding();
    std::size_t kept = 0;
    for (std::size_t letters = 0; kept < length && letters < kPromptNameCapacity; ++letters) {
      const std::size_t span =
          sys::letter_length(static_cast<unsigned char>(typed[kept]), encoding);
      // A letter ends early at a byte that does not continue it, so a lead byte followed by "a"
      // counts as a letter of its own and the "a" as the next. The test against length keeps out
      // bytes left from an earlier reply.
      std::size_t end = kept + 1;
      while (end < kept + span && end < length &&
             sys::continues_letter(static_cast<unsigned char>(typed[end]), encoding))
        ++end;
      kept = end;
    }
    const NameResult name = check_name(out, path_of_name(typed, kept, unit, out));
    // Blank and Invalid names, and one cut to nothing by a leading NUL, bring the prompt again.
    if (name.check == NameCheck::Valid && name.length != 0) {
      out[name.length] = '\0';
      return name.length;
    }
  }
}

}  // namespace metmod
