// The compression commands through the dispatcher, as the window calls
// them, with stand-in tools on PATH and sparse media in a fixture home.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <optional>
#include <thread>

#include "../compress/fake_tools.h"
#include "../compress/work_fixture.h"
#include "dispatch_harness.h"
#include "media_fixture.h"
#include "mount_fixtures.h"
#include "test_support.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;
using test::FakeTools;
using test::Harness;
using test::IsRejection;
using test::IsValue;
using test::sparse_file;

json value_of(const InvokeAnswer& a) {
  EXPECT_TRUE(a.ok) << a.body;
  return a.ok ? json::parse(a.body) : json();
}

std::string run_args(const std::vector<std::string>& paths, const std::string& level = "balanced") {
  return dump_compact(json{{"paths", paths}, {"level", level}});
}

const std::string kBalanced = R"({"level":"balanced"})";

// The stand-in tools first on PATH, the system's programs after them (the
// scripts need a shell and a few core tools).
struct Tools {
  explicit Tools(const test::TempHome& h)
      : fake(h.root() / "tools"), path("PATH", fake.dir().string() + ":/usr/bin:/bin") {}
  FakeTools fake;
  test::ScopedEnv path;
};

TEST(CompressCommands, WithoutTheToolsNothingIsListed) {
  test::TempHome h;
  fs::create_directories(h / "Videos");
  fs::create_directories(h / "Pictures");
  sparse_file(h / "Videos/a.mov", 200'000'000);
  fs::create_directories(h.root() / "empty");
  test::ScopedEnv path("PATH", (h.root() / "empty").string());
  Harness hs;
  EXPECT_TRUE(IsValue(hs.call("compress_list", kBalanced),
                      R"({"candidates":[],"roots":["~/Videos","~/Pictures"],"engineReady":false,"recovery":[],"leftOut":[]})"));
  EXPECT_TRUE(hs.state().compress_listing->copy().empty());
  EXPECT_TRUE(IsRejection(hs.call("compress_run", run_args({(h / "Videos/a.mov").string()})),
                          "not in the last listing: " + (h / "Videos/a.mov").string()));
  EXPECT_FALSE(hs.state().busy_flag->load());
}

// A share in ~/Videos that answers every look and stops answering the
// moment the walk enters it (its server went away in between): the
// listing answers all the same, names the share as left out, and lists
// the video beside it, found by a walk run again past the share.
TEST(CompressCommands, AListingWhoseWalkAShareHoldsAnswersWithoutIt) {
  if (!test::goes_on_here(test::DeadMountKind::Fuse)) return;
  test::TempHome h;
  Tools tools(h);
  const std::string a = sparse_file(h / "Videos/a.mov", 200'000'000).string();
  test::HoldingFuse fuse(h / "Videos/nas");
  if (!fuse.why_not().empty()) GTEST_SKIP() << fuse.why_not();
  fuse.hold_at_listing();
  Harness hs;
  const auto answered = test::ends_within_patience([&] { return hs.call("compress_list", kBalanced); },
                                                   [&] { fuse.end(); });
  ASSERT_TRUE(answered);
  EXPECT_GT(fuse.held(), 0) << "the walk never entered the share";
  const json listing = value_of(*answered);
  EXPECT_EQ(listing["leftOut"], json::array({(h / "Videos/nas").string()}));
  ASSERT_EQ(listing["candidates"].size(), 1u) << listing;
  EXPECT_EQ(listing["candidates"][0]["path"], a);
  fuse.end();
}

