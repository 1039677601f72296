#pragma once
// Sizes on disk: allocated blocks x 512, hard links counted once per
// measurement, symbolic links never followed, and a tree never followed into
// another file system mounted inside it (cleaning the tree would free none
// of that).
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "model.h"

namespace clarn {

// The state of one measurement, shared by every folder visited in it,
// including those measured on other threads.
struct MeasureContext {
  explicit MeasureContext(const std::atomic<bool>& cancel_flag) : cancel(cancel_flag) {}

  struct InodeHash {
    size_t operator()(const std::pair<uint64_t, uint64_t>& id) const noexcept {
      return std::hash<uint64_t>{}(id.second * 0x9E3779B97F4A7C15ull ^ id.first);
    }
  };

  const std::atomic<bool>& cancel;
  std::mutex seen_mutex;
  // (device, inode) of the multiply-linked regular files counted so far.
  std::unordered_set<std::pair<uint64_t, uint64_t>, InodeHash> seen;
};

// The allocated bytes of `path` and, for a folder, of its whole tree.
// 0 when the path cannot be examined. Stops descending once `cancel` is set.
uint64_t path_size(const std::filesystem::path& path, const std::atomic<bool>& cancel);

// The allocated bytes of everything inside `folder` (not its own blocks).
// 0 when the cancel flag is set on entry or the folder cannot be listed.
uint64_t dir_size(MeasureContext& ctx, const std::filesystem::path& folder);

// The allocated bytes of one entry, read without following links; 0 for a
// multiply-linked regular file already counted in this measurement.
uint64_t allocated_size(MeasureContext& ctx, const struct stat& meta);

// A flag that nobody sets, for callers that never cancel a measurement.
const std::atomic<bool>& never_cancelled();

// The DiskUsage of the mounted volume whose mount point is the longest
// prefix (by components) of `path`; all zero when none matches.
DiskUsage volume_usage(const std::filesystem::path& path);

// One mounted volume: where it is mounted, its total and available bytes.
struct MountedVolume {
  std::string mount_point;
  uint64_t total = 0;
  uint64_t available = 0;
};

// The mount points listed in /proc/self/mountinfo text, in order, with the
// kernel's octal escapes (\040 for a space, ...) decoded.
std::vector<std::string> parse_mountinfo(std::string_view text);

// The usage of the volume holding `path`: the longest mount point that
// holds it, the last of several of the same length; all zero when none does.
DiskUsage usage_of_volume_holding(const std::vector<MountedVolume>& volumes, std::string_view path);

}  // namespace clarn
