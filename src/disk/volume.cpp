// The space of the mounted volume that holds a path.
#include <sys/statvfs.h>

#include <algorithm>
#include <optional>

#include "disk/mount_table.h"
#include "disk/path_compare.h"
#include "disk/path_safety.h"
#include "disk/size.h"
#include "disk/volume.h"

namespace clarn {

namespace {

// The space of the file system that holds `where`; nothing when it cannot
// be asked.
std::optional<MountedVolume> measure_volume(std::string where) {
  struct statvfs info;
  if (::statvfs(where.c_str(), &info) != 0) return std::nullopt;
  const uint64_t block = info.f_frsize ? info.f_frsize : info.f_bsize;
  return MountedVolume{std::move(where), block * info.f_blocks, block * info.f_bavail, block * info.f_bfree};
}

}  // namespace

DiskUsage usage_of_volume_holding(const std::vector<MountedVolume>& volumes, std::string_view path) {
  const MountedVolume* best = nullptr;
  for (const auto& volume : volumes) {
    if (!path_is_under(path, volume.mount_point)) continue;
    if (!best || volume.mount_point.size() >= best->mount_point.size()) best = &volume;
  }
  if (!best) return {};
  // Used is what files take, as `df` counts it: the blocks that the file
  // system keeps back for the administrator (5% of an ext4 volume unless
  // set otherwise, and far more on some) are neither used nor free to the
  // user. Counting them as used would show a nearly empty volume as
  // largely full. A file system that reports fewer unused than available
  // bytes is taken at its available figure.
  DiskUsage usage;
  usage.total = best->total;
  usage.free = best->available;
  usage.used = best->total - std::min(best->total, std::max(best->unused, best->available));
  return usage;
}

DiskUsage volume_usage_in(std::vector<MountEntry> table, const std::filesystem::path& path) {
  const std::string text = path.string();
  std::vector<MountedVolume> volumes;
  // Only the mount points that can hold the path are asked for their space,
  // so an unrelated slow or hung network mount cannot hold the answer up.
  for (auto& mount : table) {
    if (!path_is_under(text, mount.mount_point)) continue;
    if (auto volume = measure_volume(std::move(mount.mount_point))) volumes.push_back(std::move(*volume));
  }
  // Inside a chroot the root is usually not a mount point of its own, so no
  // listed mount point holds the path: the file system the path itself lies
  // on is then the answer, not an empty disk.
  if (volumes.empty() && !text.empty() && text.front() == '/')
    if (auto volume = measure_volume(text)) volumes.push_back(std::move(*volume));
  return usage_of_volume_holding(volumes, text);
}

DiskUsage volume_usage(const std::filesystem::path& path) { return volume_usage_in(read_mount_table(), path); }

}  // namespace clarn
