#pragma once
// Account names of process owners, from the system's user database.
#include <optional>
#include <string>
#include <unordered_map>

namespace clarn {

// Account names by the decimal text of a uid; none for a text that is not
// a uid. One cache serves one listing.
using UserNameCache = std::unordered_map<std::string, std::optional<std::string>>;

// The account name of a uid, or its digits when the user database has no
// name for it; cached.
std::optional<std::string> lookup_user_name(const std::string& uid_text, UserNameCache& cache);

}  // namespace clarn
