// Which Trash folders the Trash reads and acts in: only those the move side
// would use. A volume's folder that is a link, another user's, or inside a
// shared .Trash without the sticky bit is never listed nor acted in; a home
// Trash that is a link to a folder of the user's own works all the way,
// and one that leads to another user's folder is refused in words.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>

#include "disk/size.h"
#include "test_support.h"
#include "trash/facility.h"
#include "trash/operations.h"
#include "trash_fixture.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;
using test::FixtureTrash;
using test::no_volumes;
using test::with_volume;

// A Trash folder holding one entry, "planted.txt", deleted from the
// volume's top folder.
void plant_entry(const fs::path& trash) {
  test::write_file(trash / "info/planted.txt.trashinfo",
                   "[Trash Info]\nPath=planted.txt\nDeletionDate=2024-01-02T03:04:05\n");
  test::write_file(trash / "files/planted.txt", "planted");
}

TEST(TrashFolders, VolumeFoldersTheMoveSideRefusesAreNeverListed) {
  const std::string uid = std::to_string(::getuid());
  const auto other = test::unprivileged_user();
  struct Case {
    const char* label;
    bool needs_other_user;
    // Makes the folder on the volume; gives the folder the entry is planted in.
    std::function<fs::path(const fs::path& vol)> make;
  } cases[] = {
      {".Trash-$uid of another user", true,
       [&](const fs::path& vol) {
         plant_entry(vol / (".Trash-" + uid));
         test::chown_tree(vol / (".Trash-" + uid), *other);
         return vol / (".Trash-" + uid);
       }},
      {".Trash/$uid of another user", true,
       [&](const fs::path& vol) {
         fs::create_directory(vol / ".Trash");
         ::chmod((vol / ".Trash").c_str(), 01777);
         plant_entry(vol / ".Trash" / uid);
         test::chown_tree(vol / ".Trash" / uid, *other);
         return vol / ".Trash" / uid;
       }},
      {".Trash-$uid a link to a folder of the user's own", false,
       [&](const fs::path& vol) {
         plant_entry(vol / "real");
         fs::create_directory_symlink(vol / "real", vol / (".Trash-" + uid));
         return vol / "real";
       }},
      {".Trash/$uid a link to a folder of the user's own", false,
       [&](const fs::path& vol) {
         fs::create_directory(vol / ".Trash");
         ::chmod((vol / ".Trash").c_str(), 01777);
         plant_entry(vol / "real");
         fs::create_directory_symlink(vol / "real", vol / ".Trash" / uid);
         return vol / "real";
       }},
      {".Trash without the sticky bit", false,
       [&](const fs::path& vol) {
         fs::create_directory(vol / ".Trash");
         ::chmod((vol / ".Trash").c_str(), 0777);
         plant_entry(vol / ".Trash" / uid);
         return vol / ".Trash" / uid;
       }},
      {".Trash a link to a sticky folder", false,
       [&](const fs::path& vol) {
         fs::create_directory(vol / "shared");
         ::chmod((vol / "shared").c_str(), 01777);
         plant_entry(vol / "shared" / uid);
         fs::create_directory_symlink(vol / "shared", vol / ".Trash");
         return vol / "shared" / uid;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.needs_other_user && (!other || ::geteuid() != 0)) {
      std::cout << "[ SKIPPED  ] " << c.label << ": needs root and another user\n";
      continue;
    }
    test::TempHome h;
    test::TempDir vol;
    const auto sys = with_volume(vol.path());
    const fs::path planted = c.make(vol.path());
    const auto listed = list_trash(sys);
    EXPECT_EQ(listed.listing.access, TrashAccess::Full);
    EXPECT_EQ(listed.listing.count, 0u);
    EXPECT_EQ(test::read_file(planted / "files/planted.txt"), "planted");
  }
}

// A record of a volume's folder that became another user's (or a link)
// after it was listed is not acted on: its folder is opened with the same
// checks at the time of the action.
TEST(TrashFolders, ActionsReopenAVolumeFolderWithTheMoveSidesChecks) {
  const std::string uid = std::to_string(::getuid());
  const auto other = test::unprivileged_user();
  struct Case {
    const char* label;
    bool needs_other_user;
  } cases[] = {{"given to another user", true}, {"swapped for a link", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.needs_other_user && (!other || ::geteuid() != 0)) {
      std::cout << "[ SKIPPED  ] " << c.label << ": needs root and another user\n";
      continue;
    }
    test::TempHome h;
    test::TempDir vol;
    const auto sys = with_volume(vol.path());
    const fs::path trash = vol / (".Trash-" + uid);
    plant_entry(trash);
    const auto listed = list_trash(sys).entries;
    ASSERT_EQ(listed.size(), 1u);
    fs::path now = trash;
    if (c.needs_other_user) {
      test::chown_tree(trash, *other);
    } else {
      now = vol / "moved";
      fs::rename(trash, now);
      fs::create_directory_symlink(now, trash);
    }
    const auto deleted = delete_from_trash(listed, sys);
    EXPECT_EQ(deleted.done, 0u);
    EXPECT_EQ(deleted.failures.size(), 1u);
    const auto restored = restore_from_trash(listed, sys);
    EXPECT_EQ(restored.done, 0u);
    EXPECT_EQ(restored.failures.size(), 1u);
    EXPECT_EQ(test::read_file(now / "files/planted.txt"), "planted");
    EXPECT_TRUE(fs::exists(now / "info/planted.txt.trashinfo"));
    EXPECT_FALSE(fs::exists(vol / "planted.txt"));
  }
}

// ~/.local/share/Trash -> ~/elsewhere: moving, listing, putting back,
// deleting and emptying all work, in the folder the link leads to.
TEST(TrashFolders, AHomeTrashLinkedToAFolderOfTheUsersOwnWorks) {
  test::TempHome h;
  const auto sys = no_volumes();
  fs::create_directories(h / ".local/share");
  fs::create_directories(h / "elsewhere");
  fs::create_directory_symlink(h / "elsewhere", h / ".local/share/Trash");
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    const auto src = test::write_file(h / "docs" / name, name);
    const auto moved = trash_move(src.string(), sys);
    ASSERT_TRUE(std::holds_alternative<TrashedItem>(moved)) << std::get<std::string>(moved);
    EXPECT_EQ(test::read_file(h / "elsewhere/files" / name), name);
  }
  EXPECT_EQ(trash_files_dir(), std::vector<std::string>{fs::canonical(h / "elsewhere/files").string()});

  StoredTrashListing stored;
  StoredScan scan;
  const auto listed = list_trash(sys);
  EXPECT_EQ(listed.listing.access, TrashAccess::Full);
  ASSERT_EQ(listed.listing.count, 3u);
  for (const auto& e : listed.entries) EXPECT_TRUE(e.entry.path) << e.entry.name;
  auto named = [&](const std::string& n) {
    for (const auto& e : listed.entries)
      if (e.entry.name == n) return e;
    ADD_FAILURE() << n;
    return ListedTrashEntry{};
  };
  const auto back = run_trash_restore({named("a.txt")}, stored, scan, sys);
  EXPECT_TRUE(back.report.failures.empty()) << back.report.failures[0].error;
  EXPECT_EQ(test::read_file(h / "docs/a.txt"), "a.txt");
  const auto deleted = run_trash_delete({named("b.txt")}, stored, scan, sys);
  EXPECT_TRUE(deleted.report.failures.empty()) << deleted.report.failures[0].error;
  EXPECT_EQ(deleted.report.done, 1u);
  EXPECT_FALSE(fs::exists(h / "elsewhere/files/b.txt"));
  EXPECT_FALSE(fs::exists(h / "elsewhere/info/b.txt.trashinfo"));
  const auto emptied = run_trash_empty(*stored.copy(), stored, scan, sys);
  EXPECT_TRUE(emptied.report.failures.empty()) << emptied.report.failures[0].error;
  EXPECT_EQ(emptied.report.done, 1u);
  EXPECT_EQ(emptied.listing.count, 0u);
  EXPECT_TRUE(fs::is_empty(h / "elsewhere/files"));
  EXPECT_TRUE(fs::is_empty(h / "elsewhere/info"));
  EXPECT_TRUE(fs::is_symlink(h / ".local/share/Trash"));
  EXPECT_EQ(test::read_file(h / "docs/a.txt"), "a.txt");
}

