/*
 * Splits normalized path text into its last component and its parent, and checks with lstat
 * whether a path still exists, telling a missing path apart from one that could not be examined.
 */
#include "uninstall/path_parts.h"

#include <sys/stat.h>

#include <cerrno>

#include "disk/path_compare.h"

namespace clarn {

std::optional<std::string> path_file_name(std::string_view path) {
  const std::string n = normalize_path(path);
  if (n.empty() || n == "/") return std::nullopt;
  const size_t slash = n.rfind('/');
  std::string name = slash == std::string::npos ? n : n.substr(slash + 1);
  // For "a/.." the last component is "..", so no name is returned.
  if (name == "..") return std::nullopt;
  return name;
}

std::optional<std::string> path_parent(std::string_view path) {
  const std::string n = normalize_path(path);
  if (n.empty() || n == "/") return std::nullopt;
  const size_t slash = n.rfind('/');
  // A single relative name such as "foo" has no slash, so its parent is the empty string.
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : n.substr(0, slash);
}

PathPresence path_presence(std::string_view path) {
  const std::string text(path);
  // A path that is empty or holds a NUL byte would be cut short by c_str, so it counts as gone
  // without any call.
  if (text.empty() || text.find('\0') != std::string::npos) return PathPresence::Gone;
  struct stat st;
  if (::lstat(text.c_str(), &st) == 0) return PathPresence::Present;
  // errno is read straight after the failing lstat, before any other call can change it.
  return errno == ENOENT || errno == ENOTDIR ? PathPresence::Gone : PathPresence::Unexaminable;
}

}  // namespace clarn
