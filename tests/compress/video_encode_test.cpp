// The encoder's arguments from the source's description, and ffmpeg run
// for real and as scripts that end in each way the encoder can.
#include "compress/video_encode.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "compress/levels.h"
#include "compress_printers.h"
#include "media_fixture.h"
#include "test_support.h"

namespace clarn {
namespace {

using namespace clarn::test;

// Builds a bare source description with a fixed 10 s duration. The duration matters where a rate
// comes from the file size: 1,000,000 bytes over 10 s is 800,000 bit/s.
VideoInfo video(uint32_t w, uint32_t h, double fps, std::optional<double> bitrate, bool audio = false) {
  VideoInfo info;
  info.width = w;
  info.height = h;
  info.fps = fps;
  info.duration = 10;
  info.video_bitrate = bitrate;
  info.has_audio = audio;
  return info;
}

// Marks a description as HDR and sets its three colour names. A std::nullopt name stays unknown,
// and ffmpeg_args then writes no option for it rather than guessing one.
VideoInfo hdr(VideoInfo info, std::optional<std::string> prim, std::optional<std::string> trc,
              std::optional<std::string> space) {
  info.hdr = true;
  info.color_primaries = std::move(prim);
  info.color_transfer = std::move(trc);
  info.color_space = std::move(space);
  return info;
}

// The value that follows `option`, or nothing when the option is absent.
std::optional<std::string> option(const std::vector<std::string>& args, const std::string& name) {
  // Stops one short of the end so args[i + 1] always exists. The first match wins, so for a
  // repeated flag such as "-map" only the first value comes back; that is why the cover check
  // collects every map itself.
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == name) return args[i + 1];
  return std::nullopt;
}

TEST(FfmpegArgs, TheWholeListForAFullHdSource) {
  // A 1920x1080 source at Balanced is not scaled, so the filter is only the pixel format. The rate
  // 3,110,400 is 1920 × 1080 × 30 × 0.05; maxrate is 1.5 times it and bufsize twice it. The
  // source's 20 Mbit/s sits well above, so it does not limit the rate.
  const auto args = ffmpeg_args("/in/clip.mov", "/in/.clip.clarn-1.mp4", Level::Balanced,
                                video(1920, 1080, 30, 20e6), 50'000'000);
  // -noautorotate keeps the frames as stored for the scale filter. The "?" on the sound and
  // subtitle maps lets a source without them still encode. "-progress pipe:1" puts key=value
  // progress lines on standard output, the lines run_ffmpeg turns into fractions and frame counts.
  const std::vector<std::string> expected = {
      "-hide_banner", "-nostdin", "-y", "-loglevel", "error", "-noautorotate", "-i", "/in/clip.mov",
      "-map", "0:v:0", "-map", "0:a?", "-map", "0:s?", "-fps_mode", "passthrough", "-enc_time_base:v:0", "-1",
      "-filter:v:0", "format=yuv420p", "-c:v:0", "libx265", "-preset", "medium",
      "-tag:v:0", "hvc1", "-b:v", "3110400", "-maxrate", "4665600", "-bufsize", "6220800",
      "-x265-params", "log-level=error", "-map_metadata", "0", "-movflags", "+faststart+use_metadata_tags",
      "-progress", "pipe:1", "-nostats", "-f", "mp4", "/in/.clip.clarn-1.mp4"};
  // The whole list is compared, so an added, dropped or reordered option fails here even when
  // every value is right.
  EXPECT_EQ(args, expected);
}

TEST(FfmpegArgs, SizesRatesColoursAndSoundFromTheSource) {
  // Each case gives the expected filter, video rate and x265 parameters. audio_rate is empty when
  // no sound track is expected, and size is the file size in bytes, used only when the source
  // states no usable bit rate.
  struct Case {
    const char* name;
    Level level;
    VideoInfo info;
    uint64_t size;
    std::string vf;
    std::string rate;
    std::string x265;
    std::optional<std::string> audio_rate;
  };
  // At High the 3840x2160 frame stays as it is and gets 3840 × 2160 × 24 × 0.07 = 13,934,592. At
  // Balanced it is scaled to 1920x1080 and gets 1920 × 1080 × 24 × 0.05 = 2,488,320. HDR keeps
  // ten-bit yuv420p10le either way.
  const auto hdr4k = hdr(video(3840, 2160, 24, 40e6), "bt2020", "smpte2084", "bt2020nc");
  const std::string hdr_params = "log-level=error:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc:"
                                 "hdr10-opt=1:repeat-headers=1";
  // The expected rates are pixels × fps × a level factor: Small 0.035, Balanced 0.05, High 0.07.
  // Portrait at Small becomes 720x1280, so 720 × 1280 × 30 × 0.035 = 967,680. At High, 1281x721 is
  // raised to the even 1282x722, so 1282 × 722 × 30 × 0.07 = 1,943,768. A file average of 800,000
  // is cut to 560,000 (70%). For 640x360 the budget 201,600 is below the 500,000 floor, which is
  // kept above a 70% cap of 420,000.
  const std::vector<Case> cases = {
      {"4K HDR at high: not scaled", Level::High, hdr4k, 0, "format=yuv420p10le", "13934592", hdr_params, {}},
      {"4K HDR at balanced", Level::Balanced, hdr4k, 0, "scale=1920:1080:flags=bicubic,format=yuv420p10le",
       "2488320", hdr_params, {}},
      {"portrait at small", Level::Small, video(1080, 1920, 30, 8e6), 0, "scale=720:1280:flags=bicubic,format=yuv420p",
       "967680", "log-level=error", {}},
      {"portrait at balanced: not scaled", Level::Balanced, video(1080, 1920, 30, 8e6), 0, "format=yuv420p",
       "3110400", "log-level=error", {}},
      {"odd sides become even", Level::High, video(1281, 721, 30, 50e6), 0,
       "scale=1282:722:flags=bicubic,format=yuv420p", "1943768", "log-level=error", {}},
      {"the floor wins over the cap", Level::Small, video(640, 360, 25, 600000), 0, "format=yuv420p", "500000",
       "log-level=error", {}},
      {"no bit rate, no duration: the budget alone", Level::Balanced, [] {
         // Clearing the duration leaves no way to work out an average from the size. With no
         // stated rate either, only the budget 1280 × 720 × 30 × 0.05 = 1,382,400 remains, the
         // same as for a NaN frame rate counted as 30.
         auto v = video(1280, 720, 30, std::nullopt);
         v.duration = 0;
         return v;
       }(), 0, "format=yuv420p", "1382400", "log-level=error", {}},
      {"no bit rate: the file's average", Level::Balanced, video(1280, 720, 30, std::nullopt), 1'000'000,
       "format=yuv420p", "560000", "log-level=error", {}},
      {"a rate of 0 counts as none", Level::Balanced, video(1280, 720, 30, 0.0), 1'000'000, "format=yuv420p",
       "560000", "log-level=error", {}},
      {"unknown frame rate counts 30", Level::Balanced, video(1280, 720, NAN, 50e6), 0, "format=yuv420p", "1382400",
       "log-level=error", {}},
      {"frame rate capped at 60", Level::Balanced, video(1280, 720, 240, 50e6), 0, "format=yuv420p", "2764800",
       "log-level=error", {}},
      {"sound at small", Level::Small, video(640, 360, 25, 600000, true), 0, "format=yuv420p", "500000",
       "log-level=error", "96k"},
      {"sound at high", Level::High, video(640, 360, 25, 600000, true), 0, "format=yuv420p", "500000",
       "log-level=error", "160k"},
      {"HDR without colour names", Level::High, hdr(video(1920, 1080, 30, 20e6), {}, {}, {}), 0, "format=yuv420p10le",
       "4354560", "log-level=error:hdr10-opt=1:repeat-headers=1", {}},
      {"names that are not plain count as unknown", Level::High,
       hdr(video(1920, 1080, 30, 20e6), "bt2020:hdr10=0", "smpte2084", "BT2020NC"), 0, "format=yuv420p10le",
       "4354560", "log-level=error:transfer=smpte2084:hdr10-opt=1:repeat-headers=1", {}},
  };
  for (const auto& c : cases) {
    const auto args = ffmpeg_args("in.mkv", "out.mp4", c.level, c.info, c.size);
    EXPECT_EQ(option(args, "-filter:v:0"), c.vf) << c.name;
    EXPECT_EQ(option(args, "-b:v"), c.rate) << c.name;
    // maxrate and bufsize are checked as 3/2 and 2 times the expected rate in integer arithmetic,
    // so 967,680 gives 1,451,520 and 1,935,360.
    const uint64_t rate = std::stoull(c.rate);
    EXPECT_EQ(option(args, "-maxrate"), std::to_string(rate * 3 / 2)) << c.name;
    EXPECT_EQ(option(args, "-bufsize"), std::to_string(rate * 2)) << c.name;
    EXPECT_EQ(option(args, "-x265-params"), c.x265) << c.name;
    // Sound is re-encoded as AAC only when the source has it, at 96k for Small and 160k for High.
    // Without sound neither -b:a nor -c:a appears.
    EXPECT_EQ(option(args, "-b:a"), c.audio_rate) << c.name;
    EXPECT_EQ(option(args, "-c:a"), c.audio_rate ? std::optional<std::string>("aac") : std::nullopt) << c.name;
    // Every sound and subtitle track is mapped, whatever the source holds,
    // and frames keep their own times.
    EXPECT_NE(std::find(args.begin(), args.end(), "0:a?"), args.end()) << c.name;
    EXPECT_NE(std::find(args.begin(), args.end(), "0:s?"), args.end()) << c.name;
    EXPECT_EQ(option(args, "-fps_mode"), "passthrough") << c.name;
    EXPECT_EQ(option(args, "-enc_time_base:v:0"), "-1") << c.name;
    // The output path must come after every option that applies to it, so it has to be the last
    // argument.
    EXPECT_EQ(args.back(), "out.mp4") << c.name;
  }
}

TEST(FfmpegArgs, ColourOptionsOnlyForHdrAndOnlyWhenKnownAndPlain) {
  // HLG's arib-std-b67 is accepted as a transfer just as PQ is. Each known, plain name becomes its
  // own ffmpeg colour option.
  const auto full = ffmpeg_args("i", "o", Level::High, hdr(video(1920, 1080, 30, 20e6), "bt2020", "arib-std-b67",
                                                             "bt2020nc"), 0);
  EXPECT_EQ(option(full, "-color_primaries"), "bt2020");
  EXPECT_EQ(option(full, "-color_trc"), "arib-std-b67");
  EXPECT_EQ(option(full, "-colorspace"), "bt2020nc");

  // A name with a space counts as unknown, and only its own option is dropped; the other known
  // names are still passed.
  const auto some = ffmpeg_args("i", "o", Level::High, hdr(video(1920, 1080, 30, 20e6), "bt 2020", {}, "bt2020nc"), 0);
  EXPECT_EQ(option(some, "-color_primaries"), std::nullopt);
  EXPECT_EQ(option(some, "-color_trc"), std::nullopt);
  EXPECT_EQ(option(some, "-colorspace"), "bt2020nc");

  // An SDR source tagged with BT.709 names gets no colour options at all; they are written only
  // for HDR sources.
  auto tagged_sdr = video(1920, 1080, 30, 20e6);
  tagged_sdr.color_primaries = "bt709";
  tagged_sdr.color_transfer = "bt709";
  const auto sdr = ffmpeg_args("i", "o", Level::High, tagged_sdr, 0);
  for (const char* name : {"-color_primaries", "-color_trc", "-colorspace"}) EXPECT_EQ(option(sdr, name), std::nullopt);
}

TEST(FfmpegArgs, TracksTitlesAndTheFilmBehindCoverArt) {
  // The film is the source's second video stream, so its map is 0:v:1. A title becomes
  // handler_name metadata only when present and non-empty, indexed by the track's place among
  // tracks of its kind: Commentary is a:1, Notes is s:0.
  auto info = video(1920, 1080, 30, 20e6, true);
  info.video_position = 1;
  info.audio_titles = {std::nullopt, "Commentary", ""};
  info.subtitle_titles = {"Notes", std::nullopt};
  const auto args = ffmpeg_args("in.mkv", "out.mp4", Level::Balanced, info, 0);
  EXPECT_EQ(option(args, "-map"), "0:v:1");
  EXPECT_EQ(option(args, "-c:s"), "mov_text");
  EXPECT_EQ(option(args, "-metadata:s:a:1"), "handler_name=Commentary");
  EXPECT_EQ(option(args, "-metadata:s:s:0"), "handler_name=Notes");
  for (const char* untitled : {"-metadata:s:a:0", "-metadata:s:a:2", "-metadata:s:s:1"})
    EXPECT_EQ(option(args, untitled), std::nullopt) << untitled;

  // The film is mapped first, so its filters, codec and tag name the first
  // video stream; no cover picture follows.
  EXPECT_EQ(option(args, "-c:v:0"), "libx265");
  EXPECT_EQ(option(args, "-c:v:1"), std::nullopt);

  // Cover pictures follow the film, each copied as it is and marked as
  // the file's picture.
  info.covers = {0, 2};
  const auto with_covers = ffmpeg_args("in.mkv", "out.mp4", Level::Balanced, info, 0);
  std::vector<std::string> maps;
  for (size_t i = 0; i + 1 < with_covers.size(); ++i)
    if (with_covers[i] == "-map") maps.push_back(with_covers[i + 1]);
  // Maps run film first, then the covers in the order given, then the optional sound and subtitle
  // maps. The covers become output video streams 1 and 2, which the -c and -disposition checks
  // below address.
  EXPECT_EQ(maps, (std::vector<std::string>{"0:v:1", "0:v:0", "0:v:2", "0:a?", "0:s?"}));
  // With covers present, use_metadata_tags is dropped from -movflags; the same source without
  // covers keeps it.
  EXPECT_EQ(option(with_covers, "-movflags"), "+faststart");
  EXPECT_EQ(option(args, "-movflags"), "+faststart+use_metadata_tags");
  for (const char* stream : {"v:1", "v:2"}) {
    EXPECT_EQ(option(with_covers, std::string("-c:") + stream), "copy") << stream;
    EXPECT_EQ(option(with_covers, std::string("-disposition:") + stream), "attached_pic") << stream;
  }

  // Without subtitle tracks there is no subtitle codec to name.
  EXPECT_EQ(option(ffmpeg_args("in.mkv", "out.mp4", Level::Balanced, video(1920, 1080, 30, 20e6, true), 0), "-c:s"),
            std::nullopt);
}

TEST(FfmpegArgs, Hdr10MasteringDataOnlyForPq) {
  const std::string display = "G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1)";
  // Fills in the mastering display and the content light level only when asked, so each case can
  // leave either unknown.
  const auto with_data = [&](VideoInfo info, bool display_known, bool light_known) {
    if (display_known) info.master_display = display;
    if (light_known) info.max_cll = "1000,400";
    return info;
  };
  const auto pq = hdr(video(3840, 2160, 24, 40e6), "bt2020", "smpte2084", "bt2020nc");
  const auto hlg = hdr(video(3840, 2160, 24, 40e6), "bt2020", "arib-std-b67", "bt2020nc");
  const std::string base = "log-level=error:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc:"
                           "hdr10-opt=1:repeat-headers=1";
  const std::string hlg_base = "log-level=error:colorprim=bt2020:transfer=arib-std-b67:colormatrix=bt2020nc:"
                               "hdr10-opt=1:repeat-headers=1";
  struct Case {
    const char* name;
    VideoInfo info;
    std::string x265;
  };
  // For PQ (smpte2084), hdr10=1 and each known item are appended after the HDR base. For HLG and
  // SDR the same data leaves the x265 parameters exactly as they would be without it.
  const std::vector<Case> cases = {
      {"PQ with both", with_data(pq, true, true), base + ":hdr10=1:master-display=" + display + ":max-cll=1000,400"},
      {"PQ with the display only", with_data(pq, true, false), base + ":hdr10=1:master-display=" + display},
      {"PQ with light levels only", with_data(pq, false, true), base + ":hdr10=1:max-cll=1000,400"},
      {"PQ without either", pq, base},
      {"HLG is left as it was", with_data(hlg, true, true), hlg_base},
      {"SDR is left as it was", with_data(video(1920, 1080, 30, 20e6), true, true), "log-level=error"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(option(ffmpeg_args("in.mkv", "out.mp4", Level::High, c.info, 0), "-x265-params"), c.x265) << c.name;
}

TEST(ExitStatusText, NamesCodesAndSignals) {
  // The arguments are raw wait statuses. An exit code sits in bits 8 to 15, so 1 << 8 is an exit
  // of 1; a signal number sits in the low seven bits, and the 0x80 bit marks a core dump.
  EXPECT_EQ(exit_status_text(1 << 8), "exit status: 1");
  EXPECT_EQ(exit_status_text(0), "exit status: 0");
  EXPECT_EQ(exit_status_text(SIGKILL), "signal: 9 (SIGKILL)");
  EXPECT_EQ(exit_status_text(SIGSEGV | 0x80), "signal: 11 (SIGSEGV) (core dumped)");
}

// ---- run_ffmpeg -----------------------------------------------------------

struct Ran {
  // The outcome run_ffmpeg returned, and every progress fraction it reported, in the order
  // reported.
  EncodeOutcome outcome;
  std::vector<double> fractions;
};

Ran run(const std::string& program, double duration, const std::atomic<bool>& cancel,
        const std::function<void(double)>& also = {}) {
  Ran r;
  // Runs program with the fixed arguments "-i x". Each fraction is recorded first and then handed
  // to also, so a test can act on progress, for example by setting cancel from inside the
  // callback.
  r.outcome = run_ffmpeg(program, {"-i", "x"}, duration,
                         [&](double f) {
                           r.fractions.push_back(f);
                           if (also) also(f);
                         },
                         cancel);
  return r;
}

TEST(RunFfmpeg, EachWayTheEncoderEnds) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string script;
    EncodeOutcome want;
  };
  // One line of 400 characters, longer than the 300 a reason keeps.
  const std::string long_line(400, 'e');
  // Exit 3 is a skip, and its reason is the last line of standard error. Other failures give the
  // trimmed standard error, or, when that is empty or not UTF-8, "exit " followed by
  // exit_status_text's wording. Exit 0 is done whatever standard error holds.
  const std::vector<Case> cases = {
      {"exit 0", "echo noise >&2\nexit 0\n", EncodeOutcome::done()},
      {"exit 3 is skipped with the last line", "echo first >&2\necho 'not a video' >&2\nexit 3\n",
       EncodeOutcome::skipped("not a video")},
      {"exit 3 with nothing said", "exit 3\n", EncodeOutcome::skipped("")},
      {"exit 1 with nothing said", "exit 1\n", EncodeOutcome::failed("exit exit status: 1")},
      {"white space around the reason", "printf '  \\n Broken pipe here \\r\\n\\n\\t ' >&2\nexit 1\n",
       EncodeOutcome::failed("Broken pipe here")},
      {"reason cut at 300 characters", "printf '%s\\n' '" + long_line + "' >&2\nexit 2\n",
       EncodeOutcome::failed(std::string(300, 'e'))},
      {"killed by a signal", "kill -9 $$\n", EncodeOutcome::failed("exit signal: 9 (SIGKILL)")},
      {"standard error that is not UTF-8", "printf 'bad \\377 bytes\\n' >&2\nexit 1\n",
       EncodeOutcome::failed("exit exit status: 1")},
  };
  std::atomic<bool> cancel{false};
  int n = 0;
  for (const auto& c : cases) {
    // Each case runs as its own /bin/sh script. The 2 s duration matters only for progress, which
    // these scripts never print.
    const auto program = write_script(dir / ("ffmpeg" + std::to_string(n++)), "#!/bin/sh\n" + c.script);
    EXPECT_EQ(run(program, 2, cancel).outcome, c.want) << c.name;
  }
}

TEST(RunFfmpeg, CharactersNotBytesAreCounted) {
  TempDir dir;
  std::string accented;
  for (int i = 0; i < 350; ++i) accented += "\xC3\xA9";  // é
  // Each é is two bytes, so 350 of them are 700 bytes. The expected reason keeps 300 characters
  // (600 bytes), so the cut falls between characters, never inside one.
  const auto program = write_script(dir / "ffmpeg", "#!/bin/sh\nprintf '%s' '" + accented + "' >&2\nexit 1\n");
  std::atomic<bool> cancel{false};
  std::string want;
  for (int i = 0; i < 300; ++i) want += "\xC3\xA9";
  EXPECT_EQ(run(program, 2, cancel).outcome, EncodeOutcome::failed(want));
}

TEST(RunFfmpeg, AProgramThatCannotStart) {
  TempDir dir;
  // This file is written without execute permission, so starting it fails with error 13. The
  // missing path fails with error 2. Both are reported with the "start: " prefix and the system's
  // text.
  const auto not_executable = write_file(dir / "ffmpeg", "#!/bin/sh\nexit 0\n");
  std::atomic<bool> cancel{false};
  EXPECT_EQ(run((dir / "missing").string(), 2, cancel).outcome,
            EncodeOutcome::failed("start: No such file or directory (os error 2)"));
  EXPECT_EQ(run(not_executable.string(), 2, cancel).outcome,
            EncodeOutcome::failed("start: Permission denied (os error 13)"));
}

TEST(RunFfmpeg, ProgressLinesBecomeFractionsOfTheDuration) {
  TempDir dir;
  const auto program = write_script(dir / "ffmpeg",
                                    "#!/bin/sh\n"
                                    "printf 'frame=1\\nout_time_us=N/A\\nout_time_us=500000\\r\\nprogress=continue\\n'\n"
                                    "printf 'out_time_us= 1000000 \\nout_time_us=-5\\nout_time_us=9000000\\n'\n"
                                    "printf 'out_time_us=1500000'\n");
  std::atomic<bool> cancel{false};
  // With a 2 s duration each out_time_us is divided by 2,000,000. 500000 gives 0.25, " 1000000 "
  // gives 0.5 after trimming, -5 gives 0, 9000000 (4.5) is held at 1, and 1500000 gives 0.75. The
  // single frame=1 becomes the outcome's frame count.
  const Ran with_duration = run(program, 2, cancel);
  EXPECT_EQ(with_duration.outcome, EncodeOutcome::done_with_frames(1));
  // N/A is skipped, a negative time counts 0, past the end counts 1, and a
  // last line without its line feed still counts.
  EXPECT_EQ(with_duration.fractions, (std::vector<double>{0.25, 0.5, 0.0, 1.0, 0.75}));
  // A duration of 0 leaves nothing to divide by, so no fraction is reported at all.
  EXPECT_TRUE(run(program, 0, cancel).fractions.empty());
}

TEST(RunFfmpeg, TheLastFrameCountComesWithTheOutcome) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string output;
    std::optional<uint64_t> frames;
  };
  // The last frame= line decides, and one that is not a non-negative integer leaves no count even
  // after a good one. Keys must match "frame" exactly, so frame_rate and frames are ignored.
  const std::vector<Case> cases = {
      {"the last block counts", "frame=10\nprogress=continue\nframe=300\nprogress=end\n", 300},
      {"white space around it", "frame= 42 \r\nprogress=end\n", 42},
      {"none reported", "out_time_us=1000000\nprogress=end\n", std::nullopt},
      {"not a count", "frame=12\nframe=N/A\n", std::nullopt},
      {"negative", "frame=-3\n", std::nullopt},
      {"a name that only begins alike", "frame=7\nframe_rate=30\nframes=99\n", 7},
  };
  std::atomic<bool> cancel{false};
  int n = 0;
  for (const auto& c : cases) {
    const auto program = write_script(dir / ("ffmpeg" + std::to_string(n++)), "#!/bin/sh\nprintf '" + c.output + "'\n");
    EXPECT_EQ(run(program, 2, cancel).outcome, EncodeOutcome::done_with_frames(c.frames)) << c.name;
  }
  // A failed encoder reports no frames, whatever it printed.
  const auto failing = write_script(dir / "failing", "#!/bin/sh\necho frame=5\nexit 1\n");
  EXPECT_EQ(run(failing, 2, cancel).outcome.frames, std::nullopt);
}

