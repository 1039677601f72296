#pragma once
// Looking at folders and their entries without following links. A path on
// a mount found not answering (disk/mount_probe.h) is neither listed nor
// examined: it is as if it were not there.
#include <filesystem>
#include <optional>
#include <vector>

namespace clarn {

// A folder's entries (without .DS_Store) sorted by path; empty when unreadable.
std::vector<std::filesystem::path> list_dir_sorted(const std::filesystem::path& folder);
// Last-modified time of the path itself (links not followed), Unix seconds.
std::optional<double> modified_secs(const std::filesystem::path& path);

// The entry's own type, links not followed.
bool is_real_dir(const std::filesystem::path& p);
bool is_regular_file_nofollow(const std::filesystem::path& p);

}  // namespace clarn
