// fuzz_name_rule.cpp - the name rule against a plain restatement of it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "io/file_name.h"

// Works out the answer check_name should give for arbitrary bytes and aborts on a disagreement,
// first over the kind of answer, then over the length of a valid name.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const metmod::NameResult got = metmod::check_name(text.data(), text.size());
  const bool blanks_only = text.find_first_not_of(' ') == std::string::npos;
  bool invalid = false;
  for (std::size_t i = text.find_first_of("/\\"); i != std::string::npos;
       i = text.find_first_of("/\\", i + 1)) {
    const bool last = i + 1 == text.size();
    const bool doubled = !last && (text[i + 1] == '/' || text[i + 1] == '\\');
    const bool after_blank = i > 0 && text[i - 1] == ' ';
    // So "a/b" passes, while "a/", "a//b" and "a /b" are invalid.
    invalid |= last || doubled || after_blank;
  }
  if (blanks_only) {
    if (got.check != metmod::NameCheck::Blank) std::abort();
    return 0;
  }
  if ((got.check == metmod::NameCheck::Invalid) != invalid) std::abort();
  if (got.check != metmod::NameCheck::Valid) return 0;
  std::string expected = text.substr(0, text.find_last_not_of(' ') + 1);
  // The order matters: trailing blanks go first, then the cut at NUL, so a blank just before a NUL
  // still counts in the length.
  expected = expected.substr(0, expected.find('\0'));
  if (got.length != expected.size() || text.compare(0, got.length, expected) != 0) std::abort();
  return 0;
}
