#pragma once
// Encoding pictures as baseline JPEG with libjpeg: the standard tables
// scaled for the quality, a JFIF header, no progressive scans, no optimised
// Huffman tables, no metadata. (libvips' own JPEG writer leaves the JFIF
// header out, so the last step goes to libjpeg directly.)
#include <string>
#include <variant>

#include "compress/vips_session.h"

namespace clarn {

struct JpegFailure {
  std::string text;
};

// Pulls the pixels of `image` (three bands of 8 bits) from top to bottom
// and encodes them at `quality` (1 to 100). Called with the session held,
// since reading the pixels runs the whole pipeline behind them.
std::variant<std::string, JpegFailure> encode_jpeg(VipsSession& session, VipsImage* image, int quality);

}  // namespace clarn
