// The Trash commands through the dispatcher, as the window calls them, on
// a hand-made Trash in a temporary home.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "../trash/trash_fixture.h"
#include "base/utf8.h"
#include "disk/size.h"
#include "dispatch_harness.h"
#include "test_support.h"
#include "trash/expunge.h"
#include "trash/info_file.h"
#include "trash/listing.h"
#include "trash/operations.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;
using test::FixtureTrash;
using test::Harness;
using test::IsRejection;

json value_of(const InvokeAnswer& a) {
  EXPECT_TRUE(a.ok) << a.body;
  return a.ok ? json::parse(a.body) : json();
}

std::string ids_arg(const std::vector<std::string>& ids) { return dump_compact(json{{"ids", ids}}); }

std::string id_of(const json& listing, const std::string& name) {
  for (const auto& item : listing["items"])
    if (item["name"] == name) return item["id"];
  ADD_FAILURE() << "no listed " << name;
  return "";
}

ScanReport scan_with_trash_finding(const FixtureTrash& t, const fs::path& home) {
  ScanReport r;
  r.home = home.string();
  r.findings.push_back(new_finding("rules", "trash", {"Trash", "Thùng rác"}, 999, Risk::Safe, {}, t.dir.string(),
                                   std::nullopt, TrashAction{{t.dir.string()}}));
  r.findings.push_back(new_finding("large", "large", {"Big", "Lớn"}, 50, Risk::Review, {}, (home / "big.iso").string(),
                                   std::nullopt, TrashAction{{(home / "big.iso").string()}}));
  r.totals = compute_totals(r.findings);
  return r;
}

TEST(TrashCommands, RefuseBeforeAListingAndWhileBusy) {
  test::TempHome h;
  FixtureTrash t(h);
  t.file("a", "/u");
  Harness hs;
  const std::pair<std::string, std::string> calls[] = {
      {"trash_restore", ids_arg({"x"})}, {"trash_delete", ids_arg({"x"})}, {"trash_empty", "{}"}};
  for (const auto& [cmd, args] : calls) {
    EXPECT_TRUE(IsRejection(hs.call(cmd, args), "list the Trash first")) << cmd;
    EXPECT_FALSE(hs.state().busy_flag->load()) << cmd;
  }
  hs.state().busy_flag->store(true);
  for (const auto& [cmd, args] : calls) EXPECT_TRUE(IsRejection(hs.call(cmd, args), "busy")) << cmd;
  // Listing never waits for the gate.
  EXPECT_EQ(value_of(hs.call("trash_list"))["count"], 1);
  for (const auto& [cmd, args] : calls) EXPECT_TRUE(IsRejection(hs.call(cmd, args), "busy")) << cmd;
  hs.state().busy_flag->store(false);
  EXPECT_TRUE(IsRejection(hs.call("trash_delete", ids_arg({"not-listed"})), "nothing to delete"));
  EXPECT_TRUE(IsRejection(hs.call("trash_delete", ids_arg({})), "nothing to delete"));
  EXPECT_FALSE(hs.state().busy_flag->load());
  EXPECT_TRUE(fs::exists(t.files() / "a"));
}

TEST(TrashCommands, ListStoresTheEntriesItAnswers) {
  test::TempHome h;
  FixtureTrash t(h);
  t.file("small", "/u", 4096);
  t.folder("dir", "/u", 3);
  Harness hs;
  const auto answer = hs.call("trash_list");
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.body, serialize_trash_listing(list_trash().listing));
  const auto stored = hs.state().trash_listing->copy();
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 2u);
  EXPECT_EQ((*stored)[0].entry.name, "dir");
}

// A deletion cut short (the program killed) left its item, checked and
// given up by the user, in the Trash's private place, and another item on
// its way out: the Trash view's next listing finishes the first, brings
// the second back, and never lists nor counts what lies there.
TEST(TrashCommands, ListSettlesWhatAnActionCutShortLeftOutOfReach) {
  test::TempHome h;
  FixtureTrash t(h);
  t.file("kept", "/u");
  t.file("on-its-way", "/u");
  const fs::path place = t.dir / kTakenOutFolder;
  test::make_allocated_file(place / "deleting-9-1-1/doomed/big.bin", 1 << 20);
  fs::create_directories(place / "taking-9-2-1");
  fs::rename(t.files() / "on-its-way", place / "taking-9-2-1/on-its-way");
  EXPECT_EQ(list_trash().listing.count, 1u) << "the listing itself changes no file";
  EXPECT_TRUE(fs::exists(place / "deleting-9-1-1"));

  Harness hs;
  const json listing = value_of(hs.call("trash_list"));
  EXPECT_EQ(listing["count"], 2);
  EXPECT_EQ(listing["total"], path_size(t.files() / "kept", never_cancelled()) +
                                  path_size(t.files() / "on-its-way", never_cancelled()));
  EXPECT_TRUE(test::slots(t.dir).empty());
}

