#pragma once
// The records the compression feature shares: the level the user picks, the
// kinds of media, the two video tools, one offered file, the listing the
// compress view receives, what the listing remembers between calls, and
// the progress event of a run.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "compress/work_notes.h"
#include "model/json_writer.h"
#include "model/records.h"

namespace clarn {

enum class Level { High, Balanced, Small };
inline constexpr Level kLevels[] = {Level::High, Level::Balanced, Level::Small};
enum class MediaKind { Video, Photo };

std::string_view level_name(Level level);
// The level written as text ("high", "balanced", "small"); nothing for any
// other text.
std::optional<Level> parse_level(std::string_view text);
std::string_view media_kind_name(MediaKind kind);

// Full paths of the encoder and the probe. Only ever built with both found.
struct CompressEngine {
  std::string ffmpeg;
  std::string ffprobe;
  bool operator==(const CompressEngine&) const = default;
};

struct MediaCandidate {
  std::string path;    // the file's full path as text
  std::filesystem::path file;  // the same path's own bytes (not sent)
  std::string name;    // its last component, "" when there is none
  std::string folder;  // its folder shown with "~", "" when there is none
  MediaKind kind = MediaKind::Video;
  uint64_t size = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  double duration = 0;  // seconds; 0 for photos
  uint64_t estimate = 0;
  uint64_t saving = 0;
  double ratio = 0;
  bool hdr = false;
  std::optional<double> modified;  // seconds since the epoch, with the fraction
  // Why a run would leave the file alone whatever the level (then
  // `estimate` is `size`, `saving` and `ratio` 0); nothing for a file a
  // run may compress.
  std::optional<std::string> reason;
  bool operator==(const MediaCandidate&) const = default;
};

struct CompressListing {
  std::vector<MediaCandidate> candidates;
  std::vector<std::string> roots;  // each shown with "~"
  bool engine_ready = false;
  // What the recovery of cut-short compressions has to tell the user.
  std::vector<WorkNote> recovery = {};
  // The mount points of mounts that do not answer (a network share whose
  // server went away) which the listing left out: a media folder that is
  // one or lies on one, and one inside a media folder.
  std::vector<std::string> left_out = {};
};

// One remembered candidate: what a run may be asked to compress. The run
// is asked by the text; it works on `file`, the path's own bytes (empty:
// the text is the path). `shared_text`: the listing holds another file
// whose path has the same text (names that differ only in bytes that are
// not UTF-8), so the text does not tell which one is meant.
struct ListedMedia {
  std::string path;
  MediaKind kind = MediaKind::Video;
  std::filesystem::path file;
  bool shared_text = false;
  bool operator==(const ListedMedia&) const = default;
};

struct CompressProgress {
  uint64_t index = 0;
  uint64_t total = 0;
  std::string path;
  double fraction = 0;
};

// The listed entry of each requested path, in request order (a path given
// twice gives its entry twice), marked `shared_text` when the listing holds
// more than one file under that text; or "not in the last listing: {path}"
// for the first path the listing does not hold.
std::variant<std::vector<ListedMedia>, std::string> find_listed_media(const std::vector<std::string>& paths,
                                                                      const std::vector<ListedMedia>& listing);

json to_json(const MediaCandidate& c);
json to_json(const CompressListing& l);
json to_json(const CompressProgress& p);

}  // namespace clarn
