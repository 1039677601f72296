#pragma once
// How the window serves the embedded interface files: which file answers a
// request path, with which MIME type, and under which content security
// policy. Kept free of GTK so it can be tested without a display.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/embedded.h"

namespace clarn {

// The page is served from this scheme and host; nothing else is ours.
inline constexpr std::string_view kPageScheme = "clarn";
inline constexpr std::string_view kPageOrigin = "clarn://localhost";

// The file that answers `request_path` (percent-encoded as it came in): the
// path itself, then with ".html" appended, then with "/index.html" appended,
// otherwise "/index.html". Null only when the table has no "/index.html".
const EmbeddedFile* find_asset(std::span<const EmbeddedFile> files, std::string_view request_path);

// The page's files as the window serves them: each one decompressed on its
// first request and kept, so a reload or a repeated request costs no
// decompression. Used from one thread only (the window's main thread).
class PageFiles {
 public:
  explicit PageFiles(std::span<const EmbeddedFile> files) : files_(files) {}

  struct Served {
    const EmbeddedFile* file;
    std::string_view contents;  // valid as long as this object
  };
  // The file that answers `request_path` (see find_asset) and its contents;
  // nothing when no file answers or its stored stream is corrupt.
  std::optional<Served> serve(std::string_view request_path);

 private:
  std::span<const EmbeddedFile> files_;
  std::unordered_map<const EmbeddedFile*, std::optional<std::string>> contents_;
};

// The MIME type served for a file, by its extension ("text/javascript" for
// scripts, which module scripts require); "application/octet-stream" when
// the extension is unknown.
std::string_view mime_type_for(std::string_view path);

// True for the pages that carry the content security policy.
bool is_html_path(std::string_view path);

// The policy sent as a response header with every page.
std::string content_security_policy();

// True when `uri` is a document of our own scheme and host, the only place
// the window may show and the only page whose calls are accepted.
bool is_own_page_uri(std::string_view uri);

}  // namespace clarn
