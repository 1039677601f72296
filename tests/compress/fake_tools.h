#pragma once
// Stand-ins for ffmpeg and ffprobe, for the compression tests that need a
// new file of an exact size, a probe that says what the test wants, or an
// encoder that runs until it is killed. Both are small shell scripts in a
// folder of their own, steered by files beside them.
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "compress/types.h"
#include "test_support.h"

namespace clarn::test {

// A 1920x1080 clip of 60 seconds at 30 frames a second, with sound; its
// 1,800 frames are stated and, when the probe counts, read.
inline const std::string kFullHdClip =
    R"({"streams":[{"codec_type":"video","width":1920,"height":1080,"avg_frame_rate":"30/1","duration":"60.0",)"
    R"("nb_frames":"1800","nb_read_packets":"1800"},{"codec_type":"audio"}],"format":{"duration":"60.0"}})";

class FakeTools {
 public:
  explicit FakeTools(const std::filesystem::path& dir) : dir_(dir) {
    std::filesystem::create_directories(dir_);
    // ffmpeg: the new file is made at the size the test chose (sparse: no
    // data is written), by default half the source's, and 1,800 frames are
    // reported unless "frames" beside it says otherwise. "hold-NAME" beside
    // it makes it run on until killed while it encodes the source NAME (its
    // process id in "encoder-pid"; it ends by itself only long after any
    // wait of a test, so a test that waits for it to die sees who killed
    // it); "on-encode" runs first with the source's
    // path. The files may come as inherited descriptors ("/dev/fd/N"): the
    // names are those of the files behind them. Each run is noted in "calls".
    write_script(dir_ / "ffmpeg", R"sh(#!/bin/sh
dir=$(dirname "$0")
echo ffmpeg >> "$dir/calls"
prev=
for a; do
  [ "$prev" = "-i" ] && in=$a
  prev=$a
  out=$a
done
src=$(readlink -f "$in")
name=${src##*/}
[ -x "$dir/on-encode" ] && "$dir/on-encode" "$src"
if [ -e "$dir/hold-$name" ]; then echo $$ > "$dir/encoder-pid.new"; mv "$dir/encoder-pid.new" "$dir/encoder-pid"; exec sleep 600; fi
if [ -f "$dir/size-$name" ]; then n=$(cat "$dir/size-$name")
elif [ -f "$dir/size" ]; then n=$(cat "$dir/size")
else n=$(( $(stat -L -c %s "$in") / 2 )); fi
truncate -s "$n" "$out"
if [ -f "$dir/frames" ]; then echo "frame=$(cat "$dir/frames")"; else echo frame=1800; fi
echo progress=end
)sh");
    // ffprobe: source.json describes every source, made.json (when there is
    // one) every file the encoder made (a file without a name, or under a
    // hidden name of ours); "on-made" runs first on those. Asked for the
    // frame times, it lists as many frames, 1/30 s apart, as "shown-source"
    // or "shown-made" says, when there is such a file. Each run is noted in
    // "calls", its arguments in "probe-args".
    write_script(dir_ / "ffprobe", R"sh(#!/bin/sh
dir=$(dirname "$0")
echo ffprobe >> "$dir/calls"
echo "$*" >> "$dir/probe-args"
for last; do :; done
file=$(readlink -f "$last")
case "${file##*/}" in
  *" (deleted)"|.*.clarn*)
    side=made
    [ -x "$dir/on-made" ] && "$dir/on-made" "$file" ;;
  *) side=source ;;
esac
case "$*" in *packet=pts,flags*)
  if [ -f "$dir/shown-$side" ]; then
    echo stream,1/30
    awk -v n="$(cat "$dir/shown-$side")" 'BEGIN { for (i = 0; i < n; i++) printf "packet,%d,__\n", i }'
    exit 0
  fi ;;
esac
if [ $side = made ] && [ -f "$dir/made.json" ]; then cat "$dir/made.json"; else cat "$dir/source.json"; fi
)sh");
    describe_sources(kFullHdClip);
  }

  // The tools that ran, in order ("ffprobe", "ffmpeg").
  std::vector<std::string> calls() const { return lines_of("calls"); }

  CompressEngine engine() const { return {(dir_ / "ffmpeg").string(), (dir_ / "ffprobe").string()}; }
  const std::filesystem::path& dir() const { return dir_; }

  void describe_sources(const std::string& json) { write_file(dir_ / "source.json", json); }
  void describe_made(const std::string& json) { write_file(dir_ / "made.json", json); }
  void new_size(uint64_t bytes) { write_file(dir_ / "size", std::to_string(bytes)); }
  void new_size_for(const std::string& source_name, uint64_t bytes) {
    write_file(dir_ / ("size-" + source_name), std::to_string(bytes));
  }
  // What the encoder says after "frame=".
  void frames_reported(const std::string& text) { write_file(dir_ / "frames", text); }
  // How many frames the frame times of every source, and of every new file,
  // list.
  void frames_shown(uint64_t source, uint64_t made) {
    write_file(dir_ / "shown-source", std::to_string(source));
    write_file(dir_ / "shown-made", std::to_string(made));
  }
  // The arguments of each ffprobe run, in order, joined by blanks.
  std::vector<std::string> probe_arguments() const { return lines_of("probe-args"); }
  void hold_on(const std::string& source_name) { write_file(dir_ / ("hold-" + source_name), ""); }
  // A shell body run with the made file's path as $1 before it is probed.
  void on_made(const std::string& body) { write_script(dir_ / "on-made", "#!/bin/sh\n" + body + "\n"); }
  // A shell body run with the source's path as $1 while it is encoded.
  void on_encode(const std::string& body) { write_script(dir_ / "on-encode", "#!/bin/sh\n" + body + "\n"); }

 private:
  std::vector<std::string> lines_of(const char* name) const {
    std::vector<std::string> lines;
    std::istringstream in(std::filesystem::exists(dir_ / name) ? read_file(dir_ / name) : "");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::filesystem::path dir_;
};

// A file of `size` bytes that takes no room on the disk.
inline std::filesystem::path sparse_file(const std::filesystem::path& path, uint64_t size,
                                         const std::string& head = "") {
  write_file(path, head);
  std::filesystem::resize_file(path, size);
  return path;
}

}  // namespace clarn::test