TEST(CompressCommands, ListRunAndRememberWhatGaveNoGain) {
  test::TempHome h;
  Tools tools(h);
  const std::string a = sparse_file(h / "Videos/a.mov", 200'000'000).string();
  const std::string b = sparse_file(h / "Videos/b.mov", 200'000'000).string();
  tools.fake.new_size_for("a.mov", 50'000'000);
  tools.fake.new_size_for("b.mov", 190'000'000);
  Harness hs;

  const json listing = value_of(hs.call("compress_list", kBalanced));
  EXPECT_EQ(listing["roots"], json::array({"~/Videos"}));
  EXPECT_EQ(listing["engineReady"], true);
  std::vector<std::string> listed;
  for (const auto& c : listing["candidates"]) listed.push_back(c["path"]);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{a, b}));
  EXPECT_EQ(hs.state().compress_listing->copy().size(), 2u);

  // A second path that is not listed stops the call before anything runs.
  EXPECT_TRUE(IsRejection(hs.call("compress_run", run_args({a, "/nope.mov"})), "not in the last listing: /nope.mov"));
  EXPECT_TRUE(fs::exists(a));
  EXPECT_TRUE(IsValue(hs.call("compress_run", run_args({})), "[]"));

  const json results = value_of(hs.call("compress_run", run_args({a, b})));
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(dump_compact(results[0]), dump_compact(json{{"path", a},
                                                        {"status", "done"},
                                                        {"before", 200'000'000},
                                                        {"after", 50'000'000},
                                                        {"newPath", (h / "Videos/a.mp4").string()},
                                                        {"reason", nullptr}}));
  EXPECT_EQ(results[1]["status"], "noGain");
  EXPECT_EQ(results[1]["after"], 190'000'000);
  EXPECT_FALSE(hs.state().busy_flag->load());

  // One event as each file begins (the stand-in reports no progress of its own).
  std::vector<std::string> events;
  for (const auto& e : hs.events()) {
    EXPECT_EQ(e.name, "compress-progress");
    const json p = json::parse(e.payload);
    events.push_back(std::to_string(p["index"].get<int>()) + "/" + std::to_string(p["total"].get<int>()) + " " +
                     p["path"].get<std::string>() + " " + std::to_string(p["fraction"].get<double>()));
  }
  EXPECT_EQ(events, (std::vector<std::string>{"0/2 " + a + " 0.000000", "1/2 " + b + " 0.000000"}));

  // The replaced file left the listing; the one without gain stays for now.
  EXPECT_EQ(hs.state().compress_listing->copy(), (std::vector<ListedMedia>{{b, MediaKind::Video, b}}));
  EXPECT_TRUE(IsRejection(hs.call("compress_run", run_args({a})), "not in the last listing: " + a));
  EXPECT_EQ(value_of(hs.call("compress_run", run_args({b})))[0]["status"], "noGain");
  // ... but the next listing no longer offers it.
  EXPECT_EQ(value_of(hs.call("compress_list", kBalanced))["candidates"], json::array());
  EXPECT_TRUE(hs.state().compress_listing->copy().empty());
}

// What a run made is never offered again: a listing would offer the new
// file at an estimate it cannot reach.
TEST(CompressCommands, ANewFileIsNeverOfferedAgain) {
  test::TempHome h;
  Tools tools(h);
  const std::string a = sparse_file(h / "Videos/a.mov", 400'000'000).string();
  tools.fake.new_size_for("a.mov", 300'000'000);
  Harness hs;
  ASSERT_EQ(value_of(hs.call("compress_list", kBalanced))["candidates"].size(), 1u);
  const json results = value_of(hs.call("compress_run", run_args({a})));
  ASSERT_EQ(results[0]["status"], "done") << results[0]["reason"];
  const std::string made = (h / "Videos/a.mp4").string();
  EXPECT_EQ(results[0]["newPath"], made);
  EXPECT_TRUE(hs.state().compress_outputs->copy().count(made));
  // a.mp4 is large and would shrink a lot by the probe's account.
  EXPECT_EQ(value_of(hs.call("compress_list", kBalanced))["candidates"], json::array());
}

