/*
 * Maps each Level to its video and photo settings. From their limits it derives the output pixel
 * size, rounded and clamped to 32-bit sides, and a usable frame rate.
 */
#include "compress/levels.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace clarn {

VideoLevel video_level(Level level) {
  switch (level) {
    case Level::High: return {2160, 0.07, 160};
    case Level::Balanced: return {1080, 0.05, 128};
    case Level::Small: return {720, 0.035, 96};
  }
  // Reached only for a value outside the three enumerators; it returns the same as Balanced.
  return {1080, 0.05, 128};
}

PhotoLevel photo_level(Level level) {
  switch (level) {
    case Level::High: return {std::nullopt, 0.45, 88};
    case Level::Balanced: return {4032, 0.34, 82};
    case Level::Small: return {2560, 0.25, 72};
  }
  return {4032, 0.34, 82};
}

uint64_t round_to_u64(double value) {
  // Zero, negatives and NaN all give 0, since each fails the comparison.
  if (!(value > 0)) return 0;
  const double r = std::round(value);
  // 2^64 as a double; anything at or above it saturates.
  if (r >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(r);
}

namespace {

constexpr uint64_t kU32Max = std::numeric_limits<uint32_t>::max();

uint64_t clamp_side(double value, uint64_t low) { return std::clamp<uint64_t>(round_to_u64(value), low, kU32Max); }

}  // namespace

PixelSize video_output_size(Level level, uint32_t width, uint32_t height) {
  const uint32_t limit = video_level(level).shorter_side_limit;
  const uint32_t shorter = std::min(width, height);
  // Balanced (limit 1080) on 3840x2160 gives a scale of 0.5; 3840 × 0.5 × 0.5 = 960, doubled to
  // 1920, and the height comes out as 1080.
  const double scale = shorter > limit ? double(limit) / double(std::max<uint32_t>(shorter, 1)) : 1.0;
  const auto even = [&](uint32_t side) {
    const uint64_t doubled = 2 * clamp_side(double(side) * scale * 0.5, 0);
    // Halving and then doubling keeps each side even; a side that would come out as 0 becomes 2.
    return doubled < 3 ? uint64_t{2} : doubled;
  };
  return {even(width), even(height)};
}

PixelSize photo_output_size(Level level, uint32_t width, uint32_t height) {
  const auto limit = photo_level(level).longer_side_limit;
  const uint32_t longer = std::max(width, height);
  // High sets no limit, so its photos keep their size; a zero side is raised to 1.
  if (!limit || longer <= *limit) return {std::max<uint64_t>(width, 1), std::max<uint64_t>(height, 1)};
  const double factor = double(*limit) / double(longer);
  return {clamp_side(double(width) * factor, 1), clamp_side(double(height) * factor, 1)};
}

double usable_frame_rate(double fps) {
  // NaN, infinite, zero or negative rates fall back to 30; other rates are capped at 60.
  if (std::isfinite(fps) && fps > 0) return std::min(fps, 60.0);
  return 30.0;
}

}  // namespace clarn
