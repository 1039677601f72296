#pragma once
// What the process's environment says about the user.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace clarn {

// The user's home folder: HOME, else the password database; nothing when
// neither gives one. Callers that must go on without a home choose their
// own stand-in. Its text is normalized once here: no repeated slashes and
// none at the end, so "~" forms work for HOME=/home/u/ too.
std::optional<std::filesystem::path> home_dir();

// An environment variable that is set and valid UTF-8.
std::optional<std::string> env_text(std::string_view name);

// The per-user base folders of the XDG convention.
enum class XdgFolder {
  Config,  // XDG_CONFIG_HOME, else ~/.config
  Cache,   // XDG_CACHE_HOME, else ~/.cache
  Data,    // XDG_DATA_HOME, else ~/.local/share
};

// The folder's variable when it holds an absolute path (a relative or empty
// one is ignored, as the convention asks), else its default under `home`.
std::filesystem::path xdg_folder(XdgFolder which, const std::filesystem::path& home);
// The same under the user's home folder; nothing when the variable does not
// decide and there is no home.
std::optional<std::filesystem::path> xdg_folder(XdgFolder which);

}  // namespace clarn
