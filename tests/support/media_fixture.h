#pragma once
// Media for the compression tests, made fresh by each test: short clips
// from Debian's ffmpeg (test patterns and a tone), photos encoded by
// libvips from pixels the test chooses, and Exif blocks built byte by byte.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clarn::test {

namespace fs = std::filesystem;

// The mastering display and light levels an HDR10 clip is made with, in the
// encoder's notation.
inline constexpr std::string_view kMasterDisplay = "G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1)";
inline constexpr std::string_view kMaxCll = "1000,400";

struct ClipSpec {
  int width = 320;
  int height = 240;
  double seconds = 2;
  int rate = 30;
  bool audio = true;
  bool hdr = false;       // 10-bit HEVC tagged BT.2020 / PQ
  bool mastering = false;  // HDR10's mastering display and light levels too
  std::string master_display = std::string(kMasterDisplay);  // as the encoder writes it, possibly impossible
  std::string max_cll = std::string(kMaxCll);                // the same for the light levels
  int rotate = 0;         // a display rotation written into the stream
  // mpeg4's -q:v: 1 makes a big file cheaply; for HDR, 1 makes it lossless.
  std::string quality = "2";
};

// Writes a clip (container from the extension) and returns its path.
fs::path make_clip(const fs::path& path, const ClipSpec& spec = {});
// Runs ffmpeg (quiet, overwriting) with `args` to make a test file.
void make_with_ffmpeg(const std::vector<std::string>& args);
// A silent clip whose frame rate changes: `seconds` at each of `rates`,
// its frames keeping their own times.
fs::path make_variable_rate_clip(const fs::path& path, const std::vector<int>& rates, const std::string& quality = "2",
                                 int seconds = 1);
// A sound-only file.
fs::path make_audio_only(const fs::path& path, double seconds = 1);

enum class PhotoCodec { Jpeg, Png, Tiff, Webp };

struct PhotoSpec {
  PhotoCodec codec = PhotoCodec::Jpeg;
  int width = 64;
  int height = 48;
  int bands = 3;             // 1 grey, 2 grey + alpha, 3 RGB, 4 RGB + alpha
  bool sixteen_bit = false;  // PNG and TIFF only
  // The colour of each pixel (red, green, blue, alpha), 8 bits each; a
  // pattern by default.
  std::function<std::array<uint8_t, 4>(int x, int y)> pixel = {};
};

// The encoded bytes of a photo.
std::string photo_bytes(const PhotoSpec& spec);
fs::path make_photo(const fs::path& path, const PhotoSpec& spec);

// A TIFF-structured Exif block: the byte-order mark, the magic, IFD0 at
// offset 8 with `entries` (tag, type, count, 4 value bytes as written),
// then `padding` zero bytes.
struct ExifEntry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  uint32_t value;  // stored in the block's byte order in the first bytes
};
std::string exif_block(bool little_endian, const std::vector<ExifEntry>& entries, size_t padding = 0);
// An Orientation entry (tag 274, SHORT, one value).
ExifEntry orientation_entry(uint16_t value);

// The JPEG with an APP1 segment holding `payload` right after FF D8.
std::string with_app1(std::string_view jpeg, std::string_view payload);

struct JpegSegment {
  uint8_t marker;
  std::string body;  // without marker and length
};
// The segments before the first scan.
std::vector<JpegSegment> jpeg_segments(std::string_view jpeg);

struct DecodedPhoto {
  int width = 0;
  int height = 0;
  int bands = 0;
  // 8-bit samples of the pixel at (x, y), as many as there are bands.
  std::function<std::vector<int>(int x, int y)> at;
};
// Decodes any photo the test made or the encoder wrote.
DecodedPhoto decode_photo(const fs::path& path);

// A PNG file of a header that claims the given size and no real pixels.
std::string png_header_only(uint32_t width, uint32_t height);

}  // namespace clarn::test