// A home Trash that leads to another user's folder would hand that user
// whatever is deleted: nothing is moved into it nor read from it, and the
// answer says why.
TEST(TrashFolders, AHomeTrashLinkedToAnotherUsersFolderIsRefusedInWords) {
  const auto other = test::unprivileged_user();
  if (!other || ::geteuid() != 0) GTEST_SKIP() << "needs root and another user to own the folder";
  test::TempHome h;
  const auto sys = no_volumes();
  const fs::path theirs = h.root() / "theirs";
  plant_entry(theirs);
  test::chown_tree(theirs, *other);
  fs::create_directories(h / ".local/share");
  fs::create_directory_symlink(theirs, h / ".local/share/Trash");
  const std::string why = "the Trash folder " + (h / ".local/share/Trash").string() +
                          " is a symbolic link to a folder of another user; nothing is read from or moved into it: "
                          "make it a folder of your own";

  const auto src = test::write_file(h / "docs/mine.txt", "mine");
  const auto moved = trash_move(src.string(), sys);
  ASSERT_TRUE(std::holds_alternative<std::string>(moved));
  EXPECT_EQ(std::get<std::string>(moved), why);
  EXPECT_EQ(test::read_file(src), "mine");

  const auto listed = list_trash(sys).listing;
  EXPECT_EQ(listed.access, TrashAccess::Denied);
  EXPECT_EQ(listed.count, 0u);
  EXPECT_EQ(listed.error, "Error during a `trash` operation: " + why);
  EXPECT_TRUE(trash_files_dir().empty());
  EXPECT_EQ(test::read_file(theirs / "files/planted.txt"), "planted");
  EXPECT_FALSE(fs::exists(theirs / "files/mine.txt"));
}

}  // namespace
}  // namespace clarn
