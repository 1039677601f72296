#pragma once
// The user's preferred language, as the page's first guess at which of its
// dictionaries to show.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace clarn {

// The first locale named by LANGUAGE (a colon-separated list), LC_ALL,
// LC_MESSAGES or LANG, written as a language tag ("en_US.UTF-8" becomes
// "en-US"); "C" and "POSIX" name no language and are passed over. "en-US"
// when none names one.
std::string preferred_locale(const std::function<std::optional<std::string>(std::string_view)>& getenv);
std::string preferred_locale();

}  // namespace clarn
