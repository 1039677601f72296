// What a compressed video keeps, with the real ffmpeg and ffprobe on small
// clips made by each test: every sound and subtitle track with its language
// and title, chapters and tags, each frame with its own time, HDR10's
// mastering data; files MP4 cannot hold whole are left alone, and new files
// that lost something on the way are refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <regex>
#include <sstream>

#include "compress/engine.h"
#include "compress/run.h"
#include "compress_printers.h"
#include "media_fixture.h"
#include "model/json_writer.h"
#include "test_support.h"
#include "work_fixture.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;
using test::names_in;
using test::TempHome;

CompressEngine real_engine() {
  const auto engine = find_compress_engine();
  if (!engine) throw std::runtime_error("ffmpeg and ffprobe are installed by the set-up");
  return *engine;
}

CompressResult compress(const CompressEngine& engine, const fs::path& path, Level level) {
  std::atomic<bool> cancel{false};
  return compress_files(engine, {{path.string(), MediaKind::Video, path}}, level, [](const CompressProgress&) {}, cancel)[0];
}

json probe(const fs::path& path, const std::vector<std::string>& what) {
  std::vector<std::string> argv = {"ffprobe", "-v", "error", "-print_format", "json"};
  argv.insert(argv.end(), what.begin(), what.end());
  argv.push_back(path.string());
  const auto r = test::run_process(argv);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return json::parse(r.out);
}

std::string tag_of(const json& stream, const char* key) {
  if (!stream.contains("tags") || !stream["tags"].contains(key)) return "";
  return stream["tags"][key].get<std::string>();
}

bool trash_is_empty(const TempHome& h) {
  const fs::path files = h / ".local/share/Trash/files";
  return !fs::exists(files) || fs::is_empty(files);
}

// An ffprobe that notes each call's arguments, one line a call, in `log`.
CompressEngine logging_probe(const fs::path& dir, const fs::path& log) {
  const CompressEngine real = real_engine();
  const auto script = test::write_script(dir / "ffprobe", "#!/bin/sh\necho \"$*\" >> '" + log.string() +
                                                              "'\nexec '" + real.ffprobe + "' \"$@\"\n");
  return {real.ffmpeg, script.string()};
}

bool is_frame_times_read(const std::string& call) { return call.find("packet=pts,flags") != std::string::npos; }

std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> lines;
  std::istringstream in(test::read_file(file));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// An MKV of two seconds with two sound tracks (the second a Vietnamese
// commentary), SubRip, ASS and WebVTT subtitles, a chapter and a title.
fs::path make_tracked_mkv(const fs::path& path) {
  const fs::path dir = path.parent_path() / ".sources";
  const auto srt = test::write_file(dir / "a.srt", "1\n00:00:00,000 --> 00:00:01,000\nHello\n\n"
                                                    "2\n00:00:01,000 --> 00:00:02,000\nWorld\n");
  const auto ass = test::write_file(
      dir / "b.ass",
      "[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\nFormat: Name, Fontname, Fontsize\nStyle: Default,Arial,20\n\n"
      "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
      "Dialogue: 0,0:00:00.00,0:00:01.50,Default,,0,0,0,,Xin chào\n");
  const auto vtt = test::write_file(dir / "c.vtt", "WEBVTT\n\n00:00:00.500 --> 00:00:01.500\nBonjour\n");
  const auto meta = test::write_file(dir / "meta.txt", ";FFMETADATA1\ntitle=Trip to Hue\n\n[CHAPTER]\nTIMEBASE=1/1000\n"
                                                       "START=0\nEND=1000\ntitle=Opening\n");
  test::make_with_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=2",
                          "-f", "lavfi", "-i", "sine=duration=2",
                          "-f", "lavfi", "-i", "sine=frequency=600:duration=2",
                          "-i", srt.string(), "-i", ass.string(), "-i", vtt.string(), "-i", meta.string(),
                          "-map", "0", "-map", "1", "-map", "2", "-map", "3", "-map", "4", "-map", "5",
                          "-map_metadata", "6", "-map_chapters", "6",
                          "-c:v", "mpeg4", "-q:v", "1", "-c:a", "aac", "-c:s", "copy",
                          "-metadata:s:a:1", "language=vie", "-metadata:s:a:1", "title=Commentary",
                          "-metadata:s:s:0", "language=eng", "-metadata:s:s:0", "title=Notes",
                          "-metadata:s:s:1", "language=vie", "-metadata:s:s:2", "language=fra",
                          path.string()});
  fs::remove_all(dir);
  return path;
}