// A name that is not UTF-8 is listed by its text; the run finds the file
// by the bytes the listing found, not by that text.
TEST(CompressCommands, APhotoWhoseNameIsNotUtf8IsCompressed) {
  test::TempHome h;
  Tools tools(h);
  const fs::path photo = h / "Pictures/caf\xE9.jpg";
  // A real picture, made large by bytes after its end that no decoder reads.
  test::write_file(photo, test::photo_bytes({.codec = test::PhotoCodec::Jpeg, .width = 3000, .height = 2000}) +
                              std::string(5'000'000, '\0'));
  Harness hs;
  const json listing = value_of(hs.call("compress_list", kBalanced));
  ASSERT_EQ(listing["candidates"].size(), 1u) << listing;
  const std::string text = listing["candidates"][0]["path"];
  EXPECT_EQ(text, (h / "Pictures").string() + "/caf\xEF\xBF\xBD.jpg");
  const json results = value_of(hs.call("compress_run", run_args({text})));
  ASSERT_EQ(results[0]["status"], "done") << results[0]["reason"];
  // The new file takes the source's own name, bytes and all; the page is
  // told that name as text.
  EXPECT_TRUE(fs::exists(h / ".local/share/Trash/files/caf\xE9.jpg"));
  EXPECT_LT(fs::file_size(photo), 5'000'000u);
  EXPECT_EQ(results[0]["newPath"], text);
}

// Two photos whose names differ only in bytes that are no UTF-8 (one has a
// lone 0xFF, the other the replacement character itself) are listed under
// the same text. A run asked for that text cannot tell which was meant and
// touches neither; a photo listed under a text of its own is compressed.
TEST(CompressCommands, TwoFilesUnderOneTextAreBothLeftAlone) {
  test::TempHome h;
  Tools tools(h);
  const std::string picture =
      test::photo_bytes({.codec = test::PhotoCodec::Jpeg, .width = 3000, .height = 2000}) + std::string(5'000'000, '\0');
  const fs::path lone = test::write_file(h / "Pictures/x\xFF.jpg", picture);
  const fs::path replaced = test::write_file(h / "Pictures/x\xEF\xBF\xBD.jpg", picture);
  const fs::path own = test::write_file(h / "Pictures/y.jpg", picture);
  Harness hs;
  const json listing = value_of(hs.call("compress_list", kBalanced));
  std::vector<std::string> texts;
  for (const auto& c : listing["candidates"]) texts.push_back(c["path"]);
  std::sort(texts.begin(), texts.end());
  const std::string shared = replaced.string();
  ASSERT_EQ(texts, (std::vector<std::string>{shared, shared, own.string()}));

  const json results = value_of(hs.call("compress_run", run_args({shared, own.string()})));
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(dump_compact(results[0]), dump_compact(json{{"path", shared},
                                                        {"status", "skipped"},
                                                        {"before", 0},
                                                        {"after", 0},
                                                        {"newPath", nullptr},
                                                        {"reason", "two files have this name as text; rename one"}}));
  EXPECT_EQ(results[1]["status"], "done") << results[1]["reason"];
  EXPECT_EQ(test::read_file(lone), picture);
  EXPECT_EQ(test::read_file(replaced), picture);
  EXPECT_TRUE(fs::exists(h / ".local/share/Trash/files/y.jpg"));
  EXPECT_FALSE(fs::exists(h / ".local/share/Trash/files/x\xFF.jpg"));
  EXPECT_FALSE(fs::exists(h / ".local/share/Trash/files/x\xEF\xBF\xBD.jpg"));
  // Both stay listed, for a run after one of them was renamed.
  EXPECT_EQ(hs.state().compress_listing->copy().size(), 2u);
}

// A file every run would leave alone is shown with the reason and no
// saving, and no run may be asked for it.
TEST(CompressCommands, AFileARunWouldSkipIsShownButNeverRun) {
  test::TempHome h;
  Tools tools(h);
  tools.fake.describe_sources(
      R"({"streams":[{"codec_type":"video","width":1920,"height":1080,"avg_frame_rate":"30/1","duration":"60.0"},)"
      R"({"codec_type":"attachment","tags":{"filename":"Be Vietnam.ttf"}}],"format":{"duration":"60.0"}})");
  const std::string a = sparse_file(h / "Videos/a.mkv", 200'000'000).string();
  Harness hs;
  const json listing = value_of(hs.call("compress_list", kBalanced));
  ASSERT_EQ(listing["candidates"].size(), 1u) << listing;
  const json& c = listing["candidates"][0];
  EXPECT_EQ(c["path"], a);
  EXPECT_EQ(c["estimate"], 200'000'000);
  EXPECT_EQ(c["saving"], 0);
  EXPECT_EQ(c["ratio"], 0.0);
  EXPECT_EQ(c["reason"], "MP4 cannot hold an attachment (Be Vietnam.ttf)");
  EXPECT_TRUE(hs.state().compress_listing->copy().empty());
  EXPECT_TRUE(IsRejection(hs.call("compress_run", run_args({a})), "not in the last listing: " + a));
  EXPECT_TRUE(fs::exists(a));
  EXPECT_FALSE(hs.state().busy_flag->load());
}

