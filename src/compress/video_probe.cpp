#include "compress/video_probe.h"

#include <charconv>
#include <chrono>
#include <cmath>

#include "base/process_runner.h"
#include "base/text_trim.h"

namespace clarn {

namespace {

constexpr auto kProbeLimit = std::chrono::seconds(30);
constexpr size_t kFailureChars = 300;

// A rate written "num/den" with both sides positive numbers.
std::optional<double> frame_rate(const json& stream, const char* key) {
  const auto text = json_string_field(stream, key);
  if (!text) return std::nullopt;
  const size_t slash = text->find('/');
  if (slash == std::string::npos) return std::nullopt;
  const auto num = parse_decimal(std::string_view(*text).substr(0, slash));
  const auto den = parse_decimal(std::string_view(*text).substr(slash + 1));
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

bool has_codec_type(const json& stream, std::string_view type) {
  return json_string_field(stream, "codec_type") == std::optional<std::string>(type);
}

}  // namespace

std::optional<double> parse_decimal(std::string_view text) {
  // from_chars takes no leading "+"; a sign must still be followed by more.
  if (text.size() > 1 && text.front() == '+' && text[1] != '+' && text[1] != '-') text.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string first_chars(std::string_view text, size_t count) {
  size_t i = 0;
  for (size_t n = 0; i < text.size() && n < count; ++n) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return std::string(text.substr(0, i));
}

std::optional<double> json_value_as_f64(const json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return parse_decimal(value.get_ref<const std::string&>());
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

  const json* chosen = nullptr;
  for (const auto& s : *streams)
    if (s.is_object() && has_codec_type(s, "video") && !is_cover_art(s)) {
      chosen = &s;
      break;
    }
  if (chosen == nullptr) return std::nullopt;
  const json& stream = *chosen;

  VideoInfo info;
  for (const auto& s : *streams) info.has_audio = info.has_audio || (s.is_object() && has_codec_type(s, "audio"));
  info.fps = frame_rate(stream, "avg_frame_rate").value_or(frame_rate(stream, "r_frame_rate").value_or(30.0));
  const auto format = doc.find("format");
  info.duration = member_f64(stream, "duration")
                      .value_or(format != doc.end() ? member_f64(*format, "duration").value_or(0.0) : 0.0);
  info.color_transfer = json_string_field(stream, "color_transfer");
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
                                                       const std::vector<int>& inherit) {
  std::vector<std::string> argv{lossy_utf8(program)};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  CommandResult result = run_with_timeout(argv, kProbeLimit, std::nullopt, {}, inherit);
  if (auto* error = std::get_if<std::string>(&result)) return ProbeFailure{*error};
  auto& output = std::get<CommandOutput>(result);
  if (output.code == 0) return std::move(output.stdout_text);
  return ProbeFailure{first_chars(trim_unicode_space(output.stderr_text), kFailureChars)};
}

std::variant<VideoInfo, std::string> probe_video(const CompressEngine& engine, std::string_view path, int fd) {
  // An open file is handed over as the probe's descriptor 3.
  const std::string input = fd >= 0 ? std::string(kInheritedInput) : lossy_utf8(path);
  const std::vector<int> inherit = fd >= 0 ? std::vector<int>{fd} : std::vector<int>{};
  const auto ran = run_probe_tool(
      engine.ffprobe, {"-v", "error", "-print_format", "json", "-show_streams", "-show_format", input}, inherit);
  if (const auto* failure = std::get_if<ProbeFailure>(&ran)) return failure->text;
  auto info = video_info_from_probe(std::get<std::string>(ran));
  if (!info) return std::string("probe: no video stream");
  return *info;
}

}  // namespace clarn
