// The compression's looks at the home, with a mount in it that does not
// answer (a network share whose server went away): the start returns
// before the window with a folder on that mount kept and named, the search
// of the home and the walk of the media folders step past the mount, and a
// search in progress never keeps the compress view's listing waiting.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "../commands/dispatch_harness.h"
#include "commands/app_state.h"
#include "compress/candidates.h"
#include "compress/engine.h"
#include "compress/work_files.h"
#include "compress/work_journal.h"
#include "compress_printers.h"
#include "disk/size.h"
#include "mount_fixtures.h"
#include "test_support.h"
#include "work_fixture.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;
using test::DeadMountKind;
using test::recorded_names;
using test::TempHome;

class RecoveryMounts : public ::testing::TestWithParam<DeadMountKind> {};

// A source set aside as `hidden` in `folder`, recorded as a cut
// compression leaves it.
WorkRecord set_aside(const fs::path& folder, const std::string& hidden, const std::string& original) {
  return test::record_of(WorkKind::SetAside, test::write_file(folder / hidden, "my photo"), original);
}

// Two compressions were cut: one in ~/remote/Trip, on a mount whose server
// has gone away since, one in a folder the user moved out of the home.
// ~/Pictures, one of the media folders a moved folder is looked for in, is
// a mount that does not answer too. The start returns before the window
// opens: the first folder is not looked at nor looked for (it is most
// likely still there), its record is kept and its note names the mount;
// the second's says it is gone, and the search of the home beside the
// window, which passes the mounts by, hands the page the same.
TEST_P(RecoveryMounts, TheStartKeepsAndNamesAFolderOnAMountThatDoesNotAnswer) {
  if (!test::goes_on_here(GetParam())) return;
  TempHome h;
  const fs::path remote = h / "remote", trip = remote / "Trip", gone = h / "Gone";
  const WorkJournal journal = WorkJournal::of_user();
  ASSERT_TRUE(journal
                  .change_then({set_aside(trip, ".a.clarn-old.jpg", "a.jpg"), set_aside(gone, ".b.clarn-old.jpg", "b.jpg")},
                               {})
                  .ok());
  fs::rename(gone, h.root() / "elsewhere");
  test::DeadMounts mounts(GetParam(), {remote, h / "Pictures"});
  if (!mounts.why_not().empty()) GTEST_SKIP() << mounts.why_not();
  TrashSys trash_sys = system_trash_sys();
  trash_sys.mount_points = [table = mounts.table()] { return table; };

  const auto state = make_app_state(false);
  std::mutex lock;
  std::vector<json> handed;
  const EventSink to_page = [&](std::string_view name, std::string payload) {
    const std::lock_guard hold(lock);
    if (name == kCompressRecoveryEvent) handed.push_back(json::parse(payload));
  };
  const auto notes = test::ends_within_patience(
      [&] {
        recover_cut_work(*state, trash_sys, to_page);
        return state->compress_recovery->copy();
      },
      [&] { mounts.unblock(); });
  ASSERT_TRUE(notes);
  const std::vector<WorkNote> expected = {
      {WorkNoteKind::FolderNotAnswering, trip.string(), ".a.clarn-old.jpg", "a.jpg", remote.string()},
      {WorkNoteKind::FolderMissing, gone.string(), ".b.clarn-old.jpg", "b.jpg", ""}};
  EXPECT_EQ(*notes, expected);
  EXPECT_EQ(recorded_names(), (std::vector<std::string>{".a.clarn-old.jpg", ".b.clarn-old.jpg"}));

  const bool searched = test::wait_until([&] {
    const std::lock_guard hold(lock);
    return !handed.empty();
  });
  if (!searched) mounts.unblock();
  ASSERT_TRUE(searched) << "the search of the home beside the window never ended";
  const std::lock_guard hold(lock);
  EXPECT_EQ(handed, std::vector<json>{json_list(expected)});
  EXPECT_EQ(recorded_names(), (std::vector<std::string>{".a.clarn-old.jpg", ".b.clarn-old.jpg"}));
}

