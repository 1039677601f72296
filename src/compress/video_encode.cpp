#include "compress/video_encode.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "base/byte_sum.h"
#include "base/parse_number.h"
#include "base/process_runner.h"
#include "base/system_calls.h"
#include "base/text_trim.h"
#include "base/utf8.h"
#include "compress/levels.h"

namespace clarn {

namespace {

constexpr double kMinBitRate = 500000;
constexpr size_t kReasonChars = 300;
// The encoder's standard error is kept only up to its last 64 KiB: the
// reason of a failure is its last line.
constexpr size_t kErrorTail = 64 * 1024;
// A progress line longer than this is no progress line; it is skipped.
constexpr size_t kLongestLine = 64 * 1024;
constexpr auto kPollInterval = std::chrono::milliseconds(100);
// How long the pipes are still read once the encoder has ended; only a
// helper that left the process group could keep them open longer.
constexpr auto kDrainAfterExit = std::chrono::seconds(2);

std::string decimal(uint64_t v) { return std::to_string(v); }


// The last line of text already trimmed, without a final carriage return.
std::string last_line(std::string_view text) {
  const size_t nl = text.rfind('\n');
  std::string_view line = nl == std::string_view::npos ? text : text.substr(nl + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

// One thread reading one pipe until its end, handing each chunk to a
// consumer. It can be told to stop early; it closes its pipe when it ends.
class PipeReader {
 public:
  using Consumer = std::function<void(std::string_view)>;

  // Takes `fd` over, also when it throws. `on_end` runs on the thread once
  // the pipe has ended or reading was stopped.
  PipeReader(int fd, Consumer consume, std::function<void()> on_end = {}) : shared_(std::make_shared<Shared>()) {
    shared_->fd = fd;
    shared_->consume = std::move(consume);
    shared_->on_end = std::move(on_end);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      const int err = errno;
      shared_->close_all();
      throw std::system_error(err, std::generic_category(), "pipe2");
    }
    shared_->stop_read = fds[0];
    stop_write_ = fds[1];
    try {
      thread_ = std::thread([shared = shared_] { run(*shared); });
    } catch (const std::system_error& e) {
      ::close(stop_write_);
      stop_write_ = -1;
      shared_->close_all();
      throw std::runtime_error(std::string("failed to spawn thread: ") + e.what());
    }
  }
  ~PipeReader() {
    stop();
    if (thread_.joinable()) thread_.join();
  }
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;

  // Waits for the pipe's end, at most until `deadline`; then stops reading.
  void finish(std::chrono::steady_clock::time_point deadline) {
    {
      std::unique_lock lock(shared_->mutex);
      shared_->ended_cv.wait_until(lock, deadline, [&] { return shared_->ended; });
    }
    stop();
    if (thread_.joinable()) thread_.join();
  }

  // Leaves the thread to end on its own, when the pipe closes.
  void detach() {
    if (thread_.joinable()) thread_.detach();
    if (stop_write_ >= 0) {
      // Keeping the write end would keep the thread waiting; closing it
      // would stop it. Hand it over so the thread closes it as it ends.
      std::lock_guard lock(shared_->mutex);
      shared_->stop_write = stop_write_;
      stop_write_ = -1;
    }
  }

 private:
  struct Shared {
    int fd = -1;
    int stop_read = -1;
    int stop_write = -1;
    Consumer consume;
    std::function<void()> on_end;
    std::mutex mutex;
    std::condition_variable ended_cv;
    bool ended = false;
    void close_all() {
      for (int* f : {&fd, &stop_read, &stop_write})
        if (*f >= 0) {
          ::close(*f);
          *f = -1;
        }
    }
  };

  static void run(Shared& s) {
    char buf[8192];
    for (;;) {
      pollfd fds[2] = {{s.fd, POLLIN, 0}, {s.stop_read, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents != 0) break;
      const ssize_t got = ::read(s.fd, buf, sizeof buf);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) break;
      s.consume(std::string_view(buf, static_cast<size_t>(got)));
    }
    if (s.on_end) s.on_end();
    std::lock_guard lock(s.mutex);
    s.close_all();
    s.ended = true;
    s.ended_cv.notify_all();
  }

  void stop() {
    if (stop_write_ >= 0) ::close(stop_write_);
    stop_write_ = -1;
  }

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
  int stop_write_ = -1;
};

// What the progress reader hands the calling thread.
struct ProgressQueue {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<double> fractions;
  bool woken = false;

  void push(double f) {
    std::lock_guard lock(mutex);
    fractions.push_back(f);
    changed.notify_all();
  }
  // Ends the current wait early, once (the output ended: the encoder is
  // probably done).
  void wake() {
    std::lock_guard lock(mutex);
    woken = true;
    changed.notify_all();
  }
  std::deque<double> take() {
    std::lock_guard lock(mutex);
    return std::exchange(fractions, {});
  }
  // Sleeps for up to one poll interval, less when something arrives.
  void wait_a_little() {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, kPollInterval, [&] { return !fractions.empty() || woken; });
    woken = false;
  }
};

// Splits the encoder's standard output into lines, turns each
// "out_time_us=" line into a fraction of the duration and keeps the last
// "frame=" count.
class ProgressParser {
 public:
  ProgressParser(double duration, std::shared_ptr<ProgressQueue> queue)
      : duration_(duration), queue_(std::move(queue)) {}

