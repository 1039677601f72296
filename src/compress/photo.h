#pragma once
// Describing photos from their headers, and re-encoding one as an upright
// JPEG, shrunk for the level, with its Exif block carried over.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "compress/encode_outcome.h"
#include "compress/types.h"

namespace clarn {

struct PhotoInfo {
  uint32_t width = 0;   // as stored, before any Exif turn
  uint32_t height = 0;
  bool has_alpha = false;
  bool png = false;
  bool operator==(const PhotoInfo&) const = default;
};

// Pictures past these sizes are never decoded: the pixels alone would take
// gigabytes.
inline constexpr uint64_t kMaxPhotoPixels = 200'000'000;
inline constexpr uint32_t kMaxPhotoSide = 65'500;

// The header of a JPEG, PNG, TIFF or WebP file; no pixel is decoded. A
// failure is the system's text (the file cannot be opened or read), the
// codec's text (unknown or unsupported format, header rejected), or a
// picture too large to decode.
std::variant<PhotoInfo, std::string> read_image_info(const std::filesystem::path& path);

// The same for the file open as `fd`, read through a descriptor of its own
// (the offset of `fd` plays no part); the extension of `name` decides the
// format where the first bytes do not.
std::variant<PhotoInfo, std::string> read_image_info_at(int fd, std::string_view name);

// What the reader answers for anything but a regular file (a FIFO, a
// device), before any byte is read.
inline constexpr std::string_view kNotRegularFile = "not a regular file";

// Decodes `source`, turns it upright, shrinks it for `level`, encodes it
// as a baseline JPEG and writes it to `destination` (created or
// truncated, never through a symbolic link). Done carries the new size.
EncodeOutcome compress_photo(const std::filesystem::path& source, const std::filesystem::path& destination,
                             Level level);
// The same from the open file `source_fd` (named `source_name`, for its
// format) into the open, empty file `destination_fd`, written from its
// start: nothing is opened by a path.
EncodeOutcome compress_photo_at(int source_fd, std::string_view source_name, int destination_fd, Level level);

}  // namespace clarn
