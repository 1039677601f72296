#pragma once
// What the process's environment says about the user.
#include <filesystem>
#include <optional>
#include <string>

namespace clarn {

// The user's home folder: HOME, else the password database; nothing when
// neither gives one.
std::optional<std::filesystem::path> home_dir();

// An environment variable that is set and valid UTF-8.
std::optional<std::string> env_text(const char* name);

}  // namespace clarn
