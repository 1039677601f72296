#include "page/web_assets.h"

#include <array>
#include <utility>

#include "base/ascii_text.h"

namespace clarn {
namespace {

const EmbeddedFile* exact(std::span<const EmbeddedFile> files, std::string_view path) {
  for (const EmbeddedFile& f : files)
    if (f.path != nullptr && path == f.path) return &f;
  return nullptr;
}

std::string_view extension_of(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kMimeTypes{{
    {"html", "text/html"},
    {"htm", "text/html"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"css", "text/css"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"webmanifest", "application/manifest+json"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain"},
    {"wasm", "application/wasm"},
}};

}  // namespace

const EmbeddedFile* find_asset(std::span<const EmbeddedFile> files, std::string_view request_path) {
  // A malformed escape is kept, so the decoding always gives a text.
  std::string path = percent_decode(request_path, MalformedEscape::Kept).value_or("");
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  if (const EmbeddedFile* f = exact(files, path)) return f;
  if (const EmbeddedFile* f = exact(files, path + ".html")) return f;
  // "/" and "/docs/" name their folder's page as "/index.html" and
  // "/docs/index.html", not with a doubled slash.
  std::string folder_page = path.back() == '/' ? path + "index.html" : path + "/index.html";
  if (const EmbeddedFile* f = exact(files, folder_page)) return f;
  return exact(files, "/index.html");
}

std::string_view mime_type_for(std::string_view path) {
  std::string_view ext = extension_of(path);
  for (const auto& [known, type] : kMimeTypes)
    if (equals_ignoring_ascii_case(ext, known)) return type;
  return "application/octet-stream";
}

bool is_html_path(std::string_view path) { return mime_type_for(path) == "text/html"; }

std::string content_security_policy() {
  // Scripts and styles come only from the embedded files. The page reaches
  // the core through a script message handler, not through the network, so
  // connections stay limited to the page's own origin.
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data:; connect-src 'self'";
}

bool is_own_page_uri(std::string_view uri) {
  std::string prefix = std::string(kPageOrigin) + "/";
  return uri.starts_with(prefix);
}

std::optional<PageFiles::Served> PageFiles::serve(std::string_view request_path) {
  const EmbeddedFile* file = find_asset(files_, request_path);
  if (file == nullptr) return std::nullopt;
  auto [slot, added] = contents_.try_emplace(file);
  if (added) slot->second = embedded_contents(*file);
  if (!slot->second) return std::nullopt;
  return Served{file, *slot->second};
}

}  // namespace clarn
