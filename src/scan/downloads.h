#pragma once
// Installers, disk images, portable apps and old files in the download folder.
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "model/records.h"

namespace clarn {

// Whether an entry is reported, with which risk and note.
std::optional<std::pair<Risk, LocalizedText>> installer_note(std::string_view extension, bool is_file,
                                                              bool is_old);

// The XDG_DOWNLOAD_DIR entry of a user-dirs.dirs text, expanded against
// `home`; nothing when the entry is missing, malformed or disabled (a value
// of "$HOME/" turns the folder off).
std::optional<std::filesystem::path> parse_user_dirs_download(std::string_view text,
                                                              const std::filesystem::path& home);

// The download folder: the user-dirs.dirs entry, else ~/Downloads. A
// folder that is the home folder or holds it, in any spelling or through
// links, is never the download folder; nothing when even ~/Downloads is one.
std::optional<std::filesystem::path> download_folder(const std::filesystem::path& home);

}  // namespace clarn
