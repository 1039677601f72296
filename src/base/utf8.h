#pragma once
// Text from the system (names on disk, the environment, files) made safe
// for the page and the JSON writer.
#include <string>
#include <string_view>

namespace clarn {

// Text that is safe to hand to the JSON writer: invalid UTF-8 sequences
// become U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The bytes are well-formed UTF-8 (no overlong forms, no surrogates).
inline bool is_valid_utf8(std::string_view bytes) { return lossy_utf8(bytes) == bytes; }

}  // namespace clarn
