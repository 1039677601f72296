// A volume whose mount does not answer (a network share whose server went
// away): the Trash view lists everything else and names it, and an action
// on one of its entries, or on an entry that goes back onto it, fails at
// once with the reason while the others are done.
#include <gtest/gtest.h>
#include <linux/fuse.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>

#include "../commands/dispatch_harness.h"
#include "commands/app_state.h"
#include "mount_fixtures.h"
#include "test_support.h"
#include "base/path_text.h"
#include "disk/path_compare.h"
#include "trash/expunge.h"
#include "trash/facility.h"
#include "trash/listing.h"
#include "trash/operations.h"
#include "trash/slots.h"
#include "trash_fixture.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;
using test::DeadMountKind;
using test::FixtureTrash;

class TrashMounts : public ::testing::TestWithParam<DeadMountKind> {};

// The real calls, with the mounts of the case (those below `root`, which
// stands as the volume that holds them): the machine's own volumes and
// their Trash folders never take part, whatever goes wrong.
TrashSys with_mounts(const test::DeadMounts& mounts, const fs::path& root) {
  std::vector<MountEntry> table = {{root.string(), "ext4"}};
  for (auto& m : mounts.table())
    if (path_is_inside(m.mount_point, root.string())) table.push_back(std::move(m));
  TrashSys sys = system_trash_sys();
  sys.mount_points = [table] { return table; };
  return sys;
}

// An entry of the volume Trash at `vol`, written as another program writes
// it.
void volume_entry(const fs::path& vol, const std::string& name) {
  const fs::path trash = test::volume_trash(vol);
  test::write_file(trash / "files" / name, "on the volume");
  test::write_file(trash / "info" / (name + ".trashinfo"),
                   "[Trash Info]\nPath=" + name + "\nDeletionDate=2024-01-02T03:04:05\n");
}

std::vector<std::string> names_of(const TrashListing& l) {
  std::vector<std::string> names;
  for (const auto& i : l.items) names.push_back(i.name);
  std::sort(names.begin(), names.end());
  return names;
}

// One mount that does not answer outside the home, one at ~/remote, and a
// second disk that answers, with an entry in its Trash: the listing
// answers, with the home Trash's and the second disk's entries, and names
// the two others in its notes (the last key of its JSON). With the data
// folder, and so the home Trash, on a mount that does not answer, the
// listing answers at once that it cannot read the Trash, and why.
TEST_P(TrashMounts, TheListingNamesEachVolumeThatDoesNotAnswerAndListsTheOthers) {
  if (!test::goes_on_here(GetParam())) return;
  test::TempHome h;
  FixtureTrash home_trash(h);
  home_trash.file("note.txt", h / "docs");
  const fs::path outside = h.root() / "share", remote = h / "remote", disk = h.root() / "disk";
  const fs::path shared_data = h.root() / "shared-data";
  // What stands in for a mount that does not answer holds a Trash entry
  // that must not be listed.
  if (GetParam() == DeadMountKind::StandIn) volume_entry(outside, "hidden.txt");
  test::DeadMounts mounts(GetParam(), {outside, remote, shared_data}, {disk});
  if (!mounts.why_not().empty()) GTEST_SKIP() << mounts.why_not();
  volume_entry(disk, "old.txt");

  const auto listed = test::ends_within_patience([&] { return list_trash(with_mounts(mounts, h.root())); },
                                                 [&] { mounts.unblock(); });
  ASSERT_TRUE(listed);
  const TrashListing& l = listed->listing;
  EXPECT_EQ(l.access, TrashAccess::Full);
  EXPECT_EQ(l.error, std::nullopt);
  EXPECT_EQ(names_of(l), (std::vector<std::string>{"note.txt", "old.txt"}));
  const std::vector<TrashNote> notes = {{TrashNoteKind::MountNotAnswering, outside.string()},
                                        {TrashNoteKind::MountNotAnswering, remote.string()},
                                        {TrashNoteKind::MountNotAnswering, shared_data.string()}};
  EXPECT_EQ(l.notes, notes);
  const std::string text = serialize_trash_listing(l);
  EXPECT_NE(text.find(",\"notes\":[{\"kind\":\"mountNotAnswering\",\"path\":\"" + outside.string() +
                      "\"},{\"kind\":\"mountNotAnswering\",\"path\":\"" + remote.string() + "\"},"),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with("}]}")) << text;

  test::ScopedEnv data("XDG_DATA_HOME", (shared_data / "share").string());
  const auto unread = test::ends_within_patience([&] { return list_trash(with_mounts(mounts, h.root())).listing; },
                                                 [&] { mounts.unblock(); });
  ASSERT_TRUE(unread);
  EXPECT_EQ(unread->access, TrashAccess::Denied);
  EXPECT_TRUE(unread->items.empty());
  EXPECT_NE(unread->error.value_or("").find(shared_data.string() + " does not answer"), std::string::npos)
      << unread->error.value_or("");
  EXPECT_EQ(unread->notes, notes);

  // The same through a link in the home onto that mount: the link is not
  // followed, and the mount is named as the reason.
  fs::create_directory_symlink(shared_data, h / "linked-data");
  test::ScopedEnv linked("XDG_DATA_HOME", (h / "linked-data/share").string());
  const auto unread_by_link = test::ends_within_patience(
      [&] { return list_trash(with_mounts(mounts, h.root())).listing; }, [&] { mounts.unblock(); });
  ASSERT_TRUE(unread_by_link);
  EXPECT_EQ(unread_by_link->access, TrashAccess::Denied);
  EXPECT_NE(unread_by_link->error.value_or("").find(shared_data.string() + " does not answer"), std::string::npos)
      << unread_by_link->error.value_or("");
}