// The same, at the window's start, before the page can act: an item that
// a Put back or a deletion cut short left out of sight is back in the Trash
// even when the user never opens the Trash view again.
TEST(TrashCommands, TheStartBringsBackWhatAnActionCutShortLeftOutOfReach) {
  test::TempHome h;
  FixtureTrash t(h);
  t.file("on-its-way", "/u");
  const fs::path place = t.dir / kTakenOutFolder;
  test::make_allocated_file(place / "deleting-9-1-1/doomed/big.bin", 1 << 20);
  fs::create_directories(place / "taking-9-2-1");
  fs::rename(t.files() / "on-its-way", place / "taking-9-2-1/on-its-way");
  fs::rename(t.dir / "info/on-its-way.trashinfo", place / "taking-9-2-1/on-its-way.trashinfo");

  // The start never removes a file itself: a deletion cut short, which may
  // be of a folder of any size, is finished beside it; the item on its way
  // out is back by the time it returns all the same.
  TrashSys sys = test::no_volumes();
  auto start_removed = std::make_shared<std::atomic<bool>>(false);
  sys.unlinkat = [real = sys.unlinkat, start_removed, starter = std::this_thread::get_id()](int d, const char* p,
                                                                                           int f) {
    if (f == 0 && std::this_thread::get_id() == starter) *start_removed = true;
    return real(d, p, f);
  };
  recover_cut_work(*make_app_state(false), sys);
  EXPECT_FALSE(*start_removed) << "the start waited for a deletion";
  EXPECT_TRUE(fs::exists(t.files() / "on-its-way"));
  EXPECT_TRUE(fs::exists(t.dir / "info/on-its-way.trashinfo"));
  EXPECT_FALSE(fs::exists(place / "taking-9-2-1"));
  EXPECT_TRUE(test::wait_until([&] { return test::slots(t.dir).empty(); }));
  EXPECT_EQ(list_trash().listing.count, 1u);
}

// Moves the entry `stem` of the Trash folder `trash`, item and info file,
// into the slot `slot` of its private place, as a Put back cut by a kill
// leaves it.
void cut_on_its_way_out(const fs::path& trash, const std::string& stem, const std::string& slot) {
  const fs::path to = trash / kTakenOutFolder / slot;
  fs::create_directories(to);
  fs::rename(trash / "files" / stem, to / stem);
  fs::rename(trash / "info" / (stem + ".trashinfo"), to / (stem + ".trashinfo"));
}

// An opening that waits until the case lets it go, as that of a network
// volume that no longer answers. Waiting longer than any case waits for
// anything counts as having hung.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool reached = false, open = false, hung = false;
  void pass() {
    std::unique_lock lock(m);
    reached = true;
    cv.notify_all();
    if (!cv.wait_for(lock, test::kPatience, [&] { return open; })) hung = true;
  }
  void let_go() {
    {
      std::lock_guard lock(m);
      open = true;
    }
    cv.notify_all();
  }
  bool was_reached() {
    std::lock_guard lock(m);
    return reached;
  }
  bool has_hung() {
    std::lock_guard lock(m);
    return hung;
  }
};

