/*
 * Turns locale environment variables into a language tag for the page. The getenv parameter lets
 * callers supply the variables, and the no-argument form reads the real environment.
 */
#include "commands/locale.h"

#include <vector>

#include "base/environment.h"

namespace clarn {

namespace {

// "ll_CC.encoding@modifier" as the tag "ll-CC"; nothing for the names that
// carry no language.
std::optional<std::string> to_tag(std::string_view posix) {
  // With neither '.' nor '@', end is npos and the whole name is kept: "pt_BR.UTF-8@euro" gives
  // "pt-BR".
  const auto end = posix.find_first_of(".@");
  std::string tag(posix.substr(0, end));
  if (tag.empty() || tag == "C" || tag == "POSIX") return std::nullopt;
  for (char& c : tag)
    if (c == '_') c = '-';
  return tag;
}

}  // namespace

std::string preferred_locale(const std::function<std::optional<std::string>(std::string_view)>& getenv) {
  std::vector<std::string> candidates;
  if (auto language = getenv("LANGUAGE")) {
    std::string_view rest(*language);
    // An empty entry, as in "fr::de", becomes an empty candidate that to_tag passes over.
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      candidates.emplace_back(rest.substr(0, colon));
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (auto value = getenv(name)) candidates.push_back(*value);
  // The first candidate that names a language wins, so LANGUAGE entries outrank LANG.
  for (const auto& candidate : candidates)
    if (auto tag = to_tag(candidate)) return *tag;
  return "en-US";
}

std::string preferred_locale() {
  return preferred_locale([](std::string_view name) { return env_value(name); });
}

}  // namespace clarn
