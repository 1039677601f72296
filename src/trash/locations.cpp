#include "trash/locations.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

#include "base/environment.h"

namespace clarn {

// Without any home folder the Trash still needs a place to name: the root,
// where an ordinary user cannot write, so nothing lands there unnoticed.
std::string trash_home_folder() { return home_dir().value_or("/").native(); }

std::string home_trash_dir() {
  return join_path(xdg_folder(XdgFolder::Data, trash_home_folder()).native(), "Trash");
}

bool is_ordinary_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

std::string mount_top_of(std::string_view path, const std::vector<MountEntry>& mounts) {
  std::string best = "/";
  size_t best_len = 0;
  for (const auto& m : mounts) {
    const size_t len = path_components(m.mount_point).size();
    if (len > best_len && path_is_under(path, m.mount_point)) {
      best = m.mount_point;
      best_len = len;
    }
  }
  return best;
}

bool is_pseudo_filesystem(std::string_view t) {
  static constexpr std::array<std::string_view, 18> kinds = {
      "proc",   "sysfs",    "cgroup",  "cgroup2",   "devpts",   "mqueue",    "debugfs",   "tracefs",
      "autofs", "fusectl",  "configfs", "securityfs", "pstore", "bpf",       "hugetlbfs", "binfmt_misc",
      "nsfs",   "efivarfs"};
  for (auto k : kinds)
    if (t == k) return true;
  return false;
}

}  // namespace clarn
