#pragma once
// The times of a video's frames as its packets state them, read from
// ffprobe's packet list while it is printed (a film of hours lists hundreds
// of thousands of packets, more than any output is kept whole), and the
// check that a new file shows each frame of its source at the source's
// time.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "compress/types.h"

namespace clarn {

struct FrameTimes {
  // The stream's time base: `num`/`den` seconds a tick; 0/0 when the list
  // did not state it.
  int64_t num = 0;
  int64_t den = 0;
  // The time of each frame shown, in ticks, in presentation order. Packets
  // the container marks as never shown (before or after its edit list) are
  // left out.
  std::vector<int64_t> ticks;
  // Frames whose packet states no time (a decoder then places them).
  uint64_t untimed = 0;
  // The frames shown, timed or not.
  uint64_t shown() const { return ticks.size() + untimed; }
  bool operator==(const FrameTimes&) const = default;
};

// Reads ffprobe's packet list, printed with
// "-show_entries stream=time_base:packet=pts,flags -of csv=p=1:nk=1",
// chunk by chunk: "packet,PTS,FLAGS" and "stream,NUM/DEN" lines; other
// sections (the side data of a packet) are passed over. Only the numbers
// are kept, never the text.
class FrameTimesReader {
 public:
  void feed(std::string_view chunk);
  // The times read, sorted; or why the list cannot be read.
  std::variant<FrameTimes, std::string> finish();

 private:
  void line(std::string_view text);

  FrameTimes times_;
  std::string pending_;
  std::optional<std::string> problem_;
};

// The frame times of the stream with index `stream_index` in the open file
// `fd` (ffprobe reads that very file); the failure text of ffprobe
// otherwise: the runner's text, "timed out after {}s", or its trimmed
// standard error. `bytes` is the file's size: the time allowed grows with
// it.
std::variant<FrameTimes, std::string> read_frame_times(const CompressEngine& engine, int fd, uint32_t stream_index,
                                                        uint64_t bytes);

// Whether `made` shows every frame of `source` at its time: as many frames,
// each at the source's time (both counted from their first frame) within
// one tick of the new file's time base, and no two frames of the new file
// at one time. Nothing when they match, else "frame times differ". A source
// with frames of unknown time is only held to the count and to distinct
// times.
std::optional<std::string> compare_frame_times(const FrameTimes& source, const FrameTimes& made);

}  // namespace clarn
