/*
 * Lists and examines folder entries with lstat, so links are never followed. Any path that
 * left_out reports counts as absent: an empty listing, no time, and neither a folder nor a file.
 */
#include "disk/folder_listing.h"

#include <sys/stat.h>

#include <algorithm>

#include "disk/mount_probe.h"

namespace clarn {

namespace fs = std::filesystem;

std::vector<fs::path> list_dir_sorted(const fs::path& folder) {
  std::vector<fs::path> out;
  if (left_out(folder.native())) return out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error partway through stops the listing but keeps the entries gathered so far.
    if (ec) break;
    const fs::path name = it->path().filename();
    if (name == ".DS_Store") continue;
    fs::path entry = folder / name;
    if (!left_out(entry.native())) out.push_back(std::move(entry));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<double> modified_secs(const fs::path& path) {
  struct stat st;
  if (left_out(path.native()) || ::lstat(path.c_str(), &st) != 0) return std::nullopt;
  // Times before 1970 and out-of-range nanoseconds give nothing; tv_sec 10 with tv_nsec 500000000
  // gives 10.5.
  if (st.st_mtim.tv_sec < 0 || st.st_mtim.tv_nsec < 0 || st.st_mtim.tv_nsec >= 1000000000L)
    return std::nullopt;
  return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

bool is_real_dir(const std::filesystem::path& p) {
  struct stat st;
  return !left_out(p.native()) && ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file_nofollow(const std::filesystem::path& p) {
  struct stat st;
  return !left_out(p.native()) && ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace clarn