  void feed(std::string_view chunk) {
    for (char c : chunk) {
      if (c == '\n') {
        end_line();
      } else if (line_.size() < kLongestLine) {
        line_.push_back(c);
      } else {
        overlong_ = true;
      }
    }
  }
  // The output ended: a last line without its line feed still counts.
  void finish() {
    if (!line_.empty() || overlong_) end_line();
  }

  // The frames written as the last progress block said; read only once the
  // reader has finished.
  std::optional<uint64_t> frames() const { return frames_; }

 private:
  void end_line() {
    std::string line = std::exchange(line_, {});
    const bool skip = std::exchange(overlong_, false);
    // Text that is not UTF-8 ends the reading of progress; the pipe is
    // still drained so the encoder never blocks on it.
    if (broken_ || skip) return;
    if (!is_valid_utf8(line)) {
      broken_ = true;
      return;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    constexpr std::string_view kFrames = "frame=";
    if (line.compare(0, kFrames.size(), kFrames) == 0) {
      frames_ = parse_unsigned<uint64_t>(trim_unicode_space(std::string_view(line).substr(kFrames.size())));
      return;
    }
    constexpr std::string_view kKey = "out_time_us=";
    if (line.compare(0, kKey.size(), kKey) != 0 || !(duration_ > 0)) return;
    const auto micros = parse_decimal<double>(trim_unicode_space(std::string_view(line).substr(kKey.size())));
    if (!micros) return;
    const double fraction = std::clamp(*micros / 1e6 / duration_, 0.0, 1.0);
    if (!std::isnan(fraction)) queue_->push(fraction);
  }

  double duration_;
  std::shared_ptr<ProgressQueue> queue_;
  std::string line_;
  bool overlong_ = false;
  bool broken_ = false;
  std::optional<uint64_t> frames_;
};

// Keeps the tail of the encoder's standard error.
struct ErrorTail {
  std::mutex mutex;
  std::string text;
  void append(std::string_view chunk) {
    std::lock_guard lock(mutex);
    text.append(chunk);
    if (text.size() > 2 * kErrorTail) text.erase(0, text.size() - kErrorTail);
  }
  std::string take() {
    std::lock_guard lock(mutex);
    std::string_view kept = text;
    if (kept.size() > kErrorTail) {
      kept.remove_prefix(kept.size() - kErrorTail);
      // Never start halfway through a character.
      while (!kept.empty() && (static_cast<unsigned char>(kept.front()) & 0xC0) == 0x80) kept.remove_prefix(1);
    }
    return std::string(kept);
  }
};

std::string failure_reason(ErrorTail& errors) {
  const std::string text = errors.take();
  if (!is_valid_utf8(text)) return {};
  return first_chars(last_line(trim_unicode_space(text)), kReasonChars);
}

}  // namespace

bool is_plain_colour_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

uint64_t video_bit_rate(Level level, const VideoInfo& info, uint64_t size) {
  const PixelSize out = video_output_size(level, info.width, info.height);
  double source = INFINITY;
  if (info.video_bitrate && *info.video_bitrate > 0) source = *info.video_bitrate;
  else if (info.duration > 0) source = double(size) * 8.0 / info.duration;
  const double budget =
      usable_frame_rate(info.fps) * double(out.width) * double(out.height) * video_level(level).bits_per_pixel;
  return round_to_u64(std::max(kMinBitRate, std::min(0.7 * source, budget)));
}

std::vector<std::string> ffmpeg_args(std::string_view input, std::string_view output, Level level,
                                     const VideoInfo& info, uint64_t size) {
  const PixelSize out = video_output_size(level, info.width, info.height);
  const uint64_t rate = video_bit_rate(level, info, size);

  // Colour names go into option values and the x265 parameter list as
  // they are, so only plain names are taken; anything else counts as
  // unknown.
  const auto plain = [](const std::optional<std::string>& name) {
    return name && is_plain_colour_name(*name) ? name : std::nullopt;
  };
  const auto primaries = plain(info.color_primaries);
  const auto transfer = plain(info.color_transfer);
  const auto space = plain(info.color_space);

  // The frames are scaled as stored, and the stream's display rotation is
  // carried over to the new file. Letting ffmpeg turn them upright first
  // would hand the scale filter a portrait picture for a landscape size
  // and squash it.
  std::vector<std::string> args = {"-hide_banner", "-nostdin", "-y", "-loglevel", "error", "-noautorotate",
                                   "-i", std::string(input)};
  // Every sound and subtitle track goes along, and each frame is kept with
  // its own time: without passthrough, MP4 output is made constant-rate,
  // which drops and repeats frames of a variable-rate source. Passed
  // through, the times still go through the encoder's time base, which is
  // otherwise one frame of the stream's guessed rate: a clip that changes
  // from 30 to 60 frames a second would have its frames rounded to 1/30 s,
  // moved and put two at one time. The film's encoder counts in the time
  // base the file itself states (-1).
  // Cover pictures follow the film as they are; the film's filters, codec
  // and tag are its own (the first video stream of the new file).
  args.insert(args.end(), {"-map", "0:v:" + decimal(info.video_position)});
  for (const uint32_t cover : info.covers) args.insert(args.end(), {"-map", "0:v:" + decimal(cover)});
  args.insert(args.end(), {"-map", "0:a?", "-map", "0:s?", "-fps_mode", "passthrough", "-enc_time_base:v:0", "-1"});
  std::string filters;
  if (out.width != info.width || out.height != info.height)
    filters = "scale=" + decimal(out.width) + ":" + decimal(out.height) + ":flags=bicubic,";
  filters += info.hdr ? "format=yuv420p10le" : "format=yuv420p";
  args.insert(args.end(), {"-filter:v:0", filters, "-c:v:0", "libx265", "-preset", "medium", "-tag:v:0", "hvc1"});
  for (size_t i = 0; i < info.covers.size(); ++i) {
    const std::string stream = "v:" + decimal(i + 1);
    args.insert(args.end(), {"-c:" + stream, "copy", "-disposition:" + stream, "attached_pic"});
  }
  args.insert(args.end(), {"-b:v", decimal(rate), "-maxrate", decimal(saturating_add(rate, rate / 2)), "-bufsize",
                           decimal(saturating_add(rate, rate))});

  std::string x265 = "log-level=error";
  if (info.hdr) {
    if (primaries) args.insert(args.end(), {"-color_primaries", *primaries});
    if (transfer) args.insert(args.end(), {"-color_trc", *transfer});
    if (space) args.insert(args.end(), {"-colorspace", *space});
    if (primaries) x265 += ":colorprim=" + *primaries;
    if (transfer) x265 += ":transfer=" + *transfer;
    if (space) x265 += ":colormatrix=" + *space;
    x265 += ":hdr10-opt=1:repeat-headers=1";
    // The encoder does not carry HDR10's mastering display and light
    // levels over by itself; without them, screens guess the brightness.
    if (info.color_transfer == "smpte2084" && (info.master_display || info.max_cll)) {
      x265 += ":hdr10=1";
      if (info.master_display) x265 += ":master-display=" + *info.master_display;
      if (info.max_cll) x265 += ":max-cll=" + *info.max_cll;
    }
  }
  args.insert(args.end(), {"-x265-params", x265});
  if (info.has_audio)
    args.insert(args.end(), {"-c:a", "aac", "-b:a", std::to_string(video_level(level).audio_kbps) + "k"});
  if (!info.subtitle_titles.empty()) args.insert(args.end(), {"-c:s", "mov_text"});
  // Languages go along by themselves; an MP4 track's title is its handler
  // name.
  const auto titles = [&](const std::vector<std::optional<std::string>>& list, const std::string& kind) {
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i] && !list[i]->empty())
        args.insert(args.end(), {"-metadata:s:" + kind + ":" + decimal(i), "handler_name=" + *list[i]});
  };
  titles(info.audio_titles, "a");
  titles(info.subtitle_titles, "s");
  // Tags of any name need their own form of MP4 metadata, which has no place
  // for a cover picture; a file with a cover holds only the tags the other
  // form knows, as the probe made sure.
  const char* movflags = info.covers.empty() ? "+faststart+use_metadata_tags" : "+faststart";
  args.insert(args.end(), {"-map_metadata", "0", "-movflags", movflags, "-progress", "pipe:1", "-nostats", "-f", "mp4",
                           std::string(output)});
  return args;
}