// At the start, the home Trash is settled before the window may open; the
// volumes' Trash folders are settled beside it, on a thread nobody waits
// for. A volume that does not answer keeps neither the start nor the home
// Trash waiting, and is settled once it answers.
TEST(TrashCommands, TheStartSettlesTheHomeTrashAndNeverWaitsForAVolume) {
  for (const bool hangs : {false, true}) {
    SCOPED_TRACE(hangs ? "a volume that hangs" : "a volume that answers");
    test::TempHome h;
    FixtureTrash t(h);
    t.file("home-item", "/u");
    cut_on_its_way_out(t.dir, "home-item", "taking-9-1-1");
    test::TempDir vol;
    const fs::path vt = test::volume_trash(vol.path());
    test::write_file(vt / "info/vol-item.trashinfo", "[Trash Info]\nPath=vol-item\nDeletionDate=2024-01-02T03:04:05\n");
    test::write_file(vt / "files/vol-item", "on the volume");
    cut_on_its_way_out(vt, "vol-item", "taking-9-2-1");

    TrashSys sys = test::with_volume(vol.path());
    auto gate = std::make_shared<Gate>();
    if (hangs)
      sys.openat = [real = sys.openat, gate, top = vol.path().string()](int d, const char* p, int f, mode_t m) {
        if (p == top) gate->pass();
        return real(d, p, f, m);
      };
    recover_cut_work(*make_app_state(false), sys);
    EXPECT_TRUE(fs::exists(t.files() / "home-item"));
    EXPECT_TRUE(fs::exists(t.dir / "info/home-item.trashinfo"));
    if (hangs) {
      EXPECT_TRUE(test::wait_until([&] { return gate->was_reached(); }));
      EXPECT_FALSE(fs::exists(vt / "files/vol-item"));
      gate->let_go();
    }
    EXPECT_TRUE(test::wait_until(
        [&] { return fs::exists(vt / "files/vol-item") && fs::exists(vt / "info/vol-item.trashinfo"); }));
    EXPECT_TRUE(test::wait_until([&] { return test::slots(vt).empty(); }));
    EXPECT_FALSE(gate->has_hung()) << "the start waited for the volume";
  }
}

TEST(TrashCommands, DeleteUpdatesListingAndStoredScan) {
  test::TempHome h;
  FixtureTrash t(h);
  t.file("keep", "/u", 1 << 20);
  const auto doomed = t.folder("doomed", "/u", 3);
  const uint64_t doomed_bytes = path_size(doomed, never_cancelled());
  Harness hs;
  hs.state().last_scan_report->replace(scan_with_trash_finding(t, h.home()));
  const json listing = value_of(hs.call("trash_list"));

  const json out = value_of(hs.call("trash_delete", ids_arg({id_of(listing, "doomed"), "0000000000000000"})));
  EXPECT_EQ(out["report"], json::parse(R"({"done":1,"freed":)" + std::to_string(doomed_bytes) + R"(,"failures":[]})"));
  EXPECT_EQ(out["listing"]["count"], 1);
  EXPECT_EQ(out["listing"]["items"][0]["name"], "keep");
  EXPECT_FALSE(fs::exists(doomed));
  EXPECT_FALSE(hs.state().busy_flag->load());

  const auto stored_scan = hs.state().last_scan_report->copy();
  ASSERT_TRUE(stored_scan);
  EXPECT_EQ(out["scan"].dump(), to_json(*stored_scan).dump());
  ASSERT_EQ(stored_scan->findings.size(), 2u);
  EXPECT_EQ(stored_scan->findings[0].size, path_size(t.dir, never_cancelled()));
  EXPECT_EQ(stored_scan->totals, compute_totals(stored_scan->findings));
  EXPECT_EQ(hs.state().trash_listing->copy()->size(), 1u);
  for (const char* key : {"report", "listing", "scan", "disk"}) EXPECT_TRUE(out.contains(key)) << key;
  EXPECT_EQ(out.begin().key(), "report");
}

TEST(TrashCommands, RestorePutsBackAndNeverOverwrites) {
  test::TempHome h;
  FixtureTrash t(h);
  t.file("back.txt", h.home());
  t.file("clash.txt", h.home());
  test::write_file(h / "clash.txt", "newer");
  Harness hs;
  const json listing = value_of(hs.call("trash_list"));
  const json out = value_of(hs.call("trash_restore", ids_arg({id_of(listing, "back.txt"), id_of(listing, "clash.txt")})));
  EXPECT_EQ(out["report"]["done"], 1);
  EXPECT_EQ(out["report"]["freed"], 0);
  ASSERT_EQ(out["report"]["failures"].size(), 1u);
  EXPECT_EQ(out["report"]["failures"][0]["name"], "clash.txt");
  EXPECT_EQ(out["report"]["failures"][0]["kind"], "other");
  EXPECT_TRUE(fs::exists(h / "back.txt"));
  EXPECT_EQ(test::read_file(h / "clash.txt"), "newer");
  EXPECT_EQ(out["listing"]["count"], 1);
  EXPECT_TRUE(out["scan"].is_null());
  EXPECT_TRUE(out["disk"]["total"].get<uint64_t>() > 0);
  // Nothing chosen: the job still runs and lists again.
  EXPECT_EQ(value_of(hs.call("trash_restore", ids_arg({})))["report"]["done"], 0);
}

