#include "compress/candidates.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <thread>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "base/ascii_text.h"
#include "base/path_text.h"
#include "base/process_runner.h"
#include "base/system_calls.h"
#include "base/unicode_lower.h"
#include "compress/levels.h"
#include "disk/mount_probe.h"
#include "disk/tilde.h"
#include "model/records.h"

namespace clarn {

namespace {

constexpr uint64_t kVideoMinimum = 100'000'000;
constexpr uint64_t kPhotoMinimum = 5'000'000;
constexpr uint64_t kVideoMinSaving = 5'000'000;
constexpr uint64_t kPhotoMinSaving = 1'000'000;
constexpr double kMinRatio = 0.2;
constexpr uint64_t kMaxEntries = 400'000;
constexpr int kMaxDepth = 12;
constexpr double kMinBitRate = 500'000;

constexpr std::array<std::string_view, 12> kVideoExtensions = {"mp4", "mov", "m4v", "mkv",  "avi",  "wmv",
                                                               "mts", "3gp", "mpg", "m2ts", "webm", "mpeg"};
constexpr std::array<std::string_view, 8> kPhotoExtensions = {"jpg", "jpeg", "png", "tif",
                                                              "tiff", "heic", "heif", "webp"};
// Folders that hold an application's or another system's own data, never
// the user's media.
constexpr std::array<std::string_view, 5> kSkippedFolders = {"node_modules", "$recycle.bin", "library", "appdata",
                                                             "System Volume Information"};
// Folders that are packages: a library of a photo or video program, an
// application, a plug-in. Their media belong to the program that keeps them.
constexpr std::array<std::string_view, 17> kPackageExtensions = {
    "app",    "photoslibrary", "fcpbundle", "imovielibrary", "tvlibrary", "musiclibrary",
    "bundle", "framework",     "lrlibrary", "aplibrary",     "logicx",    "band",
    "xcarchive", "pkg",        "dSYM",      "plugin",        "kext"};

template <size_t N>
bool in_list_ignoring_case(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::any_of(list.begin(), list.end(), [&](std::string_view e) { return equals_ignoring_ascii_case(e, name); });
}

std::optional<MediaKind> media_kind_of(const std::string& extension) {
  if (std::find(kVideoExtensions.begin(), kVideoExtensions.end(), extension) != kVideoExtensions.end())
    return MediaKind::Video;
  if (std::find(kPhotoExtensions.begin(), kPhotoExtensions.end(), extension) != kPhotoExtensions.end())
    return MediaKind::Photo;
  return std::nullopt;
}

bool enters_folder(const std::string& name) {
  if (in_list_ignoring_case(kSkippedFolders, name)) return false;
  return !in_list_ignoring_case(kPackageExtensions, lower_extension(name));
}

struct Pending {
  std::filesystem::path folder;
  int depth = 0;
};

// The entry's own type, links not followed: from the listing when it says,
// else from the entry's status. -1 when it cannot be told.
int entry_type(int dir_fd, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type;
  if (left_out_entry(dir_fd, entry.d_name)) return -1;
  struct stat st {};
  if (::fstatat(dir_fd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  if (S_ISDIR(st.st_mode)) return DT_DIR;
  if (S_ISREG(st.st_mode)) return DT_REG;
  return DT_UNKNOWN;
}

std::optional<double> modified_seconds(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  if (st.st_mtim.tv_sec < 0 || st.st_mtim.tv_nsec < 0 || st.st_mtim.tv_nsec >= 1'000'000'000) return std::nullopt;
  return double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
}

// Why a run would skip the video whatever the level, as far as its probe
// tells: tracks the new file would not keep, or HDR10 data that is damaged (read
// only for a PQ source). Nothing when a run may compress it.
std::optional<std::string> why_never_compressed(const CompressEngine& engine, VideoInfo info, const MediaFile& file,
                                                int fd) {
  if (auto lost = lost_tracks_reason(info)) return lost;
  // A first frame that cannot be read at all is the run's to report.
  if (info.color_transfer == "smpte2084" && !read_hdr10_metadata(engine, lossy_utf8(file.path.native()), info, fd) &&
      info.hdr10_damaged)
    return std::string(kHdr10Damaged);
  return std::nullopt;
}

// The candidate for one file, or nothing when it is passed over.
std::optional<MediaCandidate> judge(const CompressEngine& engine, const MediaFile& file, Level level,
                                    const std::filesystem::path& home) {
  MediaCandidate c;
  uint64_t min_saving = 0;
  std::optional<VideoInfo> video;
  // The probe reads the file that was opened here, by its own bytes.
  Fd fd(::open(file.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.ok()) return std::nullopt;
  if (file.kind == MediaKind::Photo) {
    const auto probed = read_image_info_at(fd.get(), file.path.filename().native());
    const auto* info = std::get_if<PhotoInfo>(&probed);
    if (!info || (info->has_alpha && info->png)) return std::nullopt;
    c.width = info->width;
    c.height = info->height;
    c.estimate = estimate_photo_size(level, *info);
    min_saving = kPhotoMinSaving;
  } else {
    const auto probed = probe_video(engine, lossy_utf8(file.path.native()), fd.get());
    const auto* info = std::get_if<VideoInfo>(&probed);
    if (!info || info->duration < 3.0 || info->width == 0) return std::nullopt;
    c.width = info->width;
    c.height = info->height;
    c.duration = info->duration;
    c.hdr = info->hdr;
    c.estimate = estimate_video_size(level, *info, file.size);
    min_saving = kVideoMinSaving;
    video = *info;
  }
  c.saving = file.size > c.estimate ? file.size - c.estimate : 0;
  if (c.saving < min_saving) return std::nullopt;
  c.ratio = double(c.saving) / double(file.size);
  if (c.ratio < kMinRatio) return std::nullopt;
  // A file a run would always leave alone is shown with the reason and no
  // saving, never promising what no run gives.
  if (video) c.reason = why_never_compressed(engine, *video, file, fd.get());
  if (c.reason) {
    c.estimate = file.size;
    c.saving = 0;
    c.ratio = 0;
  }
  c.path = lossy_utf8(file.path.native());
  c.file = file.path;
  c.name = file.path.has_filename() ? lossy_utf8(file.path.filename().native()) : "";
  c.folder = file.path.has_parent_path() ? display_with_tilde(lossy_utf8(file.path.parent_path().native()), home) : "";
  c.kind = file.kind;
  c.size = file.size;
  c.modified = modified_seconds(file.path);
  return c;
}

}  // namespace

std::string lower_extension(const std::filesystem::path& path) {
  return unicode_lower(lossy_utf8(file_extension(path.filename().native())));
}

std::vector<MediaFile> walk_media_files(const std::vector<std::filesystem::path>& roots,
                                        const std::atomic<bool>& cancel, MountWatch* mounts) {
  std::vector<MediaFile> found;
  std::vector<Pending> stack;
  // The mounts in the media folders first, all together: a folder on one
  // that does not answer is never opened nor examined (either would wait
  // for good).
  std::vector<std::string> trees;
  for (const auto& root : roots) trees.push_back(root.native());
  MountWatch own;
  (mounts ? *mounts : own).look_at_trees(trees);
  for (const auto& root : roots) stack.push_back({root, 0});
  uint64_t seen = 0;
  while (seen <= kMaxEntries && !stack.empty()) {
    const Pending current = std::move(stack.back());
    stack.pop_back();
    if (cancel.load()) break;
    if (left_out(current.folder.native())) continue;
    FolderStream listing(Fd(::open(current.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW)));
    const int fd = listing.fd();
    while (const dirent* entry = listing.next()) {
      const std::string name = entry->d_name;
      ++seen;
      if (name.front() == '.') continue;
      const int type = entry_type(fd, *entry);
      if (type == DT_DIR) {
        if (current.depth < kMaxDepth && enters_folder(name))
          stack.push_back({current.folder / name, current.depth + 1});
      } else if (type == DT_REG) {
        const auto kind = media_kind_of(lower_extension(name));
        if (!kind) continue;
        struct stat st {};
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        const auto size = static_cast<uint64_t>(st.st_size);
        if (size < (*kind == MediaKind::Video ? kVideoMinimum : kPhotoMinimum)) continue;
        if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) continue;
        // A file with other names keeps its data under them: compressing
        // this one would free nothing, so its saving counts as none.
        if (st.st_nlink > 1) continue;
        found.push_back({current.folder / name, *kind, size});
      }
    }
  }
  return found;
}

uint64_t estimate_video_size(Level level, const VideoInfo& info, uint64_t size) {
  const VideoLevel constants = video_level(level);
  const PixelSize out = video_output_size(level, info.width, info.height);
  const double d = info.duration;
  const double audio = constants.audio_kbps * 1000.0;
  const double target = double(out.width) * double(out.height) * usable_frame_rate(info.fps) * constants.bits_per_pixel;
  if (d > 0 && (target + audio) * 1.4 >= double(size) * 8.0 / d) return size;
  double source = INFINITY;
  if (info.video_bitrate && *info.video_bitrate > 0) source = *info.video_bitrate;
  else if (d > 0) source = double(size) * 8.0 / d;
  double rate = std::max(kMinBitRate, std::min(0.7 * source, target));
  if (info.has_audio) rate += audio;
  return round_to_u64(d * rate * 0.125 * 1.02);
}

uint64_t estimate_photo_size(Level level, const PhotoInfo& info) {
  const PixelSize out = photo_output_size(level, info.width, info.height);
  return round_to_u64(double(out.width) * double(out.height) * photo_level(level).bytes_per_pixel);
}

std::vector<MediaCandidate> list_compress_candidates(const CompressEngine& engine,
                                                     const std::vector<std::filesystem::path>& roots, Level level,
                                                     const std::atomic<bool>& cancel,
                                                     const std::filesystem::path& home, unsigned parallel_probes,
                                                     MountWatch* mounts) {
  const std::vector<MediaFile> files = walk_media_files(roots, cancel, mounts);
  std::vector<std::optional<MediaCandidate>> judged(files.size());
  // A few probes at once overlap the probe programs' start-up and waiting
  // on the disk; more would only take the machine from the user.
  const unsigned probes = std::clamp(parallel_probes, 1u, std::max(1u, std::thread::hardware_concurrency()));
  tbb::task_arena arena(static_cast<int>(probes));
  arena.execute([&] {
    tbb::parallel_for(
        tbb::blocked_range<size_t>(0, files.size(), 1),
        [&](const tbb::blocked_range<size_t>& range) {
          for (size_t i = range.begin(); i != range.end(); ++i) {
            if (cancel.load()) return;
            judged[i] = judge(engine, files[i], level, home);
          }
        },
        tbb::simple_partitioner());
  });
  std::vector<MediaCandidate> kept;
  for (auto& c : judged)
    if (c) kept.push_back(std::move(*c));
  std::stable_sort(kept.begin(), kept.end(),
                   [](const MediaCandidate& a, const MediaCandidate& b) { return a.saving > b.saving; });
  return kept;
}

}  // namespace clarn
