#pragma once
// What each compression level asks of the encoders and the estimates, and
// the output sizes both derive from it. The listing's estimates, the
// encoders' arguments and the check of a new file all use these, so they
// can never disagree.
#include <cstdint>
#include <optional>

#include "compress/types.h"

namespace clarn {

struct VideoLevel {
  uint32_t shorter_side_limit;
  double bits_per_pixel;  // per frame
  uint32_t audio_kbps;
};

struct PhotoLevel {
  std::optional<uint32_t> longer_side_limit;  // none: never resized
  double bytes_per_pixel;                     // of output, for the estimate
  int quality;                                // JPEG quality, 1 to 100
};

VideoLevel video_level(Level level);
PhotoLevel photo_level(Level level);

// Wide enough that doubling or rounding the largest 32-bit side never wraps.
struct PixelSize {
  uint64_t width = 0;
  uint64_t height = 0;
  bool operator==(const PixelSize&) const = default;
};

// The size the video encoder scales to: the shorter side brought down to
// the level's limit (never up), each side even and at least 2.
PixelSize video_output_size(Level level, uint32_t width, uint32_t height);
// The size the photo encoder shrinks an upright picture to: the longer side
// brought down to the level's limit (never up), each side at least 1.
PixelSize photo_output_size(Level level, uint32_t width, uint32_t height);

// A rate of frames that is usable: finite and above 0, at most 60; else 30.
double usable_frame_rate(double fps);

// Rounds halves away from zero into 0..UINT64_MAX (NaN gives 0).
uint64_t round_to_u64(double value);

}  // namespace clarn