// The stored listing was taken while a volume answered; its server has gone
// away since. Deleting one of its entries for good, putting it back, and
// putting back a home Trash entry whose former folder lies on the mount at
// ~/remote each fail at once saying so, as failures of their own kind; the
// other entries are done.
TEST_P(TrashMounts, AnActionOnSomethingOfAVolumeThatDoesNotAnswerFailsAtOnceAndTheOthersAreDone) {
  if (!test::goes_on_here(GetParam())) return;
  test::TempHome h;
  FixtureTrash home_trash(h);
  home_trash.file("note.txt", h / "docs");
  home_trash.file("plan.txt", h / "docs");
  home_trash.file("from-remote.txt", h / "remote");
  const fs::path outside = h.root() / "share", remote = h / "remote";
  test::DeadMounts mounts(GetParam(), {outside, remote});
  if (!mounts.why_not().empty()) GTEST_SKIP() << mounts.why_not();
  const TrashSys sys = with_mounts(mounts, h.root());

  // The home Trash as listed, and an entry of the volume's Trash as it was
  // listed before its mount stopped answering.
  const auto listed = test::ends_within_patience([&] { return list_trash(sys).entries; }, [&] { mounts.unblock(); });
  ASSERT_TRUE(listed);
  const auto row = [&](const std::string& name) {
    for (const auto& e : *listed)
      if (e.entry.name == name) return e;
    ADD_FAILURE() << name << " is not listed";
    return ListedTrashEntry{};
  };
  ListedTrashEntry on_volume;
  TrashRecord& r = on_volume.record;
  r.trash_dir = test::volume_trash(outside).string();
  r.identifier = r.trash_dir + "/info/gone.txt.trashinfo";
  r.name = "gone.txt";
  r.former_folder = outside.string();
  r.deletion_time = 1704164645;
  r.topdir = outside.string();
  on_volume.entry.name = r.name;
  on_volume.entry.id = trash_entry_id(r.identifier, r.deletion_time);

  struct Case {
    const char* label;
    test::Op op;
    std::vector<ListedTrashEntry> rows;
    std::vector<std::string> failed;  // names, each with the mount's reason
    std::string done;                 // the entry that is done
  } cases[] = {
      {"delete for good", test::Op::Delete, {on_volume, row("note.txt")}, {"gone.txt"}, "note.txt"},
      {"put back", test::Op::Restore, {on_volume, row("from-remote.txt"), row("plan.txt")},
       {"gone.txt", "from-remote.txt"}, "plan.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto out = test::ends_within_patience(
        [&] {
          StoredTrashListing stored;
          StoredScan scan;
          return c.op == test::Op::Delete ? run_trash_delete(c.rows, stored, scan, sys)
                                          : run_trash_restore(c.rows, stored, scan, sys);
        },
        [&] { mounts.unblock(); });
    ASSERT_TRUE(out);
    EXPECT_EQ(out->report.done, 1u);
    std::vector<std::string> failed;
    for (const auto& f : out->report.failures) {
      failed.push_back(f.name);
      EXPECT_NE(f.error.find("does not answer"), std::string::npos) << f.error;
      // A kind of its own, which the page words in the user's language.
      EXPECT_EQ(trash_failure_kind_name(f.kind), "notAnswering") << f.name;
    }
    EXPECT_EQ(failed, c.failed);
    for (const auto& item : out->listing.items) EXPECT_NE(item.name, c.done);
  }
  EXPECT_TRUE(fs::exists(h / "docs/plan.txt"));
  EXPECT_TRUE(fs::exists(home_trash.files() / "from-remote.txt"));
}

