#pragma once
// Plain ASCII text as programs and the kernel write it: blanks, trimming,
// words and lines, letter case, hexadecimal digits and percent escapes,
// without asking the locale.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clarn {

inline bool is_ascii_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

inline std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && is_ascii_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_blank(text.back())) text.remove_suffix(1);
  return text;
}

// The text split at runs of blanks, empty pieces dropped.
inline std::vector<std::string_view> split_ascii_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_ascii_blank(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_ascii_blank(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the ASCII letters lowered; every other byte kept.
std::string ascii_lower(std::string_view text);

// Equal once the ASCII letters of both are lowered.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// The value of a hexadecimal digit (either case), -1 for any other byte.
inline int ascii_hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// What a '%' that is not followed by two hexadecimal digits does.
enum class MalformedEscape {
  Kept,     // it stays in the text as it is
  Refused,  // the whole text is refused
};

// The text with every "%XX" escape turned into its byte. Nothing only when
// a malformed escape is refused.
std::optional<std::string> percent_decode(std::string_view text, MalformedEscape malformed);

// Calls `visit` with each line, without its line feed; a last line without
// one counts.
template <typename F>
void for_each_line(std::string_view text, F&& visit) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    visit(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

}  // namespace clarn
