/*
 * Resolves a uid's decimal text to an account name through getpwuid_r, storing every answer,
 * failures included, in the caller's cache under the exact text given.
 */
#include "system/user_names.h"

#include <pwd.h>

#include <cstdint>

#include "base/parse_number.h"
#include "base/utf8.h"

namespace clarn {

std::optional<std::string> lookup_user_name(const std::string& uid_text, UserNameCache& cache) {
  if (const auto hit = cache.find(uid_text); hit != cache.end()) return hit->second;
  std::optional<std::string> answer;
  // Text that is not a number caches nothing; a uid with no name falls back to its digits as
  // to_string prints them.
  if (const auto uid = parse_unsigned<std::uint32_t>(uid_text)) {
    answer = std::to_string(*uid);
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(*uid, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name &&
        found->pw_name[0] != '\0') {
      answer = lossy_utf8(found->pw_name);
    }
  }
  cache.emplace(uid_text, answer);
  return answer;
}

}  // namespace clarn