// Moving something into the Trash never examines a mount that does not
// answer: a path on it, or its mount point itself, is refused at once, and
// so is a move into a home Trash on such a mount (the data folder on a
// network share); the file stays where it is.
TEST_P(TrashMounts, AMoveIntoTheTrashRefusesAtOnceWhatLiesOnAMountThatDoesNotAnswer) {
  if (!test::goes_on_here(GetParam())) return;
  test::TempHome h;
  const fs::path remote = h / "remote", shared_data = h.root() / "shared-data";
  if (GetParam() == DeadMountKind::StandIn) {
    test::write_file(remote / "clip.mp4", "a clip");
    test::write_file(remote / "clips/clip.mp4", "a clip");
  }
  const fs::path note = test::write_file(h / "docs/note.txt", "a note");
  test::DeadMounts mounts(GetParam(), {remote, shared_data});
  if (!mounts.why_not().empty()) GTEST_SKIP() << mounts.why_not();
  const TrashSys sys = with_mounts(mounts, h.root());
  // Links in the home onto those mounts: a folder on the way to what is
  // moved, and the data folder.
  fs::create_directory_symlink(remote, h / "linked-remote");
  fs::create_directory_symlink(shared_data, h / "linked-data");
  struct Case {
    fs::path path;
    const char* says;
    std::optional<std::string> data_home;
  } cases[] = {{remote / "clip.mp4", "does not answer", std::nullopt},
               {remote, "another file system is mounted there", std::nullopt},
               {h / "linked-remote/clips/clip.mp4", "does not answer", std::nullopt},
               {note, "does not answer", (shared_data / "share").string()},
               {note, "does not answer", (h / "linked-data/share").string()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    std::optional<test::ScopedEnv> data;
    if (c.data_home) data.emplace("XDG_DATA_HOME", c.data_home);

    const auto moved =
        test::ends_within_patience([&] { return trash_move(c.path.string(), sys); }, [&] { mounts.unblock(); });
    ASSERT_TRUE(moved);
    ASSERT_TRUE(std::holds_alternative<std::string>(*moved));
    EXPECT_NE(std::get<std::string>(*moved).find(c.says), std::string::npos) << std::get<std::string>(*moved);
  }
  EXPECT_EQ(test::read_file(note), "a note");
}

// A project trashed with a share still mounted in one of its folders,
// whose server has gone away since: Delete for good never examines that
// mount (a look at it would wait for good), leaves it alone and says so,
// and the project stays listed, whole around it.
TEST_P(TrashMounts, DeletingAnItemLeavesAMountInsideThatDoesNotAnswerAlone) {
  if (!test::goes_on_here(GetParam())) return;
  test::TempHome h;
  FixtureTrash t(h);
  t.folder("proj", h / "docs");
  const fs::path share = t.files() / "proj/deps/share";
  // What stands in for the mount holds a file that must stay.
  if (GetParam() == DeadMountKind::StandIn) test::write_file(share / "shared.txt", "on the share");
  test::DeadMounts mounts(GetParam(), {share});
  if (!mounts.why_not().empty()) GTEST_SKIP() << mounts.why_not();
  const TrashSys sys = with_mounts(mounts, h.root());

  const auto out = test::ends_within_patience(
      [&] { return test::run_op(test::Op::Delete, list_trash(sys).entries, sys); }, [&] { mounts.unblock(); });
  ASSERT_TRUE(out);
  EXPECT_EQ(out->report.done, 0u);
  ASSERT_EQ(out->report.failures.size(), 1u);
  EXPECT_EQ(out->report.failures[0].error, os_error_text(EBUSY));
  EXPECT_EQ(names_of(out->listing), std::vector<std::string>{"proj"});
  EXPECT_TRUE(fs::is_directory(t.files() / "proj/deps"));
  if (GetParam() == DeadMountKind::StandIn) {
    EXPECT_EQ(test::read_file(share / "shared.txt"), "on the share");
  }
}

// The real calls, with the mounts at or below `root` only (`root` itself
// stands as the volume that holds them).
TrashSys with_mounts_under(const fs::path& root) {
  std::vector<MountEntry> table = {{root.string(), "ext4"}};
  for (auto& m : read_mount_table())
    if (path_is_inside(m.mount_point, root.string())) table.push_back(std::move(m));
  TrashSys sys = system_trash_sys();
  sys.mount_points = [table] { return table; };
  return sys;
}

// A volume that answers the look at it and then holds every request, as a
// share whose server goes away that very moment: a look before the work
// cannot promise the work will not wait, so the listing reads each Trash
// folder on a thread of its own and answers without the one that stopped,
// naming it. The listing did go past the look and was held there.
TEST(TrashMountsHeld, TheListingAnswersWhenAVolumeStopsAnsweringRightAfterItsLook) {
  if (!test::goes_on_here(DeadMountKind::Fuse)) return;
  test::TempHome h;
  FixtureTrash home_trash(h);
  home_trash.file("note.txt", h / "docs");
  const fs::path share = h.root() / "share";
  test::HoldingFuse fuse(share, 1);
  if (!fuse.why_not().empty()) GTEST_SKIP() << fuse.why_not();
  const TrashSys sys = with_mounts_under(h.root());
  const auto listed = test::ends_within_patience([&] { return list_trash(sys).listing; }, [&] { fuse.end(); });
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->access, TrashAccess::Full);
  EXPECT_EQ(names_of(*listed), std::vector<std::string>{"note.txt"});
  EXPECT_EQ(listed->notes, (std::vector<TrashNote>{{TrashNoteKind::MountNotAnswering, share.string()}}));
  EXPECT_GE(fuse.held(), 1) << "the listing never went past the look";
  fuse.end();
}