// The same tracks in an MP4 file: subtitles as MP4 text, titles as handler
// names, and the chapter in a chapter track of its own.
fs::path make_tracked_mp4(const fs::path& path) {
  fs::create_directories(path.parent_path());
  const fs::path mkv = make_tracked_mkv(path.parent_path().parent_path() / "tracked.mkv");
  test::make_with_ffmpeg({"-i", mkv.string(), "-map", "0", "-c:v", "copy", "-c:a", "copy", "-c:s", "mov_text",
                          "-metadata:s:a:1", "handler_name=Commentary", "-metadata:s:s:0", "handler_name=Notes",
                          "-movflags", "+use_metadata_tags", path.string()});
  fs::remove(mkv);
  return path;
}

struct TrackedSource {
  std::string name;
  std::string file;
  std::function<fs::path(const fs::path&)> make;
};

void PrintTo(const TrackedSource& c, std::ostream* os) { *os << c.name; }

class CompressStreamsKept : public ::testing::TestWithParam<TrackedSource> {};

TEST_P(CompressStreamsKept, EverySoundAndSubtitleTrackIsKeptWithItsTags) {
  TempHome h;
  const fs::path log = h.root() / "probes.log";
  const CompressEngine engine = logging_probe(h.root(), log);
  const fs::path source = GetParam().make(h / "Videos" / GetParam().file);

  const CompressResult r = compress(engine, source, Level::Balanced);
  ASSERT_EQ(r.status, CompressStatus::Done) << r.reason.value_or("");
  const fs::path made = h / "Videos/trip.mp4";
  ASSERT_EQ(r.new_path, made.string());

  const json described = probe(made, {"-show_streams", "-show_chapters", "-show_format"});
  // The chapter goes into a chapter track, which ffprobe lists as data.
  std::vector<std::string> codecs;
  std::vector<json> tracks;
  for (const auto& s : described["streams"])
    if (s["codec_type"] != "data") {
      codecs.push_back(s["codec_name"].get<std::string>());
      tracks.push_back(s);
    }
  ASSERT_EQ(codecs, (std::vector<std::string>{"hevc", "aac", "aac", "mov_text", "mov_text", "mov_text"}));
  EXPECT_EQ(tag_of(tracks[2], "language"), "vie");
  EXPECT_EQ(tag_of(tracks[2], "handler_name"), "Commentary");
  EXPECT_EQ(tag_of(tracks[3], "language"), "eng");
  EXPECT_EQ(tag_of(tracks[3], "handler_name"), "Notes");
  EXPECT_EQ(tag_of(tracks[4], "language"), "vie");
  EXPECT_EQ(tag_of(tracks[5], "language"), "fra");
  ASSERT_EQ(described["chapters"].size(), 1u);
  EXPECT_EQ(tag_of(described["chapters"][0], "title"), "Opening");
  EXPECT_EQ(tag_of(described["format"], "title"), "Trip to Hue");

  // A source that is not HDR10 is probed once, and the new file once; the
  // frame times of each are read once, without decoding.
  const auto calls = lines_of(log);
  ASSERT_EQ(calls.size(), 4u);
  for (const auto& call : calls) EXPECT_EQ(call.find("-show_frames"), std::string::npos) << call;
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), is_frame_times_read), 2);
}

const TrackedSource kTrackedSources[] = {
    {"Matroska", "trip.mkv", make_tracked_mkv},
    {"MP4 with a chapter track", "trip.mp4", make_tracked_mp4},
};

INSTANTIATE_TEST_SUITE_P(Sources, CompressStreamsKept, ::testing::ValuesIn(kTrackedSources), test::ParamNameOf());

struct SkipCase {
  std::string name;
  std::string file;
  std::function<void(const fs::path& base, const fs::path& out)> make;
  std::string reason;
};

void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.name; }

class CompressStreamsSkip : public ::testing::TestWithParam<SkipCase> {};

