// The space of the mounted volume that holds a path.
#include <sys/statvfs.h>

#include "disk/mount_table.h"
#include "disk/path_compare.h"
#include "disk/path_safety.h"
#include "disk/size.h"
#include "disk/volume.h"

namespace clarn {

DiskUsage usage_of_volume_holding(const std::vector<MountedVolume>& volumes, std::string_view path) {
  const MountedVolume* best = nullptr;
  for (const auto& volume : volumes) {
    if (!path_is_under(path, volume.mount_point)) continue;
    if (!best || volume.mount_point.size() >= best->mount_point.size()) best = &volume;
  }
  if (!best) return {};
  DiskUsage usage;
  usage.total = best->total;
  usage.free = best->available;
  usage.used = best->available > best->total ? 0 : best->total - best->available;
  return usage;
}

DiskUsage volume_usage(const std::filesystem::path& path) {
  const std::string text = path.string();
  std::vector<MountedVolume> volumes;
  // Only the mount points that can hold the path are asked for their space,
  // so an unrelated slow or hung network mount cannot hold the answer up.
  for (auto& mount : read_mount_table()) {
    if (!path_is_under(text, mount.mount_point)) continue;
    struct statvfs info;
    if (::statvfs(mount.mount_point.c_str(), &info) != 0) continue;
    const uint64_t block = info.f_frsize ? info.f_frsize : info.f_bsize;
    volumes.push_back({std::move(mount.mount_point), block * info.f_blocks, block * info.f_bavail});
  }
  return usage_of_volume_holding(volumes, text);
}

}  // namespace clarn
