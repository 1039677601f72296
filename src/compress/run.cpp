#include "compress/run.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <unordered_set>
#include <variant>

#include "base/process_runner.h"
#include "clean/checked_move.h"
#include "compress/levels.h"
#include "compress/photo.h"
#include "compress/video_encode.h"
#include "disk/path_compare.h"
#include "trash/syscalls.h"

namespace clarn {

namespace {

namespace fs = std::filesystem;

// A name that appeared at the final name between choosing and renaming
// sends the rename to the next free name; past this many, something keeps
// creating them and the run gives up on the file.
constexpr int kRenameAttempts = 100;

std::optional<uint64_t> size_following_links(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

bool exists_itself(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The file name up to its last dot; the whole name when it has no dot or
// only a leading one; "" when there is no name.
std::string file_stem(const fs::path& path) {
  if (!path.has_filename()) return "";
  const std::string name = path.filename().native();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

fs::path folder_of(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

std::string_view output_extension(MediaKind kind) { return kind == MediaKind::Video ? "mp4" : "jpg"; }

void remove_file_quietly(const fs::path& path) { ::unlink(path.c_str()); }

// Makes the file at `path` ours: created new, never through a link, never
// over something that is there. The encoder then writes into it.
std::optional<std::string> create_temporary(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return os_error_text(errno);
  ::close(fd);
  return std::nullopt;
}

// Flushes the new file to the disk and gives its size. The source is only
// touched once its replacement would survive a crash.
std::variant<uint64_t, std::string> flush_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.ok()) return os_error_text(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_error_text(errno);
  if (::fsync(fd.get()) != 0) return os_error_text(errno);
  return static_cast<uint64_t>(st.st_size);
}

// Makes a rename in the folder durable. Failure only weakens what a crash
// would keep, so it is not reported.
void flush_folder(const fs::path& folder) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.ok()) ::fsync(fd.get());
}

// Moves `from` to `to` unless something is at `to`: the errno of the
// failure, 0 on success. A file system that cannot rename without
// replacing gets a hard link and an unlink instead, which never replaces
// either.
int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

std::string two_decimals(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

std::string size_message(uint64_t w, uint64_t h, uint64_t ew, uint64_t eh) {
  return "size " + std::to_string(w) + "x" + std::to_string(h) + " vs " + std::to_string(ew) + "x" + std::to_string(eh);
}

uint64_t distance(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

std::string count_message(const char* what, uint64_t made, uint64_t source) {
  return std::string(what) + " " + std::to_string(made) + " vs " + std::to_string(source);
}

// Why the new video is not a faithful, whole copy of the source, or
// nothing. `encoded` is the frame count the encoder reported.
std::optional<std::string> check_video(const VideoInfo& source, const VideoInfo& made, Level level,
                                       std::optional<uint64_t> encoded) {
  if (std::fabs(made.duration - source.duration) > 0.5)
    return "duration " + two_decimals(made.duration) + "s vs " + two_decimals(source.duration) + "s";
  if (source.has_audio && !made.has_audio) return std::string("audio track missing");
  const PixelSize expected = video_output_size(level, source.width, source.height);
  const bool same = made.width == expected.width && made.height == expected.height;
  const bool turned = made.width == expected.height && made.height == expected.width;
  if (!same && !turned) return size_message(made.width, made.height, expected.width, expected.height);
  if (made.audio_titles.size() != source.audio_titles.size())
    return count_message("audio tracks", made.audio_titles.size(), source.audio_titles.size());
  if (made.subtitle_titles.size() != source.subtitle_titles.size())
    return count_message("subtitle tracks", made.subtitle_titles.size(), source.subtitle_titles.size());
  // The index at the front of the file promises the whole length even when
  // the rest was cut short; only the packets read tell.
  if (!encoded) return std::string("the encoder reported no frame count");
  if (!made.packets) return std::string("video packets not counted");
  if (*made.packets != *encoded) return count_message("video packets", *made.packets, *encoded) + " encoded";
  // Passed through, every frame of the source is encoded once. A container
  // may count a frame it never shows (an MP4 whose edit list ends where its
  // last frame begins), so one frame, or 1% of a long clip, may differ.
  const auto off = [](uint64_t made_frames, uint64_t stated) {
    const uint64_t d = distance(made_frames, stated);
    return d > 1 && static_cast<unsigned __int128>(d) * 100 > stated;
  };
  if (source.frames && off(*made.packets, *source.frames))
    return count_message("frames", *made.packets, *source.frames);
  return std::nullopt;
}

// Why the new photo is not the expected picture, or nothing. A pixel or two
// of rounding, and a picture turned upright, are fine.
std::optional<std::string> check_photo(const PhotoInfo& source, const PhotoInfo& made, Level level) {
  const PixelSize expected = photo_output_size(level, source.width, source.height);
  const auto near = [](uint64_t a, uint64_t b, uint64_t c, uint64_t d) {
    return distance(a, b) <= 2 && distance(c, d) <= 2;
  };
  if (near(made.width, expected.width, made.height, expected.height) ||
      near(made.width, expected.height, made.height, expected.width))
    return std::nullopt;
  return size_message(made.width, made.height, expected.width, expected.height);
}

using SourceInfo = std::variant<VideoInfo, PhotoInfo>;

// The description of a source or of a new file; a new video's packets are
// counted.
enum class Probed { Source, NewFile };

std::variant<SourceInfo, std::string> probe_source(const CompressEngine& engine, MediaKind kind, const fs::path& path,
                                                   Probed which = Probed::Source) {
  if (kind == MediaKind::Photo) {
    auto probed = probe_photo(engine, path);
    if (auto* info = std::get_if<PhotoInfo>(&probed)) return SourceInfo{*info};
    return std::get<std::string>(probed);
  }
  const std::string text = lossy_utf8(path.native());
  auto probed = which == Probed::NewFile ? probe_video_packets(engine, text) : probe_video(engine, text);
  if (auto* info = std::get_if<VideoInfo>(&probed)) return SourceInfo{*info};
  return std::get<std::string>(probed);
}

EncodeOutcome encode_media(const CompressEngine& engine, MediaKind kind, const fs::path& source,
                           const fs::path& temporary, Level level, const SourceInfo& info,
                           const std::function<void(double)>& on_fraction, const std::atomic<bool>& cancel) {
  if (kind == MediaKind::Photo) {
    EncodeOutcome outcome = compress_photo(source, temporary, level);
    if (outcome.kind == EncodeOutcome::Kind::Done) on_fraction(1.0);
    return outcome;
  }
  VideoInfo video = std::get<VideoInfo>(info);
  if (video.color_transfer == "smpte2084") {
    if (auto error = read_hdr10_metadata(engine, lossy_utf8(source.native()), video))
      return EncodeOutcome::failed(*error);
  }
  const uint64_t size = size_following_links(source).value_or(0);
  const auto args =
      ffmpeg_args(lossy_utf8(source.native()), lossy_utf8(temporary.native()), level, video, size);
  return run_ffmpeg(engine.ffmpeg, args, video.duration, on_fraction, cancel);
}

// Why the new file does not match its source, or nothing.
std::optional<std::string> check_new_file(const CompressEngine& engine, MediaKind kind, const fs::path& made_path,
                                          const SourceInfo& source, Level level, const EncodeOutcome& outcome) {
  auto probed = probe_source(engine, kind, made_path, Probed::NewFile);
  if (auto* error = std::get_if<std::string>(&probed)) return *error;
  const auto& made = std::get<SourceInfo>(probed);
  if (kind == MediaKind::Photo) return check_photo(std::get<PhotoInfo>(source), std::get<PhotoInfo>(made), level);
  return check_video(std::get<VideoInfo>(source), std::get<VideoInfo>(made), level, outcome.frames);
}

// Moves the source to the Trash with the move cleaning uses: only when its
// folder is still the one the safety check examined.
std::optional<std::string> trash_error_text(const std::string& text, const fs::path& checked) {
  auto moved = move_checked_path(text, checked.native(), system_trash_sys());
  if (auto* error = std::get_if<std::string>(&moved)) return *error;
  return std::nullopt;
}

}  // namespace

std::string_view compress_status_name(CompressStatus status) {
  switch (status) {
    case CompressStatus::Done: return "done";
    case CompressStatus::NoGain: return "noGain";
    case CompressStatus::Skipped: return "skipped";
    case CompressStatus::Failed: return "failed";
    case CompressStatus::NotStarted: return "notStarted";
  }
  return "failed";
}

json to_json(const CompressResult& r) {
  json j = json::object();
  j["path"] = r.path;
  j["status"] = compress_status_name(r.status);
  j["before"] = r.before;
  j["after"] = r.after;
  j["newPath"] = r.new_path ? json(*r.new_path) : json(nullptr);
  j["reason"] = r.reason ? json(*r.reason) : json(nullptr);
  return j;
}

fs::path compressed_output_name(const fs::path& source, std::string_view extension) {
  const std::string stem = lossy_utf8(file_stem(source));
  const fs::path folder = folder_of(source);
  const std::string ext(extension);
  fs::path first = folder / (stem + "." + ext);
  if (same_path(first.native(), source.native()) || !exists_itself(first)) return first;
  for (uint64_t n = 1;; ++n) {
    const std::string suffix = n == 1 ? " (compressed)" : " (compressed " + std::to_string(n) + ")";
    fs::path candidate = folder / (stem + suffix + "." + ext);
    if (!exists_itself(candidate)) return candidate;
  }
}

namespace {

// Gives `to` these access and modification times. Nothing when they were
// set, else why not.
std::optional<std::string> set_file_times(const fs::path& to, timespec accessed, timespec modified) {
  Fd fd(::open(to.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.ok()) return "times not set: " + os_error_text(errno);
  timespec times[2] = {accessed, modified};
  for (auto& t : times)
    if (t.tv_nsec < 0 || t.tv_nsec >= 1'000'000'000) t.tv_nsec = UTIME_OMIT;
  if (::futimens(fd.get(), times) != 0) return "times not set: " + os_error_text(errno);
  return std::nullopt;
}

}  // namespace

CompressResult compress_one(const CompressEngine& engine, const ProtectedFolders& folders, const fs::path& path,
                            MediaKind kind, Level level, const std::function<void(double)>& on_fraction,
                            const std::atomic<bool>& cancel) {
  CompressResult r;
  r.path = lossy_utf8(path.native());
  r.before = size_following_links(path).value_or(0);
  const auto end = [&](CompressStatus status, std::optional<std::string> reason, uint64_t after = 0) {
    r.status = status;
    r.reason = std::move(reason);
    r.after = after;
    return r;
  };

  const SafetyResult safety = check_path_safety(folders, r.path);
  if (const auto* refusal = std::get_if<Refusal>(&safety))
    return end(CompressStatus::Skipped, std::string(refusal_text(*refusal)));
  const fs::path checked = std::get<fs::path>(safety);

  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return end(CompressStatus::Failed, os_error_text(errno));
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return end(CompressStatus::Skipped, "read-only");
  // The times are taken before anything reads the source: reading it for
  // the probe and the encoder moves its access time.
  const timespec source_accessed = st.st_atim;
  const timespec source_modified = st.st_mtim;

  auto probed = probe_source(engine, kind, path);
  if (auto* error = std::get_if<std::string>(&probed))
    return end(kind == MediaKind::Photo ? CompressStatus::Skipped : CompressStatus::Failed, *error);
  const SourceInfo source = std::get<SourceInfo>(probed);
  // A track the new file could not hold would be lost with the source.
  if (const auto* video = std::get_if<VideoInfo>(&source); video && !video->not_carried.empty())
    return end(CompressStatus::Skipped, not_carried_reason(video->not_carried));

  const std::string ext(output_extension(kind));
  const fs::path temporary =
      folder_of(path) / ("." + file_stem(path) + ".clarn-" + std::to_string(::getpid()) + "." + ext);
  remove_file_quietly(temporary);
  if (auto error = create_temporary(temporary)) return end(CompressStatus::Failed, "temporary file: " + *error);

  const EncodeOutcome outcome = encode_media(engine, kind, path, temporary, level, source, on_fraction, cancel);
  switch (outcome.kind) {
    case EncodeOutcome::Kind::Done: break;
    case EncodeOutcome::Kind::Skipped:
      remove_file_quietly(temporary);
      return end(CompressStatus::Skipped, outcome.reason);
    case EncodeOutcome::Kind::Cancelled:
      remove_file_quietly(temporary);
      return end(CompressStatus::NotStarted, "stopped");
    case EncodeOutcome::Kind::Failed:
      remove_file_quietly(temporary);
      return end(CompressStatus::Failed, outcome.reason);
  }

  // The final name is chosen now, while the source is surely in place; a
  // file that takes that name before the rename only moves the new file on
  // to the next free name.
  fs::path final_path = compressed_output_name(path, ext);

  const auto flushed = flush_file(temporary);
  if (const auto* error = std::get_if<std::string>(&flushed)) {
    remove_file_quietly(temporary);
    return end(CompressStatus::Failed, "fsync: " + *error);
  }
  const uint64_t after = std::get<uint64_t>(flushed);

  if (auto problem = check_new_file(engine, kind, temporary, source, level, outcome)) {
    remove_file_quietly(temporary);
    return end(CompressStatus::Failed, "verify: " + *problem);
  }
  // At most 90% of the source, compared exactly.
  if (after == 0 || static_cast<unsigned __int128>(after) * 10 > static_cast<unsigned __int128>(r.before) * 9) {
    remove_file_quietly(temporary);
    return end(CompressStatus::NoGain, std::nullopt, after);
  }

  const std::optional<std::string> times_problem = set_file_times(temporary, source_accessed, source_modified);
  const fs::path folder = folder_of(path);

  if (same_path(final_path.native(), path.native())) {
    // The new file takes the source's own name: the source leaves first.
    if (auto error = trash_error_text(r.path, checked)) {
      remove_file_quietly(temporary);
      return end(CompressStatus::Failed, "trash: " + *error);
    }
    if (const int err = rename_no_replace(temporary, final_path)) {
      // The source is in the Trash now: the new file is the only copy here
      // and stays under its temporary name.
      r.new_path = lossy_utf8(temporary.native());
      return end(CompressStatus::Failed, "rename: " + os_error_text(err), after);
    }
  } else {
    // The new file takes its own name first, never over anything; only then
    // does the source go.
    int err = EEXIST;
    for (int attempt = 0; attempt < kRenameAttempts && err == EEXIST; ++attempt) {
      if (attempt > 0) final_path = compressed_output_name(path, ext);
      err = rename_no_replace(temporary, final_path);
    }
    if (err != 0) {
      remove_file_quietly(temporary);
      return end(CompressStatus::Failed, "rename: " + os_error_text(err), after);
    }
    if (auto error = trash_error_text(r.path, checked)) {
      remove_file_quietly(final_path);
      return end(CompressStatus::Failed, "trash: " + *error);
    }
  }
  flush_folder(folder);
  r.new_path = lossy_utf8(final_path.native());
  return end(CompressStatus::Done, times_problem, after);
}

std::vector<CompressResult> compress_files(const CompressEngine& engine, const std::vector<ListedMedia>& jobs,
                                           Level level, const CompressProgressCallback& progress,
                                           const std::atomic<bool>& cancel) {
  const ProtectedFolders folders = protected_folders_from_home();
  const uint64_t total = jobs.size();
  std::vector<CompressResult> results;
  std::unordered_set<std::string> taken;
  for (uint64_t index = 0; index < total; ++index) {
    const ListedMedia& job = jobs[index];
    const fs::path path(job.path);
    if (cancel.load()) {
      CompressResult r;
      r.path = job.path;
      r.status = CompressStatus::NotStarted;
      r.before = size_following_links(path).value_or(0);
      results.push_back(std::move(r));
      continue;
    }
    if (!taken.insert(job.path).second) {
      CompressResult r;
      r.path = job.path;
      r.status = CompressStatus::Skipped;
      r.before = size_following_links(path).value_or(0);
      r.reason = "listed twice";
      results.push_back(std::move(r));
      continue;
    }
    progress({index, total, job.path, 0.0});
    double last = 0;
    const auto forward = [&](double f) {
      if (std::isnan(f)) return;
      if (f >= 1.0 || f - last >= 0.01) {
        last = f;
        progress({index, total, job.path, f});
      }
    };
    results.push_back(compress_one(engine, folders, path, job.kind, level, forward, cancel));
  }
  return results;
}

}  // namespace clarn
