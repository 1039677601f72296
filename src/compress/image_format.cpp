/*
 * Decides which picture format a file holds. The leading bytes are first matched against the WebP
 * and ISO media box layouts, then against a table of fixed prefixes. Only when none of these
 * matches is the file name's last extension looked up in a second table. Formats outside the four
 * decodable ones come back as Unsupported with a display name, rather than Unknown, so the message
 * can name them.
 */
#include "compress/image_format.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include "base/ascii_text.h"

namespace clarn {

namespace {

// A match needs `bytes` to appear at `offset` within the head; each entry here uses offset 0.
struct Signature {
  size_t offset;
  std::string_view bytes;
  ImageFormat format;
  std::string_view name;
};

using namespace std::string_view_literals;
using enum ImageFormat;

// Longer and more specific signatures first.
constexpr std::array kSignatures = {
    Signature{0, "\x89PNG\r\n\x1a\n"sv, Png, "PNG"},
    Signature{0, "\xFF\xD8\xFF"sv, Jpeg, "JPEG"},
    Signature{0, "II*\0"sv, Tiff, "TIFF"},
    Signature{0, "MM\0*"sv, Tiff, "TIFF"},
    Signature{0, "II+\0"sv, Tiff, "TIFF"},
    Signature{0, "MM\0+"sv, Tiff, "TIFF"},
    Signature{0, "GIF87a"sv, Unsupported, "GIF"},
    Signature{0, "GIF89a"sv, Unsupported, "GIF"},
    Signature{0, "\0\0\0\x0CJXL \r\n\x87\n"sv, Unsupported, "JPEG XL"},
    Signature{0, "\xFF\x0A"sv, Unsupported, "JPEG XL"},
    Signature{0, "\0\0\0\x0CjP  \r\n\x87\n"sv, Unsupported, "JPEG 2000"},
    Signature{0, "\xFF\x4F\xFF\x51"sv, Unsupported, "JPEG 2000"},
    Signature{0, "%PDF-"sv, Unsupported, "PDF"},
    Signature{0, "8BPS"sv, Unsupported, "PSD"},
    Signature{0, "v/1\x01"sv, Unsupported, "OpenEXR"},
    Signature{0, "qoif"sv, Unsupported, "QOI"},
    Signature{0, "BM"sv, Unsupported, "BMP"},
};

// Brands of the ISO media "ftyp" box that mark a still picture.
constexpr std::array kHeifBrands = {"heic"sv, "heix"sv, "hevc"sv, "hevx"sv, "heim"sv,
                                    "heis"sv, "hevm"sv, "hevs"sv, "mif1"sv, "msf1"sv};
constexpr std::array kAvifBrands = {"avif"sv, "avis"sv};

struct Extension {
  std::string_view ext;
  ImageFormat format;
  std::string_view name;
};

// Looked up with the extension already in lower case, so "JPG" and "jpg" both match here.
constexpr std::array kExtensions = {
    Extension{"jpg", Jpeg, "JPEG"},         Extension{"jpeg", Jpeg, "JPEG"},
    Extension{"jpe", Jpeg, "JPEG"},         Extension{"jfif", Jpeg, "JPEG"},
    Extension{"png", Png, "PNG"},           Extension{"tif", Tiff, "TIFF"},
    Extension{"tiff", Tiff, "TIFF"},        Extension{"webp", Webp, "WebP"},
    Extension{"heic", Unsupported, "HEIF"}, Extension{"heif", Unsupported, "HEIF"},
    Extension{"avif", Unsupported, "AVIF"}, Extension{"gif", Unsupported, "GIF"},
    Extension{"bmp", Unsupported, "BMP"},   Extension{"jxl", Unsupported, "JPEG XL"},
    Extension{"jp2", Unsupported, "JPEG 2000"}, Extension{"pdf", Unsupported, "PDF"},
    Extension{"psd", Unsupported, "PSD"},   Extension{"exr", Unsupported, "OpenEXR"},
    Extension{"qoi", Unsupported, "QOI"},
};

std::optional<DetectedFormat> by_signature(std::string_view head) {
  // RIFF is a shared container, so only the form type "WEBP" at bytes 8 to 11 marks WebP; other
  // RIFF files fall through to the table.
  if (head.size() >= 12 && head.substr(0, 4) == "RIFF" && head.substr(8, 4) == "WEBP") return DetectedFormat{Webp, "WebP"};
  // In an ISO media file, bytes 4 to 7 name the "ftyp" box and bytes 8 to 11 hold its major brand;
  // a brand in neither list falls through to the signature table.
  if (head.size() >= 12 && head.substr(4, 4) == "ftyp") {
    const auto brand = head.substr(8, 4);
    if (std::find(kHeifBrands.begin(), kHeifBrands.end(), brand) != kHeifBrands.end())
      return DetectedFormat{Unsupported, "HEIF"};
    if (std::find(kAvifBrands.begin(), kAvifBrands.end(), brand) != kAvifBrands.end())
      return DetectedFormat{Unsupported, "AVIF"};
  }
  // The first matching entry wins, which is why the table's order matters.
  for (const auto& s : kSignatures)
    if (head.size() >= s.offset + s.bytes.size() && head.substr(s.offset, s.bytes.size()) == s.bytes)
      return DetectedFormat{s.format, std::string(s.name)};
  return std::nullopt;
}

}  // namespace

DetectedFormat detect_image_format(std::string_view head, std::string_view file_name) {
  // The signature outranks the name: a PNG file named "photo.jpg" is reported as PNG.
  if (auto found = by_signature(head)) return *found;
  // Only the text after the last dot counts, so "scan.tar.TIF" gives "tif" and is found as TIFF. A
  // name without a dot, or one with an unlisted extension, gives Unknown with an empty name.
  const size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return {};
  const std::string ext = ascii_lower(file_name.substr(dot + 1));
  for (const auto& e : kExtensions)
    if (e.ext == ext) return {e.format, std::string(e.name)};
  return {};
}

bool is_decodable(ImageFormat format) { return format == Jpeg || format == Png || format == Tiff || format == Webp; }

std::string unsupported_format_text(const DetectedFormat& detected) {
  if (detected.format == Unknown) return "the image format could not be determined";
  return "the image format " + detected.name + " is not supported";
}

}  // namespace clarn
