// The compression records as the page reads them, the media folders, and
// where the video tools are taken from.
#include "compress/engine.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "test_support.h"

namespace clarn {
namespace {

using namespace clarn::test;

// The page reads these objects by key, so both the keys and their order are pinned: an invalid
// byte in a name comes out as the three-byte replacement sequence, the ratio keeps full double
// precision (2/3 prints as 0.6666666666666666), and an unset reason is null rather than absent.
TEST(CompressRecords, JsonKeysInTheirOrder) {
  MediaCandidate c;
  c.path = "/home/u/Videos/a\xFF.mov";
  c.name = "a\xFF.mov";
  c.folder = "~/Videos";
  c.kind = MediaKind::Video;
  c.size = 300'000'000;
  c.width = 3840;
  c.height = 2160;
  c.duration = 12.5;
  c.estimate = 100'000'000;
  c.saving = 200'000'000;
  c.ratio = 2.0 / 3.0;
  c.hdr = true;
  c.modified = 1700000000.25;
  EXPECT_EQ(dump_compact(to_json(c)),
            "{\"path\":\"/home/u/Videos/a\xEF\xBF\xBD.mov\",\"name\":\"a\xEF\xBF\xBD.mov\",\"folder\":\"~/Videos\","
            "\"kind\":\"video\",\"size\":300000000,\"width\":3840,\"height\":2160,\"duration\":12.5,"
            "\"estimate\":100000000,\"saving\":200000000,\"ratio\":0.6666666666666666,\"hdr\":true,"
            "\"modified\":1700000000.25,\"reason\":null}");
  // A file a run would skip: the reason, after every other key.
  c.reason = "MP4 cannot hold an attachment (font\xFF.ttf)";
  // Cutting the dump at "modified" leaves only the last two keys, which shows the reason is
  // written last.
  EXPECT_EQ(dump_compact(to_json(c)).substr(dump_compact(to_json(c)).find("\"modified\"")),
            "\"modified\":1700000000.25,\"reason\":\"MP4 cannot hold an attachment (font\xEF\xBF\xBD.ttf)\"}");
  MediaCandidate photo;
  photo.kind = MediaKind::Photo;
  const json p = to_json(photo);
  EXPECT_EQ(p["kind"], "photo");
  // A default candidate has no modification time, and it is written as null.
  EXPECT_TRUE(p["modified"].is_null());

  // Braced in member order: candidates, roots, then whether the engine is ready.
  CompressListing listing{{photo}, {"~/Videos", "/elsewhere"}, true};
  const json l = to_json(listing);
  // Iterating the object gives its keys in the order written, so its first three keys are compared
  // as an array.
  EXPECT_EQ(dump_compact(json::array({l.begin().key(), std::next(l.begin()).key(), std::next(l.begin(), 2).key()})),
            R"(["candidates","roots","engineReady"])");
  EXPECT_EQ(dump_compact(l["roots"]), R"(["~/Videos","/elsewhere"])");
  // What the recovery tells comes after them, each note with its kind as a
  // word and the names as text; the mounts left out come last, as text.
  listing.recovery = {{WorkNoteKind::HiddenOriginal, "/h/P\xFF", ".a.clarn-old.jpg", "a.jpg", "Permission denied"},
                      {WorkNoteKind::JournalBusy, "/h/.local/share/app", "work-files.json", "", ""}};
  // An empty detail is written as null, while an empty name stays an empty string.
  EXPECT_EQ(dump_compact(to_json(listing)["recovery"]),
            "[{\"kind\":\"hiddenOriginal\",\"folder\":\"/h/P\xEF\xBF\xBD\",\"file\":\".a.clarn-old.jpg\",\"name\":\"a.jpg\","
            "\"detail\":\"Permission denied\"},{\"kind\":\"journalBusy\",\"folder\":\"/h/.local/share/app\","
            "\"file\":\"work-files.json\",\"name\":\"\",\"detail\":null}]");
  EXPECT_EQ(std::prev(to_json(listing).end(), 2).key(), "recovery");
  // leftOut is the last key even while its list is empty.
  EXPECT_EQ(std::prev(to_json(listing).end()).key(), "leftOut");
  listing.left_out = {"/h/Pictures", "/h/n\xFF"};
  EXPECT_EQ(dump_compact(to_json(listing)["leftOut"]), "[\"/h/Pictures\",\"/h/n\xEF\xBF\xBD\"]");
  EXPECT_EQ(dump_compact(to_json(CompressProgress{2, 5, "/a.mov", 0.25})),
            R"({"index":2,"total":5,"path":"/a.mov","fraction":0.25})");
}

// Level names round-trip, and parsing takes only the exact lower-case word: a capital letter, an
// unknown word, an empty text or a trailing blank all give nullopt.
TEST(CompressRecords, LevelsByName) {
  for (Level level : {Level::High, Level::Balanced, Level::Small})
    EXPECT_EQ(parse_level(level_name(level)), level);
  EXPECT_EQ(level_name(Level::Balanced), "balanced");
  for (const char* text : {"", "High", "tiny", "balanced "}) EXPECT_EQ(parse_level(text), std::nullopt) << text;
}

// An empty home yields no roots. Roots come in a fixed order (Movies, Downloads, Documents)
// whatever order the folders were made in; Videos, a link to a folder, and Pictures, a plain file,
// are both left out.
TEST(CompressRoots, OnlyRealFoldersInTheirOrder) {
  TempHome h;
  EXPECT_TRUE(compress_roots(h.home()).empty());
  for (const char* name : {"Documents", "Movies", "Downloads"}) fs::create_directories(h / name);
  fs::create_directories(h / "elsewhere/videos");
  fs::create_directory_symlink(h / "elsewhere/videos", h / "Videos");
  write_file(h / "Pictures", "a file, not a folder");
  const auto roots = compress_roots(h.home());
  EXPECT_EQ(roots, (std::vector<fs::path>{h / "Movies", h / "Downloads", h / "Documents"}));
  EXPECT_EQ(display_compress_roots(roots, h.home()),
            (std::vector<std::string>{"~/Movies", "~/Downloads", "~/Documents"}));
  // A path outside the home is shown unchanged instead of with a tilde.
  EXPECT_EQ(display_compress_roots({"/media/usb/Movies"}, h.home()), std::vector<std::string>{"/media/usb/Movies"});
}

// The probe program copied into a folder of its own, so that what lies
// beside it is up to the test.
class EngineLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(app_);
    fs::create_directories(path_);
    // With execute permission on the copy, the probe looks beside this copy rather than beside the
    // built program.
    fs::copy_file(CLARN_COMPRESS_PROBE, app_ / "clarn-compress-probe");
    fs::permissions(app_ / "clarn-compress-probe", fs::perms(0755));
  }

