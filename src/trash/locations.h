#pragma once
// Where the Trash folders are: the home Trash and the per-volume ones.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/path_text.h"
#include "disk/path_compare.h"
#include "trash/syscalls.h"

namespace clarn {

// The user's home folder, else "/".
std::string trash_home_folder();

// $XDG_DATA_HOME/Trash when that variable is an absolute path, else
// <home>/.local/share/Trash.
std::string home_trash_dir();

// The mount point holding `path` (the longest one that is a component
// prefix of it); "/" when the table names none.
std::string mount_top_of(std::string_view path, const std::vector<MountEntry>& mounts);

// File systems that never hold a Trash (kernel views, automounters).
bool is_pseudo_filesystem(std::string_view fs_type);

// One ordinary name inside a folder: not empty, not "." or "..", no "/".
bool is_ordinary_name(std::string_view name);

// The n-th name tried for `name` in the Trash (n from 1): the name itself,
// then "stem_2.ext", "stem_3.ext", ... all short enough for the info file
// name.
std::string trash_candidate_name(std::string_view name, int n);

}  // namespace clarn
