// The language the page starts in, from the usual locale variables.
#include <gtest/gtest.h>

#include <map>

#include "commands/locale.h"

namespace clarn::test {
namespace {

// One set of environment variables and the tag `preferred_locale` should return for it.
struct LocaleCase {
  std::map<std::string, std::string> env;
  std::string tag;
};

// These cases show the lookup order: LANGUAGE, then LC_ALL, then LC_MESSAGES, then LANG. Empty
// values, ":", C and POSIX are skipped; the codeset and the @ part are dropped, the underscore
// becomes a hyphen, and en-US is the fallback.
TEST(PreferredLocale, TakesTheFirstVariableThatNamesALanguage) {
  const std::vector<LocaleCase> cases = {
      {{{"LANGUAGE", "vi:en_GB"}, {"LANG", "fr_FR.UTF-8"}}, "vi"},
      {{{"LANGUAGE", ":"}, {"LANG", "en_GB.UTF-8"}}, "en-GB"},
      {{{"LC_ALL", "de_DE.UTF-8@euro"}, {"LC_MESSAGES", "pt_BR"}, {"LANG", "fr_FR"}}, "de-DE"},
      {{{"LC_MESSAGES", "pt_BR"}, {"LANG", "fr_FR"}}, "pt-BR"},
      {{{"LC_ALL", ""}, {"LANG", "sr_RS@latin"}}, "sr-RS"},
      {{{"LANGUAGE", ""}, {"LC_ALL", "POSIX"}, {"LANG", "vi_VN.UTF-8"}}, "vi-VN"},
      {{{"LANG", "C.UTF-8"}}, "en-US"},
      {{}, "en-US"},
  };
  for (const auto& c : cases) {
    // The lookup reads only this case's map, so the real process environment never affects the
    // result.
    const auto lookup = [&](std::string_view name) -> std::optional<std::string> {
      const auto it = c.env.find(std::string(name));
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    std::string label;
    // A text form of the case's variables, shown when the check fails.
    for (const auto& [k, v] : c.env) label += k + "=" + v + " ";
    EXPECT_EQ(preferred_locale(lookup), c.tag) << label;
  }
}

}  // namespace
}  // namespace clarn::test
