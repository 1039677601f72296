#pragma once
// Project build folders: the folders a package manager or build tool
// recreates on demand, found in the user's code projects, and archives
// lying in a project root beside the folder they were extracted into.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/records.h"
#include "scan/driver.h"

namespace clarn {

struct BuildFolderKind {
  std::string_view name;
  std::string_view rebuild_hint;
  bool always_build_output;  // holds nothing but build output, whatever git says
};

// The known build-folder names in the order they are looked for.
const std::vector<BuildFolderKind>& build_folder_kinds();
bool is_build_folder_name(std::string_view name);
// A build folder or a hidden one (a non-empty name starting with ".").
bool skip_build_or_hidden(std::string_view name);
// A folder holding an entry of this name is a project.
bool is_project_marker(std::string_view name);

// The project folders at most `depth_limit` levels below `root` (the root
// included), sorted by path. Stops early, still sorted, once the context's
// cancel flag is set.
std::vector<std::filesystem::path> find_projects(const std::filesystem::path& root, int depth_limit,
                                                 const ScanContext& ctx);

// The nearest folder at or above `path` holding a ".git"; nothing when there
// is none or when it is the home folder itself.
std::optional<std::filesystem::path> find_git_root(const std::filesystem::path& path,
                                                   const std::filesystem::path& home);

// The newest modification time (Unix seconds) of `folder` and the entries
// below it, breadth first, down to `depth_limit` levels, over at most
// `entry_limit` entries, never entering a folder whose name `skip` accepts.
// With `early_stop`, returns as soon as a time newer than `threshold` is seen.
std::optional<double> newest_modified_secs(const std::filesystem::path& folder, int depth_limit,
                                           uint64_t entry_limit, bool early_stop,
                                           const std::function<bool(std::string_view)>& skip,
                                           double threshold);

// The risk and note of a build folder.
std::pair<Risk, LocalizedText> project_note(bool untouched, bool in_repo, std::string_view name,
                                            std::string_view hint);

std::vector<Finding> scan_projects(const ScanContext& ctx);

}  // namespace clarn
