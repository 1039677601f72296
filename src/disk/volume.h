#pragma once
// Mounted volumes: the mount table and how full the volume holding a path is.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.h"

namespace clarn {

// The DiskUsage of the mounted volume whose mount point is the longest
// prefix (by components) of `path`; all zero when none matches.
DiskUsage volume_usage(const std::filesystem::path& path);

// One mounted volume: where it is mounted, its total and available bytes.
struct MountedVolume {
  std::string mount_point;
  uint64_t total = 0;
  uint64_t available = 0;
};

// The usage of the volume holding `path`: the longest mount point that
// holds it, the last of several of the same length; all zero when none does.
DiskUsage usage_of_volume_holding(const std::vector<MountedVolume>& volumes, std::string_view path);

}  // namespace clarn
