// Paths compared by their components. std::filesystem::path treats a
// trailing separator as an extra empty component, so "a/b" and "a/b/" would
// differ there; these helpers split the text themselves.
#include <algorithm>
#include <vector>

#include "base/ascii_text.h"
#include "disk/path_compare.h"

namespace clarn {

namespace {

// A path's text cut into components, with whether it began with "/"; the parts are views into the
// text that was split, so a Split must not outlive that text.
struct Split {
  bool absolute = false;
  std::vector<std::string_view> parts;
};

// Repeated and trailing separators and "." components drop out; ".." stays.
Split split(std::string_view path) {
  Split s;
  s.absolute = !path.empty() && path.front() == '/';
  size_t i = 0;
  while (i < path.size()) {
    const size_t slash = path.find('/', i);
    const size_t end = slash == std::string_view::npos ? path.size() : slash;
    const std::string_view part = path.substr(i, end - i);
    // The empty pieces left by repeated or trailing separators and "." pieces are skipped;
    // "/a//./b/" gives absolute with parts {"a", "b"}.
    if (!part.empty() && part != ".") s.parts.push_back(part);
    i = end + 1;
  }
  return s;
}

}  // namespace

std::string normalize_path(std::string_view path) {
  const Split s = split(path);
  // A path with no components left becomes "/" when absolute and "" otherwise.
  std::string out = s.absolute ? "/" : "";
  for (size_t i = 0; i < s.parts.size(); ++i) {
    if (i) out += '/';
    out += s.parts[i];
  }
  return out;
}

bool same_path(std::string_view a, std::string_view b) {
  const Split x = split(a), y = split(b);
  return x.absolute == y.absolute && x.parts == y.parts;
}

bool path_is_under(std::string_view path, std::string_view prefix) {
  const Split p = split(path), q = split(prefix);
  // A prefix with as many components as the path, all matching, is the same path, which still
  // counts as under.
  if (p.absolute != q.absolute || q.parts.size() > p.parts.size()) return false;
  for (size_t i = 0; i < q.parts.size(); ++i)
    if (p.parts[i] != q.parts[i]) return false;
  return true;
}

bool has_dot_dot(std::string_view path) {
  const Split s = split(path);
  // Only a whole component equal to ".." matches, so names like "a..b" or "..x" do not.
  return std::find(s.parts.begin(), s.parts.end(), "..") != s.parts.end();
}

std::vector<std::string> path_components(std::string_view path) {
  const Split s = split(path);
  return {s.parts.begin(), s.parts.end()};
}

std::string folder_of(std::string_view path) {
  const Split s = split(path);
  // The last component is dropped and the rest joined after a leading "/"; "/a//b/c/" splits to
  // {a, b, c} and gives "/a/b".
  std::string folder = "/";
  for (size_t i = 0; i + 1 < s.parts.size(); ++i) {
    if (i) folder += '/';
    folder += s.parts[i];
  }
  return folder;
}

bool path_is_inside(std::string_view path, std::string_view folder) {
  const Split p = split(path), q = split(folder);
  // More components are required than the folder has, so a path equal to the folder is not inside
  // it.
  return p.absolute == q.absolute && p.parts.size() > q.parts.size() &&
         std::equal(q.parts.begin(), q.parts.end(), p.parts.begin());
}

bool path_in_list(const std::vector<std::filesystem::path>& list, const std::filesystem::path& path) {
  for (const auto& entry : list)
    if (same_path(entry.native(), path.native())) return true;
  return false;
}

bool path_under_list(const std::vector<std::filesystem::path>& list, const std::filesystem::path& path) {
  for (const auto& entry : list)
    if (path_is_inside(path.native(), entry.native())) return true;
  return false;
}

bool is_in_recycle_bin(const std::filesystem::path& path) {
  constexpr std::string_view kName = "$recycle.bin";
  // Any component matches, not only the last, so everything deep inside such a folder is found
  // too.
  for (const auto part : split(path.native()).parts)
    if (equals_ignoring_ascii_case(part, kName)) return true;
  return false;
}

}  // namespace clarn
