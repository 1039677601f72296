// Expansion of "~" and environment variables in rule paths and roots.
#include "disk/tilde.h"
#include "model/records.h"
#include "scan/rules/rule_file.h"

namespace clarn {
namespace {

// Names inside %...% may use ASCII letters, digits, underscore and parentheses. Any other
// character makes the percent sign literal text.
bool is_percent_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '(' ||
         c == ')';
}

bool is_percent_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!is_percent_name_char(c)) return false;
  return true;
}

}  // namespace

// The tilde is expanded before any variable, so a value returned by lookup is copied as it is. A
// ${VAR:-default} default gets its own tilde expansion instead.
std::optional<std::string> expand_rule_path(std::string_view pattern, const std::filesystem::path& home,
                                            const EnvLookup& lookup) {
  const std::string s = expand_tilde(home, pattern);
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '$' && i + 1 < s.size() && s[i + 1] == '{') {
      const size_t close = s.find('}', i + 2);
      // A `${` with no closing brace is kept as text.
      if (close == std::string::npos) {
        out += s[i++];
        continue;
      }
      const std::string_view inner = std::string_view(s).substr(i + 2, close - i - 2);
      const size_t sep = inner.find(":-");
      const std::string_view name = sep == std::string_view::npos ? inner : inner.substr(0, sep);
      const std::optional<std::string> value = lookup(name);
      // An empty value counts as unset. Example: with X empty, ${X:-~/c} gives home/c, while ${X}
      // alone fails the whole pattern.
      if (value && !value->empty()) {
        out += *value;
      } else if (sep != std::string_view::npos) {
        out += expand_tilde(home, inner.substr(sep + 2));
      } else {
        return std::nullopt;
      }
      i = close + 1;
    } else if (s[i] == '%') {
      const size_t close = s.find('%', i + 1);
      const std::string_view name =
          close == std::string::npos ? std::string_view() : std::string_view(s).substr(i + 1, close - i - 1);
      // A lone `%`, or one whose text before the next `%` is not a valid name, is copied as text.
      if (!is_percent_name(name)) {
        out += s[i++];
        continue;
      }
      const std::optional<std::string> value = lookup(name);
      // Unlike ${VAR}, an empty %VAR% value is accepted; only an absent one fails.
      if (!value) return std::nullopt;
      out += *value;
      i = close + 1;
    } else {
      out += s[i++];
    }
  }
  return out;
}

}  // namespace clarn