TEST(CompressCommands, BusyGateCancelFlagAndMissingTools) {
  test::TempHome h;
  std::optional<Tools> tools(std::in_place, h);
  const std::string a = sparse_file(h / "Videos/a.mov", 200'000'000).string();
  Harness hs;
  hs.state().compress_cancel_flag->store(true);
  ASSERT_EQ(value_of(hs.call("compress_list", kBalanced))["candidates"].size(), 1u);
  // The listing cleared the cancel flag as it began.
  EXPECT_FALSE(hs.state().compress_cancel_flag->load());
  EXPECT_TRUE(IsValue(hs.call("compress_cancel"), "null"));
  EXPECT_TRUE(hs.state().compress_cancel_flag->load());

  hs.state().busy_flag->store(true);
  EXPECT_TRUE(IsRejection(hs.call("compress_run", run_args({a})), "busy"));
  hs.state().busy_flag->store(false);

  // The tools went away after the listing.
  tools.reset();
  fs::create_directories(h.root() / "empty");
  test::ScopedEnv path("PATH", (h.root() / "empty").string());
  EXPECT_TRUE(IsRejection(hs.call("compress_run", run_args({a})), "compression engine missing"));
  EXPECT_EQ(hs.state().compress_listing->copy().size(), 1u);
  EXPECT_TRUE(fs::exists(a));
  EXPECT_FALSE(hs.state().busy_flag->load());
}

// What the recovery at start-up could not put right reaches the page in
// app_info's answer (a set-aside original outside the home whose name was
// taken: the Trash refuses it), with the note of a new file it kept under
// a name of its own because another file took its source's name. A
// listing runs the recovery again and answers the same: the original still
// hidden, and the kept file, told until the program ends.
TEST(CompressCommands, TheRecoveryIsToldAtStartAndWithEachListing) {
  test::TempHome h;
  Tools tools(h);
  const fs::path outside = h.root() / "outside";
  const fs::path hidden = test::write_file(outside / ".a.clarn-old.jpg", "my photo");
  test::write_file(outside / "a.jpg", "new");
  const fs::path made = test::write_file(h / "Videos/.clip.clarn-old.mp4", "new picture");
  const fs::path gone = test::write_file(h.root() / "elsewhere/clip.mp4", "old picture");
  test::write_file(h / "Videos/clip.mp4", "saved since");
  WorkRecord source = test::record_of(WorkKind::SetAside, gone, "clip.mp4");
  const WorkRecord in_videos = test::record_of(WorkKind::Temporary, made);
  source.folder = in_videos.folder, source.folder_device = in_videos.folder_device;
  source.folder_inode = in_videos.folder_inode, source.folder_mark = in_videos.folder_mark;
  source.name = made.filename().string();
  ASSERT_TRUE(WorkJournal::of_user()
                  .change_then({test::record_of(WorkKind::SetAside, hidden, "a.jpg"), in_videos, source}, {})
                  .ok());

  Harness hs;
  recover_compress_work(*hs.state().compress_recovery);
  const json expected = json::parse(dump_compact(json::array(
      {{{"kind", "hiddenOriginal"}, {"folder", outside.string()}, {"file", ".a.clarn-old.jpg"}, {"name", "a.jpg"},
        {"detail", "outside your home folder"}},
       {{"kind", "keptAs"}, {"folder", (h / "Videos").string()}, {"file", "clip (compressed).mp4"},
        {"name", "clip.mp4"}, {"detail", nullptr}}})));
  EXPECT_EQ(value_of(hs.call("app_info"))["recovery"], expected);
  EXPECT_EQ(test::read_file(h / "Videos/clip (compressed).mp4"), "new picture");
  EXPECT_EQ(value_of(hs.call("compress_list", kBalanced))["recovery"], expected);
  EXPECT_EQ(test::read_file(hidden), "my photo");
}

