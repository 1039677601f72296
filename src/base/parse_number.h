#pragma once
// Whole-text number parsing for kernel tables, descriptor links, tool
// output and arguments: the text must be the number and nothing else, so
// "12a", "" and a value that does not fit the type all give nothing.
#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>
#include <type_traits>

namespace clarn {

enum class PlusSign { Rejected, Accepted };

// The whole text as a number in `base`, or nothing. Signs are the callers'
// business: from_chars itself takes a leading '-' for signed types only.
template <typename T>
std::optional<T> parse_whole_number(std::string_view text, int base = 10) {
  static_assert(std::is_integral_v<T>);
  if (text.empty() || text.front() == '+') return std::nullopt;
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

template <typename T>
std::optional<T> parse_unsigned(std::string_view text, int base = 10, PlusSign plus = PlusSign::Rejected) {
  static_assert(std::is_unsigned_v<T>);
  if (plus == PlusSign::Accepted && !text.empty() && text.front() == '+') text.remove_prefix(1);
  // from_chars takes a leading '-' for unsigned types as an error already,
  // but a second sign after an accepted '+' must fail too.
  if (!text.empty() && text.front() == '-') return std::nullopt;
  return parse_whole_number<T>(text, base);
}

// A decimal number of type T that is the whole text: no '+', a '-' only for
// signed types, nothing for an empty text, other characters or an overflow.
// A floating-point number may have a fraction and an exponent ("1.5",
// "2e3"), whatever the locale; "inf", "nan" and a value beyond the type's
// range give nothing. A floating-point number may start with one '+' when
// `plus` accepts it.
template <typename T>
std::optional<T> parse_decimal(std::string_view text, PlusSign plus = PlusSign::Rejected) {
  if constexpr (std::is_floating_point_v<T>) {
    if (plus == PlusSign::Accepted && text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
  } else {
    if (std::is_unsigned_v<T> && !text.empty() && text.front() == '-') return std::nullopt;
    return parse_whole_number<T>(text);
  }
}

}  // namespace clarn
