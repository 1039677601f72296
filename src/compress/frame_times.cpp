#include "compress/frame_times.h"

#include <algorithm>

#include "base/parse_number.h"
#include "compress/video_probe.h"

namespace clarn {

namespace {

constexpr std::string_view kUnreadable = "frame times unreadable";
constexpr std::string_view kDiffer = "frame times differ";
// No line of the list comes near this; a longer one is no packet line.
constexpr size_t kLongestLine = 4096;
// Reading every packet of a file takes time with its size: the limit grows
// by a second for each 10 MB beyond the probe's usual 30 seconds.
constexpr uint64_t kBytesPerSecond = 10'000'000;

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const size_t comma = line.find(',');
    fields.push_back(line.substr(0, comma));
    if (comma == std::string_view::npos) return fields;
    line.remove_prefix(comma + 1);
  }
}

}  // namespace

void FrameTimesReader::feed(std::string_view chunk) {
  for (;;) {
    const size_t nl = chunk.find('\n');
    const std::string_view part = chunk.substr(0, nl);
    if (pending_.size() + part.size() > kLongestLine) {
      problem_ = std::string(kUnreadable);
      pending_.clear();
    } else if (!problem_) {
      pending_.append(part);
    }
    if (nl == std::string_view::npos) return;
    if (!problem_) line(pending_);
    pending_.clear();
    chunk.remove_prefix(nl + 1);
  }
}

void FrameTimesReader::line(std::string_view text) {
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  const auto fields = fields_of(text);
  if (fields[0] == "packet") {
    if (fields.size() < 3) {
      problem_ = std::string(kUnreadable);
      return;
    }
    // A packet the container never shows is not a frame of the film.
    if (fields[2].find('D') != std::string_view::npos) return;
    if (fields[1] == "N/A") {
      ++times_.untimed;
      return;
    }
    const auto pts = parse_decimal<int64_t>(fields[1]);
    if (!pts) {
      problem_ = std::string(kUnreadable);
      return;
    }
    times_.ticks.push_back(*pts);
  } else if (fields[0] == "stream" && fields.size() >= 2) {
    const size_t slash = fields[1].find('/');
    const auto num = parse_decimal<int64_t>(fields[1].substr(0, slash));
    const auto den =
        slash == std::string_view::npos ? std::nullopt : parse_decimal<int64_t>(fields[1].substr(slash + 1));
    // A time base is a ratio of two 32-bit numbers.
    constexpr int64_t kMost = 0x7FFFFFFF;
    if (!num || !den || *num <= 0 || *den <= 0 || *num > kMost || *den > kMost) {
      problem_ = std::string(kUnreadable);
      return;
    }
    times_.num = *num;
    times_.den = *den;
  }
}

std::variant<FrameTimes, std::string> FrameTimesReader::finish() {
  if (!pending_.empty() && !problem_) line(pending_);
  pending_.clear();
  if (problem_) return *problem_;
  if (times_.den == 0 && !times_.ticks.empty()) return std::string(kUnreadable);
  std::sort(times_.ticks.begin(), times_.ticks.end());
  return std::move(times_);
}

std::variant<FrameTimes, std::string> read_frame_times(const CompressEngine& engine, int fd, uint32_t stream_index,
                                                        uint64_t bytes) {
  FrameTimesReader reader;
  const auto limit = kProbeLimit + std::chrono::seconds(bytes / kBytesPerSecond);
  const auto ran = run_probe_tool(
      engine.ffprobe,
      {"-v", "error", "-select_streams", std::to_string(stream_index), "-show_entries",
       "stream=time_base:packet=pts,flags", "-of", "csv=p=1:nk=1", std::string(kInheritedInput)},
      {fd}, limit, [&](std::string_view chunk) { reader.feed(chunk); });
  if (const auto* failure = std::get_if<ProbeFailure>(&ran)) return failure->text;
  return reader.finish();
}

std::optional<std::string> compare_frame_times(const FrameTimes& source, const FrameTimes& made) {
  const std::string differ(kDiffer);
  if (source.shown() != made.shown()) return differ;
  if (made.untimed > 0) return differ;
  // Two frames at one time: a player shows one of them, or neither.
  if (std::adjacent_find(made.ticks.begin(), made.ticks.end()) != made.ticks.end()) return differ;
  if (source.untimed > 0 || made.ticks.empty()) return std::nullopt;
  // Seconds from the first frame, both in steps of 1 / (made.den ×
  // source.den): within one tick of the new file's time base.
  using Wide = __int128;
  const Wide tolerance = Wide(made.num) * source.den;
  for (size_t i = 0; i < made.ticks.size(); ++i) {
    const Wide a = (Wide(made.ticks[i]) - made.ticks[0]) * made.num * source.den;
    const Wide b = (Wide(source.ticks[i]) - source.ticks[0]) * source.num * made.den;
    if ((a > b ? a - b : b - a) > tolerance) return differ;
  }
  return std::nullopt;
}

}  // namespace clarn