TEST_P(CompressStreamsSkip, AFileMp4CannotHoldWholeIsLeftAlone) {
  const SkipCase& c = GetParam();
  TempHome h;
  const fs::path base = test::make_clip(h.root() / "base.mkv", {.width = 160, .height = 120, .seconds = 1});
  const fs::path source = h / "Videos" / c.file;
  fs::create_directories(source.parent_path());
  c.make(base, source);
  const std::string bytes = test::read_file(source);
  struct stat before {};
  ASSERT_EQ(::stat(source.c_str(), &before), 0);

  const CompressResult r = compress(real_engine(), source, Level::Balanced);
  EXPECT_EQ(r, (CompressResult{source.string(), CompressStatus::Skipped, bytes.size(), 0, std::nullopt, c.reason}));
  EXPECT_EQ(names_in(h / "Videos"), std::vector<std::string>{c.file});
  EXPECT_EQ(test::read_file(source), bytes);
  struct stat after {};
  ASSERT_EQ(::stat(source.c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_TRUE(trash_is_empty(h));
}

// One presentation-graphics display set of an empty 160x120 picture, as a
// Blu-ray subtitle file holds it: a composition segment, then the end.
std::string picture_subtitles() {
  const auto segment = [](uint8_t type, const std::string& body) {
    std::string s = "PG";
    s.append(8, '\0');  // presentation and decoding time
    s.push_back(static_cast<char>(type));
    s.push_back(static_cast<char>(body.size() >> 8));
    s.push_back(static_cast<char>(body.size() & 0xFF));
    return s + body;
  };
  const std::string composition("\x00\xA0\x00\x78\x10\x00\x00\x80\x00\x00\x00", 11);
  return segment(0x16, composition) + segment(0x80, "");
}

const SkipCase kSkipCases[] = {
    {"picture subtitles", "film.mkv",
     [](const fs::path& base, const fs::path& out) {
       const auto sup = test::write_file(out.parent_path().parent_path() / "subs.sup", picture_subtitles());
       test::make_with_ffmpeg({"-i", base.string(), "-f", "sup", "-i", sup.string(), "-map", "0", "-map", "1",
                               "-c", "copy", out.string()});
     },
     "MP4 cannot hold picture subtitles (hdmv_pgs_subtitle)"},
    {"a font attachment", "film.mkv",
     [](const fs::path& base, const fs::path& out) {
       const auto font = test::write_file(out.parent_path().parent_path() / "Be Vietnam.ttf", "not really a font");
       test::make_with_ffmpeg({"-i", base.string(), "-attach", font.string(), "-metadata:s:t",
                               "mimetype=application/x-truetype-font", "-map", "0", "-c", "copy", out.string()});
     },
     "MP4 cannot hold an attachment (Be Vietnam.ttf)"},
    {"a timecode track", "camera.mov",
     [](const fs::path& base, const fs::path& out) {
       test::make_with_ffmpeg({"-i", base.string(), "-map", "0", "-c", "copy", "-timecode", "01:00:00:00",
                               out.string()});
     },
     "a timecode track would be lost"},
    {"a second film", "two angles.mkv",
     [](const fs::path& base, const fs::path& out) {
       test::make_with_ffmpeg({"-i", base.string(), "-i", base.string(), "-map", "0", "-map", "1:v", "-c", "copy",
                               out.string()});
     },
     "MP4 cannot hold a second video track (mpeg4)"},
    {"a GIF cover picture", "with cover.mkv",
     [](const fs::path& base, const fs::path& out) {
       const fs::path gif = out.parent_path().parent_path() / "cover.gif";
       test::make_with_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x64:duration=1", "-frames:v", "1", gif.string()});
       test::make_with_ffmpeg({"-i", base.string(), "-attach", gif.string(), "-metadata:s:t", "mimetype=image/gif",
                               "-map", "0", "-c", "copy", out.string()});
     },
     "MP4 cannot hold a cover picture (gif)"},
    // HDR10 data that states what no display can be is neither passed on
    // nor dropped.
    {"a least luminance above the largest", "dim.mp4",
     [](const fs::path&, const fs::path& out) {
       test::make_clip(out, {.width = 160, .height = 120, .seconds = 1, .audio = false, .hdr = true, .mastering = true,
                             .master_display = "G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(65537,4294902783)"});
     },
     std::string(kHdr10Damaged)},
    {"a white point at (1, 1)", "white.mp4",
     [](const fs::path&, const fs::path& out) {
       test::make_clip(out, {.width = 160, .height = 120, .seconds = 1, .audio = false, .hdr = true, .mastering = true,
                             .master_display = "G(13250,34500)B(7500,3000)R(34000,16000)WP(50000,50000)L(10000000,1)"});
     },
     std::string(kHdr10Damaged)},
    // PQ ends at 10,000 cd/m².
    {"a largest luminance of 10,001 nits", "bright.mp4",
     [](const fs::path&, const fs::path& out) {
       test::make_clip(out, {.width = 160, .height = 120, .seconds = 1, .audio = false, .hdr = true, .mastering = true,
                             .master_display = "G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(100010000,1)"});
     },
     std::string(kHdr10Damaged)},
    {"a largest light level of 10,001 nits", "glare.mp4",
     [](const fs::path&, const fs::path& out) {
       test::make_clip(out, {.width = 160, .height = 120, .seconds = 1, .audio = false, .hdr = true, .mastering = true,
                             .max_cll = "10001,400"});
     },
     std::string(kHdr10Damaged)},
    {"an average light level of 10,001 nits", "haze.mp4",
     [](const fs::path&, const fs::path& out) {
       test::make_clip(out, {.width = 160, .height = 120, .seconds = 1, .audio = false, .hdr = true, .mastering = true,
                             .max_cll = "1000,10001"});
     },
     std::string(kHdr10Damaged)},
};

INSTANTIATE_TEST_SUITE_P(Tracks, CompressStreamsSkip, ::testing::ValuesIn(kSkipCases), test::ParamNameOf());

// A JPEG cover picture goes along with the film, byte for byte, marked as
// the file's picture: from an MP4 file's cover and from a Matroska file's
// picture attachment.
TEST(CompressStreams, ACoverPictureGoesAlongAsItIs) {
  TempHome h;
  const fs::path base = test::make_clip(h.root() / "base.mp4", {.width = 320, .height = 240, .seconds = 1});
  const fs::path cover = h.root() / "cover.jpg";
  test::make_with_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=200x200:duration=1", "-frames:v", "1", cover.string()});
  fs::create_directories(h / "Videos");
  const fs::path mp4 = h / "Videos/album.mp4", mkv = h / "Videos/concert.mkv";
  test::make_with_ffmpeg({"-i", base.string(), "-i", cover.string(), "-map", "0", "-map", "1", "-c", "copy",
                          "-disposition:v:1", "attached_pic", mp4.string()});
  test::make_with_ffmpeg({"-i", base.string(), "-attach", cover.string(), "-metadata:s:t", "mimetype=image/jpeg",
                          "-map", "0", "-c", "copy", mkv.string()});
  for (const auto& [source, made] : {std::pair{mp4, mp4}, std::pair{mkv, h / "Videos/concert.mp4"}}) {
    const CompressResult r = compress(real_engine(), source, Level::Balanced);
    ASSERT_EQ(r.status, CompressStatus::Done) << source << ": " << r.reason.value_or("");
    std::vector<std::pair<std::string, int>> videos;
    const json described = probe(made, {"-show_streams"});
    for (const auto& s : described["streams"])
      if (s["codec_type"] == "video") videos.emplace_back(s["codec_name"], s["disposition"]["attached_pic"].get<int>());
    EXPECT_EQ(videos, (std::vector<std::pair<std::string, int>>{{"hevc", 0}, {"mjpeg", 1}})) << source;
    const fs::path copied = h.root() / "copied.jpg";
    test::make_with_ffmpeg({"-y", "-i", made.string(), "-map", "0:v:1", "-c", "copy", "-f", "image2", copied.string()});
    EXPECT_EQ(test::read_file(copied), test::read_file(cover)) << source;
  }
}

// Times of the frames a file's first video stream shows, sorted, counted
// from the first: packets the container never shows are left out.
std::vector<double> frame_times(const fs::path& path) {
  const json packets = probe(path, {"-select_streams", "v:0", "-show_entries", "packet=pts_time,flags"});
  std::vector<double> times;
  for (const auto& p : packets["packets"])
    if (p["flags"].get<std::string>().find('D') == std::string::npos)
      times.push_back(std::stod(p["pts_time"].get<std::string>()));
  std::sort(times.begin(), times.end());
  const double first = times.empty() ? 0 : times.front();
  for (double& t : times) t -= first;
  return times;
}

// Five seconds each at 30, 20 and 60 frames a second: 550 frames whose rate
// ffprobe guesses as 30, so an encoder counting in thirtieths of a second
// would move the frames of the 20 and 60 frames a second parts and put two
// at one time. Its rate averages 37, under the encoder's cap of 60.
fs::path make_phone_clip(const fs::path& path) {
  test::make_variable_rate_clip(path, {30, 20, 60}, "2", 5);
  const json stream = probe(path, {"-select_streams", "v:0", "-show_entries", "stream=r_frame_rate"});
  EXPECT_EQ(stream["streams"][0]["r_frame_rate"], "30/1");
  return path;
}

TEST(CompressStreams, AVariableRateClipKeepsEveryFrameAtItsTime) {
  TempHome h;
  const fs::path source = make_phone_clip(h / "Videos/phone.mp4");
  const auto source_times = frame_times(source);
  // The last frame's packet lies past the file's end: it is never shown.
  ASSERT_GE(source_times.size(), 549u);

  const CompressResult r = compress(real_engine(), source, Level::Balanced);
  ASSERT_EQ(r.status, CompressStatus::Done) << r.reason.value_or("");
  const auto made_times = frame_times(h / "Videos/phone.mp4");
  ASSERT_EQ(made_times.size(), source_times.size());
  for (size_t i = 0; i < made_times.size(); ++i)
    EXPECT_NEAR(made_times[i], source_times[i], 0.0001) << "frame " << i;
  EXPECT_EQ(std::adjacent_find(made_times.begin(), made_times.end()), made_times.end());
}

// The mastering display and light level side data of a file's first frame.
json hdr10_side_data(const fs::path& path) {
  const json frames = probe(path, {"-select_streams", "v:0", "-read_intervals", "%+#1", "-show_frames",
                                   "-show_entries", "frame=side_data_list"});
  json found = json::array();
  for (const auto& d : frames["frames"][0].value("side_data_list", json::array())) {
    const std::string type = d.value("side_data_type", "");
    if (type == "Mastering display metadata" || type == "Content light level metadata") found.push_back(d);
  }
  return found;
}

TEST(CompressStreams, AnHdr10ClipKeepsItsMasteringData) {
  // The values of a usual screen, and the most PQ can state.
  const std::vector<test::ClipSpec> clips = {
      {.seconds = 1, .audio = false, .hdr = true, .mastering = true, .quality = "1"},
      {.seconds = 1, .audio = false, .hdr = true, .mastering = true,
       .master_display = "G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(100000000,1)",
       .max_cll = "10000,10000", .quality = "1"},
  };
  for (const auto& clip : clips) {
    TempHome h;
    const fs::path log = h.root() / "probes.log";
    const CompressEngine engine = logging_probe(h.root(), log);
    const fs::path source = test::make_clip(h / "Videos/hdr.mp4", clip);
    const json wanted = hdr10_side_data(source);
    ASSERT_EQ(wanted.size(), 2u) << wanted.dump();

    const CompressResult r = compress(engine, source, Level::High);
    ASSERT_EQ(r.status, CompressStatus::Done) << clip.master_display << ": " << r.reason.value_or("");
    EXPECT_EQ(hdr10_side_data(h / "Videos/hdr.mp4"), wanted) << clip.master_display;

    // An HEVC file's side data is read from its SEI units, copied out by
    // the encoder, for the source and again for the new file: no probe
    // decodes a first frame, so the probes are those of any other source.
    const auto calls = lines_of(log);
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), is_frame_times_read), 2);
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& c) { return c.find("-show_frames") != std::string::npos; }),
              0);
  }
}

