// Finding the files worth compressing: the walk's rules on a fixture tree
// (sizes come from sparse files), the estimates from the Part's numbers,
// and whole listings with a stand-in probe for videos and real photos.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <map>

#include "compress/candidates.h"
#include "compress/engine.h"
#include "fake_tools.h"
#include "media_fixture.h"
#include "test_support.h"
#include "trash/syscalls.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;
using test::FakeTools;
using test::sparse_file;
using test::TempDir;
using test::TempHome;
using test::write_script;

constexpr uint64_t kBigVideo = 200'000'000;

std::vector<std::string> relative(const std::vector<MediaFile>& files, const fs::path& base) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(fs::relative(f.path, base).string());
  return out;
}

TEST(WalkMediaFiles, SizesKindsNamesAndPermissions) {
  TempDir d;
  const fs::path movies = d / "Movies";
  sparse_file(movies / "small.mp4", 99'999'999);
  sparse_file(movies / "big.mp4", 100'000'000);
  sparse_file(movies / "PHOTO.JPG", 5'000'000);
  sparse_file(movies / "tiny.jpg", 4'999'999);
  sparse_file(movies / "notes.txt", kBigVideo);
  sparse_file(movies / ".hidden.mp4", kBigVideo);
  fs::permissions(sparse_file(movies / "locked.mov", kBigVideo), fs::perms(0444));
  for (const char* folder : {"node_modules", "Library", "APPDATA", "Trip.photoslibrary", "Debug.DSYM", ".cache"})
    sparse_file(movies / folder / "inside.mp4", kBigVideo);
  // A file with two names: compressing either would free nothing.
  fs::create_hard_link(sparse_file(movies / "twice.mp4", kBigVideo), movies / "twice-too.mp4");
  TempDir outside;
  sparse_file(outside / "linked.mp4", kBigVideo);
  fs::create_symlink(outside / "linked.mp4", movies / "link.mp4");
  fs::create_symlink(outside.path(), movies / "linked-folder");

  std::atomic<bool> cancel{false};
  auto files = walk_media_files({movies}, cancel);
  std::sort(files.begin(), files.end(), [](const MediaFile& a, const MediaFile& b) { return a.path < b.path; });
  EXPECT_EQ(files, (std::vector<MediaFile>{{movies / "PHOTO.JPG", MediaKind::Photo, 5'000'000},
                                           {movies / "big.mp4", MediaKind::Video, 100'000'000}}));
}

// The walk only reads: hidden files named as ours are the user's as far as
// it knows, whatever their pattern, and are neither listed nor touched.
TEST(WalkMediaFiles, LeavesFilesNamedLikeOurs) {
  TempHome h;
  const fs::path movies = h / "Movies";
  const std::vector<fs::path> files = {
      sparse_file(movies / ".a.clarn.mp4", kBigVideo),
      sparse_file(movies / "trip/.b.clarn-2024.jpg", 6'000'000),
      test::write_file(movies / "trip/.c.clarn-old.mp4", "original"),
  };
  std::atomic<bool> cancel{false};
  EXPECT_TRUE(walk_media_files({movies}, cancel).empty());
  for (const auto& f : files) EXPECT_TRUE(fs::exists(f)) << f;
  EXPECT_FALSE(fs::exists(h / ".local/share/Trash"));
}

TEST(WalkMediaFiles, DepthFirstTwelveLevelsDown) {
  TempDir d;
  // a/ and b/ are roots; b is read first, and b's subfolder before a.
  sparse_file(d / "a/a.mp4", kBigVideo);
  sparse_file(d / "b/b.mp4", kBigVideo);
  sparse_file(d / "b/sub/c.mp4", kBigVideo);
  fs::path deep = d / "deep";
  for (int level = 1; level <= 13; ++level) {
    deep /= "d" + std::to_string(level);
    sparse_file(deep / "v.mp4", kBigVideo);
  }
  std::atomic<bool> cancel{false};
  EXPECT_EQ(relative(walk_media_files({d / "a", d / "b"}, cancel), d.path()),
            (std::vector<std::string>{"b/b.mp4", "b/sub/c.mp4", "a/a.mp4"}));
  const auto files = walk_media_files({d / "deep"}, cancel);
  ASSERT_EQ(files.size(), 12u);
  EXPECT_EQ(files.back().path.parent_path().filename(), "d12");

  cancel = true;
  EXPECT_TRUE(walk_media_files({d / "a", d / "b"}, cancel).empty());
}

TEST(LowerExtension, LowerCasedAfterTheLastDot) {
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {"/m/clip.MP4", "mp4"},    {"/m/a.b.JPEG", "jpeg"}, {"/m/.profile", ""},   {"/m/noext", ""},
      {"/m/..", ""},             {"/", ""},               {"/m/x.ÀÉ", "àé"},     {"/m/trailing.", ""},
      {"/m/.hidden.Mov", "mov"}, {"clip.mkv", "mkv"},
  };
  for (const auto& [path, ext] : cases) EXPECT_EQ(lower_extension(path), ext) << path;
}