// Put back of two entries, one of them to a folder on a share whose server
// goes away just as the action reaches that folder (the action checks
// every entry before it moves one): the action answers within patience,
// without waiting for the step the share holds, saying the share does not
// answer; both entries stay in the Trash, and the busy gate is free again,
// so that a window closing meanwhile does not wait for the step for good.
TEST(TrashMountsHeld, AnActionAnswersWhenTheShareItReachesStopsAnsweringThere) {
  if (!test::goes_on_here(DeadMountKind::Fuse)) return;
  test::TempHome h;
  FixtureTrash t(h);
  t.file("plan.txt", h / "docs");
  t.file("report.txt", h / "remote/docs");
  test::HoldingFuse fuse(h / "remote");
  if (!fuse.why_not().empty()) GTEST_SKIP() << fuse.why_not();
  fuse.hold_at_lookup("docs");
  test::Harness hs;
  const InvokeAnswer listed = hs.call("trash_list");
  ASSERT_TRUE(listed.ok) << listed.body;
  std::vector<std::string> ids;
  const json listing = json::parse(listed.body);
  for (const auto& item : listing["items"])
    if (item["name"] == "plan.txt" || item["name"] == "report.txt") ids.push_back(item["id"]);
  ASSERT_EQ(ids.size(), 2u) << listed.body;
  const auto answered = test::ends_within_patience(
      [&] { return hs.call("trash_restore", dump_compact(json{{"ids", ids}})); }, [&] { fuse.end(); });
  ASSERT_TRUE(answered);
  ASSERT_TRUE(answered->ok) << answered->body;
  const json report = json::parse(answered->body)["report"];
  EXPECT_EQ(report["done"], 0) << report;
  ASSERT_EQ(report["failures"].size(), 2u) << report;
  for (const auto& failure : report["failures"]) {
    EXPECT_EQ(failure["kind"], "notAnswering") << report;
    EXPECT_NE(failure["error"].get<std::string>().find((h / "remote").string() + " does not answer"),
              std::string::npos)
        << report;
  }
  EXPECT_GE(fuse.held(), 1) << "the action never reached the share";
  // Nothing is left for the window's end to wait for.
  EXPECT_FALSE(hs.state().busy_flag->load());
  EXPECT_FALSE(hs.work().running_work().has_value());
  fuse.end();
  EXPECT_TRUE(fs::exists(t.files() / "report.txt"));
  EXPECT_TRUE(fs::exists(t.files() / "plan.txt"));
}

