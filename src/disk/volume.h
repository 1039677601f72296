#pragma once
// Mounted volumes: the mount table and how full the volume holding a path is.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "disk/disk_usage.h"
#include "disk/mount_table.h"

namespace clarn {

// The DiskUsage of the mounted volume whose mount point is the longest
// prefix (by components) of `path`, from /proc/self/mountinfo. When no
// mount point holds an absolute path (inside a chroot whose root is not a
// mount of its own), the file system the path lies on; all zero for a
// relative path or one that cannot be asked.
DiskUsage volume_usage(const std::filesystem::path& path);
// The same with the mount table given.
DiskUsage volume_usage_in(std::vector<MountEntry> table, const std::filesystem::path& path);

// One mounted volume: where it is mounted, its size, the bytes the user may
// still write (`available`) and the bytes no file holds (`unused`, the
// blocks kept back for the administrator included).
struct MountedVolume {
  std::string mount_point;
  uint64_t total = 0;
  uint64_t available = 0;
  uint64_t unused = 0;
};

// The usage of the volume holding `path`: the longest mount point that
// holds it, the last of several of the same length; all zero when none does.
// `free` is the available space and `used` what files take (total less the
// unused space), as `df` shows them.
DiskUsage usage_of_volume_holding(const std::vector<MountedVolume>& volumes, std::string_view path);

}  // namespace clarn