// The search of the whole home for moved folders steps past a mount that
// does not answer: a folder moved onto it stays unfound (its note says the
// folder is gone, its records stay), one moved deep into the rest of the
// home is found and put right. The search did not look everywhere, so a
// copy of the first folder put back at its place, in which the user did
// what the note says, does not end the note: the recorded folder may lie
// where the search did not look (here it does, under the mount).
TEST_P(RecoveryMounts, TheSearchOfTheHomeStepsPastAMountThatDoesNotAnswer) {
  if (!test::goes_on_here(GetParam())) return;
  TempHome h;
  const fs::path remote = h / "remote", trip = h / "Pictures/Trip", summer = h / "Pictures/Summer";
  const WorkJournal journal = WorkJournal::of_user();
  ASSERT_TRUE(journal
                  .change_then({set_aside(trip, ".a.clarn-old.jpg", "a.jpg"),
                                set_aside(summer, ".b.clarn-old.jpg", "b.jpg")},
                               {})
                  .ok());
  fs::create_directories(remote / "deep");
  fs::rename(trip, remote / "deep/Trip");
  fs::copy(remote / "deep/Trip", trip);
  fs::rename(trip / ".a.clarn-old.jpg", trip / "a.jpg");
  fs::create_directories(h / "zzz/deep");
  fs::rename(summer, h / "zzz/deep/Summer");
  test::DeadMounts mounts(GetParam(), {remote});
  if (!mounts.why_not().empty()) GTEST_SKIP() << mounts.why_not();
  FolderSearch search;
  search.whole_home = true;

  const auto notes = test::ends_within_patience(
      [&] { return clear_work_leftovers(journal, system_compress_sys(), search); }, [&] { mounts.unblock(); });
  ASSERT_TRUE(notes);
  EXPECT_EQ(*notes,
            (std::vector<WorkNote>{{WorkNoteKind::FolderMissing, trip.string(), ".a.clarn-old.jpg", "a.jpg", ""}}));
  EXPECT_EQ(recorded_names(), std::vector<std::string>{".a.clarn-old.jpg"});
  EXPECT_EQ(test::names_in(h / "zzz/deep/Summer"), std::vector<std::string>{"b.jpg"});
  EXPECT_EQ(test::read_file(trip / "a.jpg"), "my photo");
}

// The compress view's media folders leave out one that is a mount that
// does not answer (~/Pictures), and its walk of them passes a mount that
// does not answer by (~/Videos/nas), and finds the videos beside it.
TEST_P(RecoveryMounts, TheWalkOfTheMediaFoldersStepsPastAMountThatDoesNotAnswer) {
  if (!test::goes_on_here(GetParam())) return;
  TempHome h;
  const fs::path videos = h / "Videos", nas = videos / "nas", pictures = h / "Pictures";
  // Sparse: the walk judges a video by its length.
  const auto video = [](const fs::path& p) {
    test::write_file(p, "");
    fs::resize_file(p, 150'000'000);
  };
  video(videos / "trip.mp4");
  if (GetParam() == DeadMountKind::StandIn) video(nas / "on-the-share.mp4");
  if (GetParam() == DeadMountKind::StandIn) video(pictures / "on-the-share.mp4");
  test::DeadMounts mounts(GetParam(), {nas, pictures});
  if (!mounts.why_not().empty()) GTEST_SKIP() << mounts.why_not();
  const auto roots = test::ends_within_patience([&] { return compress_roots(h.home()); }, [&] { mounts.unblock(); });
  ASSERT_TRUE(roots);
  EXPECT_EQ(*roots, std::vector<fs::path>{videos});
  const auto found = test::ends_within_patience([&] { return walk_media_files(*roots, never_cancelled()); },
                                                [&] { mounts.unblock(); });
  ASSERT_TRUE(found);
  std::vector<fs::path> paths;
  for (const auto& f : *found) paths.push_back(f.path);
  EXPECT_EQ(paths, std::vector<fs::path>{videos / "trip.mp4"});
}

