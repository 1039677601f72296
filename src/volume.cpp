// The space of the mounted volume that holds a path.
#include <sys/statvfs.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>

#include "size.h"

namespace clarn {

namespace {

// The path's components, with empty and "." components dropped, so that
// "a//b/" and "a/b" compare equal.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(pos, end - pos);
    if (!part.empty() && part != ".") parts.push_back(part);
    pos = end + 1;
  }
  return parts;
}

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// Undoes the kernel's escaping of white space and backslashes as \ooo.
std::string decode_octal_escapes(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && is_octal(field[i + 1]) && is_octal(field[i + 2]) &&
        is_octal(field[i + 3])) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// The n-th (0-based) space-separated field of a line, or nothing.
std::optional<std::string_view> field_at(std::string_view line, size_t n) {
  size_t pos = 0;
  for (size_t i = 0;; ++i) {
    while (pos < line.size() && line[pos] == ' ') ++pos;
    if (pos >= line.size()) return std::nullopt;
    size_t end = line.find(' ', pos);
    if (end == std::string_view::npos) end = line.size();
    if (i == n) return line.substr(pos, end - pos);
    pos = end;
  }
}

std::string read_text(const char* path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::vector<std::string> parse_mountinfo(std::string_view text) {
  std::vector<std::string> mount_points;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // id, parent id, major:minor, root, mount point, ...
    const auto mount_point = field_at(line, 4);
    if (mount_point && mount_point->front() == '/') mount_points.push_back(decode_octal_escapes(*mount_point));
  }
  return mount_points;
}

bool mount_point_holds(std::string_view mount_point, std::string_view path) {
  if (mount_point.empty() || path.empty() || mount_point.front() != '/' || path.front() != '/') return false;
  const auto outer = components(mount_point);
  const auto inner = components(path);
  if (outer.size() > inner.size()) return false;
  return std::equal(outer.begin(), outer.end(), inner.begin());
}

DiskUsage usage_of_volume_holding(const std::vector<MountedVolume>& volumes, std::string_view path) {
  const MountedVolume* best = nullptr;
  for (const auto& volume : volumes) {
    if (!mount_point_holds(volume.mount_point, path)) continue;
    if (!best || volume.mount_point.size() >= best->mount_point.size()) best = &volume;
  }
  if (!best) return {};
  DiskUsage usage;
  usage.total = best->total;
  usage.free = best->available;
  usage.used = best->available > best->total ? 0 : best->total - best->available;
  return usage;
}

DiskUsage volume_usage(const std::filesystem::path& path) {
  const std::string text = path.string();
  std::vector<MountedVolume> volumes;
  // Only the mount points that can hold the path are asked for their space,
  // so an unrelated slow or hung network mount cannot hold the answer up.
  for (auto& mount_point : parse_mountinfo(read_text("/proc/self/mountinfo"))) {
    if (!mount_point_holds(mount_point, text)) continue;
    struct statvfs info;
    if (::statvfs(mount_point.c_str(), &info) != 0) continue;
    const uint64_t block = info.f_frsize ? info.f_frsize : info.f_bsize;
    volumes.push_back({std::move(mount_point), block * info.f_blocks, block * info.f_bavail});
  }
  return usage_of_volume_holding(volumes, text);
}

}  // namespace clarn
