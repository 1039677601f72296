/*
 * Plain text work on slash-separated paths, with no filesystem access: the extension of a name,
 * the last component of a path, and joining a folder and a name.
 */
#include "base/path_text.h"

namespace clarn {

std::string file_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  // A dot at position 0 gives no extension, so ".profile" yields empty while "a.tar.gz" yields
  // "gz".
  if (dot == std::string_view::npos || dot == 0) return {};
  return std::string(name.substr(dot + 1));
}

std::string_view final_name(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string join_path(std::string_view folder, std::string_view name) {
  std::string out;
  out.reserve(folder.size() + 1 + name.size());
  out = folder;
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

}  // namespace clarn
