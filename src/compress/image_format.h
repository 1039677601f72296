#pragma once
// Which kind of picture a file holds: its first bytes decide when they carry
// a known signature, else its name's extension. Only four formats are ever
// decoded; the others are named so the user learns why a file was left.
#include <string>
#include <string_view>

namespace clarn {

enum class ImageFormat { Jpeg, Png, Tiff, Webp, Unsupported, Unknown };

struct DetectedFormat {
  ImageFormat format = ImageFormat::Unknown;
  std::string name;  // "JPEG", "PNG", ..., "HEIF"; empty when unknown
};

// `head` is the start of the file (up to 32 bytes is plenty), `file_name`
// its last path component.
DetectedFormat detect_image_format(std::string_view head, std::string_view file_name);

bool is_decodable(ImageFormat format);

// Why a format is not decoded: "the image format could not be determined"
// or "the image format {name} is not supported".
std::string unsupported_format_text(const DetectedFormat& detected);

}  // namespace clarn
