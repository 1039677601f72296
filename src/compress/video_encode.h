#pragma once
// Re-encoding one video into a smaller MP4 (HEVC and AAC) with ffmpeg:
// the arguments, built from the source's description and the level, and
// the run itself with its progress and cancellation.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "compress/encode_outcome.h"
#include "compress/types.h"
#include "compress/video_probe.h"

namespace clarn {

// The full argument list for ffmpeg (without the program): the size, rate
// and colour options for `info` at `level`. `size` is the source file's
// byte count, 0 when unknown.
std::vector<std::string> ffmpeg_args(std::string_view input, std::string_view output, Level level,
                                     const VideoInfo& info, uint64_t size);

// The video bit rate the encoder is asked for, in bits per second.
uint64_t video_bit_rate(Level level, const VideoInfo& info, uint64_t size);

// A colour name as ffprobe reports it, when it is a plain name that can go
// into ffmpeg's options as it is: lower-case letters, digits, "_" and "-".
bool is_plain_colour_name(std::string_view name);

// Runs ffmpeg with `args` until it ends: fractions of `duration` done go to
// `on_fraction` on the calling thread as its progress lines arrive; a set
// `cancel` kills its process group. Exit 0 is Done, exit 3 Skipped, any
// other end Failed with the last line of its standard error (or the exit
// status). The `inherit` descriptors are ffmpeg's 3, 4, ... (the arguments
// name them "/dev/fd/3", ...). ffmpeg dies with the program, however the
// program ends. Throws when no reader thread can be started.
EncodeOutcome run_ffmpeg(const std::string& program, const std::vector<std::string>& args, double duration,
                         const std::function<void(double)>& on_fraction, const std::atomic<bool>& cancel,
                         const std::vector<int>& inherit = {});

// The exit status as words: "exit status: 1", "signal: 9 (SIGKILL)", with
// " (core dumped)" when a core was written.
std::string exit_status_text(int wait_status);

}  // namespace clarn
