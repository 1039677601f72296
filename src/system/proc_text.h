#pragma once
// Small pieces shared by the /proc parsers: the kernel writes plain ASCII
// numbers separated by spaces or tabs, one record a line.
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/ascii_text.h"
#include "base/parse_number.h"

namespace clarn {

// Calls `visit(key, value)` with each "Key:value" line (/proc/meminfo,
// /proc/<pid>/status); the value keeps its leading blanks, and a line
// without a colon is skipped.
template <typename F>
void for_each_key_line(std::string_view text, F&& visit) {
  for_each_line(text, [&](std::string_view line) {
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) visit(line.substr(0, colon), line.substr(colon + 1));
  });
}

// "   1234 kB" as bytes; a value without a unit is taken as bytes.
inline std::optional<uint64_t> parse_kib(std::string_view value) {
  const auto words = split_ascii_words(value);
  if (words.empty() || words.size() > 2) return std::nullopt;
  const auto number = parse_decimal<uint64_t>(words[0]);
  if (!number) return std::nullopt;
  if (words.size() == 1) return number;
  if (words[1] != "kB") return std::nullopt;
  if (*number > UINT64_MAX / 1024) return std::nullopt;
  return *number * 1024;
}

}  // namespace clarn
