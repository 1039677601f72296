#include "compress/run.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <unordered_set>
#include <variant>

#include "base/process_runner.h"
#include "base/system_calls.h"
#include "compress/frame_times.h"
#include "compress/levels.h"
#include "compress/photo.h"
#include "compress/video_encode.h"
#include "compress/work_files.h"
#include "disk/path_compare.h"
#include "trash/facility.h"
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
  if (made.covers.size() != source.covers.size())
    return count_message("cover pictures", made.covers.size(), source.covers.size());
  // The index at the front of the file promises the whole length even when
  // the rest was cut short; only the packets read tell.
  if (!encoded) return std::string("the encoder reported no frame count");
  if (!made.packets) return std::string("video packets not counted");
  if (*made.packets != *encoded) return count_message("video packets", *made.packets, *encoded) + " encoded";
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

// How ffmpeg and ffprobe name the files they inherit: the source as their
// descriptor 3, the new file as 4 (3 when only the new file is probed).
constexpr std::string_view kInheritedSource = "/dev/fd/3";
constexpr std::string_view kInheritedOutput = "/dev/fd/4";

// The description of a source or of a new file; a new video's packets are
// counted.
enum class Probed { Source, NewFile };

// Describes the open file `fd` (named `name` in its folder, `text` in
// messages): the tools read that very file, never a path.
std::variant<SourceInfo, std::string> probe_open_file(const CompressEngine& engine, MediaKind kind, int fd,
                                                      const std::string& name, const std::string& text,
                                                      Probed which = Probed::Source) {
  if (kind == MediaKind::Photo) {
    auto probed = read_image_info_at(fd, name);
    if (auto* info = std::get_if<PhotoInfo>(&probed)) return SourceInfo{*info};
    return std::get<std::string>(probed);
  }
  auto probed = which == Probed::NewFile ? probe_video_packets(engine, text, fd) : probe_video(engine, text, fd);
  if (auto* info = std::get_if<VideoInfo>(&probed)) return SourceInfo{*info};
  return std::get<std::string>(probed);
}

