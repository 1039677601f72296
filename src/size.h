#pragma once
// Sizes on disk: allocated blocks x 512, hard links counted once per
// measurement, symbolic links never followed.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

#include "model.h"

namespace clarn {

// The allocated bytes of `path` and, for a folder, of its whole tree.
// 0 when the path cannot be examined. Stops descending once `cancel` is set.
uint64_t path_size(const std::filesystem::path& path, const std::atomic<bool>& cancel);

// A flag that nobody sets, for callers that never cancel a measurement.
const std::atomic<bool>& never_cancelled();

// The DiskUsage of the mounted volume whose mount point is the longest
// prefix (by components) of `path`; all zero when none matches.
DiskUsage volume_usage(const std::filesystem::path& path);

}  // namespace clarn