// Putting back the source of a compression whose compressed file took its
// name says so; any other taken place keeps the usual reason. The original
// path's bytes are what is matched: a name that is not UTF-8 does not match
// the text it reads as.
TEST(TrashCommands, RestoreSaysWhenTheCompressedFileHoldsTheName) {
  test::TempHome h;
  FixtureTrash t(h);
  const fs::path videos = h / "Videos";
  const std::string odd = "clip\xff.mp4";
  for (const std::string name : {"beach-trip.mp4", "notes.txt", odd.c_str()}) {
    t.file(name, videos);
    test::write_file(videos / name, "now here");
  }
  Harness hs;
  hs.state().compress_outputs->replace(
      {(videos / "beach-trip.mp4").string(), "/elsewhere/notes.txt", (videos / "clip\xef\xbf\xbd.mp4").string()});
  value_of(hs.call("trash_list"));
  std::vector<std::string> ids;
  const auto stored = hs.state().trash_listing->copy();
  ASSERT_TRUE(stored);
  for (const auto& e : *stored) ids.push_back(e.entry.id);
  const json out = value_of(hs.call("trash_restore", ids_arg(ids)));
  EXPECT_EQ(out["report"]["done"], 0);
  std::map<std::string, std::string> errors;
  for (const auto& f : out["report"]["failures"]) errors[f["name"]] = f["error"];
  const std::string prefix = "Error during a `trash` operation: ";
  EXPECT_EQ(errors["beach-trip.mp4"],
            prefix + (videos / "beach-trip.mp4").string() + " is now the compressed file; nothing was overwritten");
  EXPECT_EQ(errors["notes.txt"], prefix + (videos / "notes.txt").string() + " already exists; nothing was overwritten");
  EXPECT_EQ(errors["clip\xef\xbf\xbd.mp4"], prefix + lossy_utf8((videos / odd).string()) +
                                                 " already exists; nothing was overwritten");
  EXPECT_EQ(errors.size(), 3u);
  EXPECT_EQ(out["listing"]["count"], 3);
  EXPECT_EQ(test::read_file(videos / "beach-trip.mp4"), "now here");
}

// Two names that read the same as text ("a\xff" and a real "a\uFFFD"):
// deleting one by its id leaves the other and its record.
TEST(TrashCommands, DeleteActsOnTheListedBytesNotTheirText) {
  test::TempHome h;
  FixtureTrash t(h);
  const std::string odd = "a\xff", real = "a\xef\xbf\xbd";
  t.file(odd, h.home(), 8192);
  t.file(real, h.home(), 1 << 20);
  Harness hs;
  const json listing = value_of(hs.call("trash_list"));
  ASSERT_EQ(listing["count"], 2);
  std::string odd_id;
  const auto stored = hs.state().trash_listing->copy();
  ASSERT_TRUE(stored);
  for (const auto& e : *stored)
    if (record_stem(e.record) == odd) odd_id = e.entry.id;
  const json out = value_of(hs.call("trash_delete", ids_arg({odd_id})));
  EXPECT_EQ(out["report"]["done"], 1);
  EXPECT_TRUE(out["report"]["failures"].empty());
  EXPECT_FALSE(fs::exists(t.files() / odd));
  EXPECT_FALSE(fs::exists(t.dir / "info" / (odd + ".trashinfo")));
  EXPECT_EQ(path_size(t.files() / real, never_cancelled()), uint64_t{1} << 20);
  EXPECT_TRUE(fs::exists(t.dir / "info" / (real + ".trashinfo")));
  ASSERT_EQ(out["listing"]["count"], 1);
  EXPECT_EQ(out["listing"]["items"][0]["path"], (t.files() / real).string());
}