// A compression was cut while it moved an original into the Trash of a
// volume mounted in the home (~/usb's own, `.Trash-0`): the journal records
// the Trash's information file, whose item never followed it. The volume's
// mount no longer answers. The start's recovery neither waits on it nor
// drops the record: the information file stays as it is, recorded, for a
// start once the volume answers again.
TEST_P(RecoveryMounts, ATrashRecordOnAVolumeThatDoesNotAnswerIsKeptWithoutWaiting) {
  if (!test::goes_on_here(GetParam())) return;
  TempHome h;
  const fs::path volume = h / "usb", info = volume / ".Trash-0/info/a.jpg.trashinfo";
  const std::string text =
      "[Trash Info]\nPath=" + (volume / "a.jpg").string() + "\nDeletionDate=2025-06-01T10:00:00\n";
  WorkRecord record;
  if (GetParam() == DeadMountKind::StandIn) {
    // A folder standing in for the volume holds the very file recorded,
    // which a recovery that looked would take for ours and remove.
    test::write_file(info, text);
    fs::create_directories(volume / ".Trash-0/files");
    record = test::record_of(WorkKind::TrashInfo, info, "a.jpg");
  } else {
    // Nothing on a mount that never answers can be looked at: the record
    // as the compression wrote it while the volume still answered.
    record = {WorkKind::TrashInfo, info.parent_path().string(), 1, 2, info.filename().string(), 3, 4, "a.jpg"};
  }
  record.text = text;
  const WorkJournal journal = WorkJournal::of_user();
  ASSERT_TRUE(journal.change_then({record}, {}).ok());
  test::DeadMounts mounts(GetParam(), {volume});
  if (!mounts.why_not().empty()) GTEST_SKIP() << mounts.why_not();

  Locked<std::vector<WorkNote>> notes;
  const auto told = test::ends_within_patience([&] { return recover_compress_work(notes); }, [&] { mounts.unblock(); });
  ASSERT_TRUE(told);
  EXPECT_EQ(*told, std::vector<WorkNote>{});
  EXPECT_EQ(recorded_names(), std::vector<std::string>{"a.jpg.trashinfo"});
  if (GetParam() == DeadMountKind::StandIn) {
    EXPECT_EQ(test::read_file(info), text);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RecoveryMounts, ::testing::Values(DeadMountKind::Fuse, DeadMountKind::StandIn),
                         [](const auto& info) {
                           return std::string(info.param == DeadMountKind::Fuse ? "Fuse" : "StandIn");
                         });

// The search of the home runs beside the window for seconds; a listing of
// the compress view meanwhile (a run too: both recover first) answers
// without waiting for it, with the notes of its own look, and the search's
// notes replace them once it ends. The search is held at one folder for as
// long as the case wants.
TEST(RecoveryTurns, TheCompressListingIsNotHeldUpByASearchInProgress) {
  TempHome h;
  const fs::path trip = h / "Pictures/Trip", held = h / "aaa";
  const WorkJournal journal = WorkJournal::of_user();
  ASSERT_TRUE(journal.change_then({set_aside(trip, ".a.clarn-old.jpg", "a.jpg")}, {}).ok());
  fs::create_directories(h / "zzz/deep");
  fs::rename(trip, h / "zzz/deep/Trip");
  fs::create_directories(held);

  struct Hold {
    std::mutex lock;
    std::condition_variable changed;
    bool reached = false;
    bool released = false;
  } hold;
  CompressSys sys = system_compress_sys();
  sys.openat = [&](int dir, const char* path, int flags, mode_t mode) {
    if (dir == AT_FDCWD && path == held.string()) {
      std::unique_lock waiting(hold.lock);
      hold.reached = true;
      hold.changed.notify_all();
      hold.changed.wait(waiting, [&] { return hold.released; });
    }
    return openat_cloexec(dir, path, flags, mode);
  };
  const auto release = [&] {
    const std::lock_guard released(hold.lock);
    hold.released = true;
    hold.changed.notify_all();
  };

  Locked<std::vector<WorkNote>> notes;
  auto search = std::async(std::launch::async, [&] { return recover_compress_work(notes, true, sys); });
  {
    std::unique_lock waiting(hold.lock);
    ASSERT_TRUE(hold.changed.wait_for(waiting, test::kPatience, [&] { return hold.reached; }));
  }
  const auto listed = test::ends_within_patience([&] { return recover_compress_work(notes, false, sys); }, release);
  release();
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed,
            (std::vector<WorkNote>{{WorkNoteKind::FolderMissing, trip.string(), ".a.clarn-old.jpg", "a.jpg", ""}}));
  EXPECT_EQ(search.get(), std::vector<WorkNote>{});
  EXPECT_EQ(notes.copy(), std::vector<WorkNote>{});
  EXPECT_EQ(test::names_in(h / "zzz/deep/Trip"), std::vector<std::string>{"a.jpg"});
}

// A compression was cut in ~/remote/Trip, on a share that answers the
// start's look and stops answering the moment the recovery reaches the
// folder (its server went away in between). The start returns all the
// same, and so does every recovery after it while the first waits there
// (it holds the journal), naming the share; a run says it waits for it.
// Once the share is cut off, the recovery that waited ends, and the
// original, seen again where it lay, is put back.
TEST(RecoveryHeld, AStartWhoseRecoveryAShareHoldsReturns) {
  if (!test::goes_on_here(DeadMountKind::Fuse)) return;
  TempHome h;
  const fs::path remote = h / "remote";
  ASSERT_TRUE(WorkJournal::of_user().change_then({set_aside(remote / "Trip", ".a.clarn-old.jpg", "a.jpg")}, {}).ok());
  test::HoldingFuse fuse(remote);
  if (!fuse.why_not().empty()) GTEST_SKIP() << fuse.why_not();
  fuse.hold_at_lookup("Trip");

  const auto state = make_app_state(false);
  const auto started = test::ends_within_patience(
      [&] {
        recover_cut_work(*state);
        return state->compress_recovery->copy();
      },
      [&] { fuse.end(); });
  ASSERT_TRUE(started);
  EXPECT_GT(fuse.held(), 0) << "the recovery never reached the share";
  EXPECT_EQ(compress_recovery_waits_on(), std::optional<std::string>(remote.string()));
  const auto again = test::ends_within_patience([&] { return recover_compress_work_bounded(state->compress_recovery); },
                                                [&] { fuse.end(); });
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *started);
  test::Harness hs;
  const InvokeAnswer run = hs.call("compress_run", R"({"paths": [], "level": "balanced"})");
  EXPECT_FALSE(run.ok);
  EXPECT_NE(run.body.find("compressing waits until " + remote.string() + " answers"), std::string::npos) << run.body;

  fuse.end();
  ASSERT_TRUE(test::wait_until([] { return !compress_recovery_waits_on(); })) << "the held recovery never ended";
  // The share gone, its folder shows again, and the next recovery (if
  // the one that waited did not already) puts the original back.
  recover_compress_work_bounded(state->compress_recovery);
  EXPECT_EQ(recorded_names(), std::vector<std::string>{});
  EXPECT_EQ(test::names_in(remote / "Trip"), std::vector<std::string>{"a.jpg"});
  EXPECT_EQ(test::read_file(remote / "Trip/a.jpg"), "my photo");
}

}  // namespace
}  // namespace clarn
