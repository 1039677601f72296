#pragma once
// Size thresholds in bytes from counts of MiB, without wrapping around.
#include <cmath>
#include <cstdint>
#include <limits>

namespace clarn {

// mib × 1,048,576, or the largest count when that does not fit: a huge
// threshold must never wrap round to a small one.
inline uint64_t mib_to_bytes(uint64_t mib) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  return mib > (kMax >> 20) ? kMax : mib << 20;
}

// scale × bytes truncated to a count: 0 for a negative or undefined result,
// the largest count beyond the range.
inline uint64_t scaled_bytes(double scale, uint64_t bytes) {
  const double v = scale * static_cast<double>(bytes);
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(v);
}

}  // namespace clarn
