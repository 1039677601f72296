#pragma once
// Sizes on disk: allocated blocks x 512, hard links counted once per
// measurement, symbolic links never followed, and a tree never followed into
// another file system mounted inside it (cleaning the tree would free none
// of that). A path on a mount found not answering (disk/mount_probe.h)
// counts 0, as it cannot be examined.
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>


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

// The same for the entry `name` of the folder open as `dir_fd` (AT_FDCWD:
// a path), which the caller has examined without following a link: no
// path of the caller's is looked up again, and a folder is opened from
// `dir_fd` without following a link.
uint64_t entry_size(int dir_fd, const char* name, const struct stat& examined, const std::atomic<bool>& cancel);

// The allocated bytes of everything inside `folder` (not its own blocks).
// 0 when the cancel flag is set on entry or the folder cannot be listed.
uint64_t dir_size(MeasureContext& ctx, const std::filesystem::path& folder);

// What emptying `path` frees: the allocated bytes of everything inside it,
// as one measurement, without the folder's own blocks (it stays). 0 for a
// path that is no folder (a link to one included) or cannot be examined.
uint64_t contents_size(const std::filesystem::path& path, const std::atomic<bool>& cancel);

// The allocated bytes of one entry, read without following links; 0 for a
// multiply-linked regular file already counted in this measurement.
uint64_t allocated_size(MeasureContext& ctx, const struct stat& meta);

// A flag that nobody sets, for callers that never cancel a measurement.
const std::atomic<bool>& never_cancelled();

}  // namespace clarn
