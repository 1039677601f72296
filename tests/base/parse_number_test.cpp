// Whole-text numbers: what each reader takes, and everything it refuses.
#include "base/parse_number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "test_support.h"

namespace clarn {
namespace {

// Each case pairs a text with what parse_decimal<double> returns, where nullopt means the text is
// refused.
struct RealCase {
  std::string name;
  std::string text;
  std::optional<double> value;
  friend void PrintTo(const RealCase& c, std::ostream* os) { *os << c.name; }
};

class DecimalReal : public testing::TestWithParam<RealCase> {};

TEST_P(DecimalReal, TheWholeTextOrNothing) { EXPECT_EQ(parse_decimal<double>(GetParam().text), GetParam().value); }

// The whole text must be the number: no leading '+' and no blank or letter after it. "3." gives
// 3.0, but "." alone is refused. inf and nan are refused, and "1e400", beyond double's range,
// gives nullopt rather than infinity.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecimalReal,
    testing::Values(RealCase{"whole", "1700000000", 1700000000.0}, RealCase{"fraction", "12.5", 12.5},
                    RealCase{"negative", "-0.25", -0.25}, RealCase{"exponent", "2e3", 2000.0},
                    RealCase{"trailing_dot", "3.", 3.0}, RealCase{"empty", "", std::nullopt},
                    RealCase{"plus", "+1", std::nullopt}, RealCase{"two_dots", "1.2.3", std::nullopt},
                    RealCase{"dot_alone", ".", std::nullopt}, RealCase{"blank_after", "1 ", std::nullopt},
                    RealCase{"letters_after", "12a", std::nullopt}, RealCase{"inf", "inf", std::nullopt},
                    RealCase{"nan", "nan", std::nullopt}, RealCase{"beyond_range", "1e400", std::nullopt}),
    test::ParamNameOf{});

struct WholeCase {
  std::string name;
  std::string text;
  std::optional<uint64_t> value;      // parse_decimal<uint64_t>
  std::optional<uint64_t> with_plus;  // parse_unsigned<uint64_t> with '+' accepted
  friend void PrintTo(const WholeCase& c, std::ostream* os) { *os << c.name; }
};

class DecimalWhole : public testing::TestWithParam<WholeCase> {};

// Every text goes through both readers. Of the shown cases, only "+42" gets different answers from
// the two.
TEST_P(DecimalWhole, TheWholeTextOrNothing) {
  EXPECT_EQ(parse_decimal<uint64_t>(GetParam().text), GetParam().value);
  EXPECT_EQ(parse_unsigned<uint64_t>(GetParam().text, 10, PlusSign::Accepted), GetParam().with_plus);
}

// Even with a plus accepted, "+" alone and "+-1" fail, because digits must follow the plus.
// "largest" is exactly UINT64_MAX; one more is refused, not wrapped.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecimalWhole,
    testing::Values(WholeCase{"digits", "42", 42, 42}, WholeCase{"plus", "+42", std::nullopt, 42},
                    WholeCase{"plus_alone", "+", std::nullopt, std::nullopt},
                    WholeCase{"two_signs", "+-1", std::nullopt, std::nullopt},
                    WholeCase{"minus", "-1", std::nullopt, std::nullopt},
                    WholeCase{"largest", "18446744073709551615", UINT64_MAX, UINT64_MAX},
                    WholeCase{"overflow", "18446744073709551616", std::nullopt, std::nullopt},
                    WholeCase{"fraction", "1.0", std::nullopt, std::nullopt},
                    WholeCase{"blank_before", " 1", std::nullopt, std::nullopt},
                    WholeCase{"empty", "", std::nullopt, std::nullopt}),
    test::ParamNameOf{});

// A minus is read only for a signed type. "-7" as uint32_t is refused, as is 65536, one past what
// uint16_t holds.
TEST(DecimalSigned, AMinusOnlyForSignedTypes) {
  EXPECT_EQ(parse_decimal<int64_t>("-7"), -7);
  EXPECT_EQ(parse_decimal<uint32_t>("-7"), std::nullopt);
  EXPECT_EQ(parse_decimal<uint16_t>("65536"), std::nullopt);
}

TEST(DecimalReal, OnePlusOnlyWhenAccepted) {
  EXPECT_EQ(parse_decimal<double>("+1.5"), std::nullopt);
  EXPECT_EQ(parse_decimal<double>("+1.5", PlusSign::Accepted), 1.5);
  // With a plus accepted, one plus may appear, and it must be followed by a number the reader
  // takes. So "+inf" is refused just as "inf" is.
  for (const char* text : {"++1", "+-1", "+", "+inf"})
    EXPECT_EQ(parse_decimal<double>(text, PlusSign::Accepted), std::nullopt) << text;
}

}  // namespace
}  // namespace clarn
