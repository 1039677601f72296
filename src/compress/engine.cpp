#include "compress/engine.h"

#include <sys/stat.h>

#include <system_error>

#include "base/program_lookup.h"
#include "disk/tilde.h"

namespace clarn {

namespace {

std::optional<std::string> find_tool(const std::string& name) {
  if (auto beside = sidecar_path(name)) return beside;
  return find_program(name);
}

}  // namespace

std::optional<std::string> sidecar_path(const std::string& name) {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  const auto candidate = exe.parent_path() / name;
  struct stat st {};
  if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // A file that nobody may run would only fail later, at every probe; PATH
  // may well hold a working one.
  if ((st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) return std::nullopt;
  return candidate.string();
}

std::optional<CompressEngine> find_compress_engine() {
  auto ffmpeg = find_tool("ffmpeg");
  if (!ffmpeg) return std::nullopt;
  auto ffprobe = find_tool("ffprobe");
  if (!ffprobe) return std::nullopt;
  return CompressEngine{std::move(*ffmpeg), std::move(*ffprobe)};
}

std::vector<std::filesystem::path> compress_roots(const std::filesystem::path& home, MountWatch& mounts) {
  std::vector<std::filesystem::path> folders;
  for (const char* name : {"Movies", "Videos", "Pictures", "Desktop", "Downloads", "Documents"})
    folders.push_back(home / name);
  // The mounts on the way to each, and one mounted at it, all together
  // before any of them is examined.
  std::vector<std::string> paths;
  for (const auto& folder : folders) paths.push_back(folder.native());
  mounts.look_at_paths(paths);
  std::vector<std::filesystem::path> roots;
  for (auto& folder : folders) {
    struct stat st {};
    // Followed a step at a time first: in a home reached through a link,
    // the mount table names a share at the media folder only by where it
    // really lies.
    if (mounts.resolve(folder.native()) && ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      roots.push_back(std::move(folder));
  }
  return roots;
}

std::vector<std::filesystem::path> compress_roots(const std::filesystem::path& home) {
  MountWatch mounts;
  return compress_roots(home, mounts);
}

std::vector<std::string> display_compress_roots(const std::vector<std::filesystem::path>& roots,
                                                const std::filesystem::path& home) {
  std::vector<std::string> shown;
  for (const auto& root : roots) shown.push_back(display_with_tilde(lossy_utf8(root.native()), home));
  return shown;
}

}  // namespace clarn
