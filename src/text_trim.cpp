#include "text_trim.h"

#include <cstdint>

namespace clarn {

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

namespace {

// Every white-space code point takes one to three bytes; decoding those is
// enough here, anything else simply stops the trim.
bool space_at(std::string_view s, size_t i, size_t& len) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  if (i >= s.size()) return false;
  if (b(i) < 0x80) {
    len = 1;
    return is_unicode_space(b(i));
  }
  if ((b(i) & 0xE0) == 0xC0 && i + 1 < s.size() && (b(i + 1) & 0xC0) == 0x80) {
    len = 2;
    return is_unicode_space(char32_t((b(i) & 0x1F) << 6 | (b(i + 1) & 0x3F)));
  }
  if ((b(i) & 0xF0) == 0xE0 && i + 2 < s.size() && (b(i + 1) & 0xC0) == 0x80 && (b(i + 2) & 0xC0) == 0x80) {
    len = 3;
    return is_unicode_space(char32_t((b(i) & 0x0F) << 12 | (b(i + 1) & 0x3F) << 6 | (b(i + 2) & 0x3F)));
  }
  return false;
}

}  // namespace

size_t unicode_space_length(std::string_view text, size_t i) {
  size_t len = 0;
  return space_at(text, i, len) ? len : 0;
}

std::string_view trim_unicode_space(std::string_view text) {
  size_t len = 0;
  while (space_at(text, 0, len)) text.remove_prefix(len);
  // From the end: try a one-, two- and three-byte code point ending there.
  for (bool trimmed = true; trimmed && !text.empty();) {
    trimmed = false;
    for (size_t n = 1; n <= 3 && n <= text.size(); ++n) {
      if (space_at(text, text.size() - n, len) && len == n) {
        text.remove_suffix(n);
        trimmed = true;
        break;
      }
    }
  }
  return text;
}

std::vector<std::string_view> split_unicode_space(std::string_view text) {
  std::vector<std::string_view> words;
  size_t start = 0;
  size_t i = 0;
  // A continuation byte never starts a white-space code point, so stepping
  // one byte at a time past other characters is safe.
  while (i < text.size()) {
    size_t len = 0;
    if (space_at(text, i, len)) {
      if (i > start) words.push_back(text.substr(start, i - start));
      i += len;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) words.push_back(text.substr(start));
  return words;
}

}  // namespace clarn
