#include "compress/frame_times.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "base/parse_number.h"
#include "base/process_runner.h"
#include "base/system_calls.h"
#include "base/text_trim.h"
#include "base/utf8.h"
#include "compress/video_probe.h"

namespace clarn {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kUnreadable = "frame times unreadable";
constexpr std::string_view kDiffer = "frame times differ";
// No line of the list comes near this; a longer one is no packet line.
constexpr size_t kLongestLine = 4096;
// The probe's standard error is kept up to here: its failure is its end.
constexpr size_t kErrorKept = 64 * 1024;
constexpr size_t kFailureChars = 300;
// Reading every packet of a file takes time with its size: the limit grows
// by a second for each 10 MB beyond the probe's usual 30 seconds.
constexpr auto kBaseLimit = std::chrono::seconds(30);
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

// Runs ffprobe with `args`, its descriptors 3, ... being `inherit`, and
// hands its standard output to `consume` as it comes. Nothing when it ran
// to its end with exit code 0, else why not.
std::optional<std::string> stream_probe(const std::string& program, const std::vector<std::string>& args,
                                        const std::vector<int>& inherit, Clock::duration limit,
                                        const std::function<void(std::string_view)>& consume) {
  std::vector<std::string> argv{lossy_utf8(program)};
  argv.insert(argv.end(), args.begin(), args.end());
  auto started = start_child(argv, {}, std::nullopt, inherit);
  if (const int* err = std::get_if<int>(&started)) return argv[0] + ": " + system_error_text(*err);
  const StartedChild child = std::get<StartedChild>(started);
  Fd out(child.out_fd), err(child.err_fd);
  const auto deadline = Clock::now() + limit;
  const auto timed_out = [&] {
    kill_child_group(child.pid);
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    return argv[0] + ": timed out after " + std::to_string(secs) + "s";
  };
  std::string errors;
  char buf[65536];
  while (out.ok() || err.ok()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return timed_out();
    pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, 1000)));
    if (ready < 0 && errno != EINTR) {
      const int e = errno;
      kill_child_group(child.pid);
      return os_error_text(e);
    }
    for (int k = 0; k < 2 && ready > 0; ++k) {
      if (fds[k].revents == 0) continue;
      Fd& pipe = k == 0 ? out : err;
      const ssize_t got = ::read(pipe.get(), buf, sizeof buf);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {
        pipe = Fd();
        continue;
      }
      const std::string_view chunk(buf, static_cast<size_t>(got));
      if (k == 0) {
        consume(chunk);
      } else {
        errors.append(chunk);
        if (errors.size() > 2 * kErrorKept) errors.erase(0, errors.size() - kErrorKept);
      }
    }
  }
  // Both pipes ended: the program is ending too.
  int status = 0;
  for (;;) {
    const pid_t w = ::waitpid(child.pid, &status, WNOHANG);
    if (w == child.pid) break;
    if (w < 0 && errno != EINTR) return os_error_text(errno);
    if (Clock::now() >= deadline) return timed_out();
    ::usleep(10'000);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  std::string_view kept = errors;
  if (kept.size() > kErrorKept) kept.remove_prefix(kept.size() - kErrorKept);
  return first_chars(trim_unicode_space(lossy_utf8(kept)), kFailureChars);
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

std::variant<FrameTimes, std::string> read_frame_times(const CompressEngine& engine, int fd,
                                                        uint32_t video_position, uint64_t bytes) {
  FrameTimesReader reader;
  const auto limit = kBaseLimit + std::chrono::seconds(bytes / kBytesPerSecond);
  const auto failure = stream_probe(
      engine.ffprobe,
      {"-v", "error", "-select_streams", "v:" + std::to_string(video_position), "-show_entries",
       "stream=time_base:packet=pts,flags", "-of", "csv=p=1:nk=1", std::string(kInheritedInput)},
      {fd}, limit, [&](std::string_view chunk) { reader.feed(chunk); });
  if (failure) return *failure;
  return reader.finish();
}

std::optional<std::string> compare_frame_times(const FrameTimes& source, const FrameTimes& made) {
  const std::string differ(kDiffer);
  if (source.ticks.size() + source.untimed != made.ticks.size() + made.untimed) return differ;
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
