#pragma once
// Text from the system (names on disk, the environment, files) made safe
// for the page and the JSON writer.
#include <cstddef>
#include <string>
#include <string_view>

namespace clarn {

// Text that is safe to hand to the JSON writer: invalid UTF-8 sequences
// become U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The bytes are well-formed UTF-8 (no overlong forms, no surrogates).
inline bool is_valid_utf8(std::string_view bytes) { return lossy_utf8(bytes) == bytes; }

// The UTF-8 sequence that begins at byte `at` (< bytes.size()): `length` is
// its size (1 to 4) when it is well-formed (no overlong form, no surrogate),
// else 0, and `prefix` then counts the bytes that began a well-formed
// sequence before it broke off (0 when the first byte begins none).
struct Utf8Sequence {
  std::size_t length = 0;
  std::size_t prefix = 0;
};
Utf8Sequence utf8_sequence_at(std::string_view bytes, std::size_t at);

// The code point of a well-formed sequence of `length` bytes at `p`.
char32_t utf8_code_point(const char* p, std::size_t length);

// The first `count` characters of the text, never a part of one: a
// well-formed sequence is one character, and so is each byte that begins
// none.
std::string first_chars(std::string_view text, std::size_t count);

}  // namespace clarn