// A clip cut without encoding, as lossless trimmers and phone galleries cut
// (ffmpeg -ss 3.3 -c copy): its frames back to the key frame before the cut
// stay in the file, and its edit list never shows them.
TEST(CompressStreams, AClipCutWithoutEncodingKeepsTheFramesItShows) {
  TempHome h;
  const fs::path whole = h.root() / "whole.mp4";
  test::make_with_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30:duration=6", "-f", "lavfi", "-i",
                          "sine=duration=6", "-c:v", "mpeg4", "-q:v", "1", "-g", "300", "-c:a", "aac",
                          whole.string()});
  const fs::path source = h / "Videos/cut.mp4";
  fs::create_directories(source.parent_path());
  test::make_with_ffmpeg({"-ss", "3.3", "-i", whole.string(), "-c", "copy", source.string()});
  const auto source_times = frame_times(source);
  const json stated = probe(source, {"-select_streams", "v:0", "-show_entries", "stream=nb_frames"});
  ASSERT_GT(std::stoul(stated["streams"][0]["nb_frames"].get<std::string>()), source_times.size() + 30);

  const CompressResult r = compress(real_engine(), source, Level::Balanced);
  ASSERT_EQ(r.status, CompressStatus::Done) << r.reason.value_or("");
  ASSERT_EQ(r.new_path, source.string());
  const auto made_times = frame_times(source);
  ASSERT_EQ(made_times.size(), source_times.size());
  for (size_t i = 0; i < made_times.size(); ++i)
    EXPECT_NEAR(made_times[i], source_times[i], 0.0001) << "frame " << i;
}

