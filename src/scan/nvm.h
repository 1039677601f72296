#pragma once
// Old Node versions installed by nvm.
#include <optional>
#include <string>
#include <string_view>

namespace clarn {

// The next PATH entry (from `rest`, which is advanced past it) that holds
// "/.nvm/versions/node/"; nothing when no entry is left.
std::optional<std::string> find_nvm_path_entry(std::string_view& rest);

}  // namespace clarn