TEST(TrashCommands, EmptyChecksTheListingThenEmpties) {
  test::TempHome h;
  FixtureTrash t(h);
  t.file("a", "/u", 1 << 20);
  t.folder("b", "/u", 2);
  Harness hs;
  hs.state().last_scan_report->replace(scan_with_trash_finding(t, h.home()));
  EXPECT_EQ(value_of(hs.call("trash_list"))["count"], 2);
  t.file("late", "/u");
  const json refused = value_of(hs.call("trash_empty"));
  EXPECT_EQ(refused["report"]["failures"][0]["kind"], "changed");
  EXPECT_EQ(refused["report"]["done"], 0);
  EXPECT_EQ(refused["listing"]["count"], 3);
  EXPECT_TRUE(fs::exists(t.files() / "a"));

  // The answer carried the fresh listing, which is now stored: confirm again.
  const json emptied = value_of(hs.call("trash_empty"));
  EXPECT_EQ(emptied["report"]["done"], 3);
  EXPECT_EQ(emptied["report"]["freed"], refused["listing"]["total"]);
  EXPECT_EQ(emptied["listing"]["count"], 0);
  EXPECT_TRUE(fs::is_empty(t.files()));
  ASSERT_EQ(emptied["scan"]["findings"].size(), 1u);
  EXPECT_EQ(emptied["scan"]["findings"][0]["title"]["en"], "Big");
  EXPECT_EQ(hs.state().last_scan_report->copy()->findings.size(), 1u);
  EXPECT_FALSE(hs.state().busy_flag->load());
}

// The view keeps its listing while another program puts report.txt back
// and trashes a different report.txt under the freed name (here from the
// same folder in the same second: only the file differs). Put back and
// Delete by the first listing's ids refuse that row and act on the other.
TEST(TrashCommands, RowsOfAnOlderListingActOnlyOnTheEntriesListed) {
  for (const std::string cmd : {"trash_delete", "trash_restore"}) {
    SCOPED_TRACE(cmd);
    test::TempHome h;
    FixtureTrash t(h);
    t.file("report.txt", h / "docs", 8192);
    t.file("keep.txt", h / "docs");
    Harness hs;
    const json listing = value_of(hs.call("trash_list"));
    const std::vector<std::string> ids = {id_of(listing, "report.txt"), id_of(listing, "keep.txt")};

    fs::create_directories(h / "docs");
    fs::rename(t.files() / "report.txt", h / "docs/report.txt");
    fs::remove(t.dir / "info/report.txt.trashinfo");
    fs::rename(h / "docs/report.txt", h / "docs/report-v1.txt");
    t.info("report.txt", percent_encode_path((h / "docs/report.txt").string()), "2024-01-02T03:04:05");
    test::write_file(t.files() / "report.txt", "the newer report");

    const json out = value_of(hs.call(cmd, ids_arg(ids)));
    EXPECT_EQ(out["report"]["done"], 1);
    EXPECT_EQ(out["report"]["failures"],
              json::parse(R"([{"name":"report.txt","error":"the Trash changed since it was listed; list it again",)"
                          R"("kind":"changed"}])"));
    EXPECT_EQ(test::read_file(t.files() / "report.txt"), "the newer report");
    EXPECT_TRUE(fs::exists(t.dir / "info/report.txt.trashinfo"));
    EXPECT_FALSE(fs::exists(h / "docs/report.txt"));
    EXPECT_FALSE(fs::exists(t.files() / "keep.txt"));
    EXPECT_EQ(fs::exists(h / "docs/keep.txt"), cmd == "trash_restore");
    // The newer entry has the listed one's id: only its record and its
    // file told them apart.
    ASSERT_EQ(out["listing"]["count"], 1);
    EXPECT_EQ(out["listing"]["items"][0]["id"], ids[0]);
    EXPECT_FALSE(hs.state().busy_flag->load());
  }
}

TEST(TrashCommands, UnreadableArgumentsNeverTouchTheGate) {
  test::TempHome h;
  Harness hs;
  hs.call("trash_list");
  EXPECT_TRUE(IsRejection(hs.call("trash_delete", R"({"ids":"abc"})"),
                          "invalid args `ids` for command `trash_delete`: invalid type: string \"abc\", expected a sequence"));
  EXPECT_FALSE(hs.state().busy_flag->load());
}

}  // namespace
}  // namespace clarn
