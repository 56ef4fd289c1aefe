// file_name_test.cpp - the name rule over 11-character texts.
#include "io/file_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using metmod::NameCheck;

struct NameCase {
  std::string text;
  NameCheck check;
  // Compared only when `check` is Valid; the Blank and Invalid rows leave it empty as a filler.
  std::string name;
  const char* why;
};

// Pads with blanks to 11 characters, so "a/" gets nine blanks and its slash is not in the last
// column. Rows that test the last column spell out all 11 characters instead.
std::string eleven(std::string s) {
  s.resize(11, ' ');
  return s;
}

// Texts holding a NUL are built with an explicit length, since a plain literal would end at the
// NUL and lose "cd".
const NameCase kNames[] = {
    {eleven("in.met"), NameCheck::Valid, "in.met", "trailing blanks go"},
    {eleven("  lead"), NameCheck::Valid, "  lead", "leading blanks stay"},
    {std::string(11, ' '), NameCheck::Blank, "", "blanks only: ask for the name"},
    {std::string(11, '\0'), NameCheck::Valid, "", "NUL is no blank; the name is empty"},
    {eleven(std::string("ab\0cd", 5)), NameCheck::Valid, "ab", "cut at the first NUL"},
    {eleven("dir/f.met"), NameCheck::Valid, "dir/f.met", "a slash inside"},
    {eleven("/abs"), NameCheck::Valid, "/abs", "a slash in column 1"},
    {eleven(" /abs"), NameCheck::Invalid, "", "a blank before a slash"},
    {eleven("a \\b"), NameCheck::Invalid, "", "a blank before a backslash"},
    {eleven("a//b"), NameCheck::Invalid, "", "two slashes in a row"},
    {eleven("a/\\b"), NameCheck::Invalid, "", "slash then backslash"},
    {"abcdefghij/", NameCheck::Invalid, "", "slash in the last column"},
    {"abcdefghij\\", NameCheck::Invalid, "", "backslash in the last column"},
    {eleven("a/"), NameCheck::Valid, "a/", "a slash followed by blanks"},
};

TEST(NameRule, ChecksAndTrims) {
  for (const NameCase& c : kNames) {
    metmod::NameResult r = metmod::check_name(c.text.data(), c.text.size());
    EXPECT_EQ(r.check, c.check) << c.why;
    // The result carries a length, not a copy: the name is the first `r.length` characters of the
    // text, 6 for "in.met" plus five blanks.
    if (c.check == NameCheck::Valid) {
      EXPECT_EQ(std::string(c.text.data(), r.length), c.name) << c.why;
    }
  }
}

TEST(NameRule, AnEmptyPromptLineAsksAgain) {
  EXPECT_EQ(metmod::check_name("", 0).check, NameCheck::Blank);
}

}  // namespace
