#include "trash/locations.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

namespace clarn {

std::string trash_home_folder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  if (const struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  return "/";
}

std::string home_trash_dir() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && data[0] == '/') return join_path(data, "Trash");
  return join_path(trash_home_folder(), ".local/share/Trash");
}

bool is_ordinary_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

std::vector<std::string> path_components(std::string_view path) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t sl = path.find('/', pos);
    if (sl == std::string_view::npos) sl = path.size();
    std::string_view part = path.substr(pos, sl - pos);
    if (!part.empty() && part != ".") out.emplace_back(part);
    pos = sl + 1;
  }
  return out;
}

std::string join_path(std::string_view folder, std::string_view name) {
  std::string out(folder);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

static bool components_start_with(const std::vector<std::string>& path, const std::vector<std::string>& prefix) {
  if (prefix.size() > path.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (path[i] != prefix[i]) return false;
  return true;
}

std::string mount_top_of(std::string_view path, const std::vector<MountEntry>& mounts) {
  const auto parts = path_components(path);
  std::string best = "/";
  size_t best_len = 0;
  for (const auto& m : mounts) {
    const auto mp = path_components(m.mount_point);
    if (mp.size() > best_len && components_start_with(parts, mp)) {
      best = m.mount_point;
      best_len = mp.size();
    }
  }
  return best;
}

std::vector<std::string> existing_volume_trash_dirs(std::string_view topdir, const TrashSys& sys) {
  std::vector<std::string> out;
  const std::string uid = std::to_string(::getuid());
  const std::string shared = join_path(topdir, ".Trash");
  struct stat st {};
  if (sys.fstatat(AT_FDCWD, shared.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
      (st.st_mode & S_ISVTX)) {
    const std::string mine = join_path(shared, uid);
    if (sys.fstatat(AT_FDCWD, mine.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
      out.push_back(mine);
  }
  const std::string own = join_path(topdir, ".Trash-" + uid);
  if (sys.fstatat(AT_FDCWD, own.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
    out.push_back(own);
  return out;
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
