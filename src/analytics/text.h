#pragma once
// Character-level text helpers of the analytics code: characters are
// Unicode scalar values of UTF-8 text. (Words and trimming at Unicode white
// space are base/text_trim.h's.)
#include <string>
#include <string_view>

namespace clarn::analytics_text {

// The first `limit` characters; a byte that starts no valid sequence counts
// as one character.
std::string first_chars(std::string_view text, size_t limit);

}  // namespace clarn::analytics_text
