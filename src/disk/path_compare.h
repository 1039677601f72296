#pragma once
// Comparing paths by their components, as text, without asking the system.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace clarn {

// Some entry of the list is the same path.
bool path_in_list(const std::vector<std::filesystem::path>& list, const std::filesystem::path& path);
// The path lies strictly inside some entry of the list.
bool path_under_list(const std::vector<std::filesystem::path>& list, const std::filesystem::path& path);
// Some component is "$recycle.bin", ignoring ASCII case.
bool is_in_recycle_bin(const std::filesystem::path& path);

// Component-wise path comparison: "a/b" equals "a//b/", "/mnt/a" is no
// prefix of "/mnt/ab".
bool same_path(std::string_view a, std::string_view b);
// `prefix` lies at or above `path` (equal included).
bool path_is_under(std::string_view path, std::string_view prefix);
// The path with repeated and trailing separators and "." components removed.
std::string normalize_path(std::string_view path);
// The path's components: empty and "." ones dropped, ".." kept.
std::vector<std::string> path_components(std::string_view path);
// Some component of the path is "..".
bool has_dot_dot(std::string_view path);
// The folder holding an absolute path's last component, normalized:
// "/a/b" for "/a//b/c/", "/" for "/c" and for "/".
std::string folder_of(std::string_view path);
// `path` lies strictly inside `folder` (by components, never equal).
bool path_is_inside(std::string_view path, std::string_view folder);

}  // namespace clarn
