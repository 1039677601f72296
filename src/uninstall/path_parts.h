#pragma once
// The pieces of a path text the uninstaller works with, taken by
// components: repeated and trailing separators and "." make no difference.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace clarn {

// The last component when it is a plain name (not ".."): none for the root
// folder, an empty path or a path ending in "..". Bytes that are not valid
// UTF-8 stay as they are.
std::optional<std::string> path_file_name(std::string_view path);

// The path without its last component: "/" for "/a", "" for a relative
// single name; none for the root folder and an empty path.
std::optional<std::string> path_parent(std::string_view path);

// What examining a path without following a final link found.
enum class PathPresence { Present, Gone, Unexaminable };

// Only "no such file" and "not a folder on the way" count as gone: any other
// failure (a permission error, for one) leaves the path's fate unknown.
PathPresence path_presence(std::string_view path);

}  // namespace clarn
