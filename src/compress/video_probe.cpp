#include "compress/video_probe.h"

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <set>
#include <tuple>

#include "base/ascii_text.h"
#include "base/parse_number.h"
#include "base/process_runner.h"
#include "base/system_calls.h"
#include "base/text_trim.h"
#include "base/utf8.h"

namespace clarn {

namespace {

constexpr size_t kFailureChars = 300;

// A rate written "num/den" with both sides positive numbers.
std::optional<double> frame_rate(const json& stream, const char* key) {
  const auto text = json_string_field(stream, key);
  if (!text) return std::nullopt;
  const size_t slash = text->find('/');
  if (slash == std::string::npos) return std::nullopt;
  const auto num = parse_decimal<double>(std::string_view(*text).substr(0, slash), PlusSign::Accepted);
  const auto den = parse_decimal<double>(std::string_view(*text).substr(slash + 1), PlusSign::Accepted);
  if (!num || !den || !(*num > 0) || !(*den > 0)) return std::nullopt;
  return *num / *den;
}

std::optional<double> member_f64(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  return json_value_as_f64(*it);
}

// A non-negative JSON integer, kept to its low 32 bits.
std::optional<uint32_t> dimension(const json& stream, const char* key) {
  const auto it = stream.find(key);
  if (it == stream.end()) return std::nullopt;
  if (it->is_number_unsigned()) return static_cast<uint32_t>(it->get<uint64_t>());
  if (it->is_number_integer()) {
    const int64_t v = it->get<int64_t>();
    if (v < 0) return std::nullopt;
    return static_cast<uint32_t>(v);
  }
  return std::nullopt;
}

bool is_cover_art(const json& stream) {
  const auto d = stream.find("disposition");
  if (d == stream.end() || !d->is_object()) return false;
  const auto a = d->find("attached_pic");
  if (a == d->end()) return false;
  if (a->is_number_unsigned()) return a->get<uint64_t>() == 1;
  if (a->is_number_integer()) return a->get<int64_t>() == 1;
  return false;
}

// A count ffprobe states, as digits in a string or as a JSON integer; a
// count of 0 says nothing.
std::optional<uint64_t> stated_count(const json& stream, const char* key) {
  const auto it = stream.find(key);
  if (it == stream.end()) return std::nullopt;
  std::optional<uint64_t> count;
  if (it->is_number_unsigned()) count = it->get<uint64_t>();
  else if (it->is_string()) count = parse_unsigned<uint64_t>(it->get_ref<const std::string&>());
  if (count == 0u) return std::nullopt;
  return count;
}

std::optional<std::string> tag(const json& stream, const char* key) {
  const auto tags = stream.find("tags");
  if (tags == stream.end()) return std::nullopt;
  return json_string_field(*tags, key);
}

// Subtitles an MP4 file holds as text (mov_text) without losing words.
bool is_text_subtitle(std::string_view codec) {
  for (std::string_view text : {"subrip", "srt", "ass", "ssa", "mov_text", "webvtt", "text"})
    if (codec == text) return true;
  return false;
}

// Names that come from the file are shown cut short.
std::string shown(std::optional<std::string> name) {
  if (!name || name->empty()) return "unknown";
  return first_chars(*name, 60);
}

// A cover picture MP4 holds as it is: a JPEG or PNG one.
bool is_carried_cover(const json& stream) {
  const auto codec = json_string_field(stream, "codec_name");
  return is_cover_art(stream) && (codec == "mjpeg" || codec == "png");
}

// The first of the file's tags that an MP4 file with a cover picture cannot
// hold. Such a file keeps its tags in the form players read covers from,
// which knows only these names; any other tag needs the other form, which
// has no place for a cover.
std::optional<std::string> tag_beside_a_cover_lost(const json& doc) {
  static const std::set<std::string, std::less<>> kKept = {
      "title",   "artist",      "album_artist",   "album",         "composer",  "comment",  "genre",
      "copyright", "date",      "encoder",        "grouping",      "lyrics",    "description", "synopsis",
      "show",    "episode_id",  "network",        "keywords",      "track",     "disc",     "compilation",
      "creation_time", "major_brand", "minor_version", "compatible_brands"};
  const auto format = doc.find("format");
  if (format == doc.end() || !format->is_object()) return std::nullopt;
  const auto tags = format->find("tags");
  if (tags == format->end() || !tags->is_object()) return std::nullopt;
  for (const auto& [key, _] : tags->items())
    if (!kKept.count(ascii_lower(key))) return key;
  return std::nullopt;
}

// A track that is neither the chosen video, nor a JPEG or PNG cover
// picture, nor sound, nor text subtitles, described; nothing when MP4
// holds it.
std::optional<std::string> track_mp4_cannot_hold(const json& stream, std::string_view type) {
  const auto codec = json_string_field(stream, "codec_name");
  if (type == "video") {
    if (is_carried_cover(stream)) return std::nullopt;
    if (is_cover_art(stream)) return "a cover picture (" + shown(codec) + ")";
    return "a second video track (" + shown(codec) + ")";
  }
  if (type == "subtitle") {
    if (codec && is_text_subtitle(*codec)) return std::nullopt;
    return "picture subtitles (" + shown(codec) + ")";
  }
  if (type == "attachment") return "an attachment (" + shown(tag(stream, "filename")) + ")";
  return "a track of type " + shown(std::string(type));
}

// A data track, described; nothing when it goes along. MP4 holds data
// tracks, but the encoder carries none over. They are known by their
// four-letter tag; ffprobe writes a tag of unprintable bytes in brackets. A
// "text" track of an MP4 or QuickTime file holds its chapters, which go
// along as chapters.
std::optional<std::string> data_track_not_kept(const json& stream) {
  auto four = json_string_field(stream, "codec_tag_string");
  if (four == "text") return std::nullopt;
  if (four == "tmcd") return "a timecode track";
  if (!four || four->empty() || four->find('[') != std::string::npos) four = json_string_field(stream, "codec_name");
  return "a data track (" + shown(four) + ")";
}

// "n/d" as a whole number of 1/`unit` steps, within 0..`most`.
std::optional<uint64_t> in_units(const json& object, const char* key, double unit, double most) {
  const auto text = json_string_field(object, key);
  if (!text) return std::nullopt;
  const size_t slash = text->find('/');
  if (slash == std::string::npos) return std::nullopt;
  const auto num = parse_decimal<double>(std::string_view(*text).substr(0, slash), PlusSign::Accepted);
  const auto den = parse_decimal<double>(std::string_view(*text).substr(slash + 1), PlusSign::Accepted);
  if (!num || !den || !(*den > 0) || *num < 0) return std::nullopt;
  const double value = std::round(*num / *den * unit);
  if (!(value <= most)) return std::nullopt;
  return static_cast<uint64_t>(value);
}

// Chromaticities are in steps of 0.00002: 50000 is 1.
constexpr uint64_t kWholeChroma = 50000;
constexpr uint64_t kMost32 = 4294967295;
// What HDR10 can state ends where its transfer curve (PQ) ends: 10,000
// cd/m². Mastering luminance counts in steps of 0.0001 cd/m², light levels
// in whole cd/m². A file stating more was not made for any screen, and the
// encoder would not write it back as it was.
constexpr uint64_t kMostLuminance = 100'000'000;
constexpr uint64_t kMostLightLevel = 10'000;

// The mastering display in the encoder's notation, from its primaries
// (green, blue, red, then the white point) and its largest and least
// luminance; nothing when no display can be so. A chromaticity's
// coordinates are parts of one: their sum is at most 1.
std::optional<std::string> master_display_text(const std::array<std::pair<uint64_t, uint64_t>, 4>& points,
                                               uint64_t most, uint64_t least) {
  static constexpr const char* kLabels[] = {"G", "B", "R", "WP"};
  std::string text;
  for (size_t k = 0; k < points.size(); ++k) {
    const auto [x, y] = points[k];
    if (x + y > kWholeChroma) return std::nullopt;
    text += std::string(kLabels[k]) + "(" + std::to_string(x) + "," + std::to_string(y) + ")";
  }
  if (most > kMostLuminance || least >= most) return std::nullopt;
  return text + "L(" + std::to_string(most) + "," + std::to_string(least) + ")";
}

// The light levels in the encoder's notation ("max,average"); nothing when
// either is beyond what a display can show.
std::optional<std::string> light_level_text(uint64_t content, uint64_t average) {
  if (content > kMostLightLevel || average > kMostLightLevel) return std::nullopt;
  return std::to_string(content) + "," + std::to_string(average);
}

// The side data's mastering display; nothing when any of it is missing,
// unreadable or impossible.
std::optional<std::string> master_display_of(const json& side_data) {
  constexpr double kChroma = 50000;
  constexpr double kLuminance = 10000;
  std::array<std::pair<uint64_t, uint64_t>, 4> points;
  size_t k = 0;
  for (const auto& [x, y] : {std::pair{"green_x", "green_y"}, std::pair{"blue_x", "blue_y"},
                             std::pair{"red_x", "red_y"}, std::pair{"white_point_x", "white_point_y"}}) {
    const auto vx = in_units(side_data, x, kChroma, kChroma);
    const auto vy = in_units(side_data, y, kChroma, kChroma);
    if (!vx || !vy) return std::nullopt;
    points[k++] = {*vx, *vy};
  }
  const auto most = in_units(side_data, "max_luminance", kLuminance, kMost32);
  const auto least = in_units(side_data, "min_luminance", kLuminance, kMost32);
  if (!most || !least) return std::nullopt;
  return master_display_text(points, *most, *least);
}

// The side data's light levels; nothing when either is missing, no whole
// number or impossible.
std::optional<std::string> max_cll_of(const json& side_data) {
  const auto level = [&](const char* key) -> std::optional<uint64_t> {
    const auto it = side_data.find(key);
    if (it == side_data.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<uint64_t>();
  };
  const auto content = level("max_content");
  const auto average = level("max_average");
  if (!content || !average) return std::nullopt;
  return light_level_text(*content, *average);
}

}  // namespace

std::optional<double> json_value_as_f64(const json& value) {
  if (value.is_number()) {
    const double number = value.get<double>();
    return std::isfinite(number) ? std::optional(number) : std::nullopt;
  }
  if (value.is_string()) return parse_decimal<double>(value.get_ref<const std::string&>(), PlusSign::Accepted);
  return std::nullopt;
}

std::optional<std::string> json_string_field(const json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<VideoInfo> video_info_from_probe(std::string_view text) {
  const json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  const auto streams = doc.find("streams");
  if (streams == doc.end() || !streams->is_array() || streams->empty()) return std::nullopt;

  VideoInfo info;
  const json* chosen = nullptr;
  uint32_t videos = 0;
  for (size_t i = 0; i < streams->size(); ++i) {
    const json& s = (*streams)[i];
    if (!s.is_object()) continue;
    const std::string type = json_string_field(s, "codec_type").value_or("");
    if (type == "video" && chosen == nullptr && !is_cover_art(s)) {
      chosen = &s;
      info.video_position = videos;
      const auto index = s.find("index");
      const bool stated = index != s.end() && index->is_number_unsigned();
      info.stream_index = static_cast<uint32_t>(stated ? index->get<uint64_t>() : i);
    } else if (type == "video" && is_carried_cover(s)) {
      info.covers.push_back(videos);
    } else if (type == "audio") {
      info.audio_titles.push_back(tag(s, "title"));
    } else if (type == "data") {
      if (auto lost = data_track_not_kept(s)) info.not_kept.push_back(std::move(*lost));
    } else if (auto lost = track_mp4_cannot_hold(s, type)) {
      info.not_carried.push_back(std::move(*lost));
    } else if (type == "subtitle") {
      info.subtitle_titles.push_back(tag(s, "title"));
    }
    if (type == "video") ++videos;
  }
  if (chosen == nullptr) return std::nullopt;
  if (!info.covers.empty()) {
    if (const auto tag = tag_beside_a_cover_lost(doc)) {
      info.not_carried.push_back("a cover picture together with the tag " + shown(*tag));
      info.covers.clear();
    }
  }
  const json& stream = *chosen;
  info.has_audio = !info.audio_titles.empty();
  info.packets = stated_count(stream, "nb_read_packets");
  info.fps = frame_rate(stream, "avg_frame_rate").value_or(frame_rate(stream, "r_frame_rate").value_or(30.0));
  const auto format = doc.find("format");
  info.duration = member_f64(stream, "duration")
                      .value_or(format != doc.end() ? member_f64(*format, "duration").value_or(0.0) : 0.0);
  info.color_transfer = json_string_field(stream, "color_transfer");
  info.codec = json_string_field(stream, "codec_name");
  info.hdr = info.color_transfer == "smpte2084" || info.color_transfer == "arib-std-b67";
  const auto width = dimension(stream, "width");
  const auto height = dimension(stream, "height");
  if (!width || !height) return std::nullopt;
  info.width = *width;
  info.height = *height;
  info.video_bitrate = member_f64(stream, "bit_rate");
  info.color_primaries = json_string_field(stream, "color_primaries");
  info.color_space = json_string_field(stream, "color_space");
  return info;
}

std::variant<std::string, ProbeFailure> run_probe_tool(const std::string& program,
                                                       const std::vector<std::string>& arguments,
                                                       const std::vector<int>& inherit, std::chrono::seconds limit,
                                                       const OutputSink& stdout_sink) {
  std::vector<std::string> argv{lossy_utf8(program)};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  CommandResult result = run_with_timeout(argv, limit, std::nullopt, {}, inherit, kRunOutputCap, stdout_sink);
  if (auto* error = std::get_if<std::string>(&result)) return ProbeFailure{*error};
  auto& output = std::get<CommandOutput>(result);
  if (output.code == 0) return std::move(output.stdout_text);
  return ProbeFailure{first_chars(trim_unicode_space(output.stderr_text), kFailureChars)};
}

namespace {

// The name a tool gets for the file: with an open descriptor `fd`, that very
// file handed over as its descriptor 3; else `path`.
struct ProbeInput {
  std::string name;
  std::vector<int> inherit;
};

ProbeInput probe_input(std::string_view path, int fd) {
  if (fd >= 0) return {std::string(kInheritedInput), {fd}};
  return {lossy_utf8(path), {}};
}

std::variant<VideoInfo, std::string> probe_with(const CompressEngine& engine, std::vector<std::string> arguments,
                                                const ProbeInput& input) {
  arguments.push_back(input.name);
  const auto ran = run_probe_tool(engine.ffprobe, arguments, input.inherit);
  if (const auto* failure = std::get_if<ProbeFailure>(&ran)) return failure->text;
  auto info = video_info_from_probe(std::get<std::string>(ran));
  if (!info) return std::string("probe: no video stream");
  return *info;
}

}  // namespace

std::variant<VideoInfo, std::string> probe_video(const CompressEngine& engine, std::string_view path, int fd) {
  return probe_with(engine, {"-v", "error", "-print_format", "json", "-show_streams", "-show_format"},
                    probe_input(path, fd));
}

std::variant<VideoInfo, std::string> probe_video_packets(const CompressEngine& engine, std::string_view path,
                                                         int fd) {
  return probe_with(engine, {"-v", "error", "-count_packets", "-print_format", "json", "-show_streams", "-show_format"},
                    probe_input(path, fd));
}

Hdr10Metadata hdr10_metadata_from_frames(std::string_view text) {
  Hdr10Metadata found;
  const json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return found;
  const auto frames = doc.find("frames");
  if (frames == doc.end() || !frames->is_array() || frames->empty()) return found;
  const json& frame = frames->front();
  if (!frame.is_object()) return found;
  const auto list = frame.find("side_data_list");
  if (list == frame.end() || !list->is_array()) return found;
  // Each that is there must be read whole: one that cannot be is damaged,
  // never left out.
  const auto take = [&](std::optional<std::string>& into, std::optional<std::string> read) {
    if (!read) found.damaged = true;
    else if (!into) into = std::move(read);
  };
  for (const auto& side_data : *list) {
    const auto type = json_string_field(side_data, "side_data_type");
    if (type == "Mastering display metadata") take(found.master_display, master_display_of(side_data));
    else if (type == "Content light level metadata") take(found.max_cll, max_cll_of(side_data));
  }
  return found;
}

namespace {

// The unit's payload with its emulation-prevention bytes (the 3 of each
// 0 0 3) taken out.
std::string unit_payload(std::string_view unit) {
  std::string out;
  out.reserve(unit.size());
  int zeros = 0;
  for (const char c : unit) {
    if (zeros >= 2 && c == 3) {
      zeros = 0;
      continue;
    }
    zeros = c == 0 ? zeros + 1 : 0;
    out.push_back(c);
  }
  return out;
}

// The units of an Annex B stream, start codes taken off.
std::vector<std::string_view> annex_b_units(std::string_view stream) {
  std::vector<std::string_view> units;
  size_t start = std::string_view::npos;
  size_t i = 0;
  while (i + 2 < stream.size()) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
      if (start != std::string_view::npos) {
        size_t end = i;
        while (end > start && stream[end - 1] == 0) --end;  // a four-byte start code's leading zero
        units.push_back(stream.substr(start, end - start));
      }
      i += 3;
      start = i;
    } else {
      ++i;
    }
  }
  if (start != std::string_view::npos && start < stream.size()) units.push_back(stream.substr(start));
  return units;
}

uint32_t big_endian(std::string_view bytes, size_t at, size_t width) {
  uint32_t v = 0;
  for (size_t k = 0; k < width; ++k) v = (v << 8) | static_cast<unsigned char>(bytes[at + k]);
  return v;
}

constexpr uint32_t kMasteringDisplaySei = 137;
constexpr uint32_t kLightLevelSei = 144;

// One SEI message's payload read into `found`, when it is the mastering
// display colour volume (137: green, blue, red, white point, then the
// largest and least luminance; 24 bytes) or the content light level (144;
// 4 bytes). One of another size, or stating what no display can be, is
// damaged. The first of each kind counts.
void read_sei_message(uint32_t type, std::string_view p, Hdr10Metadata& found) {
  if (type == kMasteringDisplaySei) {
    if (p.size() != 24) {
      found.damaged = true;
      return;
    }
    std::array<std::pair<uint64_t, uint64_t>, 4> points;
    for (size_t k = 0; k < points.size(); ++k) points[k] = {big_endian(p, 4 * k, 2), big_endian(p, 4 * k + 2, 2)};
    auto text = master_display_text(points, big_endian(p, 16, 4), big_endian(p, 20, 4));
    if (!text) found.damaged = true;
    else if (!found.master_display) found.master_display = std::move(text);
  } else if (type == kLightLevelSei) {
    if (p.size() != 4) {
      found.damaged = true;
      return;
    }
    auto text = light_level_text(big_endian(p, 0, 2), big_endian(p, 2, 2));
    if (!text) found.damaged = true;
    else if (!found.max_cll) found.max_cll = std::move(text);
  }
}

constexpr unsigned kPrefixSei = 39;

}  // namespace

Hdr10Metadata hdr10_metadata_from_sei(std::string_view annex_b) {
  Hdr10Metadata found;
  for (const std::string_view unit : annex_b_units(annex_b)) {
    if (unit.size() < 3 || ((static_cast<unsigned char>(unit[0]) >> 1) & 0x3F) != kPrefixSei) continue;
    const std::string body = unit_payload(unit.substr(2));
    size_t at = 0;
    // Messages follow one another up to the closing bits (one 0x80 byte).
    while (at + 1 < body.size()) {
      const auto varying = [&](uint32_t& value) {
        value = 0;
        while (at < body.size() && static_cast<unsigned char>(body[at]) == 0xFF) value += 255, ++at;
        if (at >= body.size()) return false;
        value += static_cast<unsigned char>(body[at++]);
        return true;
      };
      uint32_t type = 0, size = 0;
      if (!varying(type)) break;
      if (!varying(size) || size > body.size() - at) {
        // The unit ends before the message does.
        if (type == kMasteringDisplaySei || type == kLightLevelSei) found.damaged = true;
        break;
      }
      read_sei_message(type, std::string_view(body).substr(at, size), found);
      at += size;
    }
  }
  return found;
}

namespace {

// The SEI units are bytes, not text: the encoder writes them into a memory
// file it inherits after the input, read back from there.
std::optional<Hdr10Metadata> hdr10_metadata_without_decoding(const CompressEngine& engine, const VideoInfo& info,
                                                             const ProbeInput& input) {
  constexpr size_t kMostSeiBytes = 1 << 20;
  const Fd units(::memfd_create("clarn-sei", MFD_CLOEXEC));
  if (!units.ok()) return std::nullopt;
  std::vector<int> inherit = input.inherit;
  inherit.push_back(units.get());
  const std::string output = "/dev/fd/" + std::to_string(3 + input.inherit.size());
  const auto ran = run_probe_tool(engine.ffmpeg,
                                  {"-nostdin", "-v", "error", "-i", input.name, "-map",
                                   "0:" + std::to_string(info.stream_index), "-c", "copy", "-bsf:v",
                                   "filter_units=pass_types=39", "-frames:v", "1", "-f", "hevc", "-y", output},
                                  inherit);
  if (!std::holds_alternative<std::string>(ran)) return std::nullopt;
  std::string bytes(kMostSeiBytes, '\0');
  const ssize_t n = ::pread(units.get(), bytes.data(), bytes.size(), 0);
  if (n <= 0) return std::nullopt;
  bytes.resize(static_cast<size_t>(n));
  const Hdr10Metadata found = hdr10_metadata_from_sei(bytes);
  if (!found.master_display && !found.max_cll && !found.damaged) return std::nullopt;
  return found;
}

}  // namespace

std::optional<std::string> read_hdr10_metadata(const CompressEngine& engine, std::string_view path, VideoInfo& info,
                                               int fd) {
  const ProbeInput input = probe_input(path, fd);
  std::optional<Hdr10Metadata> found;
  if (info.codec == "hevc") found = hdr10_metadata_without_decoding(engine, info, input);
  if (!found) {
    // Only the first frame of the chosen stream is decoded.
    const auto ran = run_probe_tool(engine.ffprobe,
                                    {"-v", "error", "-select_streams", std::to_string(info.stream_index),
                                     "-read_intervals", "%+#1", "-show_frames", "-show_entries",
                                     "frame=side_data_list", "-print_format", "json", input.name},
                                    input.inherit);
    if (const auto* failure = std::get_if<ProbeFailure>(&ran)) return failure->text;
    found = hdr10_metadata_from_frames(std::get<std::string>(ran));
  }
  info.master_display = found->master_display;
  info.max_cll = found->max_cll;
  info.hdr10_damaged = found->damaged;
  return std::nullopt;
}

namespace {

// The first three tracks named, and how many more there are.
std::string named_tracks(const std::vector<std::string>& tracks) {
  constexpr size_t kNamed = 3;
  std::string text;
  for (size_t i = 0; i < tracks.size() && i < kNamed; ++i) text += (i > 0 ? ", " : "") + tracks[i];
  if (tracks.size() > kNamed) text += " and " + std::to_string(tracks.size() - kNamed) + " more";
  return text;
}

}  // namespace

std::optional<std::string> lost_tracks_reason(const VideoInfo& info) {
  std::string text;
  if (!info.not_carried.empty()) text = "MP4 cannot hold " + named_tracks(info.not_carried);
  if (!info.not_kept.empty()) text += (text.empty() ? "" : "; ") + named_tracks(info.not_kept) + " would be lost";
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace clarn
