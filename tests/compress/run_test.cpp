// Compressing chosen files in a fixture home: real clips and photos through
// the real tools where the content matters, stand-in tools where a test
// needs an exact size, a chosen probe answer or an encoder that hangs.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "compress/engine.h"
#include "compress/run.h"
#include "fake_tools.h"
#include "media_fixture.h"
#include "test_support.h"
#include "work_fixture.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;
using test::names_in;
using test::FakeTools;
using test::sparse_file;
using test::TempDir;
using test::TempHome;

// Tests compress_files from start to end. Each test builds a TempHome, puts clips or photos in it
// and runs them through either the engine found on the system or a FakeTools engine. It then
// checks the returned CompressResult list, the folder's names, the Trash and the file times. The
// helpers at the top hold the shared checks: set_times and expect_times stamp a source with two
// fixed times and confirm the new file carries both; trashed lists the Trash and checks each info
// file; Recorded gathers progress events; run wraps paths into jobs with a cancel flag that is
// never set. The last tests cover output naming, result JSON and a run as another user.
constexpr timespec kAccessed{1'600'000'000, 111'222'333};
constexpr timespec kModified{1'650'000'000, 987'654'321};

// The nanosecond parts are nonzero, so a copy that keeps times only to the second or microsecond
// is caught by expect_times; flag 0 means a symlink at p is followed.
void set_times(const fs::path& p) {
  const timespec times[2] = {kAccessed, kModified};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// Seconds and nanoseconds are compared separately: a time kept only to microseconds would read
// 111'222'000 here and fail.
void expect_times(const fs::path& p) {
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
  EXPECT_EQ(st.st_atim.tv_sec, kAccessed.tv_sec);
  EXPECT_EQ(st.st_atim.tv_nsec, kAccessed.tv_nsec);
  EXPECT_EQ(st.st_mtim.tv_sec, kModified.tv_sec);
  EXPECT_EQ(st.st_mtim.tv_nsec, kModified.tv_nsec);
}

// The entries of the fixture Trash's files folder, each with its info file
// naming where it came from.
std::vector<std::string> trashed(const TempHome& h, const std::vector<fs::path>& sources = {}) {
  // The Trash lives under the fixture home, so nothing touches the real user's Trash.
  const fs::path trash = h / ".local/share/Trash";
  std::vector<std::string> names;
  // A Trash whose files folder was never made yields an empty list rather than an iterator error.
  if (!fs::exists(trash / "files")) return names;
  for (const auto& e : fs::directory_iterator(trash / "files")) names.push_back(e.path().filename().string());
  // Sorted so comparisons do not depend on directory order.
  std::sort(names.begin(), names.end());
  for (const auto& source : sources) {
    // The info file is looked up by the source's file name plus .trashinfo, and its Path line is
    // matched against the raw path string, so sources whose names need escaping are checked by
    // hand instead.
    const fs::path info = trash / "info" / (source.filename().string() + ".trashinfo");
    const std::string text = test::read_file(info);
    EXPECT_NE(text.find("[Trash Info]\n"), std::string::npos) << info;
    EXPECT_NE(text.find("Path=" + source.string() + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("DeletionDate="), std::string::npos) << text;
  }
  return names;
}

// Both the callback and copy take the one mutex because, in the cancel test, one thread polls copy
// while compress_files reports events; copy returns a snapshot so callers iterate without the
// lock. The callback captures this, so a Recorded must outlive the run it is handed to.
struct Recorded {
  std::mutex mutex;
  std::vector<CompressProgress> events;
  CompressProgressCallback callback() {
    return [this](const CompressProgress& p) {
      std::lock_guard lock(mutex);
      events.push_back(p);
    };
  }
  std::vector<CompressProgress> copy() {
    std::lock_guard lock(mutex);
    return events;
  }
};

// Each path becomes a job whose string and path name the same file, all of one kind. With no
// Recorded given, a local one takes the events; it lives until compress_files has returned.
std::vector<CompressResult> run(const CompressEngine& engine, const std::vector<fs::path>& paths, MediaKind kind,
                                Level level, Recorded* recorded = nullptr) {
  std::vector<ListedMedia> jobs;
  for (const auto& p : paths) jobs.push_back({p.string(), kind, p});
  std::atomic<bool> cancel{false};
  Recorded local;
  return compress_files(engine, jobs, level, (recorded ? recorded : &local)->callback(), cancel);
}

// Fields are in CompressResult's order (path, status, before, after, new_path, reason), so tests
// can compare whole results with EXPECT_EQ.
CompressResult result(std::string path, CompressStatus status, uint64_t before, uint64_t after,
                      std::optional<std::string> new_path, std::optional<std::string> reason) {
  return {std::move(path), status, before, after, std::move(new_path), std::move(reason)};
}

// Runs the real ffmpeg and ffprobe on a real clip; the engine must be found, or the rest is
// meaningless.
TEST(CompressFiles, ARealClipIsReplacedAndItsSourceTrashed) {
  TempHome h;
  const auto engine = find_compress_engine();
  ASSERT_TRUE(engine) << "ffmpeg and ffprobe are installed by the set-up";
  const fs::path clip = test::make_clip(h / "Videos/clip.mov", {.seconds = 3, .quality = "1"});
  set_times(clip);
  // Read before the run, since the source is moved to the Trash afterwards.
  const uint64_t before = fs::file_size(clip);

  Recorded progress;
  const auto results = run(*engine, {clip}, MediaKind::Video, Level::Balanced, &progress);
  ASSERT_EQ(results.size(), 1u);
  const CompressResult& r = results[0];
  ASSERT_EQ(r.status, CompressStatus::Done) << r.reason.value_or("");
  // A .mov source gets an .mp4 beside it under the same stem.
  const fs::path made = h / "Videos/clip.mp4";
  // after must equal the size on disk of the new file, and reason stays empty on success.
  EXPECT_EQ(r, result(clip.string(), CompressStatus::Done, before, fs::file_size(made), made.string(), std::nullopt));
  EXPECT_EQ(names_in(h / "Videos"), std::vector<std::string>{"clip.mp4"});
  // Passing clip also checks that the info file names clip's original path.
  EXPECT_EQ(trashed(h, {clip}), std::vector<std::string>{"clip.mov"});
  expect_times(made);

  // Progress: 0 first, then steps of at least 0.01, never going back; the
  // finish is always reported, however small its last step.
  const auto events = progress.copy();
  // At least two events: the opening 0 and the closing 1.0.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0].fraction, 0.0);
  EXPECT_EQ(events.back().fraction, 1.0);
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].index, 0u);
    EXPECT_EQ(events[i].total, 1u);
    EXPECT_EQ(events[i].path, clip.string());
    // The rise and step checks compare each event from the third on with the one before it.
    if (i > 1) {
      EXPECT_GT(events[i].fraction, events[i - 1].fraction);
      if (events[i].fraction < 1.0) {
        // 1e-12 allows for double rounding, since the difference of two fractions meant to be 0.01
        // apart can come out a hair under it; a final step to 1.0 is exempt, so 0.995 then 1.0
        // passes.
        EXPECT_GE(events[i].fraction - events[i - 1].fraction, 0.01 - 1e-12);
      }
    }
  }
}

TEST(CompressFiles, AClipKeepsItsOwnNameWhenItIsAlreadyMp4) {
  TempHome h;
  const auto engine = find_compress_engine();
  ASSERT_TRUE(engine);
  // A source already named .mp4 takes its own name for the new file, so the source path ends up
  // holding the new file while the old one sits in the Trash under the same name.
  const fs::path clip = test::make_clip(h / "Videos/movie.mp4", {.seconds = 3, .quality = "1"});
  set_times(clip);
  const auto results = run(*engine, {clip}, MediaKind::Video, Level::Small);
  ASSERT_EQ(results[0].status, CompressStatus::Done) << results[0].reason.value_or("");
  EXPECT_EQ(results[0].new_path, clip.string());
  EXPECT_EQ(names_in(h / "Videos"), std::vector<std::string>{"movie.mp4"});
  EXPECT_EQ(trashed(h, {clip}), std::vector<std::string>{"movie.mp4"});
  // The size now at the source's path is the new file's, reported as after.
  EXPECT_EQ(fs::file_size(clip), results[0].after);
  expect_times(clip);
}

// Expected names: a.png with a.jpg present becomes "a (compressed).jpg"; b.jpeg with b.jpg and "b
// (compressed).jpg" present becomes "b (compressed 2).jpg"; c.jpeg with nothing in the way becomes
// c.jpg.
TEST(CompressFiles, PhotosTakeTheFirstFreeCompressedName) {
  TempHome h;
  const auto engine = find_compress_engine();
  ASSERT_TRUE(engine);
  const fs::path pictures = h / "Pictures";
  test::write_file(pictures / "a.jpg", "already here");
  test::write_file(pictures / "b.jpg", "already here");
  test::write_file(pictures / "b (compressed).jpg", "already here");
  std::vector<fs::path> photos;
  for (const char* name : {"a.png", "b.jpeg", "c.jpeg"}) {
    // Every photo holds JPEG data at 3000x2000 whatever its extension, so only the naming differs
    // between them.
    photos.push_back(test::make_photo(pictures / name, {.codec = test::PhotoCodec::Jpeg, .width = 3000, .height = 2000}));
    set_times(photos.back());
  }
  const auto results = run(*engine, photos, MediaKind::Photo, Level::Small);
  const std::vector<std::string> expected = {"a (compressed).jpg", "b (compressed 2).jpg", "c.jpg"};
  for (size_t i = 0; i < photos.size(); ++i) {
    ASSERT_EQ(results[i].status, CompressStatus::Done) << results[i].reason.value_or("");
    EXPECT_EQ(results[i].new_path, (pictures / expected[i]).string());
    expect_times(pictures / expected[i]);
    // At Level::Small the 3000-wide photos come out 2560 wide.
    EXPECT_EQ(test::decode_photo(pictures / expected[i]).width, 2560);
  }
  EXPECT_EQ(names_in(pictures), (std::vector<std::string>{"a (compressed).jpg", "a.jpg", "b (compressed 2).jpg",
                                                          "b (compressed).jpg", "b.jpg", "c.jpg"}));
  EXPECT_EQ(trashed(h, photos), (std::vector<std::string>{"a.png", "b.jpeg", "c.jpeg"}));
}

TEST(CompressFiles, ANameTakenWhileTheNewFileWasCheckedIsNeverReplaced) {
  TempHome h;
  FakeTools tools(h.root() / "tools");
  // A sparse file gives an exact 1'000'000-byte size without writing the bytes.
  const fs::path clip = sparse_file(h / "Videos/clip.mov", 1'000'000);
  // While the new file is probed, something else takes clip.mp4.
  tools.on_made("echo theirs > '" + (h / "Videos/clip.mp4").string() + "'");
  const auto results = run(tools.engine(), {clip}, MediaKind::Video, Level::Balanced);
  ASSERT_EQ(results[0].status, CompressStatus::Done) << results[0].reason.value_or("");
  // clip.mp4 was free when the name was chosen but taken before the new file was put in place, so
  // the next free name is used instead of overwriting.
  EXPECT_EQ(results[0].new_path, (h / "Videos/clip (compressed).mp4").string());
  EXPECT_EQ(test::read_file(h / "Videos/clip.mp4"), "theirs\n");
  // 500'000 is the size the FakeTools encoder gives here, the same as in the other FakeTools runs
  // on a 1'000'000-byte source that do not call new_size_for.
  EXPECT_EQ(fs::file_size(h / "Videos/clip (compressed).mp4"), 500'000u);
  EXPECT_EQ(trashed(h, {clip}), std::vector<std::string>{"clip.mov"});
}

// Worked limits on a 1'000'000-byte source: 910'000 is 91% and is refused as NoGain; 900'000 is
// exactly 90% and is accepted; 0 is refused, so an empty output never counts as a gain.
TEST(CompressFiles, ReplacedOnlyAtNinetyPercentOrLess) {
  TempHome h;
  FakeTools tools(h.root() / "tools");
  const fs::path a = sparse_file(h / "Videos/a.mov", 1'000'000);
  const fs::path b = sparse_file(h / "Videos/b.mov", 1'000'000);
  const fs::path c = sparse_file(h / "Videos/c.mov", 1'000'000);
  tools.new_size_for("a.mov", 910'000);
  tools.new_size_for("b.mov", 900'000);
  tools.new_size_for("c.mov", 0);
  const auto results = run(tools.engine(), {a, b, c}, MediaKind::Video, Level::Balanced);
  // A NoGain result still reports after but has no new path, and its source stays in place.
  EXPECT_EQ(results[0], result(a.string(), CompressStatus::NoGain, 1'000'000, 910'000, std::nullopt, std::nullopt));
  EXPECT_EQ(results[1], result(b.string(), CompressStatus::Done, 1'000'000, 900'000,
                               (h / "Videos/b.mp4").string(), std::nullopt));
  EXPECT_EQ(results[2], result(c.string(), CompressStatus::NoGain, 1'000'000, 0, std::nullopt, std::nullopt));
  EXPECT_EQ(names_in(h / "Videos"), (std::vector<std::string>{"a.mov", "b.mp4", "c.mov"}));
  EXPECT_EQ(trashed(h, {b}), std::vector<std::string>{"b.mov"});
}

// A source whose name is no UTF-8: the new file takes the same bytes, the
// source goes to the Trash under its own bytes, its path written escaped.
TEST(CompressFiles, ANameThatIsNoUtf8KeepsItsBytes) {
  TempHome h;
  FakeTools tools(h.root() / "tools");
  // The bytes 0xE9 and 0xFF make this name invalid UTF-8, so any step that converts the name to
  // text would change it.
  const fs::path source = sparse_file(h / "Videos/Hu\xE9 \xFF.mov", 1'000'000);
  const auto r = run(tools.engine(), {source}, MediaKind::Video, Level::Balanced)[0];
  EXPECT_EQ(r.status, CompressStatus::Done) << r.reason.value_or("");
  EXPECT_EQ(names_in(h / "Videos"), std::vector<std::string>{"Hu\xE9 \xFF.mp4"});
  const fs::path trash = h / ".local/share/Trash";
  EXPECT_TRUE(fs::exists(trash / "files/Hu\xE9 \xFF.mov"));
  const std::string info = test::read_file(trash / "info/Hu\xE9 \xFF.mov.trashinfo");
  // The info file's Path is percent-encoded byte by byte, with the space as %20; only the tail is
  // matched, since the home prefix differs on each run.
  EXPECT_NE(info.find("/Videos/Hu%E9%20%FF.mov\n"), std::string::npos) << info;
}

// A probe's description of a clip with the tracks and counts a test needs.
struct Clip {
  int width = 1920;  // 0: the probe prints no description at all
  int height = 1080;
  // A string so that a test can pass "nan" as the stream's length.
  std::string seconds = "60";
  int audio = 1;
  int subtitles = 0;
  std::optional<int> frames = 1800;   // stated by the container
  std::optional<int> packets = 1800;  // read, when the probe counts
  // The container's own duration, separate from the video stream's.
  std::string format_seconds = "60";
  int covers = 0;  // JPEG cover pictures
  std::optional<int> shown = std::nullopt;  // frames its frame times list
};

// Builds probe-style JSON: first the main video stream, then audio, subtitle and cover streams,
// then the format duration. nb_frames and nb_read_packets appear only when set, so a nullopt field
// removes the key. The default Clip gives a 1920x1080, 60 s stream with 1800 frames and packets,
// plus one aac track.
std::string described(const Clip& c) {
  std::string video = R"({"codec_type":"video","width":)" + std::to_string(c.width) + R"(,"height":)" +
                      std::to_string(c.height) + R"(,"duration":")" + c.seconds + R"(")";
  if (c.frames) video += R"(,"nb_frames":")" + std::to_string(*c.frames) + R"(")";
  if (c.packets) video += R"(,"nb_read_packets":")" + std::to_string(*c.packets) + R"(")";
  std::string streams = video + "}";
  for (int i = 0; i < c.audio; ++i) streams += R"(,{"codec_type":"audio","codec_name":"aac"})";
  for (int i = 0; i < c.subtitles; ++i) streams += R"(,{"codec_type":"subtitle","codec_name":"subrip"})";
  for (int i = 0; i < c.covers; ++i)
    streams += R"(,{"codec_type":"video","codec_name":"mjpeg","width":200,"height":200,"disposition":{"attached_pic":1}})";
  return R"({"streams":[)" + streams + R"(],"format":{"duration":")" + c.format_seconds + R"("}})";
}

TEST(CompressFiles, ANewFileThatDoesNotMatchItsSourceIsRejected) {
  struct Case {
    const char* name;
    Clip source;
    Clip made;
    Level level = Level::Balanced;
    std::optional<std::string> reason = std::nullopt;  // nothing: accepted
    // A string so that a case can pass "N/A" as the encoder's count.
    std::string encoded = "1800";                      // the encoder's frame count
  };
  // Among the cases: 0.6 s short is refused but 0.5 s long passes; a 4K source may come out
  // 1920x1080 at Balanced; a portrait source at Small may come out 720x1280 or 1280x720. A source
  // length of "nan" is reported as 0.00s. When either side lists shown frames, those are compared
  // rather than the container's count, so 578 stated but 561 shown matches a new file of 561.
  const std::vector<Case> cases = {
      {"shorter by 0.6 s", {}, {.seconds = "59.4"}, Level::Balanced, "verify: duration 59.40s vs 60.00s"},
      {"longer by 0.5 s", {}, {.seconds = "60.5"}},
      {"sound lost", {}, {.audio = 0}, Level::Balanced, "verify: audio track missing"},
      {"no sound to lose", {.audio = 0}, {.audio = 0}},
      {"wrong size", {}, {.width = 1280, .height = 720}, Level::Balanced, "verify: size 1280x720 vs 1920x1080"},
      {"4K made 1080p", {.width = 3840, .height = 2160}, {}},
      {"portrait kept", {.width = 1080, .height = 1920}, {.width = 1080, .height = 1920}},
      {"portrait at small", {.width = 1080, .height = 1920}, {.width = 720, .height = 1280}, Level::Small},
      {"portrait turned", {.width = 1080, .height = 1920}, {.width = 1280, .height = 720}, Level::Small},
      {"not a video", {}, {.width = 0}, Level::Balanced, "verify: probe: no video stream"},
      {"one of two sound tracks lost", {.audio = 2}, {.audio = 1}, Level::Balanced, "verify: audio tracks 1 vs 2"},
      {"subtitles lost", {.subtitles = 1}, {}, Level::Balanced, "verify: subtitle tracks 0 vs 1"},
      {"every track kept", {.audio = 2, .subtitles = 2}, {.audio = 2, .subtitles = 2}},
      {"cover picture lost", {.covers = 1}, {}, Level::Balanced, "verify: cover pictures 0 vs 1"},
      {"cover picture kept", {.covers = 1}, {.covers = 1}},
      {"cut short behind a whole index", {}, {.packets = 900}, Level::Balanced,
       "verify: video packets 900 vs 1800 encoded"},
      {"packets not counted", {}, {.packets = std::nullopt}, Level::Balanced, "verify: video packets not counted"},
      {"no frame count from the encoder", {}, {}, Level::Balanced, "verify: the encoder reported no frame count",
       "N/A"},
      // The frames compared are those shown, on both sides.
      {"frames dropped and repeated", {.shown = 1800}, {.packets = 1500, .shown = 1500}, Level::Balanced,
       "verify: frames 1500 vs 1800", "1500"},
      {"a frame fewer", {.shown = 1800}, {.packets = 1799, .shown = 1799}, Level::Balanced,
       "verify: frames 1799 vs 1800", "1799"},
      {"a frame more", {.shown = 1800}, {.packets = 1801, .shown = 1801}, Level::Balanced,
       "verify: frames 1801 vs 1800", "1801"},
      // A clip cut without encoding: its container counts the 17 frames
      // before the cut that its edit list never shows.
      {"frames the source never shows", {.frames = 578, .shown = 561}, {.packets = 561, .shown = 561},
       Level::Balanced, std::nullopt, "561"},
      {"a packet the new file never shows", {.shown = 1800}, {.packets = 1801, .shown = 1800}, Level::Balanced,
       std::nullopt, "1801"},
      {"a length that is no number", {.seconds = "nan", .format_seconds = "nan"}, {}, Level::Balanced,
       "verify: duration 60.00s vs 0.00s"},
  };
  // Each case gets its own home and tools, so no file or probe answer carries over from one case
  // to the next.
  for (const auto& c : cases) {
    TempHome h;
    FakeTools tools(h.root() / "tools");
    tools.describe_sources(described(c.source));
    // Width 0 makes the new file's probe answer something that is not JSON, which gives "probe: no
    // video stream".
    tools.describe_made(c.made.width == 0 ? "not json" : described(c.made));
    tools.frames_reported(c.encoded);
    // Frame times are set only for cases that give them; a side left unset reports 0.
    if (c.source.shown || c.made.shown) tools.frames_shown(c.source.shown.value_or(0), c.made.shown.value_or(0));
    const fs::path source = sparse_file(h / "Videos/v.mkv", 1'000'000);
    const auto r = run(tools.engine(), {source}, MediaKind::Video, c.level)[0];
    if (c.reason) {
      // A refused file keeps before, has after 0 and no new path, and the folder holds only v.mkv
      // again, so the rejected output was removed.
      EXPECT_EQ(r, result(source.string(), CompressStatus::Failed, 1'000'000, 0, std::nullopt, c.reason)) << c.name;
      EXPECT_EQ(names_in(h / "Videos"), std::vector<std::string>{"v.mkv"}) << c.name;
    } else {
      EXPECT_EQ(r.status, CompressStatus::Done) << c.name << ": " << r.reason.value_or("");
      EXPECT_EQ(names_in(h / "Videos"), std::vector<std::string>{"v.mp4"}) << c.name;
    }
  }
}

// A film stored behind a cover picture and a sound track: the frame times
// read are the film's, by its index, and the new file's first stream's.
TEST(CompressFiles, TheFrameTimesReadAreTheFilmsNotTheCoverPictures) {
  TempHome h;
  FakeTools tools(h.root() / "tools");
  // Audio is stream 0, the cover picture stream 1 and the film stream 2.
  tools.describe_sources(
      R"({"streams":[{"index":0,"codec_type":"audio","codec_name":"aac"},)"
      R"({"index":1,"codec_type":"video","codec_name":"mjpeg","width":600,"height":600,"disposition":{"attached_pic":1}},)"
      R"({"index":2,"codec_type":"video","width":1920,"height":1080,"duration":"60","nb_read_packets":"1800"}],)"
      R"("format":{"duration":"60"}})");
  tools.frames_shown(1800, 1800);
  const fs::path source = sparse_file(h / "Videos/album.mkv", 1'000'000);
  const auto r = run(tools.engine(), {source}, MediaKind::Video, Level::Balanced)[0];
  EXPECT_EQ(r.status, CompressStatus::Done) << r.reason.value_or("");
  std::vector<std::string> reads;
  // Only probe calls asking for packet=pts,flags are the frame-time reads.
  for (const auto& call : tools.probe_arguments())
    if (call.find("packet=pts,flags") != std::string::npos) reads.push_back(call);
  ASSERT_EQ(reads.size(), 2u);
  // The source's read must select stream 2, the film; the spaces around the number keep a 20 from
  // matching.
  EXPECT_NE(reads[0].find(" -select_streams 2 "), std::string::npos) << reads[0];
  EXPECT_NE(reads[1].find(" -select_streams 0 "), std::string::npos) << reads[1];
}

TEST(CompressFiles, AnHdr10SourceWhoseFirstFrameCannotBeReadIsNotEncoded) {
  TempHome h;
  FakeTools tools(h.root() / "tools");
  // color_transfer smpte2084 is the PQ curve that marks an HDR10 source.
  tools.describe_sources(
      R"({"streams":[{"codec_type":"video","width":1920,"height":1080,"duration":"60","color_transfer":"smpte2084"}]})");
  // Reading the first frame's side data fails; every other probe answers.
  test::write_script(tools.dir() / "ffprobe", "#!/bin/sh\ncase \"$*\" in *-show_frames*) echo 'broken frame' >&2; exit 1 ;; "
                                              "esac\ncat '" + (tools.dir() / "source.json").string() + "'\n");
  const fs::path source = sparse_file(h / "Videos/hdr.mov", 1'000'000);
  const auto r = run(tools.engine(), {source}, MediaKind::Video, Level::Balanced)[0];
  // The stderr text becomes the reason word for word, and no encode is run or file left.
  EXPECT_EQ(r, result(source.string(), CompressStatus::Failed, 1'000'000, 0, std::nullopt, "broken frame"));
  EXPECT_EQ(names_in(h / "Videos"), std::vector<std::string>{"hdr.mov"});
}

TEST(CompressFiles, CancelWhileTheSecondOfFourEncodes) {
  TempHome h;
  FakeTools tools(h.root() / "tools");
  std::vector<ListedMedia> jobs;
  for (const char* name : {"a.mov", "b.mov", "c.mov", "d.mov"})
    jobs.push_back({sparse_file(h / "Videos" / name, 1'000'000).string(), MediaKind::Video, h / "Videos" / name});
  // hold_on keeps b.mov's encode running, so the cancel lands during it.
  tools.hold_on("b.mov");
  std::atomic<bool> cancel{false};
  Recorded progress;
  std::thread canceller([&] {
    // The second file has begun and its encoder runs.
    test::wait_until([&] {
      const auto events = progress.copy();
      // Both conditions are needed: an event for index 1 shows b has begun, and encoder-pid shows
      // its encoder is running, so the cancel never comes before the encode.
      return !events.empty() && events.back().index == 1 && fs::exists(tools.dir() / "encoder-pid");
    });
    cancel = true;
  });
  const auto results = compress_files(tools.engine(), jobs, Level::Balanced, progress.callback(), cancel);
  // Joined before any check, so the canceller no longer touches progress or cancel.
  canceller.join();
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0].status, CompressStatus::Done);
  // The interrupted file is NotStarted with reason "stopped", while the two never reached have no
  // reason; all three still report their size as before.
  EXPECT_EQ(results[1], result(jobs[1].path, CompressStatus::NotStarted, 1'000'000, 0, std::nullopt, "stopped"));
  EXPECT_EQ(results[2], result(jobs[2].path, CompressStatus::NotStarted, 1'000'000, 0, std::nullopt, std::nullopt));
  EXPECT_EQ(results[3], result(jobs[3].path, CompressStatus::NotStarted, 1'000'000, 0, std::nullopt, std::nullopt));
  // b.mov is left whole and no partial output remains beside it.
  EXPECT_EQ(names_in(h / "Videos"), (std::vector<std::string>{"a.mp4", "b.mov", "c.mov", "d.mov"}));
  // No event for the files that never began.
  for (const auto& e : progress.copy()) EXPECT_LE(e.index, 1u);
}

TEST(CompressFiles, FilesThatAreNotAttempted) {
  TempHome h;
  TempDir elsewhere;
  FakeTools tools(h.root() / "tools");
  const fs::path locked = sparse_file(h / "Videos/locked.mov", 1'000'000);
  // Mode 0444 gives "read-only".
  fs::permissions(locked, fs::perms(0444));
  const fs::path outside = sparse_file(elsewhere / "outside.mov", 1'000'000);
  const fs::path twice = sparse_file(h / "Videos/twice.mov", 1'000'000);
  const fs::path gone = h / "Videos/gone.mov";
  // gone is never created; twice is listed twice in a row.
  const auto results = run(tools.engine(), {locked, outside, gone, twice, twice}, MediaKind::Video, Level::Balanced);
  ASSERT_EQ(results.size(), 5u);
  EXPECT_EQ(results[0], result(locked.string(), CompressStatus::Skipped, 1'000'000, 0, std::nullopt, "read-only"));
  EXPECT_EQ(results[1], result(outside.string(), CompressStatus::Skipped, 1'000'000, 0, std::nullopt,
                               "outside your home folder"));
  // A missing file reports before 0.
  EXPECT_EQ(results[2], result(gone.string(), CompressStatus::Skipped, 0, 0, std::nullopt, "no longer exists"));
  EXPECT_EQ(results[3].status, CompressStatus::Done);
  // The first listing of twice is done and the second is skipped with before 0, so exactly one
  // entry reaches the Trash.
  EXPECT_EQ(results[4], result(twice.string(), CompressStatus::Skipped, 0, 0, std::nullopt, "listed twice"));
  EXPECT_TRUE(fs::exists(locked));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_EQ(trashed(h, {twice}), std::vector<std::string>{"twice.mov"});
}

TEST(CompressFiles, FailuresOfTheProbeAndTheEncoder) {
  TempHome h;
  FakeTools tools(h.root() / "tools");
  const auto engine = find_compress_engine();
  ASSERT_TRUE(engine);
  const fs::path not_video = test::write_file(h / "Videos/notes.mp4", "words");
  const fs::path not_photo = test::write_file(h / "Pictures/notes.jpg", "words");
  const fs::path heic = test::write_file(h / "Pictures/phone.heic", std::string("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24));
  auto results = run(*engine, {not_video}, MediaKind::Video, Level::Balanced);
  // ffprobe's own words say why.
  EXPECT_EQ(results[0].status, CompressStatus::Failed);
  // The reason carries ffprobe's own error text.
  EXPECT_NE(results[0].reason.value_or("").find("Invalid data"), std::string::npos) << results[0].reason.value_or("");
  results = run(*engine, {not_photo, heic}, MediaKind::Photo, Level::Balanced);
  // Photos that cannot be read are Skipped, where a video the probe cannot read is Failed.
  EXPECT_EQ(results[0].status, CompressStatus::Skipped);
  EXPECT_EQ(results[1].status, CompressStatus::Skipped);
  // rfind with position 0 is a prefix test.
  EXPECT_EQ(results[1].reason.value_or("").rfind("the image format HEIF is not supported", 0), 0u) << *results[1].reason;
  // No temporary file is left behind by any of them.
  EXPECT_EQ(names_in(h / "Videos"), std::vector<std::string>{"notes.mp4"});
  EXPECT_EQ(names_in(h / "Pictures"), (std::vector<std::string>{"notes.jpg", "phone.heic"}));
}

TEST(CompressFiles, ATrashThatRefusesLeavesTheSourceAndRemovesTheNewFile) {
  TempHome h;
  FakeTools tools(h.root() / "tools");
  // A file where the Trash folder would be: nothing can be moved into it.
  test::write_file(h / ".local/share/Trash", "not a folder");
  const fs::path mov = sparse_file(h / "Videos/a.mov", 1'000'000);
  const fs::path mp4 = sparse_file(h / "Videos/b.mp4", 1'000'000);
  // a.mov would get a new name, b.mp4 its own name; both cases must leave the source as it was.
  const auto results = run(tools.engine(), {mov, mp4}, MediaKind::Video, Level::Balanced);
  for (const auto& r : results) {
    EXPECT_EQ(r.status, CompressStatus::Failed);
    // Every Trash failure reason starts with "trash: ".
    EXPECT_EQ(r.reason.value_or("").rfind("trash: ", 0), 0u) << r.reason.value_or("");
    EXPECT_EQ(r.new_path, std::nullopt);
  }
  EXPECT_EQ(names_in(h / "Videos"), (std::vector<std::string>{"a.mov", "b.mp4"}));
  // Full sizes show that neither source was truncated or overwritten, b.mp4 included, even though
  // its new file would share its name.
  EXPECT_EQ(fs::file_size(mov), 1'000'000u);
  EXPECT_EQ(fs::file_size(mp4), 1'000'000u);
}

// A link at the hidden name of ours is nothing of ours: it is neither
// followed nor removed, whether the file system makes the new file without
// a name or under the next hidden name.
TEST(CompressFiles, ATemporaryNameHeldByALinkIsNeverWrittenThrough) {
  // Runs once with the system's calls, where the new file can be made without a name, and once
  // with test::without_unnamed_files, where it must be made under a hidden name.
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "made without a name" : "made under a hidden name");
    TempHome h;
    FakeTools tools(h.root() / "tools");
    const fs::path source = sparse_file(h / "Videos/a.mov", 1'000'000);
    const fs::path victim = test::write_file(h / "victim.txt", "keep me");
    // A symlink planted at the hidden work name, pointing at a file elsewhere in the home.
    const fs::path planted = h / "Videos/.a.clarn.mp4";
    fs::create_symlink(victim, planted);
    const CompressSys sys = unnamed ? system_compress_sys() : test::without_unnamed_files();
    std::atomic<bool> cancel{false};
    const auto r = compress_files(tools.engine(), {{source.string(), MediaKind::Video, source}}, Level::Balanced,
                                  [](const CompressProgress&) {}, cancel, sys)[0];
    EXPECT_EQ(r, result(source.string(), CompressStatus::Done, 1'000'000, 500'000, (h / "Videos/a.mp4").string(),
                        std::nullopt));
    EXPECT_EQ(test::read_file(victim), "keep me");
    EXPECT_TRUE(fs::is_symlink(planted));
    // The link survives beside a.mp4, and no other hidden file is left behind.
    EXPECT_EQ(names_in(h / "Videos"), (std::vector<std::string>{".a.clarn.mp4", "a.mp4"}));
  }
}

TEST(CompressFiles, AFolderTheUserMayNotWriteIn) {
  // Needs root, both to change ownership and to run a process as the other user.
  const auto user = test::unprivileged_user();
  if (!user) GTEST_SKIP() << "needs root to run as another user";
  TempHome h;
  // Mode 0755 lets the other user reach the home and run the copied probe.
  fs::permissions(h.root(), fs::perms(0755));
  fs::permissions(h.home(), fs::perms(0755));
  const auto probe = h.root() / "clarn-compress-probe";
  // The probe binary is copied into the fixture root so that the other user can reach it.
  fs::copy_file(CLARN_COMPRESS_PROBE, probe);
  fs::permissions(probe, fs::perms(0755));
  const fs::path folder = h / "Pictures";
  const fs::path photo = test::make_photo(folder / "p.jpg", {.width = 3000, .height = 2000});
  // The folder and photo belong to that user, so any refusal comes from the folder's mode, not
  // from ownership.
  for (const auto& p : {folder, photo}) ASSERT_EQ(::chown(p.c_str(), user->first, user->second), 0);
  // 0555 lets the owner read the folder but not create files in it.
  fs::permissions(folder, fs::perms(0555));
  test::ProcessOptions opts;
  opts.as_user = user;
  opts.env["HOME"] = h.home().string();
  // Arguments: the "one" mode, the photo's path, its kind and its level.
  const auto r = test::run_process({probe.string(), "one", photo.string(), "photo", "small"}, opts);
  // Exit code 0 even though the compression failed; the failure is reported in the JSON answer.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const json answer = json::parse(r.out);
  EXPECT_EQ(answer["status"], "failed");
  EXPECT_EQ(answer["reason"], "temporary file: Permission denied (os error 13)");
  // Only p.jpg remains, so no partial file was left.
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"p.jpg"});
}

TEST(CompressedOutputName, SourceNameOrTheFirstFreeOne) {
  TempDir d;
  EXPECT_EQ(compressed_output_name(d / "clip.mov", "mp4"), d / "clip.mp4");
  EXPECT_EQ(compressed_output_name(d / "movie.mp4", "mp4"), d / "movie.mp4");
  // Once clip.mp4 exists, the first "(compressed)" name is used.
  test::write_file(d / "clip.mp4", "");
  EXPECT_EQ(compressed_output_name(d / "clip.mov", "mp4"), d / "clip (compressed).mp4");
  // A dangling symlink counts as taken, so the check must look at the link itself rather than
  // follow it; the next name gets the number 2.
  fs::create_symlink(d / "nowhere", d / "clip (compressed).mp4");
  EXPECT_EQ(compressed_output_name(d / "clip.mov", "mp4"), d / "clip (compressed 2).mp4");
  // .hidden has no extension to replace, so .jpg is appended to the whole name.
  EXPECT_EQ(compressed_output_name(d / ".hidden", "jpg"), d / ".hidden.jpg");
  // Only the last extension is replaced.
  EXPECT_EQ(compressed_output_name(d / "a.b.png", "jpg"), d / "a.b.jpg");
  // A bare file name comes back with "./" as its folder.
  EXPECT_EQ(compressed_output_name("clip.mov", "mp4"), fs::path("./clip.mp4"));
  // A name that is no UTF-8 keeps its bytes.
  EXPECT_EQ(compressed_output_name(d / "caf\xE9 \xFF.mov", "mp4"), d / "caf\xE9 \xFF.mp4");
  test::write_file(d / "caf\xE9 \xFF.mp4", "");
  EXPECT_EQ(compressed_output_name(d / "caf\xE9 \xFF.mov", "mp4"), d / "caf\xE9 \xFF (compressed).mp4");
}

TEST(CompressResultJson, KeysInTheirOrder) {
  const CompressResult r = result("/h/a.mov", CompressStatus::Done, 10, 5, "/h/a.mp4", std::nullopt);
  // Keys come in this fixed order, and an empty optional is written as null rather than left out.
  EXPECT_EQ(dump_compact(to_json(r)),
            R"({"path":"/h/a.mov","status":"done","before":10,"after":5,"newPath":"/h/a.mp4","reason":null})");
  const CompressResult s = result("/h/b.mov", CompressStatus::NotStarted, 1, 0, std::nullopt, "stopped");
  EXPECT_EQ(dump_compact(to_json(s)),
            R"({"path":"/h/b.mov","status":"notStarted","before":1,"after":0,"newPath":null,"reason":"stopped"})");
  // Status names are written in lowerCamelCase, as in "notStarted" above.
  EXPECT_EQ(compress_status_name(CompressStatus::NoGain), "noGain");
  EXPECT_EQ(compress_status_name(CompressStatus::Skipped), "skipped");
  EXPECT_EQ(compress_status_name(CompressStatus::Failed), "failed");
}

}  // namespace
}  // namespace clarn
