/*
 * Walks folders for the project scanner: project folders below a root, the git repository holding
 * a path, and the newest modification time within a folder. The walks pass over paths that
 * left_out accepts and over folders they cannot list. The two downward walks never descend into a
 * link to a folder.
 */
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <utility>

#include "base/utf8.h"
#include "disk/mount_probe.h"
#include "disk/path_compare.h"
#include "scan/projects.h"

namespace clarn {

namespace fs = std::filesystem;

namespace {

// Uses lstat, so a link gives its own time; negative seconds, or nanoseconds outside 0..999999999,
// give nothing. E.g. 1700000000 s and 500000000 ns give 1700000000.5.
std::optional<double> own_mtime(const fs::path& p) {
  struct stat st;
  if (left_out(p.native()) || ::lstat(p.c_str(), &st) != 0) return std::nullopt;
  if (st.st_mtim.tv_sec < 0 || st.st_mtim.tv_nsec < 0 || st.st_mtim.tv_nsec >= 1000000000L) return std::nullopt;
  return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

// The entry is a folder itself, not a link to one (nor the mount point of
// a mount that does not answer, which cannot be examined).
bool entry_is_folder(const fs::directory_entry& e) {
  if (left_out(e.path().native())) return false;
  std::error_code ec;
  const fs::file_status st = e.symlink_status(ec);
  return !ec && fs::is_directory(st);
}

bool enters_project_subfolder(const std::string& name) {
  // Names refused here are still checked as project markers in find_projects.
  return name != "Library" && !is_build_folder_name(name) && !(!name.empty() && name.front() == '.');
}

}  // namespace

std::vector<fs::path> find_projects(const fs::path& root, int depth_limit, const ScanContext& ctx) {
  std::vector<fs::path> found;
  std::vector<std::pair<fs::path, int>> stack{{root, 0}};
  while (!stack.empty()) {
    if (ctx.cancelled()) break;
    auto [folder, depth] = std::move(stack.back());
    stack.pop_back();
    if (left_out(folder.native())) continue;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) continue;
    bool project = false;
    std::vector<fs::path> subfolders;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      // A listing that fails midway keeps what it saw so far; the marker flag and the sub-folders
      // already gathered are still used.
      if (ec) break;
      const std::string name = it->path().filename().native();
      if (is_project_marker(name)) project = true;
      // With depth_limit 4, folders at depth 4 are still checked for markers but not entered. A
      // project folder is entered too, so nested projects are found.
      if (depth < depth_limit && enters_project_subfolder(name) && entry_is_folder(*it))
        subfolders.push_back(it->path());
    }
    if (project) found.push_back(folder);
    for (auto& sub : subfolders) stack.emplace_back(std::move(sub), depth + 1);
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::optional<fs::path> find_git_root(const fs::path& path, const fs::path& home) {
  fs::path current = path;
  for (;;) {
    struct stat st;
    // stat follows links and accepts any kind of entry, so a ".git" file counts as well as a
    // folder.
    if (::stat((current / ".git").c_str(), &st) == 0) break;
    fs::path parent = current.parent_path();
    // The parent of "/" is "/", and the parent of a relative path's first part is empty; either
    // one ends the climb.
    if (parent.empty() || parent == current) return std::nullopt;
    current = std::move(parent);
  }
  // A repository at home counts as none, and no folder above home is tried.
  if (same_path(current.native(), home.native())) return std::nullopt;
  return current;
}

std::optional<double> newest_modified_secs(const fs::path& folder, int depth_limit, uint64_t entry_limit,
                                           bool early_stop, const std::function<bool(std::string_view)>& skip,
                                           double threshold) {
  std::optional<double> newest = own_mtime(folder);
  std::deque<std::pair<fs::path, int>> queue{{folder, 0}};
  uint64_t count = 0;
  while (!queue.empty()) {
    auto [dir, depth] = std::move(queue.front());
    queue.pop_front();
    if (left_out(dir.native())) continue;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      // The count runs over every folder walked, so an entry_limit of 20000 returns the newest
      // time so far just before the 20001st entry.
      if (++count > entry_limit) return newest;
      struct stat st;
      if (left_out(it->path().native()) || ::lstat(it->path().c_str(), &st) != 0) continue;
      if (st.st_mtim.tv_sec >= 0 && st.st_mtim.tv_nsec >= 0 && st.st_mtim.tv_nsec < 1000000000L) {
        const double t = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
        newest = newest ? std::max(*newest, t) : t;
        if (early_stop && t > threshold) return newest;
      }
      // Entries of a depth-d folder lie at level d+1 and are entered only below depth_limit, so a
      // depth_limit of 1 reads only the folder's own entries. Because lstat is used, linked
      // folders are never entered.
      if (depth + 1 < depth_limit && S_ISDIR(st.st_mode)) {
        const std::string name = lossy_utf8(it->path().filename().native());
        if (!skip(name)) queue.emplace_back(it->path(), depth + 1);
      }
    }
  }
  return newest;
}

}  // namespace clarn
