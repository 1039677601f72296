/*
 * Lowers ASCII letters, compares texts without case and decodes percent escapes, byte by byte and
 * without the locale.
 */
#include "base/ascii_text.h"

namespace clarn {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

std::optional<std::string> percent_decode(std::string_view text, MalformedEscape malformed) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must exist: in "a%4" the '%' sits at 1 and 1+2 is not below the size 3, so the
    // escape is malformed.
    const int high = i + 2 < text.size() ? ascii_hex_value(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? ascii_hex_value(text[i + 2]) : -1;
    if (high < 0 || low < 0) {
      if (malformed == MalformedEscape::Refused) return std::nullopt;
      out.push_back('%');
      continue;
    }
    // "%4a" gives 4*16+10 = 74, the byte 'J'; the index then skips both digits.
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

}  // namespace clarn