struct LyingEncoder {
  std::string name;
  std::string script;  // after the line that runs the real ffmpeg with "$@"
  std::string argument_from;
  std::string argument_to;
  std::string reason;  // a regular expression
  std::string file = "trip.mkv";
  std::function<fs::path(const fs::path&)> make = make_tracked_mkv;
};

void PrintTo(const LyingEncoder& c, std::ostream* os) { *os << c.name; }

fs::path make_hdr10_clip(const fs::path& path) {
  return test::make_clip(path, {.seconds = 1, .audio = false, .hdr = true, .mastering = true});
}

// The encoder parameters the program gives an HDR10 clip of make_clip's
// colours and mastering display, with these light levels.
std::string hdr10_parameters(const std::string& max_cll) {
  return "log-level=error:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc:hdr10-opt=1:repeat-headers=1"
         ":hdr10=1:master-display=" + std::string(test::kMasterDisplay) + ":max-cll=" + max_cll;
}

class CompressStreamsVerify : public ::testing::TestWithParam<LyingEncoder> {};

TEST_P(CompressStreamsVerify, ANewFileThatLostSomethingIsRefused) {
  const LyingEncoder& c = GetParam();
  TempHome h;
  const CompressEngine real = real_engine();
  // The stand-in runs the real encoder, with one argument changed when the
  // case says so, then does what the case says to its output; it exits 0.
  const auto stand_in = test::write_script(
      h.root() / "ffmpeg",
      "#!/bin/sh\nfor a; do\n  shift\n  [ \"$a\" = '" + c.argument_from + "' ] && a='" + c.argument_to +
          "'\n  set -- \"$@\" \"$a\"\ndone\n'" + real.ffmpeg + "' \"$@\" || exit\nfor out; do :; done\n" + c.script +
          "\nexit 0\n");
  const fs::path source = c.make(h / "Videos" / c.file);
  const std::string bytes = test::read_file(source);

  const CompressResult r = compress({stand_in.string(), real.ffprobe}, source, Level::Balanced);
  EXPECT_EQ(r.status, CompressStatus::Failed);
  EXPECT_TRUE(std::regex_match(r.reason.value_or(""), std::regex(c.reason))) << r.reason.value_or("");
  EXPECT_EQ(r.new_path, std::nullopt);
  EXPECT_EQ(names_in(h / "Videos"), std::vector<std::string>{c.file});
  EXPECT_EQ(test::read_file(source), bytes);
  EXPECT_TRUE(trash_is_empty(h));
}