// A deletion cut short whose item holds a share that does not answer
// (mounted inside the project when it was trashed): the start's settling
// looks at the mounts inside the Trash folder first, so that the deletion
// never examines that share; it finishes the rest of the item, leaves the
// mount point (which cannot be removed), and what is left of the item goes
// back to `files` with the share still mounted in it, listed again, as an
// uncut deletion leaves it; the slot is a spare again. Nothing but the
// look ever reached the share's server.
TEST(TrashMountsHeld, TheStartsSettlingLeavesAShareInsideACutDeletionAlone) {
  if (!test::goes_on_here(DeadMountKind::Fuse)) return;
  test::TempHome h;
  FixtureTrash t(h);
  const fs::path place = t.dir / kTakenOutFolder;
  const fs::path item = place / "deleting-1-3-1/proj";
  test::write_file(item / "main.c", "int main;");
  test::write_file(item / "deps/lib.c", "lib");
  const fs::path share = item / "deps/share";
  test::HoldingFuse fuse(share, 0);
  if (!fuse.why_not().empty()) GTEST_SKIP() << fuse.why_not();
  const TrashSys sys = with_mounts_under(h.root());
  const auto state = make_app_state(false);
  recover_cut_work(*state, sys);
  const auto settled = [&] {
    std::vector<std::string> files, spares;
    std::error_code ec;
    // Never into the share itself: a look there would wait for good.
    for (auto it = fs::recursive_directory_iterator(place, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      const fs::path& p = it->path();
      if (p.filename() == "share") it.disable_recursion_pending();
      if (p.filename() == "main.c" || p.filename() == "lib.c") files.push_back(p);
      if (p.parent_path() == place && p.filename().string().starts_with("spare-")) spares.push_back(p);
    }
    return !ec && files.empty() && !spares.empty();
  };
  EXPECT_TRUE(test::wait_until(settled)) << "the settling never finished the rest of the item";
  const auto codes = fuse.requests();
  EXPECT_TRUE(std::all_of(codes.begin(), codes.end(), [](uint32_t c) { return c == FUSE_STATFS; }))
      << "the share was examined: " << codes.size() << " requests";
  bool still_mounted = false;
  for (const auto& m : read_mount_table())
    if (m.mount_point == (t.files() / "proj/deps/share").string()) still_mounted = true;
  EXPECT_TRUE(still_mounted);
  fuse.end();
  // The share was mounted where the item lay when the deletion was cut.
  ::umount2((t.files() / "proj/deps/share").c_str(), MNT_DETACH);
}

INSTANTIATE_TEST_SUITE_P(Kinds, TrashMounts, ::testing::Values(DeadMountKind::Fuse, DeadMountKind::StandIn),
                         [](const auto& info) {
                           return std::string(info.param == DeadMountKind::Fuse ? "Fuse" : "StandIn");
                         });

}  // namespace
}  // namespace clarn