// Encodes the open source into the open, empty new file. A PQ video's
// HDR10 data is read into `info` on the way, for the check of the new file.
EncodeOutcome encode_media(const CompressEngine& engine, MediaKind kind, int source_fd, const std::string& name,
                           int made_fd, Level level, SourceInfo& info,
                           const std::function<void(double)>& on_fraction, const std::atomic<bool>& cancel) {
  if (kind == MediaKind::Photo) {
    EncodeOutcome outcome = compress_photo_at(source_fd, name, made_fd, level);
    if (outcome.kind == EncodeOutcome::Kind::Done) on_fraction(1.0);
    return outcome;
  }
  VideoInfo& video = std::get<VideoInfo>(info);
  if (video.color_transfer == "smpte2084") {
    if (auto error = read_hdr10_metadata(engine, name, video, source_fd)) return EncodeOutcome::failed(*error);
    // Encoded as if it had none, or with what it states, the new file
    // would tell screens something other than its source did.
    if (video.hdr10_damaged) return EncodeOutcome::skipped(std::string(kHdr10Damaged));
  }
  struct stat st {};
  const uint64_t size = ::fstat(source_fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  // ffmpeg writes the very file we created, through the descriptor it
  // inherits; its second pass for the index at the front reopens it the
  // same way. A folder swapped meanwhile cannot send it elsewhere.
  const auto args = ffmpeg_args(kInheritedSource, kInheritedOutput, level, video, size);
  return run_ffmpeg(engine.ffmpeg, args, video.duration, on_fraction, cancel, {source_fd, made_fd});
}

// Whether the new video shows each frame of the open source at its time.
std::optional<std::string> check_frame_times(const CompressEngine& engine, int source_fd, const VideoInfo& source,
                                             const OwnFile& made) {
  const auto bytes = [](int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  };
  auto wanted = read_frame_times(engine, source_fd, source.stream_index, bytes(source_fd));
  if (auto* error = std::get_if<std::string>(&wanted)) return *error;
  // The film is the new file's first stream.
  auto got = read_frame_times(engine, made.fd(), 0, bytes(made.fd()));
  if (auto* error = std::get_if<std::string>(&got)) return *error;
  // Only the frames shown count: a clip cut without encoding keeps the
  // frames before its cut that its edit list never shows, and the
  // container's count includes them.
  const FrameTimes& source_times = std::get<FrameTimes>(wanted);
  const FrameTimes& made_times = std::get<FrameTimes>(got);
  if (made_times.shown() != source_times.shown())
    return count_message("frames", made_times.shown(), source_times.shown());
  return compare_frame_times(source_times, made_times);
}

// Whether the new video states the HDR10 data its PQ source states, read
// the same way: the encoder may write a value other than it was given, or
// none.
std::optional<std::string> check_hdr10(const CompressEngine& engine, const VideoInfo& source, VideoInfo made,
                                       const OwnFile& made_file) {
  if (source.color_transfer != "smpte2084") return std::nullopt;
  if (auto error = read_hdr10_metadata(engine, made_file.name(), made, made_file.fd())) return error;
  if (made.hdr10_damaged || made.master_display != source.master_display || made.max_cll != source.max_cll)
    return std::string("HDR10 data differs");
  return std::nullopt;
}

// Why the new file does not match its source (open as `source_fd`), or
// nothing.
std::optional<std::string> check_new_file(const CompressEngine& engine, MediaKind kind, int source_fd,
                                          const OwnFile& made, const std::string& text, const SourceInfo& source,
                                          Level level, const EncodeOutcome& outcome) {
  auto probed = probe_open_file(engine, kind, made.fd(), made.name(), text, Probed::NewFile);
  if (auto* error = std::get_if<std::string>(&probed)) return *error;
  const auto& info = std::get<SourceInfo>(probed);
  if (kind == MediaKind::Photo) return check_photo(std::get<PhotoInfo>(source), std::get<PhotoInfo>(info), level);
  if (auto problem = check_video(std::get<VideoInfo>(source), std::get<VideoInfo>(info), level, outcome.frames))
    return problem;
  if (auto problem = check_hdr10(engine, std::get<VideoInfo>(source), std::get<VideoInfo>(info), made))
    return problem;
  return check_frame_times(engine, source_fd, std::get<VideoInfo>(source), made);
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

namespace {

// The first free name for the new file: the source's stem with the
// extension, the source's own name when that is it, else " (compressed)",
// " (compressed 2)", ... A stem too long for a suffix is shortened so the
// name stays a valid name.
std::string compressed_name(std::string_view source_name, std::string_view extension,
                            const std::function<bool(const std::string&)>& exists) {
  // The stem's own bytes, also when they are no UTF-8: the new file is
  // named as its source was, never with a replacement character.
  const std::string stem = file_stem(fs::path(source_name));
  const std::string ext(extension);
  const auto named = [&](const std::string& suffix) {
    return shortened_stem(stem, kNameMax - suffix.size() - 1 - ext.size()) + suffix + "." + ext;
  };
  const std::string first = named("");
  if (first == source_name || !exists(first)) return first;
  for (uint64_t n = 1;; ++n) {
    const std::string candidate = named(n == 1 ? " (compressed)" : " (compressed " + std::to_string(n) + ")");
    if (!exists(candidate)) return candidate;
  }
}

}  // namespace

fs::path compressed_output_name(const fs::path& source, std::string_view extension) {
  const fs::path folder = folder_of(source);
  const std::string name = source.has_filename() ? source.filename().native() : std::string();
  return folder / compressed_name(name, extension, [&](const std::string& n) { return exists_itself(folder / n); });
}

namespace {

// Gives the open file these access and modification times. Nothing when
// they were set, else why not.
std::optional<std::string> set_file_times(int fd, timespec accessed, timespec modified) {
  timespec times[2] = {accessed, modified};
  for (auto& t : times)
    if (t.tv_nsec < 0 || t.tv_nsec >= 1'000'000'000) t.tv_nsec = UTIME_OMIT;
  if (::futimens(fd, times) != 0) return "times not set: " + os_error_text(errno);
  return std::nullopt;
}

constexpr std::string_view kChanged = "changed while compressing";
constexpr std::string_view kSharedText = "two files have this name as text; rename one";

// Everything one compression holds: the folder it works in, opened once
// after the safety check, the source opened in it, and the journal that
// records the files of ours that stand in it.
struct Workplace {
  const CompressSys& sys;
  Fd folder;
  std::string name;  // the source's entry in `folder`
  Fd source;
  FileIdentity probed;
  BirthTime probed_birth;  // {0, 0} where the file system keeps none
  WorkFolder place;
  const WorkJournal& journal;

  // Whether the entry `entry` still looks like the source as it was
  // probed: a first look, before anything is moved.
  bool holds_source(const std::string& entry) const {
    struct stat st {};
    return sys.fstatat(folder.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && identity_of(st) == probed;
  }
  // Whether the file standing as `entry` is the very source that was
  // probed, told by the file itself, opened: the same file, size and time,
  // and the same birth where the file system keeps one.
  bool stands_as_probed(const std::string& entry) const { return stands_as_probed(folder.get(), entry); }
  // The same for the entry `entry` of the open folder `dir`.
  bool stands_as_probed(int dir, const std::string& entry) const {
    Fd fd(sys.openat(dir, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0));
    struct stat st {};
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || identity_of(st) != probed) return false;
    return !known(probed_birth) || birth_of(fd.get(), sys) == probed_birth;
  }
  bool exists(const std::string& entry) const {
    struct stat st {};
    return sys.fstatat(folder.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  }
  std::optional<std::string> trash(const std::string& entry, const std::string& as) const {
    auto moved = trash_recorded(journal, folder.get(), entry, as, sys);
    if (const auto* error = std::get_if<std::string>(&moved)) return *error;
    return std::nullopt;
  }
  int exchange(const std::string& a, const std::string& b) const {
    return sys.renameat2(folder.get(), a.c_str(), folder.get(), b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
  }
  // Makes the renames in the folder durable. A failure only weakens what a
  // crash would keep, so it is not reported.
  void flush() const { sys.fsync(folder.get()); }
};

// How a replacement ended: done, or the result's status and reason (and
// the new file's name when it stayed under another one).
struct Replaced {
  CompressStatus status = CompressStatus::Done;
  std::optional<std::string> reason;
  std::optional<std::string> kept_as;
  // The new file's size goes with the result: it was kept, or it was
  // complete and only its name could not be given.
  bool sized = false;
};

Replaced rename_failed(int err, std::optional<std::string> kept_as = std::nullopt) {
  return {CompressStatus::Failed, "rename: " + os_error_text(err), std::move(kept_as), true};
}

Replaced journal_failed(std::string why) { return {CompressStatus::Failed, std::move(why), std::nullopt, false}; }

Replaced trash_failed(const std::string& error) {
  return {CompressStatus::Failed, "trash: " + error, std::nullopt, false};
}

Replaced changed() { return {CompressStatus::Skipped, std::string(kChanged), std::nullopt, false}; }

// Gives the new file the first free of the names `choice` offers (the
// `n`th for n = 1, 2, ...), never over anything; a name taken meanwhile
// sends it on to the next.
WorkJournal::Outcome take_free_name(OwnFile& made, bool work_name,
                                    const std::function<std::string(int)>& choice) {
  WorkJournal::Outcome out{"", EEXIST};
  for (int n = 1; n <= kRenameAttempts && out.journal.empty() && out.step == EEXIST; ++n)
    out = made.take_name(choice(n), work_name);
  return out;
}

// How the source's move to the Trash went: `failed` when it did not go
// (the result to give); otherwise it went, and `unchecked` says why what
// went could not be checked, if it could not.
struct Trashed {
  std::optional<Replaced> failed;
  std::optional<std::string> unchecked;
};

// Moves the source to the Trash straight from its name, as that name, and
// then checks, through the Trash's own entry, that what went is the very
// file that was probed. In the instant before the move an editor may have
// saved a newer version under the name (it writes a new file and renames
// it over the old): that file went instead, so it comes back under its
// name, never over anything (should yet another file have taken the name
// meanwhile, it stays in the Trash with its record), and the run answers
// "changed". At every step the source stands under its own name or in the
// Trash with its record, never under a name of ours, so a cut leaves it
// where the user finds it.
Trashed trash_source(const Workplace& w) {
  auto moved = trash_recorded(w.journal, w.folder.get(), w.name, w.name, w.sys);
  if (const auto* error = std::get_if<std::string>(&moved)) return {trash_failed(*error), std::nullopt};
  const TrashedItem& item = std::get<TrashedItem>(moved);
  const fs::path trashed(item.trashed_path);
  const std::string entry = trashed.filename().native();
  Fd files(w.sys.openat(AT_FDCWD, trashed.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
  if (!files.ok())
    return {std::nullopt, "could not check what went to the Trash: " + os_error_text(errno)};
  if (w.stands_as_probed(files.get(), entry)) return {};
  if (rename_no_replace(files.get(), entry, w.folder.get(), w.name, w.sys) == 0) {
    // Back where it was: its record in the Trash goes too.
    const fs::path info(item.info_path);
    Fd infos(w.sys.openat(AT_FDCWD, info.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
    if (infos.ok()) w.sys.unlinkat(infos.get(), info.filename().c_str(), 0);
  }
  return {changed(), std::nullopt};
}

// The new file takes a name of its own, never over anything; only then
// does the source go to the Trash, so that a cut leaves both in sight.
Replaced replace_beside(const Workplace& w, OwnFile& made, const std::string& extension) {
  if (!w.holds_source(w.name)) return changed();
  const auto out = take_free_name(made, false, [&](int) {
    return compressed_name(w.name, extension, [&](const std::string& n) { return w.exists(n); });
  });
  if (!out.journal.empty()) return journal_failed(out.journal);
  if (out.step) return rename_failed(out.step);
  const Trashed trashed = trash_source(w);
  if (trashed.failed) return *trashed.failed;
  // A file saved under the source's name meanwhile replaced what was
  // compressed: the new file stands for an old version, and goes.
  if (w.exists(w.name)) return changed();
  made.keep();
  return {CompressStatus::Done, trashed.unchecked, made.name()};
}

// A file system that cannot exchange two names: the new file waits under
// its recorded hidden name while the source goes to the Trash straight
// from its own name, and then takes that name, never over anything. A cut
// in between leaves the source in the Trash with its record and the new
// file under the hidden name, recorded with the source's name, which it
// takes at the next start.
Replaced replace_without_exchange(const Workplace& w, OwnFile& made) {
  const Trashed trashed = trash_source(w);
  if (trashed.failed) return *trashed.failed;
  if (const auto named = made.take_name(w.name, false); !named.ok()) {
    // A file saved under the name since the source left: it replaced what
    // was compressed, and the new file, made from an older version, goes.
    if (named.step == EEXIST) return changed();
    // The folder's only copy of the picture stays under the hidden name,
    // recorded with the source's name, which the next start gives it.
    made.keep();
    made.forget_records();
    return rename_failed(named.step, made.name());
  }
  // A file saved over the new file meanwhile holds the name now.
  if (!made.is_at(w.name)) return changed();
  made.keep();
  return {CompressStatus::Done, trashed.unchecked, w.name};
}

// The new file takes the source's own name with the source's place
// exchanged in one step, so a video stands under that name at every
// instant; the source, set aside under a hidden name for that moment, then
// goes to the Trash as its own name once it is seen to be the very file
// that was probed. Anything that goes wrong after the exchange exchanges
// back. The journal knows at every step which file of ours stands under
// the hidden name, so a run cut between the exchange and the Trash leaves
// the source under the hidden name, recorded, and the next start (or
// listing) moves it to the Trash as its own name.
Replaced replace_in_place(const Workplace& w, OwnFile& made, const std::string& stem, const std::string& extension) {
  if (!w.holds_source(w.name)) return changed();
  // The hidden name is recorded with both files that will stand under it:
  // the new file now, the source once the two changed places.
  WorkJournal::Outcome out{"", EEXIST};
  for (int n = 1; n <= kRenameAttempts && out.journal.empty() && out.step == EEXIST; ++n) {
    const std::string name = set_aside_name(stem, extension, n);
    out = made.take_name(name, true, {w.place.record(WorkKind::SetAside, name, w.source.get(), w.name)});
  }
  if (!out.journal.empty()) return journal_failed(out.journal);
  if (out.step) return rename_failed(out.step);
  const std::string aside = made.name();

  if (const int err = w.exchange(aside, w.name)) {
    if (err != EINVAL && err != ENOSYS) return rename_failed(err);
    return replace_without_exchange(w, made);
  }
  made.moved(w.name);
  const auto undo = [&](Replaced failed) {
    if (const int err = w.exchange(aside, w.name)) {
      // Both stay as they are: the new file under the name, the source
      // under the hidden one, recorded, where the next start (or listing or
      // run) finds it and moves it to the Trash.
      made.keep();
      made.forget_records();
      failed.reason =
          *failed.reason + "; the original stays as " + lossy_utf8(aside) + " (" + os_error_text(err) + ")";
      return failed;
    }
    made.moved(aside);
    return failed;
  };
  if (!w.stands_as_probed(aside)) return undo(changed());
  if (auto error = w.trash(aside, w.name)) return undo(trash_failed(*error));
  // A file saved over the new file meanwhile holds the name now; the
  // records of the hidden name go with the new file's scope.
  if (!made.is_at(w.name)) return changed();
  made.keep();
  return {CompressStatus::Done, std::nullopt, w.name};
}

// `compress_one` with the journal `journal`: one run's, shared by its files.
CompressResult compress_recorded_in(const WorkJournal& journal, const CompressEngine& engine,
                                    const ProtectedFolders& folders, const fs::path& path, MediaKind kind, Level level,
                                    const std::function<void(double)>& on_fraction, const std::atomic<bool>& cancel,
                                    const CompressSys& sys) {
  CompressResult r;
  r.path = lossy_utf8(path.native());
  r.before = size_following_links(path).value_or(0);
  const auto end = [&](CompressStatus status, std::optional<std::string> reason, uint64_t after = 0) {
    r.status = status;
    r.reason = std::move(reason);
    r.after = after;
    return r;
  };

  const SafetyResult safety = check_path_safety(folders, path.native());
  if (const auto* refusal = std::get_if<Refusal>(&safety))
    return end(CompressStatus::Skipped, std::string(refusal_text(*refusal)));
  const fs::path checked = std::get<fs::path>(safety);

  // The folder is opened once, here; every later step works inside it and
  // nothing below looks at its path text again.
  const fs::path folder_text = folder_of(path);
  Workplace w{sys, Fd(sys.openat(AT_FDCWD, folder_text.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0)),
              path.filename().native(), Fd(), {}, {}, {}, journal};
  if (!w.folder.ok()) return end(CompressStatus::Failed, os_error_text(errno));
  // Only a link swapped in on the way since the check can lead elsewhere.
  const std::string real = fd_path(w.folder.get());
  if (!same_path(real, folder_of(checked).native()))
    return end(CompressStatus::Failed, "cannot open the folder " + lossy_utf8(folder_text.native()) + ": " +
                                           os_error_text(ELOOP));
  struct stat folder_st {};
  if (::fstat(w.folder.get(), &folder_st) != 0) return end(CompressStatus::Failed, os_error_text(errno));
  w.place = {w.folder.get(), real, folder_st.st_dev, folder_st.st_ino, &sys, folder_mark_of(w.folder.get(), sys)};

  w.source = Fd(sys.openat(w.folder.get(), w.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0));
  if (!w.source.ok()) {
    if (errno == ENOENT) return end(CompressStatus::Skipped, std::string(refusal_text(Refusal::Gone)));
    if (errno == ELOOP) return end(CompressStatus::Skipped, "not a regular file");
    return end(CompressStatus::Failed, os_error_text(errno));
  }
  struct stat st {};
  if (::fstat(w.source.get(), &st) != 0) return end(CompressStatus::Failed, os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return end(CompressStatus::Skipped, "not a regular file");
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return end(CompressStatus::Skipped, "read-only");
  // Its data stays on the disk under its other names: replacing this one
  // would free nothing.
  if (st.st_nlink > 1) return end(CompressStatus::Skipped, "has other links; nothing would be freed");
  // What is probed is what must still be there when the source goes: any
  // change of file, size or time since means someone else is at work on it.
  w.probed = identity_of(st);
  w.probed_birth = birth_of(w.source.get(), sys);
  // The times are taken before anything reads the source: reading it for
  // the probe and the encoder moves its access time.
  const timespec source_accessed = st.st_atim;
  const timespec source_modified = st.st_mtim;
  // A shared lock marks the source as in use to a cleaner of recorded
  // leftovers, in this copy of the program or another (it may stand under
  // a hidden name for a moment); a file system without locks goes on
  // without.
  ::flock(w.source.get(), LOCK_SH | LOCK_NB);

  auto probed = probe_open_file(engine, kind, w.source.get(), w.name, r.path);
  if (auto* error = std::get_if<std::string>(&probed))
    return end(kind == MediaKind::Photo ? CompressStatus::Skipped : CompressStatus::Failed, *error);
  SourceInfo source = std::get<SourceInfo>(probed);
  // A track the new file would not keep would be lost with the source.
  if (const auto* video = std::get_if<VideoInfo>(&source))
    if (auto lost = lost_tracks_reason(*video)) return end(CompressStatus::Skipped, *lost);

  const std::string ext(output_extension(kind));
  const std::string stem = file_stem(fs::path(w.name));
  // Whether the new file takes the source's own name: that depends on the
  // name alone.
  const bool same_name =
      compressed_name(w.name, ext, [&](const std::string& n) { return w.exists(n); }) == w.name;
  auto created = OwnFile::create(w.place, stem, ext, w.journal, sys);
  if (const auto* why = std::get_if<std::string>(&created)) return end(CompressStatus::Failed, *why);
  // From here the new file is removed on every way out, unless it is kept.
  OwnFile made = std::move(std::get<OwnFile>(created));
  // A file that keeps its name changes places with its source through a
  // hidden name of ours, recorded in the journal: a journal held by another
  // copy, or one that cannot be used, is met now, before the file is
  // encoded, never after. (A new file made under a hidden name was recorded,
  // and the journal met, as it was made.)
  if (same_name && made.records().empty())
    if (const auto problem = w.journal.check()) return end(CompressStatus::Failed, problem->text());

  const EncodeOutcome outcome =
      encode_media(engine, kind, w.source.get(), w.name, made.fd(), level, source, on_fraction, cancel);
  switch (outcome.kind) {
    case EncodeOutcome::Kind::Done: break;
    case EncodeOutcome::Kind::Skipped: return end(CompressStatus::Skipped, outcome.reason);
    case EncodeOutcome::Kind::Cancelled: return end(CompressStatus::NotStarted, "stopped");
    case EncodeOutcome::Kind::Failed: return end(CompressStatus::Failed, outcome.reason);
  }

  // The source is only touched once its replacement would survive a crash.
  if (sys.fsync(made.fd()) != 0) return end(CompressStatus::Failed, "fsync: " + os_error_text(errno));
  struct stat made_st {};
  if (::fstat(made.fd(), &made_st) != 0) return end(CompressStatus::Failed, "fstat: " + os_error_text(errno));
  const auto after = static_cast<uint64_t>(made_st.st_size);

  if (auto problem = check_new_file(engine, kind, w.source.get(), made, r.path, source, level, outcome))
    return end(CompressStatus::Failed, "verify: " + *problem);
  // At most 90% of the source, compared exactly.
  if (after == 0 || static_cast<unsigned __int128>(after) * 10 > static_cast<unsigned __int128>(r.before) * 9)
    return end(CompressStatus::NoGain, std::nullopt, after);

  const std::optional<std::string> times_problem = set_file_times(made.fd(), source_accessed, source_modified);

  const Replaced replaced = same_name ? replace_in_place(w, made, stem, ext) : replace_beside(w, made, ext);
  w.flush();
  if (replaced.kept_as) r.new_path = lossy_utf8((folder_text / *replaced.kept_as).native());
  if (replaced.status != CompressStatus::Done) return end(replaced.status, replaced.reason, replaced.sized ? after : 0);
  // A done file's reason tells what could not be finished around it.
  std::optional<std::string> note = times_problem;
  if (replaced.reason) note = note ? *note + "; " + *replaced.reason : *replaced.reason;
  return end(CompressStatus::Done, note, after);
}

}  // namespace

CompressResult compress_one(const CompressEngine& engine, const ProtectedFolders& folders, const fs::path& path,
                            MediaKind kind, Level level, const std::function<void(double)>& on_fraction,
                            const std::atomic<bool>& cancel, const CompressSys& sys) {
  const WorkJournal journal = WorkJournal::of_user(sys.journal_rename);
  return compress_recorded_in(journal, engine, folders, path, kind, level, on_fraction, cancel, sys);
}

std::vector<CompressResult> compress_files(const CompressEngine& engine, const std::vector<ListedMedia>& jobs,
                                           Level level, const CompressProgressCallback& progress,
                                           const std::atomic<bool>& cancel, const CompressSys& sys) {
  const ProtectedFolders folders = protected_folders_from_home();
  // One journal for the whole run: once it is found held by another copy
  // or unusable, each later file that needs it is refused at once with the
  // same reason, before it is encoded, rather than after a wait of its own.
  WorkJournal journal = WorkJournal::of_user(sys.journal_rename);
  journal.remember_refusal();
  const uint64_t total = jobs.size();
  std::vector<CompressResult> results;
  std::unordered_set<std::string> taken;
  for (uint64_t index = 0; index < total; ++index) {
    const ListedMedia& job = jobs[index];
    // The file's own bytes, as the listing found it; the text is what the
    // results and the events show.
    const fs::path path = job.file.empty() ? fs::path(job.path) : job.file;
    if (cancel.load()) {
      CompressResult r;
      r.path = job.path;
      r.status = CompressStatus::NotStarted;
      r.before = size_following_links(path).value_or(0);
      results.push_back(std::move(r));
      continue;
    }
    if (!taken.insert(path.native()).second) {
      CompressResult r;
      r.path = job.path;
      r.status = CompressStatus::Skipped;
      r.before = size_following_links(path).value_or(0);
      r.reason = "listed twice";
      results.push_back(std::move(r));
      continue;
    }
    // The text names more than one listed file: which one was meant cannot
    // be told, so neither is touched.
    if (job.shared_text) {
      CompressResult r;
      r.path = job.path;
      r.status = CompressStatus::Skipped;
      r.reason = std::string(kSharedText);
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
    results.push_back(compress_recorded_in(journal, engine, folders, path, job.kind, level, forward, cancel, sys));
  }
  return results;
}

}  // namespace clarn
