/*
 * Each byte sequence is judged against the Unicode table of well-formed sequences; lossy_utf8 and
 * first_chars both walk text through utf8_sequence_at.
 */
#include "base/utf8.h"

namespace clarn {

Utf8Sequence utf8_sequence_at(std::string_view bytes, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  const unsigned char c = p[at];
  if (c < 0x80) return {1, 1};
  // Length and the valid range of the second byte (per the Unicode table
  // of well-formed sequences), so overlongs and surrogates are refused.
  size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) len = 2;
  else if (c == 0xE0) { len = 3; lo = 0xA0; }
  else if (c >= 0xE1 && c <= 0xEC) len = 3;
  else if (c == 0xED) { len = 3; hi = 0x9F; }
  else if (c >= 0xEE && c <= 0xEF) len = 3;
  else if (c == 0xF0) { len = 4; lo = 0x90; }
  else if (c >= 0xF1 && c <= 0xF3) len = 4;
  else if (c == 0xF4) { len = 4; hi = 0x8F; }
  // C0, C1, F5 to FF and a lone continuation byte begin no sequence: {0, 0}.
  if (!len) return {0, 0};
  size_t good = 1;  // bytes of a maximal valid prefix
  // Stops at the end of the bytes, so a cut-off sequence counts only the bytes that are present as
  // its prefix.
  for (size_t k = 1; k < len && at + k < n; ++k) {
    const unsigned char b = p[at + k];
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) break;
    ++good;
  }
  // For example, E0 80: 80 is below E0's low bound A0, so good stays 1 and the answer is {0, 1}.
  return good == len ? Utf8Sequence{len, len} : Utf8Sequence{0, good};
}

char32_t utf8_code_point(const char* p, std::size_t length) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  if (length == 1) return u[0];
  // The lead byte keeps 7 - length bits: 0x1F for 2, 0x0F for 3, 0x07 for 4. For example, C3 A9
  // gives 0x03 << 6 | 0x29 = U+00E9.
  char32_t cp = u[0] & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) cp = (cp << 6) | (u[k] & 0x3F);
  return cp;
}

std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t n = 0; end < text.size() && n < count; ++n) {
    const std::size_t length = utf8_sequence_at(text, end).length;
    end += length ? length : 1;
  }
  return std::string(text.substr(0, end));
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    // A run of ASCII bytes is copied in one piece.
    size_t ascii = i;
    while (ascii < s.size() && static_cast<unsigned char>(s[ascii]) < 0x80) ++ascii;
    if (ascii > i) {
      out.append(s.data() + i, ascii - i);
      i = ascii;
      continue;
    }
    const Utf8Sequence seq = utf8_sequence_at(s, i);
    if (seq.length) {
      out.append(s.data() + i, seq.length);
      i += seq.length;
    } else {
      out += "\xEF\xBF\xBD";
      // A broken prefix is replaced as a whole: E2 82 41 becomes one U+FFFD followed by "A".
      i += seq.prefix ? seq.prefix : 1;
    }
  }
  return out;
}

}  // namespace clarn
