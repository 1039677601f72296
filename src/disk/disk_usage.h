#pragma once
// How full a volume is: the one disk block of every answer that reports
// disk space.
#include <cstdint>

namespace clarn {

struct DiskUsage {
  uint64_t total = 0;
  uint64_t free = 0;
  uint64_t used = 0;
  bool operator==(const DiskUsage&) const = default;
};

}  // namespace clarn
