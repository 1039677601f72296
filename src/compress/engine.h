#pragma once
// Where the video tools are and which folders of the home folder hold the
// media worth compressing.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "compress/types.h"

namespace clarn {

// Both tools, each taken from beside the running executable when it is
// there, else from PATH; nothing unless both are found. Looked up afresh on
// every call.
std::optional<CompressEngine> find_compress_engine();

// `name` in the folder of the running executable, when that is a regular
// file (links followed) that someone may execute.
std::optional<std::string> sidecar_path(const std::string& name);

// Movies, Videos, Pictures, Desktop, Downloads and Documents of `home`, in
// this order, each only when it is a real folder (a link to one is not).
std::vector<std::filesystem::path> compress_roots(const std::filesystem::path& home);

// Each root as text, with "~" for the home folder.
std::vector<std::string> display_compress_roots(const std::vector<std::filesystem::path>& roots,
                                                const std::filesystem::path& home);

}  // namespace clarn