// The page forgets, as the user confirmed, a note of an original the
// recovery cannot reach: one set aside in a folder found nowhere (its
// record goes, and so does the new file's of the same hidden name) and one
// that only a broken journal named. The listing that forgets answers the
// notes without it, and no file is touched. A note whose file the recovery
// looks at each time is not forgotten, and a forget that names no note of
// a kind that can be is refused before anything runs.
TEST(CompressCommands, AListingForgetsANoteTheUserConfirmed) {
  test::TempHome h;
  Tools tools(h);
  const fs::path gone = h / "Pictures/Gone";
  const fs::path lost = test::write_file(gone / ".c.clarn-old.jpg", "lost photo");
  const fs::path made = test::write_file(gone / ".c.clarn.jpg", "made");
  WorkRecord made_aside = test::record_of(WorkKind::Temporary, made);
  made_aside.name = ".c.clarn-old.jpg";
  const fs::path outside = h.root() / "outside";
  const fs::path hidden = test::write_file(outside / ".b.clarn-old.jpg", "my photo");
  test::write_file(outside / "b.jpg", "taken");
  const WorkJournal journal = WorkJournal::of_user();
  ASSERT_TRUE(journal
                  .change_then({test::record_of(WorkKind::SetAside, lost, "c.jpg"), made_aside,
                                test::record_of(WorkKind::SetAside, hidden, "b.jpg")},
                               {})
                  .ok());
  fs::rename(gone, h.root() / "away");
  Harness hs;
  const auto note = [](const char* kind, const fs::path& folder, const char* file, const char* name,
                       json detail = nullptr) {
    return json{{"kind", kind}, {"folder", folder.string()}, {"file", file}, {"name", name}, {"detail", detail}};
  };
  const json missing = note("folderMissingPair", gone, ".c.clarn-old.jpg", "c.jpg");
  const json outside_note = note("hiddenOriginal", outside, ".b.clarn-old.jpg", "b.jpg", "outside your home folder");
  const auto forgetting = [](json n) {
    n.erase("detail");
    return dump_compact(json{{"level", "balanced"}, {"forget", n}});
  };
  EXPECT_EQ(value_of(hs.call("compress_list", kBalanced))["recovery"], json::array({missing, outside_note}));

  // A note the recovery looks at each time, and a forget that is no note.
  EXPECT_TRUE(IsRejection(hs.call("compress_list", forgetting(outside_note)),
                          "invalid args `forget` for command `compress_list`: expected the kind, folder, file and "
                          "name of a note of kind folderMissing, folderMissingPair or journalNamed"));
  EXPECT_TRUE(IsRejection(hs.call("compress_list", R"({"level":"balanced","forget":{"kind":"folderMissing"}})"),
                          "invalid args `forget` for command `compress_list`: expected the kind, folder, file and "
                          "name of a note of kind folderMissing, folderMissingPair or journalNamed"));
  EXPECT_EQ(test::recorded_names().size(), 3u);
  // A forget whose texts name a record the recovery can reach (another
  // folder whose path reads the same, say) drops nothing: that original is
  // the recovery's to put right.
  json reachable = outside_note;
  reachable["kind"] = "folderMissing";
  value_of(hs.call("compress_list", forgetting(reachable)));
  EXPECT_EQ(test::recorded_names().size(), 3u);

  EXPECT_EQ(value_of(hs.call("compress_list", forgetting(missing)))["recovery"], json::array({outside_note}));
  EXPECT_EQ(test::recorded_names(), std::vector<std::string>{".b.clarn-old.jpg"});
  EXPECT_EQ(test::read_file(h.root() / "away/.c.clarn-old.jpg"), "lost photo");
  EXPECT_EQ(test::read_file(h.root() / "away/.c.clarn.jpg"), "made");
  EXPECT_EQ(value_of(hs.call("app_info"))["recovery"], json::array({outside_note}));

  // A journal that is no longer one names an original; the user moves it
  // away, and then forgets the original it named.
  const fs::path named = test::write_file(h.root() / "far/.d.clarn-old.jpg", "far photo");
  test::write_file(journal.file(), work_journal_text({test::record_of(WorkKind::SetAside, named, "d.jpg")}) +
                                       "<<<<<<< HEAD\n");
  const json broken = value_of(hs.call("compress_list", kBalanced))["recovery"];
  ASSERT_EQ(broken.size(), 2u);
  EXPECT_EQ(broken[0]["kind"], "journalUnusable");
  const json far = note("journalNamed", named.parent_path(), ".d.clarn-old.jpg", "d.jpg");
  EXPECT_EQ(broken[1], far);
  fs::rename(journal.file(), h.root() / "broken-journal.json");
  EXPECT_EQ(value_of(hs.call("compress_list", kBalanced))["recovery"], json::array({far}));
  EXPECT_EQ(value_of(hs.call("compress_list", forgetting(far)))["recovery"], json::array());
  EXPECT_EQ(test::read_file(named), "far photo");
  EXPECT_EQ(test::read_file(hidden), "my photo");
}