  fs::path tool(const fs::path& folder, const std::string& name) {
    return write_script(folder / name, "#!/bin/sh\nexit 0\n");
  }

  // PATH is set to the test's bin folder alone, so only the tools a test puts there or beside the
  // probe can be found; the probe prints the engine as JSON, or null.
  json lookup() {
    ProcessOptions opts;
    opts.env["PATH"] = path_.string();
    const ProcessResult r = run_process({(app_ / "clarn-compress-probe").string(), "engine"}, opts);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return json::parse(r.out);
  }

  json engine(const fs::path& ffmpeg, const fs::path& ffprobe) {
    return json{{"ffmpeg", ffmpeg.string()}, {"ffprobe", ffprobe.string()}};
  }

  // dir_ must be declared before app_ and path_, since their initializers build on it.
  TempDir dir_;
  fs::path app_ = dir_ / "app";
  fs::path path_ = dir_ / "bin";
};

TEST_F(EngineLookup, BothFromPath) {
  const auto ffmpeg = tool(path_, "ffmpeg");
  const auto ffprobe = tool(path_, "ffprobe");
  EXPECT_EQ(lookup(), engine(ffmpeg, ffprobe));
}

// An ffmpeg beside the program is chosen although PATH also has one, while ffprobe still comes
// from PATH.
TEST_F(EngineLookup, BesideTheProgramWinsOverPath) {
  const auto beside = tool(app_, "ffmpeg");
  tool(path_, "ffmpeg");
  const auto ffprobe = tool(path_, "ffprobe");
  EXPECT_EQ(lookup(), engine(beside, ffprobe));
}

// The path reported is the link beside the program, not the file it points to.
TEST_F(EngineLookup, ALinkBesideTheProgramIsFollowed) {
  const auto real = tool(dir_ / "opt", "ffprobe");
  fs::create_symlink(real, app_ / "ffprobe");
  const auto ffmpeg = tool(path_, "ffmpeg");
  EXPECT_EQ(lookup(), engine(ffmpeg, app_ / "ffprobe"));
}

// A folder named ffmpeg and a file without execute permission are both skipped, so both tools fall
// back to PATH.
TEST_F(EngineLookup, WhatCannotRunBesideTheProgramIsPassedOver) {
  fs::create_directories(app_ / "ffmpeg");
  write_file(app_ / "ffprobe", "#!/bin/sh\nexit 0\n");  // no execute permission
  const auto ffmpeg = tool(path_, "ffmpeg");
  const auto ffprobe = tool(path_, "ffprobe");
  EXPECT_EQ(lookup(), engine(ffmpeg, ffprobe));
}

// Finding one tool of the two, from either place, gives null and not a half-filled engine.
TEST_F(EngineLookup, BothOrNone) {
  tool(path_, "ffmpeg");
  EXPECT_TRUE(lookup().is_null());
  fs::remove(path_ / "ffmpeg");
  tool(app_, "ffprobe");
  EXPECT_TRUE(lookup().is_null());
}

}  // namespace
}  // namespace clarn
