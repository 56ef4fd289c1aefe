// file_name.h - the rule a file name must follow, and the file-name prompt.
#pragma once
#include <cstddef>
#include <cstdint>

namespace metmod {

// A name typed at the file-name prompt is taken up to this many letters,
// and made a path of at most kNamePathCapacity bytes, its NUL included.
constexpr std::size_t kPromptNameCapacity = 255;
constexpr std::size_t kNamePathCapacity = kPromptNameCapacity * 4 + 1;

enum class NameCheck { Blank, Invalid, Valid };

struct NameResult {
  NameCheck check;
  std::size_t length;  // Valid: bytes the file system receives
};

// Checks the `n` characters of `text`. Blank: all blanks (or nothing at
// all). Invalid: a slash or backslash in the last column, directly before
// another one, or directly after a blank when not in the first column.
// Otherwise the name is the text less its trailing blanks, up to its first
// NUL; leading blanks stay.
NameResult check_name(const char* text, std::size_t n);

// Asks at the console for the file of `unit` until a usable name is typed;
// copies it as a path to `out` (kNamePathCapacity bytes, NUL-ended) and
// returns its length. The end of console input ends the run with error 21,
// unit 5.
std::size_t prompt_file_name(int32_t unit, char* out);

// The `n` bytes of a name read from the console input, as the path that
// names it (sys::path_from_name), into `out` (kNamePathCapacity bytes);
// returns its length. Bytes that are no letters end the run with error 22
// as the system's refusal of such a name ("open", errno 22); bytes that
// two code pages read as two names, with error 22 saying so.
std::size_t path_of_name(const char* bytes, std::size_t n, int32_t unit, char* out);

}  // namespace metmod
