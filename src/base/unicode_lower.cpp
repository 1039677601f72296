// Full Unicode lower case through the C library's Unicode locale, which
// carries the complete simple case tables; the two mappings those tables
// cannot express (one code point becoming two, and the final sigma that
// depends on its neighbours) are applied here.
#include "base/unicode_lower.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>
#include <vector>

#include "base/utf8.h"

namespace clarn {

namespace {

constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kFinalSigma = 0x03C2;
constexpr char32_t kDottedCapitalI = 0x0130;
constexpr char32_t kCombiningDot = 0x0307;

// The built-in Unicode locale; it exists in every C library this program
// supports, and is opened once for the life of the process.
locale_t unicode_locale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

// `text` is valid UTF-8 here.
std::vector<char32_t> decode(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<uint8_t>(text[i]);
    size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
    for (size_t k = 1; k < len; ++k) cp = cp << 6 | (static_cast<uint8_t>(text[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

void encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | cp >> 18));
    out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_cased(char32_t cp) {
  const locale_t l = unicode_locale();
  if (l == static_cast<locale_t>(0)) return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z');
  const auto c = static_cast<wint_t>(cp);
  return iswupper_l(c, l) || iswlower_l(c, l);
}

char32_t simple_lower(char32_t cp) {
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z' ? cp - 'A' + 'a' : cp;
  const locale_t l = unicode_locale();
  if (l == static_cast<locale_t>(0)) return cp;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), l));
}

// A capital sigma ends a word when a cased letter comes before it and none
// comes right after it.
bool ends_word(const std::vector<char32_t>& cps, size_t i) {
  const bool before = i > 0 && is_cased(cps[i - 1]);
  const bool after = i + 1 < cps.size() && is_cased(cps[i + 1]);
  return before && !after;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  const std::string valid = lossy_utf8(text);
  const std::vector<char32_t> cps = decode(valid);
  std::string out;
  out.reserve(valid.size());
  for (size_t i = 0; i < cps.size(); ++i) {
    const char32_t cp = cps[i];
    if (cp == kDottedCapitalI) {
      encode('i', out);
      encode(kCombiningDot, out);
    } else if (cp == kCapitalSigma && ends_word(cps, i)) {
      encode(kFinalSigma, out);
    } else {
      encode(simple_lower(cp), out);
    }
  }
  return out;
}

}  // namespace clarn