// A compression was cut with the original set aside in ~/Pictures/Holiday
// and the compressed copy under its name; the user then moved the folder
// out of the home (the start names it as found nowhere) and back, three
// levels deep, to ~/Archive/2025/Holiday. Forget, whose confirmation says
// it looks for the folder once more first, looks where the start looks,
// the whole home: it finds the folder and puts it right as a start would
// (the original goes to the Trash as its own name, the compressed copy
// keeps the name), and forgets nothing; only then are the records gone.
// Where the user had already done there what the note says, it only drops
// the records, touching nothing. The command answers from a job of the
// pool, never on the thread that called it (the window's own).
TEST(CompressCommands, ForgetLooksThroughTheWholeHomeFirst) {
  for (const bool done_by_user : {false, true}) {
    SCOPED_TRACE(done_by_user ? "the user did what the note says" : "as the cut left it");
    test::TempHome h;
    Tools tools(h);
    const fs::path holiday = h / "Pictures/Holiday";
    const fs::path hidden = test::write_file(holiday / ".a.clarn-old.jpg", "my photo");
    test::write_file(holiday / "a.jpg", "compressed");
    ASSERT_TRUE(WorkJournal::of_user().change_then({test::record_of(WorkKind::SetAside, hidden, "a.jpg")}, {}).ok());
    fs::rename(holiday, h.root() / "away");
    Harness hs;
    const json missing = {{"kind", "folderMissing"}, {"folder", holiday.string()}, {"file", ".a.clarn-old.jpg"},
                          {"name", "a.jpg"}, {"detail", nullptr}};
    ASSERT_EQ(value_of(hs.call("compress_list", kBalanced))["recovery"], json::array({missing}));

    const fs::path deep = h / "Archive/2025/Holiday";
    fs::create_directories(deep.parent_path());
    fs::rename(h.root() / "away", deep);
    if (done_by_user) {
      fs::remove(deep / "a.jpg");
      fs::rename(deep / ".a.clarn-old.jpg", deep / "a.jpg");
    }
    json forget = missing;
    forget.erase("detail");
    const auto dispatcher = make_dispatcher_with(make_app_state(false), {}, default_command_deps());
    const auto answered = std::make_shared<std::promise<std::pair<InvokeAnswer, std::thread::id>>>();
    auto future = answered->get_future();
    dispatcher->invoke(InvokeCall{"compress_list", dump_compact(json{{"level", "balanced"}, {"forget", forget}}), ""},
                       [answered](InvokeAnswer a) { answered->set_value({std::move(a), std::this_thread::get_id()}); });
    ASSERT_EQ(future.wait_for(test::kPatience), std::future_status::ready);
    const auto [answer, thread] = future.get();
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_EQ(value_of(answer)["recovery"], json::array());
    EXPECT_EQ(test::recorded_names(), std::vector<std::string>{});
    EXPECT_EQ(test::names_in(deep), std::vector<std::string>{"a.jpg"});
    if (done_by_user) {
      EXPECT_EQ(test::read_file(deep / "a.jpg"), "my photo");
      EXPECT_TRUE(test::trash_of(h).empty());
    } else {
      EXPECT_EQ(test::read_file(deep / "a.jpg"), "compressed");
      EXPECT_EQ(test::trash_of(h), (std::map<std::string, std::string>{{"a.jpg", (deep / "a.jpg").string()}}));
      EXPECT_EQ(test::read_file(h / ".local/share/Trash/files/a.jpg"), "my photo");
    }
  }
}

