#pragma once
// Lower-casing text the way Unicode defines it for every script, not only
// for ASCII letters.
#include <string>
#include <string_view>

namespace clarn {

// The full Unicode lower case of `text`: every code point mapped through the
// Unicode case tables, "İ" (U+0130) to "i̇" (two code points), and a capital
// sigma at the end of a word to the final form "ς". Bytes that are not valid
// UTF-8 become U+FFFD first.
std::string unicode_lower(std::string_view text);

}  // namespace clarn