TEST(RunFfmpeg, ProgressStopsAtTextThatIsNotUtf8ButTheEncoderRunsOn) {
  TempDir dir;
  // A thousand lines after the bad one: reading must go on, or the encoder
  // would be stopped by a closed pipe.
  const auto program = write_script(dir / "ffmpeg",
                                    "#!/bin/sh\n"
                                    "printf 'out_time_us=500000\\nbad \\377\\n'\n"
                                    "i=0; while [ $i -lt 1000 ]; do echo out_time_us=1000000; i=$((i+1)); done\n"
                                    "exit 0\n");
  std::atomic<bool> cancel{false};
  const Ran r = run(program, 2, cancel);
  EXPECT_EQ(r.outcome, EncodeOutcome::done());
  // Only the fraction before the bad line is recorded (500000 over 2 s is 0.25). The thousand
  // later lines are read but never become fractions.
  EXPECT_EQ(r.fractions, std::vector<double>{0.25});
}

bool process_gone(pid_t pid) {
  // An empty read of /proc/<pid>/stat is taken as the process being gone.
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  // The state letter sits two places after the last ')' and is checked for Z, a process that has
  // ended but not been reaped. The last ')' is used because the command name in parentheses may
  // itself hold one.
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

TEST(RunFfmpeg, CancelKillsTheWholeProcessGroup) {
  TempDir dir;
  const auto pid_file = dir / "helper.pid";
  // The encoder leaves a helper running in its group, then reports progress
  // until it is stopped.
  const auto program = write_script(dir / "ffmpeg",
                                    "#!/bin/sh\n"
                                    "sleep 600 &\n"
                                    "echo $! > '" + pid_file.string() + "'\n"
                                    "while :; do echo out_time_us=1000000; sleep 0.05; done\n");
  std::atomic<bool> cancel{false};
  // cancel is set on the first reported fraction, so run_ffmpeg must notice the flag while the
  // script is still looping.
  const Ran r = run(program, 10, cancel, [&](double) { cancel.store(true); });
  EXPECT_EQ(r.outcome, EncodeOutcome::cancelled());
  ASSERT_FALSE(r.fractions.empty());
  const pid_t helper = std::stoi(read_file(pid_file));
  // sleep 600 would outlive the script by ten minutes. Finding it gone or a zombie shows the
  // signal reached the whole group, not just the shell.
  EXPECT_TRUE(wait_until([&] { return process_gone(helper); })) << "the helper of a cancelled encoder still runs";
}

TEST(RunFfmpeg, CancelFromAnotherThread) {
  TempDir dir;
  const auto started = dir / "started";
  // exec replaces the shell with sleep, which prints nothing, so this cancel cannot ride on a
  // progress line arriving. The started file tells the other thread the encoder is running.
  const auto program = write_script(dir / "ffmpeg", "#!/bin/sh\ntouch '" + started.string() +
                                                         "'\nexec sleep 600\n");
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    wait_until([&] { return fs::exists(started); });
    cancel.store(true);
  });
  const Ran r = run(program, 10, cancel);
  // The thread is joined only after run returns, and it has by then set the flag that ended the
  // run.
  canceller.join();
  EXPECT_EQ(r.outcome, EncodeOutcome::cancelled());
}

