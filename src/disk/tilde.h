#pragma once
// The "~" form of paths in the home folder, both ways.
#include <filesystem>
#include <string>
#include <string_view>

namespace clarn {

// "~" for the home folder, "~/x" inside it, anything else unchanged.
std::string display_with_tilde(std::string_view path, const std::filesystem::path& home);
// "~" and "~/x" expanded against home; anything else unchanged.
std::string expand_tilde(const std::filesystem::path& home, std::string_view text);

}  // namespace clarn
