#pragma once
// Describing one video with ffprobe: size, length, frame rate, bit rate,
// sound, the colour tags that HDR video carries, and the list of tracks the
// encoder must carry over.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/process_runner.h"
#include "compress/types.h"
#include "model/json_writer.h"
#include "model/records.h"

namespace clarn {

struct VideoInfo {
  uint32_t width = 0;
  uint32_t height = 0;
  double duration = 0;  // seconds; 0 when unknown
  double fps = 30;      // 30 when unknown
  std::optional<double> video_bitrate;
  bool has_audio = false;
  bool hdr = false;  // transfer "smpte2084" or "arib-std-b67"
  std::optional<std::string> color_primaries;
  std::optional<std::string> color_transfer;
  std::optional<std::string> color_space;
  // The chosen stream's codec as ffprobe names it ("hevc", "h264", ...).
  std::optional<std::string> codec;

  // The tracks around the chosen stream, as the encoder maps them and the
  // check after encoding compares them.
  uint32_t stream_index = 0;    // the chosen stream's index in the file
  uint32_t video_position = 0;  // its place among the file's video streams
  // One entry per audio and per subtitle track, in file order: the track's
  // title when it has one.
  std::vector<std::optional<std::string>> audio_titles;
  std::vector<std::optional<std::string>> subtitle_titles;
  // The places among the file's video streams of its cover pictures that go
  // along (JPEG and PNG ones), in file order.
  std::vector<uint32_t> covers;
  // The tracks an MP4 file cannot hold (picture subtitles, attachments, a
  // second film), each described for the reason of a skip.
  std::vector<std::string> not_carried;
  // The tracks an MP4 file could hold but the encoder does not carry over
  // (data tracks: a timecode, a camera's sensor readings), described alike.
  std::vector<std::string> not_kept;
  // The chosen stream's packets as ffprobe read them, when it counted them.
  std::optional<uint64_t> packets;
  // HDR10's mastering display and content light level of the first frame,
  // in the encoder's own notation; only read for a PQ source before it is
  // encoded.
  std::optional<std::string> master_display;
  std::optional<std::string> max_cll;
  // The first frame carries HDR10 data that cannot be read or states what
  // no display can be: such a file is not encoded.
  bool hdr10_damaged = false;

  bool operator==(const VideoInfo&) const = default;
};

// Why a file whose HDR10 data is damaged is left alone.
inline constexpr std::string_view kHdr10Damaged = "HDR10 data of this file is damaged";

// The VideoInfo of `path`, or why there is none: the runner's text when
// ffprobe cannot start or times out, its trimmed standard error when it
// fails, "probe: no video stream" when its description holds no usable
// video stream. With an open descriptor `fd`, ffprobe reads that very file
// (as its "/dev/fd/3") and `path` is not used.
std::variant<VideoInfo, std::string> probe_video(const CompressEngine& engine, std::string_view path, int fd = -1);

// How a tool that inherited one open file as its descriptor 3 names it.
inline constexpr std::string_view kInheritedInput = "/dev/fd/3";

// probe_video that also reads every packet of the file and counts them per
// stream: a file cut short shows fewer packets than were written, even when
// the index at its front promises the whole length.
std::variant<VideoInfo, std::string> probe_video_packets(const CompressEngine& engine, std::string_view path,
                                                         int fd = -1);

// Reads the mastering display and content light level of the first frame of
// `info`'s chosen stream into `info`, or marks it `hdr10_damaged`. Nothing
// when that worked (also when the frame carries neither), else the probe's
// failure text. An open `fd` is read as probe_video reads it. For HEVC the
// SEI units of the first frame are copied out and read without decoding the
// picture; the frame is only decoded when that finds nothing or cannot run.
std::optional<std::string> read_hdr10_metadata(const CompressEngine& engine, std::string_view path, VideoInfo& info,
                                               int fd = -1);

// The mastering display ("G(x,y)B(x,y)R(x,y)WP(x,y)L(max,min)") and content
// light level ("max,average") in the first frame of ffprobe's JSON frame
// list; each absent when the frame does not carry it. A message that is
// there but cut short, too long, unreadable or impossible (a chromaticity
// beyond 1 or whose coordinates sum beyond 1, the least luminance not below
// the largest, the largest luminance or a light level beyond PQ's 10,000
// cd/m²) makes the whole `damaged`.
struct Hdr10Metadata {
  std::optional<std::string> master_display;
  std::optional<std::string> max_cll;
  bool damaged = false;
  bool operator==(const Hdr10Metadata&) const = default;
};
Hdr10Metadata hdr10_metadata_from_frames(std::string_view text);
// The same from HEVC prefix SEI units in Annex B form (start codes, then
// units with their emulation-prevention bytes), as the encoder's copy of a
// stream's first frame through the filter that keeps only those units
// writes them.
Hdr10Metadata hdr10_metadata_from_sei(std::string_view annex_b);

// Why compressing would lose tracks of the file (those an MP4 file cannot
// hold, then those the encoder does not carry over); nothing when every
// track goes along.
std::optional<std::string> lost_tracks_reason(const VideoInfo& info);

// Runs a probe program with a time limit (30 seconds unless given): its
// standard output, or the failure text (the first 300 characters of its
// trimmed standard error when it ran and failed). The `inherit` descriptors
// are the program's 3, 4, ... With `stdout_sink`, the output goes there as
// it comes and the text given on success is empty.
inline constexpr std::chrono::seconds kProbeLimit{30};
struct ProbeFailure {
  std::string text;
};
std::variant<std::string, ProbeFailure> run_probe_tool(const std::string& program,
                                                       const std::vector<std::string>& arguments,
                                                       const std::vector<int>& inherit = {},
                                                       std::chrono::seconds limit = kProbeLimit,
                                                       const OutputSink& stdout_sink = {});

// The first video stream that is not cover art, from ffprobe's JSON text.
std::optional<VideoInfo> video_info_from_probe(std::string_view text);

// A finite JSON number, or a string whose whole text is a finite decimal
// number.
std::optional<double> json_value_as_f64(const json& value);
// The member `key` of an object when it is a string.
std::optional<std::string> json_string_field(const json& object, std::string_view key);

}  // namespace clarn
