// Percent escapes, in both ways of meeting a malformed one, and ASCII case.
#include "base/ascii_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "test_support.h"

namespace clarn {
namespace {

// Each case holds one text and its expected decoding in both modes. PrintTo prints only the name,
// which failure messages and test names show.
struct EscapeCase {
  std::string name;
  std::string text;
  std::optional<std::string> kept;     // MalformedEscape::Kept
  std::optional<std::string> refused;  // MalformedEscape::Refused
  friend void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }
};

class PercentDecode : public testing::TestWithParam<EscapeCase> {};

TEST_P(PercentDecode, EscapesBecomeTheirBytes) {
  EXPECT_EQ(percent_decode(GetParam().text, MalformedEscape::Kept), GetParam().kept);
  EXPECT_EQ(percent_decode(GetParam().text, MalformedEscape::Refused), GetParam().refused);
}

// In "%%41", the lone percent stays and the escape that follows it still decodes. Kept gives "%A",
// while Refused rejects the whole text. "%00" decodes to a real NUL, so those expected strings are
// built with an explicit length of 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, PercentDecode,
    testing::Values(EscapeCase{"plain", "/a/b", "/a/b", "/a/b"}, EscapeCase{"space", "/a%20b", "/a b", "/a b"},
                    EscapeCase{"either_case", "%2f%2F", "//", "//"},
                    EscapeCase{"byte_above_ascii", "%C3%A9", "\xC3\xA9", "\xC3\xA9"},
                    EscapeCase{"nul_byte", "a%00b", std::string("a\0b", 3), std::string("a\0b", 3)},
                    EscapeCase{"not_hex", "/a%zz", "/a%zz", std::nullopt},
                    EscapeCase{"one_digit_at_end", "/a%2", "/a%2", std::nullopt},
                    EscapeCase{"percent_at_end", "/a%", "/a%", std::nullopt},
                    EscapeCase{"escape_after_a_lone_percent", "%%41", "%A", std::nullopt},
                    EscapeCase{"empty", "", "", ""}),
    test::ParamNameOf{});

TEST(AsciiCase, OnlyTheAsciiLettersCount) {
  // Only A to Z change case. Digits, punctuation and the two UTF-8 bytes of "É" pass through as
  // they are.
  EXPECT_EQ(ascii_lower("MiXeD-09 \xC3\x89"), "mixed-09 \xC3\x89");
  EXPECT_TRUE(equals_ignoring_ascii_case("$RECYCLE.BIN", "$recycle.bin"));
  EXPECT_FALSE(equals_ignoring_ascii_case("abc", "abd"));
  // Texts of different lengths never compare equal, even when one is a prefix of the other.
  EXPECT_FALSE(equals_ignoring_ascii_case("abc", "ab"));
  // "É" and "é" differ in more than an ASCII letter.
  EXPECT_FALSE(equals_ignoring_ascii_case("\xC3\x89", "\xC3\xA9"));
}

}  // namespace
}  // namespace clarn
