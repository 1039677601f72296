/*
 * Works out where Trash folders and their entries go: the home folder, falling back to the root,
 * the home Trash under the XDG data folder, free names for a trashed item that still fit once
 * ".trashinfo" is added, the mount point that holds a path, and which file system types hold no
 * Trash.
 */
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

std::string trash_candidate_name(std::string_view name, int n) {
  constexpr size_t kNameMax = 255;
  constexpr std::string_view kInfoSuffix = ".trashinfo";
  std::string_view stem = name, ext;
  size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  const std::string tag = n > 1 ? "_" + std::to_string(n) : "";
  // 255 less the 10 bytes of ".trashinfo" leaves 245. For example, a 250-byte stem with ".txt" and
  // n = 2 gives 256 > 245, so the stem keeps 245 - 2 - 4 = 239 bytes.
  const size_t room = kNameMax - kInfoSuffix.size();
  if (stem.size() + tag.size() + ext.size() > room) {
    // The extension is dropped when, with the tag, it would leave no byte for the stem.
    if (ext.size() + tag.size() + 1 > room) ext = {};
    size_t keep = room - tag.size() - ext.size();
    if (keep < stem.size()) {
      // Cut on a UTF-8 character boundary.
      while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
      stem = stem.substr(0, keep);
    }
  }
  return std::string(stem) + tag + std::string(ext);
}

std::string mount_top_of(std::string_view path, const std::vector<MountEntry>& mounts) {
  // The root mount point has no components, so it never beats this default. Among the others, the
  // one with the most components wins, and on a tie the first in the table.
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