std::string exit_status_text(int wait_status) {
  if (WIFEXITED(wait_status)) return "exit status: " + std::to_string(WEXITSTATUS(wait_status));
  if (!WIFSIGNALED(wait_status)) return "unknown status " + std::to_string(wait_status);
  const int sig = WTERMSIG(wait_status);
  std::string text = "signal: " + std::to_string(sig);
  if (const char* abbrev = ::sigabbrev_np(sig)) text += std::string(" (SIG") + abbrev + ")";
  if (WCOREDUMP(wait_status)) text += " (core dumped)";
  return text;
}

EncodeOutcome run_ffmpeg(const std::string& program, const std::vector<std::string>& args, double duration,
                         const std::function<void(double)>& on_fraction, const std::atomic<bool>& cancel,
                         const std::vector<int>& inherit) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  auto started = start_child(argv, {}, std::nullopt, inherit);
  if (const int* error = std::get_if<int>(&started)) return EncodeOutcome::failed("start: " + os_error_text(*error));
  const StartedChild child = std::get<StartedChild>(started);

  auto queue = std::make_shared<ProgressQueue>();
  auto parser = std::make_shared<ProgressParser>(duration, queue);
  auto errors = std::make_shared<ErrorTail>();
  std::unique_ptr<PipeReader> error_reader, progress_reader;
  try {
    error_reader = std::make_unique<PipeReader>(child.err_fd, [errors](std::string_view c) { errors->append(c); });
  } catch (...) {
    ::close(child.out_fd);
    kill_child_group(child.pid);
    throw;
  }
  try {
    progress_reader = std::make_unique<PipeReader>(
        child.out_fd, [parser](std::string_view c) { parser->feed(c); }, [queue] { queue->wake(); });
  } catch (...) {
    kill_child_group(child.pid);
    error_reader->finish(std::chrono::steady_clock::now() + kDrainAfterExit);
    throw;
  }
  const auto deliver = [&] {
    for (double f : queue->take()) on_fraction(f);
  };

  for (;;) {
    deliver();
    if (cancel.load()) {
      kill_child_group(child.pid);
      const auto deadline = std::chrono::steady_clock::now() + kDrainAfterExit;
      progress_reader->finish(deadline);
      error_reader->finish(deadline);
      return EncodeOutcome::cancelled();
    }
    int status = 0;
    const pid_t w = ::waitpid(child.pid, &status, WNOHANG);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      const int err = errno;
      progress_reader->detach();
      error_reader->detach();
      return EncodeOutcome::failed(os_error_text(err));
    }
    if (w == child.pid) {
      const auto deadline = std::chrono::steady_clock::now() + kDrainAfterExit;
      progress_reader->finish(deadline);
      parser->finish();
      deliver();
      error_reader->finish(deadline);
      const std::string reason = failure_reason(*errors);
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return EncodeOutcome::done_with_frames(parser->frames());
      if (WIFEXITED(status) && WEXITSTATUS(status) == 3) return EncodeOutcome::skipped(reason);
      return EncodeOutcome::failed(reason.empty() ? "exit " + exit_status_text(status) : reason);
    }
    queue->wait_a_little();
  }
}

}  // namespace clarn
