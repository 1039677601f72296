#pragma once
// Enumerations read and written by name keep one list of their values; the
// name of each comes from one function, so reading and writing agree.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace clarn {

// The value of `all` whose name is `text`, if any.
template <typename E, std::size_t N, typename NameOf>
std::optional<E> enum_from_name(const E (&all)[N], NameOf name_of, std::string_view text) {
  for (const E value : all)
    if (name_of(value) == text) return value;
  return std::nullopt;
}

// "`a`, `b`, `c`": the names of `all`, in order, as a refusal lists them.
template <typename E, std::size_t N, typename NameOf>
std::string quoted_names(const E (&all)[N], NameOf name_of) {
  std::string text;
  for (const E value : all) text += std::string(text.empty() ? "" : ", ") + "`" + std::string(name_of(value)) + "`";
  return text;
}

}  // namespace clarn