VideoInfo video(uint32_t w, uint32_t h, double seconds, std::optional<double> bitrate, bool audio, double fps = 30) {
  VideoInfo v;
  v.width = w;
  v.height = h;
  v.duration = seconds;
  v.video_bitrate = bitrate;
  v.has_audio = audio;
  v.fps = fps;
  return v;
}

TEST(EstimateVideoSize, FollowsWhatTheEncoderWillBeAskedFor) {
  struct Case {
    Level level;
    VideoInfo info;
    uint64_t size;
    uint64_t estimate;
  };
  const std::vector<Case> cases = {
      // 3,110,400 bit/s of video and 128,000 of sound for 60 s, plus 2%.
      {Level::Balanced, video(1920, 1080, 60, 20e6, true), 150'000'000, 24'773'760},
      // A 4K source is estimated at the 1080p size.
      {Level::Balanced, video(3840, 2160, 60, 20e6, true), 150'000'000, 24'773'760},
      {Level::Balanced, video(3840, 2160, 60, 20e6, false), 150'000'000, 23'794'560},
      // Already compact: within 1.4 times the target and sound.
      {Level::Balanced, video(1920, 1080, 60, std::nullopt, true), 30'000'000, 30'000'000},
      // The floor of 500,000 bit/s wins over 0.7 times the source.
      {Level::Small, video(640, 360, 10, 600'000, false, 25), 100'000'000, 637'500},
      // No length: nothing to estimate from.
      {Level::High, video(1920, 1080, 0, std::nullopt, true), 150'000'000, 0},
      // The source's own rate caps the new one at 0.7 of it.
      {Level::High, video(3840, 2160, 10, 10e6, false, 60), 1'000'000'000, 8'925'000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(estimate_video_size(c.level, c.info, c.size), c.estimate)
        << c.info.width << "x" << c.info.height << " " << level_name(c.level);
}

TEST(EstimatePhotoSize, OutputPixelsTimesTheLevelsBytes) {
  const PhotoInfo photo{6000, 4000, false, false};
  EXPECT_EQ(estimate_photo_size(Level::High, photo), 10'800'000u);
  EXPECT_EQ(estimate_photo_size(Level::Balanced, photo), 3'684'925u);   // 4032 x 2688
  EXPECT_EQ(estimate_photo_size(Level::Small, photo), 1'092'480u);      // 2560 x 1707
  EXPECT_EQ(estimate_photo_size(Level::Small, {3, 5000, false, false}), 1'280u);  // 2 x 2560
}

TEST(ListCompressCandidates, KeepsWhatShrinksEnoughLargestSavingFirst) {
  TempHome h;
  FakeTools tools(h.root() / "tools");
  // Videos: the stand-in probe calls every source a 60 s 1080p clip with
  // sound, except by name: a short one, a long (already compact) one, and
  // ones whose length is no number (nothing to estimate from). The file may
  // come as an inherited descriptor: its name is the file's.
  write_script(tools.dir() / "ffprobe", R"(#!/bin/sh
for last; do :; done
last=$(readlink -f "$last")
d=60; w=1920; h=1080
case "$last" in *short*) d=2.9 ;; *long*) d=3600 ;; *nan*) d=nan ;; *inf*) d=inf ;; esac
case "$last" in *uhd*) w=3840; h=2160 ;; esac
printf '{"streams":[{"codec_type":"video","width":%s,"height":%s,"avg_frame_rate":"30/1","duration":"%s"},{"codec_type":"audio"}],"format":{"duration":"%s"}}' $w $h $d $d
)");
  sparse_file(h / "Movies/uhd.mkv", 300'000'000);
  sparse_file(h / "Movies/one.mp4", kBigVideo);
  sparse_file(h / "Videos/two.mp4", kBigVideo);
  sparse_file(h / "Videos/short.mp4", kBigVideo);
  sparse_file(h / "Videos/long.mp4", kBigVideo);
  sparse_file(h / "Videos/nan.mp4", kBigVideo);
  sparse_file(h / "Videos/inf.mp4", kBigVideo);
  // Photos: real headers, padded past the size minimum.
  const auto padded = [&](const fs::path& p, const test::PhotoSpec& spec) {
    fs::create_directories(p.parent_path());
    return sparse_file(p, 6'000'000, test::photo_bytes(spec));
  };
  padded(h / "Pictures/big.jpg", {.width = 3000, .height = 2000});
  padded(h / "Pictures/opaque.png", {.codec = test::PhotoCodec::Png, .width = 400, .height = 300});
  padded(h / "Pictures/clear.png", {.codec = test::PhotoCodec::Png, .width = 400, .height = 300, .bands = 4});
  sparse_file(h / "Pictures/phone.heic", 6'000'000, std::string("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24));
  test::set_mtime(h / "Pictures/big.jpg", 1'700'000'000);

  std::atomic<bool> cancel{false};
  const auto roots = std::vector<fs::path>{h / "Movies", h / "Videos", h / "Pictures"};
  const auto found = list_compress_candidates(tools.engine(), roots, Level::Small, cancel, h.home());
  std::vector<std::string> names;
  for (const auto& c : found) names.push_back(c.name);
  // Equal savings keep walk order: Videos is read before Movies.
  EXPECT_EQ(names, (std::vector<std::string>{"uhd.mkv", "two.mp4", "one.mp4", "opaque.png", "big.jpg"}));

  const MediaCandidate& uhd = found[0];
  EXPECT_EQ(uhd.folder, "~/Movies");
  EXPECT_EQ(uhd.path, (h / "Movies/uhd.mkv").string());
  EXPECT_EQ(uhd.kind, MediaKind::Video);
  EXPECT_EQ(uhd.width, 3840u);
  EXPECT_EQ(uhd.duration, 60.0);
  EXPECT_EQ(uhd.estimate, estimate_video_size(Level::Small, video(3840, 2160, 60, std::nullopt, true), 300'000'000));
  EXPECT_EQ(uhd.saving, 300'000'000 - uhd.estimate);
  EXPECT_DOUBLE_EQ(uhd.ratio, double(uhd.saving) / 300'000'000.0);

  const MediaCandidate& photo = found[4];
  EXPECT_EQ(photo.kind, MediaKind::Photo);
  EXPECT_EQ(photo.folder, "~/Pictures");
  EXPECT_EQ(photo.width, 3000u);
  EXPECT_EQ(photo.height, 2000u);
  EXPECT_EQ(photo.estimate, 1'092'480u);
  EXPECT_EQ(photo.duration, 0.0);
  EXPECT_FALSE(photo.hdr);
  EXPECT_EQ(photo.modified, 1'700'000'000.0);

  cancel = true;
  EXPECT_TRUE(list_compress_candidates(tools.engine(), roots, Level::Small, cancel, h.home()).empty());
}

// Files a run would always leave alone, found with the real ffprobe in
// small clips padded past the size minimum: each is listed with the reason
// and no saving, after every file that shrinks.
TEST(ListCompressCandidates, FilesARunWouldSkipShowTheirReasonAndNoSaving) {
  TempHome h;
  const auto engine = find_compress_engine();
  ASSERT_TRUE(engine) << "ffmpeg and ffprobe are installed by the set-up";
  const fs::path videos = h / "Videos";
  fs::create_directories(videos);
  const fs::path base = test::make_clip(h.root() / "base.mkv", {.width = 160, .height = 120, .seconds = 4, .audio = false});
  const fs::path font = test::write_file(h.root() / "Be Vietnam.ttf", "not really a font");
  fs::copy_file(base, videos / "plain.mkv");
  test::make_with_ffmpeg({"-i", base.string(), "-attach", font.string(), "-metadata:s:t",
                          "mimetype=application/x-truetype-font", "-map", "0", "-c", "copy", (videos / "font.mkv").string()});
  test::make_with_ffmpeg({"-i", base.string(), "-map", "0", "-c", "copy", "-timecode", "01:00:00:00",
                          (videos / "camera.mov").string()});
  const auto hdr10 = [&](const char* name, const std::string& display) {
    test::make_clip(videos / name, {.width = 160, .height = 120, .seconds = 4, .audio = false, .hdr = true,
                                    .mastering = true, .master_display = display});
  };
  hdr10("dim.mp4", "G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(65537,4294902783)");
  hdr10("white.mp4", "G(13250,34500)B(7500,3000)R(34000,16000)WP(50000,50000)L(10000000,1)");
  hdr10("fine.mp4", std::string(test::kMasterDisplay));
  for (const auto& e : fs::directory_iterator(videos)) fs::resize_file(e.path(), kBigVideo);

  std::atomic<bool> cancel{false};
  const auto found = list_compress_candidates(*engine, {videos}, Level::Balanced, cancel, h.home());
  std::map<std::string, std::optional<std::string>> reasons;
  for (const auto& c : found) reasons[c.name] = c.reason;
  const std::string damaged(kHdr10Damaged);
  EXPECT_EQ(reasons, (std::map<std::string, std::optional<std::string>>{
                         {"plain.mkv", std::nullopt},
                         {"fine.mp4", std::nullopt},
                         {"font.mkv", "MP4 cannot hold an attachment (Be Vietnam.ttf)"},
                         {"camera.mov", "a timecode track would be lost"},
                         {"dim.mp4", damaged},
                         {"white.mp4", damaged}}));
  bool reasons_begun = false;
  for (const auto& c : found) {
    if (!c.reason) {
      EXPECT_FALSE(reasons_begun) << c.name << " after a file a run would skip";
      EXPECT_GT(c.saving, 0u) << c.name;
      continue;
    }
    reasons_begun = true;
    EXPECT_EQ(c.size, kBigVideo) << c.name;
    EXPECT_EQ(c.estimate, kBigVideo) << c.name;
    EXPECT_EQ(c.saving, 0u) << c.name;
    EXPECT_EQ(c.ratio, 0.0) << c.name;
    EXPECT_EQ(c.width, 160u) << c.name;
  }
}

}  // namespace
}  // namespace clarn
