#pragma once
// Trimming Unicode white space from UTF-8 text.
#include <cstddef>
#include <string_view>
#include <vector>

namespace clarn {

// True for the code points of the Unicode White_Space property.
bool is_unicode_space(char32_t c);

// The byte length of the white-space character that starts at byte `i` of
// `text`, or 0 when none starts there.
size_t unicode_space_length(std::string_view text, size_t i);

// The text without Unicode white space at either end. Bytes that are not
// valid UTF-8 are never trimmed.
std::string_view trim_unicode_space(std::string_view text);

// The pieces of the text between runs of Unicode white space, empty pieces
// dropped.
std::vector<std::string_view> split_unicode_space(std::string_view text);

}  // namespace clarn
