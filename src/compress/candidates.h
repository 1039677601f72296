#pragma once
// Finding the videos and photos worth compressing: a bounded walk of the
// media folders for large files, a probe of each, and the size each would
// have after compression at the chosen level.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "compress/photo.h"
#include "compress/types.h"
#include "compress/video_probe.h"
#include "disk/mount_probe.h"

namespace clarn {

// One large media file found by the walk; `size` is from its own status.
struct MediaFile {
  std::filesystem::path path;
  MediaKind kind = MediaKind::Video;
  uint64_t size = 0;
  bool operator==(const MediaFile&) const = default;
};

// The files past the size minimum of their kind under `roots`, depth first
// (the last root first, a folder's subfolders before anything that was
// already waiting). Hidden entries, links, package folders and folders more
// than twelve levels down are never entered; a file nobody may write, and
// a file with more than one link, are left out, and so is what lies on a
// mount that does not answer (disk/mount_probe.h). Stops early, keeping
// what it found, once more than 400,000 entries were seen or `cancel` is
// set. It only reads. The mounts are looked at through `mounts` when
// given, which then names those left out (`not_answering`).
std::vector<MediaFile> walk_media_files(const std::vector<std::filesystem::path>& roots,
                                        const std::atomic<bool>& cancel, MountWatch* mounts = nullptr);

// The candidates among the files under `roots`, largest saving first (equal
// savings in walk order). Files whose probe fails, or which would not shrink
// by enough, are left out. A set `cancel` ends the search with what was kept
// so far. Probes run `parallel_probes` at a time (the bench compares one at
// a time with the default). `mounts`, when given, is the walk's (see
// walk_media_files).
inline constexpr unsigned kParallelProbes = 4;
std::vector<MediaCandidate> list_compress_candidates(const CompressEngine& engine,
                                                     const std::vector<std::filesystem::path>& roots, Level level,
                                                     const std::atomic<bool>& cancel,
                                                     const std::filesystem::path& home,
                                                     unsigned parallel_probes = kParallelProbes,
                                                     MountWatch* mounts = nullptr);

// The expected size of a video after compression at `level`; the file's
// own size when it is already about as compact as the encoder would make it.
uint64_t estimate_video_size(Level level, const VideoInfo& info, uint64_t size);
// The expected size of a photo after compression at `level`.
uint64_t estimate_photo_size(Level level, const PhotoInfo& info);

// The text after the last dot of the file name, in lower case; "" for a
// name without a dot, a hidden name like ".profile", "..", or no name.
std::string lower_extension(const std::filesystem::path& path);

}  // namespace clarn