// ---- the real encoder -------------------------------------------------------

json probe_json(const fs::path& path) {
  // Asks the installed ffprobe for streams and format as JSON. A non-zero exit is reported with
  // its standard error, but the output is still parsed.
  const ProcessResult r =
      run_process({"ffprobe", "-v", "error", "-print_format", "json", "-show_streams", "-show_format", path.string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return json::parse(r.out);
}

TEST(RunFfmpeg, EncodesARealClipToHevcWithSound) {
  TempDir dir;
  const auto source = make_clip(dir / "clip.mov", {.width = 320, .height = 240, .seconds = 2});
  // The description comes from real ffprobe output through video_info_from_probe, the same path a
  // real file takes before ffmpeg_args.
  const auto info = video_info_from_probe(probe_json(source).dump());
  ASSERT_TRUE(info);
  const auto output = dir / "out.mp4";
  std::atomic<bool> cancel{false};
  std::vector<double> fractions;
  const auto outcome =
      run_ffmpeg("/usr/bin/ffmpeg", ffmpeg_args(source.string(), output.string(), Level::Balanced, *info, 0),
                 info->duration, [&](double f) { fractions.push_back(f); }, cancel);
  ASSERT_EQ(outcome.kind, EncodeOutcome::Kind::Done) << outcome.reason;
  // Two seconds at 30 frames a second.
  EXPECT_EQ(outcome.frames, 60u);
  const json probed = probe_json(output);
  EXPECT_EQ(probed["streams"][0]["codec_name"], "hevc");
  EXPECT_EQ(probed["streams"][0]["codec_tag_string"], "hvc1");
  EXPECT_EQ(probed["streams"][1]["codec_name"], "aac");
  ASSERT_FALSE(fractions.empty());
  // Fractions must never go backwards, and the last must lie between 0.9 and 1.
  EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
  EXPECT_GE(fractions.back(), 0.9);
  EXPECT_LE(fractions.back(), 1.0);
}

TEST(RunFfmpeg, ARotatedClipIsScaledAsStoredAndKeepsItsRotation) {
  TempDir dir;
  // Stored landscape, shown portrait: the scale must apply to the stored
  // frames, or the picture would be squashed.
  const auto source = make_clip(dir / "phone.mp4", {.width = 960, .height = 800, .seconds = 1, .audio = false,
                                                    .rotate = 90});
  const auto info = video_info_from_probe(probe_json(source).dump());
  ASSERT_TRUE(info);
  // The probe reports the stored width of 960, not the width shown after rotation.
  ASSERT_EQ(info->width, 960u);
  const auto output = dir / "out.mp4";
  std::atomic<bool> cancel{false};
  const auto outcome = run_ffmpeg("/usr/bin/ffmpeg",
                                  ffmpeg_args(source.string(), output.string(), Level::Small, *info, 0),
                                  info->duration, [](double) {}, cancel);
  ASSERT_EQ(outcome.kind, EncodeOutcome::Kind::Done) << outcome.reason;
  const json stream = probe_json(output)["streams"][0];
  // At Small the shorter stored side, 800, is brought to 720, and the longer is scaled with it:
  // 960 × 720 / 800 = 864, both even.
  EXPECT_EQ(stream["width"], 864);
  EXPECT_EQ(stream["height"], 720);
  ASSERT_TRUE(stream.contains("side_data_list")) << stream.dump();
  // The rotation is kept as side data on the stream. Its sign can differ, so only its size is
  // compared.
  EXPECT_EQ(std::abs(stream["side_data_list"][0]["rotation"].get<int>()), 90);
}

}  // namespace
}  // namespace clarn
