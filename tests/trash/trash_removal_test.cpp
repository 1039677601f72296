// Deleting Trash entries for good, at the edges: file systems mounted inside
// an entry, trees deeper than the descriptor limit, and info files whose
// names would point the removal at the Trash itself.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>

#include <gtest/gtest.h>

#include "base/system_calls.h"
#include "disk/size.h"
#include "failing_syscalls.h"
#include "test_support.h"
#include "trash/facility.h"
#include "trash/operations.h"
#include "trash/remove_tree.h"
#include "trash_fixture.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;
using test::FixtureTrash;
using test::no_volumes;
using test::Unmount;

// Deleting an entry by its path (the usual road) or through its record (the
// road of emptying and of entries outside the home Trash).
enum class Road { ByPath, ByRecord };

// A project moved to the Trash by a clean with a network share or a bound
// folder still mounted in its node_modules, or an entry that is itself a
// mount point: deleting it for good must leave the mounted file system
// alone and say so, and remove everything else.
// Mounting needs a private mount namespace, so the cases run in a child.
TEST(TrashRemoval, FileSystemsMountedInsideAnItemAreLeftAlone) {
  if (!test::in_test_child()) {
    test::rerun_in_private_mount_namespace();
    return;
  }
  struct Case {
    const char* label;
    bool bind;      // a folder bound from elsewhere on the same device, else a tmpfs
    bool the_item;  // mounted on the entry itself, else inside it
    Road road;
  } cases[] = {
      {"tmpfs, deleted by path", false, false, Road::ByPath},
      {"bound folder, deleted by path", true, false, Road::ByPath},
      {"tmpfs, purged by record", false, false, Road::ByRecord},
      {"bound folder, purged by record", true, false, Road::ByRecord},
      {"tmpfs as the item, deleted by path", false, true, Road::ByPath},
      {"bound folder as the item, deleted by path", true, true, Road::ByPath},
      {"tmpfs as the item, purged by record", false, true, Road::ByRecord},
      {"bound folder as the item, purged by record", true, true, Road::ByRecord},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempHome h;
    FixtureTrash t(h);
    const auto project = t.folder("project", h.home(), 2);
    const auto mount_point = c.the_item ? project : project / "node_modules/shared";
    fs::create_directories(mount_point);
    Unmount unmount;
    if (c.bind) {
      test::write_file(h.root() / "share/lib.js", "shared code");
      if (test::run_process({"mount", "--bind", (h.root() / "share").string(), mount_point.string()}).exit_code != 0)
        GTEST_SKIP() << "cannot bind-mount here";
    } else if (test::run_process({"mount", "-t", "tmpfs", "-o", "size=1m", "none", mount_point.string()}).exit_code !=
               0) {
      GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    unmount.at = mount_point;
    if (!c.bind) test::write_file(mount_point / "lib.js", "shared code");

    const auto sys = no_volumes();
    const auto listed = list_trash(sys).entries;
    ASSERT_EQ(listed.size(), 1u);
    if (c.road == Road::ByPath) {
      const auto report = delete_from_trash(listed, sys);
      EXPECT_EQ(report.done, 0u);
      EXPECT_EQ(report.freed, 0u);
      ASSERT_EQ(report.failures.size(), 1u);
      EXPECT_EQ(report.failures[0].kind, TrashFailureKind::Other);
      EXPECT_EQ(report.failures[0].error, "Device or resource busy (os error 16)");
    } else {
      const auto error = purge_trash_records({listed[0].record}, sys);
      ASSERT_TRUE(error);
      EXPECT_EQ(*error, "cannot delete project: Device or resource busy (os error 16)");
    }
    EXPECT_EQ(test::read_file(mount_point / "lib.js"), "shared code");
    if (!c.the_item) {
      EXPECT_FALSE(fs::exists(project / "f0"));
    }
    EXPECT_TRUE(fs::exists(t.dir / "info/project.trashinfo"));
  }
}

// A tree deeper than the descriptor limit allows folders to be held open,
// with paths far longer than one system call takes, is deleted whole under
// the usual desktop limit of 1,024 open files. (Both roads of deleting share
// the removal; the usual one is taken.)
TEST(TrashRemoval, DeepTreeIsDeletedUnderTheUsualDescriptorLimit) {
  if (!test::in_test_child()) {
    const auto r = test::rerun_test_in_child({"prlimit", "--nofile=1024", "--"});
    EXPECT_TRUE(test::child_test_passed(r)) << r.out << r.err;
    return;
  }
  test::TempHome h;
  FixtureTrash t(h);
  t.info("deep", "/home/u/deep", "2024-01-02T03:04:05");
  test::make_deep_tree(t.files() / "deep", 1500, 30);
  const auto sys = no_volumes();
  const auto listed = list_trash(sys).entries;
  ASSERT_EQ(listed.size(), 1u);
  const auto report = delete_from_trash(listed, sys);
  EXPECT_TRUE(report.failures.empty()) << report.failures[0].error;
  EXPECT_EQ(report.done, 1u);
  EXPECT_TRUE(fs::is_empty(t.files()));
  EXPECT_TRUE(fs::is_empty(t.dir / "info"));
}

// An empty folder that may not be written in cannot be moved up into the
// place being emptied (its ".." would change): it is removed where it lies,
// in its folder, but only while that folder still lies in the place. When
// someone moves that folder out at that very moment (and maybe puts a link
// under its name in the place), the empty folder stays where it now lies.
// Root is never refused a move: the refusal is staged.
TEST(TrashRemoval, AnEmptyLockedFolderIsRemovedOnlyInsideThePlace) {
  enum class Then { Nothing, MovedOut, MovedOutAndLinked };
  const std::pair<const char*, Then> cases[] = {{"left where it is", Then::Nothing},
                                                {"its folder moved out", Then::MovedOut},
                                                {"its folder moved out, a link in its place", Then::MovedOutAndLinked}};
  for (const auto& [label, then] : cases) {
    SCOPED_TRACE(label);
    test::TempDir root;
    const fs::path place = root / "place", away = root / "away";
    fs::create_directories(place / "item/sub/locked");
    test::write_file(place / "item/sub/file", "f");
    const uint64_t before = path_size(place / "item", never_cancelled());
    TrashSys sys = no_volumes();
    sys.renameat2 = [real = sys.renameat2, then = then, away](int od, const char* op, int nd, const char* np,
                                                               unsigned f) {
      if (test::last_name(op) != "locked") return real(od, op, nd, np, f);
      if (then != Then::Nothing) {
        // The folder being emptied, moved up into the place under a name
        // of the removal's own.
        const fs::path from = test::folder_holding(od, op);
        fs::rename(from, away);
        if (then == Then::MovedOutAndLinked) fs::create_directory_symlink(away, from);
      }
      errno = EACCES;
      return -1;
    };
    Fd holder(::open(place.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(holder.ok());
    uint64_t freed = 0;
    const int err = remove_tree_at(holder.get(), "item", sys, nullptr, &freed);
    if (then == Then::Nothing) {
      EXPECT_EQ(err, 0);
      EXPECT_TRUE(fs::is_empty(place));
      EXPECT_EQ(freed, before);
    } else {
      EXPECT_NE(err, 0);
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(away / "locked"))) << "removed outside the place";
    }
  }
}

// Another program of the user swaps one of the item's folders in the slot
// for a link to a folder outside holding entries of the same names, just
// before the removal's n-th system call, for every n; the folder itself
// stays in the slot under another name, or is moved out of it. The removal
// never acts through the link: the folder outside keeps every entry as it
// was. A folder moved out keeps every file it held then, but for the one
// instant that no check can close: between the check that a folder is
// still in the slot and the unlink of a file through its descriptor (the
// system unlinks by a descriptor, or by a path that may cross a link, and
// the second would reach outside).
TEST(TrashRemoval, AFolderSwappedForALinkAtAnyStepLeadsTheRemovalNowhere) {
  for (const bool moved_out : {false, true}) {
    int swaps = 0;
    for (int step = 1;; ++step) {
      SCOPED_TRACE(std::string(moved_out ? "moved out" : "kept in the slot") + ", swapped just before call " +
                   std::to_string(step));
      ASSERT_LT(step, 2000) << "the removal never ends";
      test::TempDir root;
      const fs::path place = root / "place", outside = root / "outside", away = root / "away";
      for (const fs::path& top : {place / "item", outside})
        for (const char* folder : {"", "a", "a/b", "a/b/c", "d"})
          for (const char* file : {"f1", "f2"})
            test::write_file(top / folder / file, top == outside ? "outside" : "item");
      const std::string before = test::snapshot(outside);
      // Each folder of the item by its inode, with its place in the tree.
      auto inode = [](const fs::path& p) {
        struct stat st {};
        ::lstat(p.c_str(), &st);
        return st.st_ino;
      };
      std::map<ino_t, fs::path> folders{{inode(place / "item"), "."}};
      for (const auto& e : fs::recursive_directory_iterator(place / "item"))
        if (e.is_directory()) folders[inode(e.path())] = fs::relative(e.path(), place / "item");

      const fs::path holder_path = fs::canonical(place);
      auto calls = std::make_shared<int>(0);
      auto swapped = std::make_shared<bool>(false);
      auto files_then = std::make_shared<std::vector<fs::path>>();
      // The folder in the slot that a call acts in, swapped for a link to
      // its counterpart outside.
      auto swap = [=, &folders](int dirfd, const char* path, bool unlink) {
        if (++*calls != step) return;
        const fs::path at = fd_path(dirfd);
        if (moved_out && unlink && at != holder_path) return;
        const std::string_view p(path);
        const fs::path folder = at == holder_path ? holder_path / std::string(p.substr(0, p.find('/'))) : at;
        struct stat st {};
        if (folder.parent_path() != holder_path || ::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
        const auto it = folders.find(st.st_ino);
        if (it == folders.end()) return;
        const fs::path to = moved_out ? away : holder_path / "swapped-away";
        fs::rename(folder, to);
        fs::create_directory_symlink(outside / it->second, folder);
        if (moved_out)
          for (const auto& e : fs::recursive_directory_iterator(to))
            if (e.is_regular_file()) files_then->push_back(e.path());
        *swapped = true;
      };
      TrashSys sys = no_volumes();
      sys.fstatat = [real = sys.fstatat, swap](int d, const char* p, struct stat* st, int f) {
        swap(d, p, false);
        return real(d, p, st, f);
      };
      sys.openat = [real = sys.openat, swap](int d, const char* p, int f, mode_t m) {
        swap(d, p, false);
        return real(d, p, f, m);
      };
      sys.unlinkat = [real = sys.unlinkat, swap](int d, const char* p, int f) {
        swap(d, p, true);
        return real(d, p, f);
      };
      sys.renameat2 = [real = sys.renameat2, swap](int od, const char* op, int nd, const char* np, unsigned f) {
        swap(od, op, false);
        return real(od, op, nd, np, f);
      };
      Fd holder(::open(place.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      ASSERT_TRUE(holder.ok());
      remove_tree_at(holder.get(), "item", sys);
      EXPECT_EQ(test::snapshot(outside), before) << "the removal acted through the link";
      for (const auto& file : *files_then) EXPECT_TRUE(fs::exists(file)) << file << " of a folder moved out was deleted";
      if (*swapped) ++swaps;
      if (*calls < step) break;
    }
    EXPECT_GT(swaps, 10);
  }
}

// As a subfolder of the item is taken up by its path, another program of
// the user puts a link to a folder outside in place of the item's folder
// for that instant only, then puts the folder back: the move brings the
// outside folder of the same name in, while the item's own folder is in
// place again. What came is never taken for the subfolder: nothing of it
// is deleted, and it stays under a name that says it is not the folder
// examined, for the next settling to set aside.
TEST(TrashRemoval, WhatALinkBroughtForAnInstantIsNeverDeleted) {
  test::TempDir root;
  const fs::path place = root / "place", outside = root / "outside";
  for (const fs::path& top : {place / "item", outside})
    for (const char* file : {"a/f1", "a/b/f2"}) test::write_file(top / file, top == outside ? "outside" : "item");
  const fs::path holder_path = fs::canonical(place);
  TrashSys sys = no_volumes();
  auto swapped = std::make_shared<bool>(false);
  sys.renameat2 = [real = sys.renameat2, swapped, holder_path, outside](int od, const char* op, int nd,
                                                                        const char* np, unsigned f) {
    if (*swapped || std::string_view(op) != "item/a") return real(od, op, nd, np, f);
    *swapped = true;
    fs::rename(holder_path / "item", holder_path / "away");
    fs::create_directory_symlink(outside, holder_path / "item");
    const int rc = real(od, op, nd, np, f);
    fs::remove(holder_path / "item");
    fs::rename(holder_path / "away", holder_path / "item");
    return rc;
  };
  Fd holder(::open(place.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(holder.ok());
  bool whole = true;
  EXPECT_NE(remove_tree_at(holder.get(), "item", sys, &whole), 0);
  ASSERT_TRUE(*swapped);
  EXPECT_FALSE(whole);
  int brought = 0;
  for (const auto& e : fs::directory_iterator(place)) {
    if (!came_from_elsewhere(holder.get(), e.path().filename().c_str(), sys)) continue;
    ++brought;
    EXPECT_EQ(test::read_file(e.path() / "f1"), "outside");
    EXPECT_EQ(test::read_file(e.path() / "b/f2"), "outside");
  }
  EXPECT_EQ(brought, 1) << "what the link brought was deleted";
}

// A subfolder taken up into the place is opened again after each of its
// own subfolders; when that fails for want of a descriptor (another thread
// holds them all for that instant), the subfolder is still in the place:
// it goes back into its folder with what it still holds, so that the item
// keeps its shape, and is never left behind in the place on its own.
TEST(TrashRemoval, AFolderThatCannotBeOpenedAgainGoesBackIntoItsFolder) {
  test::TempDir root;
  const fs::path place = root / "place";
  for (const char* file : {"a/b1/f", "a/b2/f", "a/g", "top.txt"}) test::write_file(place / "item" / file, "item");
  struct stat a {}, holder_st {};
  ASSERT_EQ(::stat((place / "item/a").c_str(), &a), 0);
  ASSERT_EQ(::stat(place.c_str(), &holder_st), 0);
  const std::string token = taken_up_name(holder_st.st_ino, a.st_ino);
  TrashSys sys = no_volumes();
  auto opens = std::make_shared<int>(0);
  sys.openat = [real = sys.openat, opens, token](int d, const char* p, int f, mode_t m) {
    if (std::string_view(p) == token && ++*opens == 2) {
      errno = EMFILE;
      return -1;
    }
    return real(d, p, f, m);
  };
  Fd holder(::open(place.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(holder.ok());
  bool whole = false;
  EXPECT_EQ(remove_tree_at(holder.get(), "item", sys, &whole), EMFILE);
  ASSERT_GE(*opens, 2);
  EXPECT_TRUE(whole);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(place)) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"item"}) << "a folder of the item was left behind in the place";
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(place / "item/a")));
}

// Info files named "..trashinfo" and "...trashinfo" would make entries
// stored under "." and ".." in files/: the files folder itself and the whole
// Trash. They are never listed, and the Trash refuses such records whatever
// the road, so nothing of the Trash is touched through them.
TEST(TrashRemoval, InfoFilesNamingDotOrDotDotAreNeverListedNorActedOn) {
  for (const std::string stem : {".", ".."}) {
    SCOPED_TRACE("stem " + stem);
    test::TempHome h;
    FixtureTrash t(h);
    t.file("keep.txt", h.home());
    t.info(stem, "/home/u/x", "2024-01-02T03:04:05");
    const auto sys = no_volumes();
    const auto listed = list_trash(sys).entries;
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].entry.name, "keep.txt");

    TrashRecord crafted;
    crafted.identifier = (t.dir / "info" / (stem + ".trashinfo")).string();
    crafted.name = "x";
    crafted.former_folder = h.home().string();
    crafted.trash_dir = t.dir.string();
    const std::string refusal = "not an entry of the Trash: " + crafted.identifier;
    EXPECT_EQ(purge_trash_records({crafted}, sys), refusal);
    const auto restored = restore_trash_records({crafted}, sys);
    ASSERT_EQ(restored.size(), 1u);
    EXPECT_EQ(restored[0], "refused: " + refusal);
    const auto metadata = trash_record_metadata(crafted, sys);
    ASSERT_TRUE(std::holds_alternative<std::string>(metadata));
    EXPECT_EQ(std::get<std::string>(metadata), refusal);
    EXPECT_FALSE(fs::exists(h / "x"));

    ListedTrashEntry entry;
    entry.entry.name = "x";
    entry.record = crafted;
    const auto report = delete_from_trash({entry}, sys);
    EXPECT_EQ(report.done, 0u);
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(report.failures[0].error, trash_operation_error(refusal));
    EXPECT_TRUE(fs::exists(t.files() / "keep.txt"));
    EXPECT_TRUE(fs::exists(t.dir / "info/keep.txt.trashinfo"));
    EXPECT_TRUE(fs::exists(t.dir / "info" / (stem + ".trashinfo")));

    // Emptying removes the listed entry and leaves the crafted info file.
    StoredTrashListing stored;
    StoredScan scan;
    const auto out = run_trash_empty(listed, stored, scan, sys);
    EXPECT_TRUE(out.report.failures.empty());
    EXPECT_EQ(out.report.done, 1u);
    EXPECT_TRUE(fs::is_empty(t.files()));
    EXPECT_TRUE(fs::exists(t.dir / "info" / (stem + ".trashinfo")));
  }
}

// "." and ".." name the folder itself and the one above it, never an item:
// the tree removal refuses them whatever folder it is given, and putting
// back refuses a record whose name is one of them before any folder is
// made or anything moves.
TEST(TrashRemoval, DotNamesAreNeitherRemovedNorPutBack) {
  test::TempHome h;
  FixtureTrash t(h);
  t.file("keep.txt", h.home());
  const auto sys = no_volumes();
  {
    test::TempDir outside;
    test::write_file(outside / "inner/precious", "keep");
    Fd inner(::open((outside / "inner").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(inner.ok());
    for (const char* name : {".", "..", ""}) {
      SCOPED_TRACE(std::string("removing '") + name + "'");
      EXPECT_EQ(remove_tree_at(inner.get(), name, sys), EINVAL);
    }
    EXPECT_EQ(test::read_file(outside / "inner/precious"), "keep");
  }

  const auto listed = list_trash(sys).entries;
  ASSERT_EQ(listed.size(), 1u);
  for (const std::string name : {".", ".."}) {
    SCOPED_TRACE("putting back as '" + name + "'");
    TrashRecord r = listed[0].record;
    r.former_folder = (h / "made-by-restore").string();
    r.name = name;
    const auto results = restore_trash_records({r}, sys);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], "refused: not a usable original path: " + record_original_path(r));
    EXPECT_FALSE(fs::exists(h / "made-by-restore"));
    EXPECT_TRUE(fs::exists(t.files() / "keep.txt"));
  }
  // An info file whose path ends in ".." gives such a name, and the Trash
  // view's restore refuses it the same way.
  t.file("up", h.home());
  t.info("up", percent_encode_path((h / "made-by-restore/..").string()), "2024-01-02T03:04:05");
  const auto up = list_trash(sys).entries;
  const auto it = std::find_if(up.begin(), up.end(), [](const ListedTrashEntry& e) { return e.entry.name == ".."; });
  ASSERT_NE(it, up.end());
  const auto report = restore_from_trash({*it}, sys);
  EXPECT_EQ(report.done, 0u);
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_NE(report.failures[0].error.find("not a usable original path"), std::string::npos) << report.failures[0].error;
  EXPECT_FALSE(fs::exists(h / "made-by-restore"));
  EXPECT_TRUE(fs::exists(t.files() / "up"));
}

}  // namespace
}  // namespace clarn
