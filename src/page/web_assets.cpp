#include "page/web_assets.h"

#include <array>
#include <utility>

namespace clarn {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" escapes decoded; a malformed escape is kept as it is.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return out;
}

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

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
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
  std::string path = percent_decode(request_path);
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
    if (iequals(ext, known)) return type;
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
