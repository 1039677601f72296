#pragma once
// Small pieces shared by the /proc parsers: the kernel writes plain ASCII
// numbers separated by spaces or tabs, one record a line.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/parse_number.h"

namespace clarn {

inline bool is_ascii_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

inline std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && is_ascii_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_blank(text.back())) text.remove_suffix(1);
  return text;
}

// The text split at runs of blanks, empty pieces dropped.
inline std::vector<std::string_view> split_ascii_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_ascii_blank(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_ascii_blank(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

// Calls `visit` with each line, without its line feed; a last line without
// one counts.
template <typename F>
void for_each_line(std::string_view text, F&& visit) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    visit(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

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