const LyingEncoder kLyingEncoders[] = {
    // The index at the front still promises all 60 frames and two seconds.
    {"cuts its output in half", "truncate -s $(( $(stat -L -c %s \"$out\") / 2 )) \"$out\"", "", "",
     "verify: video packets [0-9]+ vs 60 encoded"},
    {"drops the second sound track", "", "0:a?", "0:a:0?", "verify: audio tracks 1 vs 2"},
    {"keeps one subtitle track", "", "0:s?", "0:s:0?", "verify: subtitle tracks 1 vs 3"},
    // Every frame is still there, but counted in thirtieths of a second.
    {"moves frames of a variable rate", "", "-1", "1/30", "verify: frame times differ", "phone.mp4",
     make_phone_clip},
    // The new file must state the HDR10 data of its source, exactly.
    {"writes another light level", "", hdr10_parameters("1000,400"), hdr10_parameters("1000,399"),
     "verify: HDR10 data differs", "hdr.mp4", make_hdr10_clip},
    {"drops the HDR10 data", "", hdr10_parameters("1000,400"),
     "log-level=error:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc:hdr10-opt=1:repeat-headers=1",
     "verify: HDR10 data differs", "hdr.mp4", make_hdr10_clip},
};

INSTANTIATE_TEST_SUITE_P(StandIns, CompressStreamsVerify, ::testing::ValuesIn(kLyingEncoders), test::ParamNameOf());

}  // namespace
}  // namespace clarn
