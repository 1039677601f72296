// Trimming and splitting UTF-8 text at Unicode white space.
#include "text_trim.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace clarn {
namespace {

TEST(TextTrimTest, TrimAndSplit) {
  struct Case {
    std::string text;
    std::string trimmed;
    std::vector<std::string> words;
  } cases[] = {
      {"", "", {}},
      {" \t\r\n", "", {}},
      {"one", "one", {"one"}},
      {"  one  two\tthree\n", "one  two\tthree", {"one", "two", "three"}},
      // No-break space, ideographic space and line separator are white space.
      {"\u00a0a\u3000b\u2028c\u00a0", "a\u3000b\u2028c", {"a", "b", "c"}},
      // Letters of several bytes are kept whole.
      {"Việt   Nam", "Việt   Nam", {"Việt", "Nam"}},
      // Bytes that are not UTF-8 are never taken for white space.
      {"a\xff b\x85", "a\xff b\x85", {"a\xff", "b\x85"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(trim_unicode_space(c.text), c.trimmed);
    std::vector<std::string> words;
    for (auto w : split_unicode_space(c.text)) words.emplace_back(w);
    EXPECT_EQ(words, c.words);
  }
}

}  // namespace
}  // namespace clarn
