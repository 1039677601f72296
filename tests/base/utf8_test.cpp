// Cutting text to a number of characters: the scanners' short labels, the
// reasons of failed encodes and the texts analytics sends all go through
// the one cut, which never splits a character.
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace clarn {
namespace {

TEST(FirstChars, CountsCharactersNeverBytes) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t count;
    std::string expected;
  } cases[] = {
      {"ASCII", "abcdef", 3, "abc"},
      {"shorter than the count", "ab", 5, "ab"},
      {"nothing asked", "abc", 0, ""},
      {"empty text", "", 4, ""},
      {"two-byte letters", "\xC3\xA9\xC3\xA8\xC3\xAA", 2, "\xC3\xA9\xC3\xA8"},
      {"three-byte letters", "B\xE1\xBB\x99 nh\xE1\xBB\x9B", 2, "B\xE1\xBB\x99"},
      {"a four-byte character", "\xF0\x9F\x93\xB7x", 1, "\xF0\x9F\x93\xB7"},
      {"a byte that begins nothing is one", "\xFF" "abc", 2, "\xFF" "a"},
      {"a lone continuation byte is one", "\x80\x80z", 2, "\x80\x80"},
      {"a broken sequence: its lead is one", "\xE2\x82" "ab", 2, "\xE2\x82"},
      {"a sequence cut at the end of the text", "a\xE2\x82", 5, "a\xE2\x82"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(first_chars(c.text, c.count), c.expected);
  }
}

}  // namespace
}  // namespace clarn
