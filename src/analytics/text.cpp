#include "analytics/text.h"

namespace clarn::analytics_text {

namespace {

// Length of the UTF-8 sequence starting at text[i], and its code point;
// a byte that starts no valid sequence counts as one character of its own.
size_t decode_utf8(std::string_view text, size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xe ? 3 : (b0 >> 3) == 0x1e ? 4 : 0;
  if (len == 0 || i + len > text.size()) {
    cp = 0xfffd;
    return 1;
  }
  cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1f) : len == 3 ? (b0 & 0x0f) : (b0 & 0x07);
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xc0) != 0x80) {
      cp = 0xfffd;
      return 1;
    }
    cp = (cp << 6) | (b & 0x3f);
  }
  return len;
}

}  // namespace

std::string first_chars(std::string_view text, size_t limit) {
  size_t i = 0;
  for (size_t count = 0; i < text.size() && count < limit; ++count) {
    char32_t cp;
    i += decode_utf8(text, i, cp);
  }
  return std::string(text.substr(0, i));
}

}  // namespace clarn::analytics_text
