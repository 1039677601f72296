#pragma once
// How full a volume is: the one disk block of every answer that reports
// disk space.
#include <cstdint>

namespace clarn {

// A volume's space as `df` shows it: its size, the space the user may
// still fill, and the space files take. Blocks the file system keeps
// back for the administrator are in none but the size, so used + free may
// fall short of total.
struct DiskUsage {
  uint64_t total = 0;
  uint64_t free = 0;
  uint64_t used = 0;
  bool operator==(const DiskUsage&) const = default;
};

}  // namespace clarn