// A share at ~/Pictures whose server went away: the compress listing
// answers without it at once, the videos of ~/Videos listed, and names the
// mount point it left out, so that the view can say so. So too where the
// home is reached through a link (the mount table then names the share
// where it really lies, and so does the answer).
class CompressListingMounts : public ::testing::TestWithParam<test::DeadMountKind> {};

TEST_P(CompressListingMounts, TheListingNamesAShareItLeftOut) {
  if (!test::goes_on_here(GetParam())) return;
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "a home reached through a link" : "a home of its own");
    test::TempHome h;
    Tools tools(h);
    const std::string video = sparse_file(h / "Videos/a.mov", 200'000'000).string();
    tools.fake.new_size_for("a.mov", 50'000'000);
    const fs::path pictures = h / "Pictures";
    if (GetParam() == test::DeadMountKind::StandIn) sparse_file(pictures / "b.mov", 200'000'000);
    test::DeadMounts mounts(GetParam(), {pictures});
    if (!mounts.why_not().empty()) GTEST_SKIP() << mounts.why_not();
    const fs::path link = h.root() / "linked-home";
    fs::create_directory_symlink(h.home(), link);
    std::optional<test::ScopedEnv> home;
    if (linked) home.emplace("HOME", link.string());
    Harness hs;
    const auto answer =
        test::ends_within_patience([&] { return hs.call("compress_list", kBalanced); }, [&] { mounts.unblock(); });
    ASSERT_TRUE(answer);
    const json listing = value_of(*answer);
    EXPECT_EQ(listing["roots"], json::array({"~/Videos"}));
    ASSERT_EQ(listing["candidates"].size(), 1u) << listing;
    EXPECT_EQ(listing["candidates"][0]["path"], linked ? (link / "Videos/a.mov").string() : video);
    EXPECT_EQ(listing["leftOut"], json::array({pictures.string()}));
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, CompressListingMounts,
                         ::testing::Values(test::DeadMountKind::Fuse, test::DeadMountKind::StandIn),
                         [](const auto& info) {
                           return std::string(info.param == test::DeadMountKind::Fuse ? "Fuse" : "StandIn");
                         });

// Another copy of the program holds the work journal and is stopped: a
// listing tells the page so, and a run that needs the journal fails that
// file with the reason after a few seconds instead of holding the busy
// gate for as long as the other copy lives; the gate is free afterwards.
TEST(CompressCommands, ACopyHoldingTheJournalNeverKeepsTheGate) {
  test::TempHome h;
  Tools tools(h);
  const std::string a = sparse_file(h / "Videos/a.mp4", 200'000'000).string();
  tools.fake.new_size_for("a.mp4", 50'000'000);
  const fs::path journal = WorkJournal::of_user().file();
  test::write_file(journal, R"({"files":[]})");
  const test::StoppedJournalHolder holder(CLARN_COMPRESS_PROBE);
  ASSERT_TRUE(holder.stopped());
  Harness hs;

  const json listing = value_of(hs.call("compress_list", kBalanced));
  EXPECT_EQ(listing["candidates"].size(), 1u);
  EXPECT_EQ(dump_compact(listing["recovery"]),
            dump_compact(json::array({{{"kind", "journalBusy"}, {"folder", journal.parent_path().string()},
                                       {"file", "work-files.json"}, {"name", ""}, {"detail", nullptr}}})));
  const json results = value_of(hs.call("compress_run", run_args({a})));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["status"], "failed");
  EXPECT_EQ(results[0]["reason"],
            "another copy of the program is using the work journal " + journal.string() + "; try again when it ends");
  EXPECT_FALSE(hs.state().busy_flag->load());
  EXPECT_TRUE(IsValue(hs.call("compress_run", run_args({})), "[]"));
  EXPECT_TRUE(fs::exists(a));
}

}  // namespace
}  // namespace clarn
