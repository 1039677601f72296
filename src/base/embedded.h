#pragma once
// Files compiled into the executable by the build (see tools/embed.cpp).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace clarn {

struct EmbeddedFile {
  const char* path;           // "/index.html", "/linux.toml", ...
  const unsigned char* data;  // stored bytes (Brotli-compressed when `brotli`)
  size_t size;                // stored length
  size_t raw_size;            // length once decompressed
  bool brotli;
};

// The stored bytes as a view.
inline std::string_view embedded_bytes(const EmbeddedFile& f) {
  return {reinterpret_cast<const char*>(f.data), f.size};
}

// Decompresses a Brotli-stored file; raw files are copied. Nothing on a
// corrupt stream.
std::optional<std::string> embedded_contents(const EmbeddedFile& f);

}  // namespace clarn
