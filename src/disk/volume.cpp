// The space of the mounted volume that holds a path.
#include <sys/statvfs.h>

#include <optional>

#include "base/small_file.h"
#include "disk/path_compare.h"
#include "disk/path_safety.h"
#include "disk/size.h"
#include "disk/volume.h"
#include "size.h"

namespace clarn {

namespace {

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

// The space of the file system that holds `where`; nothing when it cannot
// be asked.
std::optional<MountedVolume> measure_volume(std::string where) {
  struct statvfs info;
  if (::statvfs(where.c_str(), &info) != 0) return std::nullopt;
  const uint64_t block = info.f_frsize ? info.f_frsize : info.f_bsize;
  return MountedVolume{std::move(where), block * info.f_blocks, block * info.f_bavail};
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

DiskUsage usage_of_volume_holding(const std::vector<MountedVolume>& volumes, std::string_view path) {
  const MountedVolume* best = nullptr;
  for (const auto& volume : volumes) {
    if (!path_is_under(path, volume.mount_point)) continue;
    if (!best || volume.mount_point.size() >= best->mount_point.size()) best = &volume;
  }
  if (!best) return {};
  DiskUsage usage;
  usage.total = best->total;
  usage.free = best->available;
  usage.used = best->available > best->total ? 0 : best->total - best->available;
  return usage;
}

DiskUsage volume_usage_from_table(std::string_view mountinfo, const std::filesystem::path& path) {
  const std::string text = path.string();
  std::vector<MountedVolume> volumes;
  // Only the mount points that can hold the path are asked for their space,
  // so an unrelated slow or hung network mount cannot hold the answer up.
  for (auto& mount_point : parse_mountinfo(mountinfo)) {
    if (!path_is_under(text, mount_point)) continue;
    if (auto volume = measure_volume(mount_point)) volumes.push_back(std::move(*volume));
  }
  // Inside a chroot the root is usually not a mount point of its own, so no
  // listed mount point holds the path: the volume the path itself lies on
  // is then the answer, not an empty disk.
  if (volumes.empty() && !text.empty() && text.front() == '/')
    if (auto volume = measure_volume(text)) volumes.push_back(std::move(*volume));
  return usage_of_volume_holding(volumes, text);
}

DiskUsage volume_usage(const std::filesystem::path& path) {
  return volume_usage_from_table(read_small_file_or_empty("/proc/self/mountinfo", {.cap = kKernelTableCap}), path);
}

}  // namespace clarn
