#pragma once
// Describing one video with ffprobe: size, length, frame rate, bit rate,
// sound, and the colour tags that HDR video carries.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "compress/types.h"
#include "model/json_writer.h"
#include "model/records.h"

namespace clarn {

struct VideoInfo {
  uint32_t width = 0;
  uint32_t height = 0;
  double duration = 0;  // seconds; 0 when unknown
  double fps = 30;      // 30 when unknown
  std::optional<double> video_bitrate;
  bool has_audio = false;
  bool hdr = false;  // transfer "smpte2084" or "arib-std-b67"
  std::optional<std::string> color_primaries;
  std::optional<std::string> color_transfer;
  std::optional<std::string> color_space;
  bool operator==(const VideoInfo&) const = default;
};

// The VideoInfo of `path`, or why there is none: the runner's text when
// ffprobe cannot start or times out, its trimmed standard error when it
// fails, "probe: no video stream" when its description holds no usable
// video stream. With an open descriptor `fd`, ffprobe reads that very file
// (as its "/dev/fd/3") and `path` is not used.
std::variant<VideoInfo, std::string> probe_video(const CompressEngine& engine, std::string_view path, int fd = -1);

// How a tool that inherited one open file as its descriptor 3 names it.
inline constexpr std::string_view kInheritedInput = "/dev/fd/3";

// Runs a probe program with a 30-second limit: its standard output, or the
// failure text (the first 300 characters of its trimmed standard error when
// it ran and failed). The `inherit` descriptors are the program's 3, 4, ...
struct ProbeFailure {
  std::string text;
};
std::variant<std::string, ProbeFailure> run_probe_tool(const std::string& program,
                                                       const std::vector<std::string>& arguments,
                                                       const std::vector<int>& inherit = {});

// The first video stream that is not cover art, from ffprobe's JSON text.
std::optional<VideoInfo> video_info_from_probe(std::string_view text);

// A JSON number, or a string whose whole text is a decimal number.
std::optional<double> json_value_as_f64(const json& value);
// The member `key` of an object when it is a string.
std::optional<std::string> json_string_field(const json& object, std::string_view key);

// The whole text as a decimal floating-point number (an optional sign,
// digits, a fraction, an exponent, or inf/nan); nothing when any character
// is left over, white space surrounds it, or it lies beyond a double.
std::optional<double> parse_decimal(std::string_view text);

// At most the first `count` characters (code points) of UTF-8 text.
std::string first_chars(std::string_view text, size_t count);

}  // namespace clarn
