#pragma once
// Character-level text helpers of the analytics code: characters are
// Unicode scalar values of UTF-8 text, white space is Unicode White_Space.
#include <string>
#include <string_view>
#include <vector>

namespace clarn::analytics_text {

// The first `limit` characters; a byte that starts no valid sequence counts
// as one character.
std::string first_chars(std::string_view text, size_t limit);
// Words between runs of white space.
std::vector<std::string_view> split_words(std::string_view text);
// The text without white space at either end.
std::string_view trim_space(std::string_view text);

}  // namespace clarn::analytics_text
