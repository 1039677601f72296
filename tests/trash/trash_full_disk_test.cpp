// A disk cleaner is opened when the disk is full. Delete for good, Empty
// Trash and Put back then work with the same promises (each item taken out
// of every other program's reach and checked first), from the spare slot
// made while there was room, and a deletion never needs its slot to grow.
// On a Trash folder the program never prepared, the records of the items
// asked for make the room, and Put back needs none. Where the file system
// gives no locks, nothing piles up.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "disk/size.h"
#include "failing_syscalls.h"
#include "full_volume.h"
#include "test_support.h"
#include "trash/expunge.h"
#include "trash/facility.h"
#include "trash/operations.h"
#include "trash_fixture.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;
using test::arrived_an_hour_ago;
using test::FixtureTrash;
using test::killed_before;
using test::count_files;
using test::no_volumes;
using test::Op;
using test::op_name;
using test::records_on_their_way_out;
using test::slots;
using test::spare_slots;

using Names = std::vector<std::string>;
const Names kBoth = {"proj", "note.txt"};

// What the user trashed, as the clean trashes it (the Trash gets its spare
// slot then): of a folder proj of nested files and the notes note.txt and
// todo.txt, all from ~/docs, those named.
struct Trashed {
  Trashed(const test::TempHome& home, const TrashSys& sys, const Names& names = kBoth) : h(home) {
    for (const auto& name : names) {
      if (name == "proj") {
        for (int i = 0; i < 12; ++i)
          test::write_file(h / "docs/proj" / ("m" + std::to_string(i % 3)) / ("f" + std::to_string(i)), "int x;");
      } else {
        test::write_file(h / "docs" / name, "a note: " + name);
      }
      auto moved = trash_move((h / "docs" / name).string(), sys);
      EXPECT_TRUE(std::holds_alternative<TrashedItem>(moved)) << std::get<std::string>(moved);
    }
  }
  const test::TempHome& h;
};

// Runs the Trash view's job on what is listed now: on proj, or on every
// row (`all`).
TrashOutcome run_op(Op op, const TrashSys& sys, bool all = false) {
  return test::run_op(op, list_trash(sys).entries, sys, all ? "" : "proj");
}

// Whether `name`, from ~/docs, is there whole.
bool whole_at(const fs::path& at, const std::string& name) {
  if (name == "proj") return count_files(at) == 12;
  return fs::is_regular_file(at) && test::read_file(at) == "a note: " + name;
}

// Checks what the job did to the items `acted` on (proj alone, or both
// when the Trash was emptied, when not named): deleted whole, or put back
// whole, their records gone, and nothing left on its way.
void expect_done(Op op, const TrashOutcome& out, const test::TempHome& h, Names acted = {}) {
  if (acted.empty()) acted = op == Op::Empty ? kBoth : Names{"proj"};
  EXPECT_TRUE(out.report.failures.empty()) << out.report.failures[0].error;
  EXPECT_EQ(out.report.done, acted.size());
  const fs::path trash = h / ".local/share/Trash";
  for (const auto& name : acted) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(fs::exists(fs::symlink_status(trash / "files" / name)));
    EXPECT_FALSE(fs::exists(trash / "info" / (name + ".trashinfo")));
    if (op == Op::Restore) {
      EXPECT_TRUE(whole_at(h / "docs" / name, name));
    } else {
      EXPECT_FALSE(fs::exists(h / "docs" / name));
    }
    for (const auto& item : out.listing.items) EXPECT_NE(item.name, name);
  }
  if (op != Op::Restore) {
    EXPECT_GT(out.report.freed, 0u);
  }
  if (op == Op::Empty) {
    EXPECT_EQ(out.listing.count, 0u);
  }
  EXPECT_TRUE(slots(trash).empty());
  EXPECT_TRUE(records_on_their_way_out(trash).empty());
}

// A volume with no room left, through the system-call seam: a new folder
// needs room (a block and an inode), which only a removal gives back; a
// rename needs none. `err` is what the full volume answers (ENOSPC, or
// EDQUOT for a user at the end of a quota).
TrashSys full_volume(int err, TrashSys sys = no_volumes()) {
  auto room = std::make_shared<int>(0);
  sys.mkdirat = [real = sys.mkdirat, room, err](int d, const char* p, mode_t m) {
    if (*room <= 0) {
      errno = err;
      return -1;
    }
    const int rc = real(d, p, m);
    if (rc == 0) --*room;
    return rc;
  };
  sys.unlinkat = [real = sys.unlinkat, room](int d, const char* p, int f) {
    const int rc = real(d, p, f);
    if (rc == 0) ++*room;
    return rc;
  };
  return sys;
}

// A Trash folder filled by another program before the disk filled up, so
// that the program never prepared it: no private place, no spare slot.
fs::path never_prepared(const test::TempHome& h, const Names& names) {
  Trashed trashed(h, no_volumes(), names);
  const fs::path trash = h / ".local/share/Trash";
  fs::remove_all(trash / kTakenOutFolder);
  return trash;
}

// No new folder can be made anywhere, whatever is removed (a full volume,
// or one out of inodes): the spare slot made when the items were trashed
// is enough, and it is there again afterwards for the next action. A Trash
// that never got one has its items deleted by renames alone, beside
// `files` and `info`, and put back by a rename, which need no room either.
TEST(TrashFullDisk, DeleteEmptyAndPutBackNeedNoNewFolder) {
  for (const int err : {ENOSPC, EDQUOT}) {
    for (const bool spare : {true, false}) {
      for (const Op op : {Op::Delete, Op::Empty, Op::Restore}) {
        SCOPED_TRACE(std::string(op_name(op)) + (spare ? "" : ", no spare made ahead") + ", " +
                     system_error_text(err));
        test::TempHome h;
        Trashed trashed(h, no_volumes());
        const fs::path trash = h / ".local/share/Trash";
        if (!spare) fs::remove_all(trash / kTakenOutFolder);
        ASSERT_EQ(spare_slots(trash), spare ? 1u : 0u);
        TrashSys sys = no_volumes();
        sys.mkdirat = [err](int, const char*, mode_t) {
          errno = err;
          return -1;
        };
        const auto out = run_op(op, sys);
        expect_done(op, out, h);
        EXPECT_EQ(spare_slots(trash), spare ? 1u : 0u);
        EXPECT_TRUE(test::items_beside(trash).empty());
      }
    }
  }
}

// Whether, at each removal of a record on its way out, its item is still
// in the Trash (in `files`, or waiting beside it); counted in `early`.
TrashSys counting_records_removed_early(TrashSys sys, const fs::path& trash, std::shared_ptr<int> early) {
  sys.unlinkat = [real = sys.unlinkat, trash, early](int d, const char* p, int f) {
    const std::string name = p;
    if (name.starts_with("clarn-rec.")) {
      const std::string stem = name.substr(10);
      for (const fs::path& at : {trash / "files" / stem, trash / ("clarn-out." + stem), trash / ("clarn-del." + stem)})
        if (fs::exists(fs::symlink_status(at))) ++*early;
    }
    return real(d, p, f);
  };
  return sys;
}

// The first action on a Trash folder never prepared, on a volume already
// full: the items are deleted by renames alone, beside `files` and `info`,
// which need no room, and their deletion makes the room; Put back moves
// each item home by a rename. Every item is deleted or put back whole, no
// record is removed while its item is still in the Trash, none is left
// behind, and the private place and a spare slot are made as soon as
// there is room for them.
TEST(TrashFullDisk, ANeverPreparedTrashIsWorkedOnByRenamesAlone) {
  for (const int err : {ENOSPC, EDQUOT}) {
    for (const Names& names : {Names{"proj"}, Names{"note.txt"}, Names{"proj", "note.txt", "todo.txt"}}) {
      for (const Op op : {Op::Delete, Op::Empty, Op::Restore}) {
        SCOPED_TRACE(std::string(op_name(op)) + " of " + std::to_string(names.size()) + " item(s), " + names[0] +
                     " first, " + system_error_text(err));
        test::TempHome h;
        const fs::path trash = never_prepared(h, names);
        const auto keep = test::write_file(h / "keep/thesis.tex", "years of work");
        auto early = std::make_shared<int>(0);
        const auto out = run_op(op, counting_records_removed_early(full_volume(err), trash, early), true);
        expect_done(op, out, h, names);
        EXPECT_EQ(*early, 0) << "a record was removed while its item was in the Trash";
        EXPECT_TRUE(fs::is_empty(trash / "info"));
        EXPECT_TRUE(test::items_beside(trash).empty());
        EXPECT_EQ(test::read_file(keep), "years of work");
        // The room of one record put back makes only the private place;
        // any more makes the spare too.
        EXPECT_TRUE(fs::is_directory(trash / kTakenOutFolder));
        EXPECT_EQ(spare_slots(trash), op == Op::Restore && names.size() == 1 ? 0u : 1u);
      }
    }
  }
}

// Another copy at work beside `files` and `info` for longer than an action
// waits (a long deletion of its own): Delete for good fails saying so, not
// that the disk is full, and nothing moves.
TEST(TrashFullDisk, ATrashFolderAnotherCopyWorksInForLongIsNotCalledFull) {
  test::TempHome h;
  const fs::path trash = never_prepared(h, {"proj"});
  const int other = ::open(trash.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  const auto out = run_op(Op::Delete, full_volume(ENOSPC));
  ::close(other);
  ASSERT_EQ(out.report.failures.size(), 1u);
  EXPECT_NE(out.report.failures[0].kind, TrashFailureKind::DiskFull);
  EXPECT_NE(out.report.failures[0].error.find("another action is still at work"), std::string::npos)
      << out.report.failures[0].error;
  EXPECT_TRUE(whole_at(trash / "files/proj", "proj"));
  EXPECT_TRUE(test::every_item_has_its_record(trash));
  EXPECT_TRUE(test::items_beside(trash).empty());
}

// An item without a record (what a crashed tool leaves) is deleted by
// renames alone just as well. Put back of an item whose former folder is
// gone cannot make that folder on a full volume, and says so as the disk's
// being full, its item and record left in the Trash.
TEST(TrashFullDisk, AnItemWithoutARecordIsDeletedAndAPutBackWithoutItsFolderSaysTheDiskIsFull) {
  for (const Op op : {Op::Delete, Op::Empty}) {
    SCOPED_TRACE(op_name(op));
    test::TempHome h;
    FixtureTrash t(h);
    test::write_file(t.files() / "proj/loose.c", "int y;");
    const auto out = run_op(op, full_volume(ENOSPC));
    EXPECT_TRUE(out.report.failures.empty()) << out.report.failures[0].error;
    EXPECT_EQ(out.report.done, 1u);
    EXPECT_FALSE(fs::exists(t.files() / "proj"));
    EXPECT_TRUE(test::items_beside(t.dir).empty());
    EXPECT_EQ(out.listing.count, 0u);
  }
  test::TempHome h;
  const fs::path trash = never_prepared(h, {"proj"});
  fs::remove_all(h / "docs");
  const auto out = run_op(Op::Restore, full_volume(ENOSPC));
  ASSERT_EQ(out.report.failures.size(), 1u);
  EXPECT_EQ(out.report.failures[0].kind, TrashFailureKind::DiskFull);
  EXPECT_EQ(count_files(trash / "files/proj"), 12);
  EXPECT_TRUE(fs::exists(trash / "info/proj.trashinfo"));
}

// On the roads of a full volume, too, only the listed item is ever acted
// on: another program that puts a newer item under its name at the very
// moment it is moved (beside `files` and `info`, or home) has that item
// sent straight back to the Trash, whole, with the record it came with;
// and a record replaced or rewritten just as it follows its item is not
// removed.
TEST(TrashFullDisk, OnTheRoadsOfAFullVolumeOnlyTheListedItemAndRecordAreActedOn) {
  for (const Op op : {Op::Delete, Op::Restore}) {
    SCOPED_TRACE(std::string(op_name(op)) + ", a newer item swapped in");
    test::TempHome h;
    const fs::path trash = never_prepared(h, {"proj"});
    TrashSys sys = full_volume(ENOSPC);
    test::before_rename_of(sys, "proj", [&] {
      fs::rename(trash / "files/proj", h / "moved-away");
      test::write_file(trash / "files/proj/newer.txt", "the newer folder");
    });
    const auto out = run_op(op, sys);
    ASSERT_EQ(out.report.failures.size(), 1u);
    EXPECT_EQ(out.report.failures[0].kind, TrashFailureKind::Changed);
    EXPECT_EQ(test::read_file(trash / "files/proj/newer.txt"), "the newer folder");
    EXPECT_EQ(count_files(h / "moved-away"), 12);
    EXPECT_FALSE(fs::exists(h / "docs/proj"));
    EXPECT_TRUE(slots(trash).empty());
    EXPECT_TRUE(test::items_beside(trash).empty());
    EXPECT_TRUE(test::every_item_has_its_record(trash));
    // Put back gives up no record before its item is home.
    if (op == Op::Restore) {
      EXPECT_TRUE(fs::exists(trash / "info/proj.trashinfo"));
    }
  }
  {
    SCOPED_TRACE("put back, its former place taken at that moment");
    test::TempHome h;
    const fs::path trash = never_prepared(h, {"note.txt"});
    TrashSys sys = full_volume(ENOSPC);
    test::before_rename_of(sys, "note.txt", [&] { test::write_file(h / "docs/note.txt", "saved meanwhile"); });
    const auto out = run_op(Op::Restore, sys, true);
    ASSERT_EQ(out.report.failures.size(), 1u);
    EXPECT_EQ(test::read_file(h / "docs/note.txt"), "saved meanwhile");
    EXPECT_TRUE(whole_at(trash / "files/note.txt", "note.txt"));
    EXPECT_TRUE(fs::exists(trash / "info/note.txt.trashinfo"));
  }
  {
    SCOPED_TRACE("another entry's item swapped since the listing");
    test::TempHome h;
    const fs::path trash = never_prepared(h, kBoth);
    const auto listed = list_trash(no_volumes()).entries;
    fs::rename(trash / "files/note.txt", h / "moved-away.txt");
    test::write_file(trash / "files/note.txt", "a newer note");
    const auto out = test::run_op(Op::Delete, listed, full_volume(ENOSPC), "");
    EXPECT_EQ(out.report.done, 1u);
    EXPECT_FALSE(fs::exists(trash / "files/proj"));
    EXPECT_EQ(test::read_file(trash / "files/note.txt"), "a newer note");
    EXPECT_TRUE(fs::exists(trash / "info/note.txt.trashinfo"));
    EXPECT_TRUE(test::every_item_has_its_record(trash));
  }
  // The record rewritten in place or replaced just as it follows its item
  // out of reach, on a Trash never prepared, and on one whose private
  // place was made but holds no spare: it is another program's record now,
  // and stays in `info` as it was written; the listed item, checked, is
  // deleted.
  for (const bool in_place : {false, true}) {
   for (const bool place_made : {false, true}) {
    SCOPED_TRACE(std::string(in_place ? "the record rewritten in place" : "the record replaced") +
                 (place_made ? ", the private place made" : ""));
    test::TempHome h;
    const fs::path trash = never_prepared(h, {"proj"});
    if (place_made) fs::create_directory(trash / kTakenOutFolder);
    const fs::path record = trash / "info/proj.trashinfo";
    const std::string text = test::read_file(record) + "\n";
    TrashSys sys = full_volume(ENOSPC);
    test::before_rename_of(sys, "proj.trashinfo", [&] {
      if (!in_place) fs::remove(record);
      std::ofstream(record, in_place ? std::ios::app : std::ios::trunc) << (in_place ? "\n" : text);
    });
    const auto out = run_op(Op::Delete, sys);
    EXPECT_TRUE(out.report.failures.empty()) << out.report.failures[0].error;
    EXPECT_EQ(out.report.done, 1u);
    EXPECT_EQ(test::read_file(record), text);
    EXPECT_FALSE(fs::exists(trash / "files/proj"));
    EXPECT_TRUE(records_on_their_way_out(trash).empty());
    EXPECT_TRUE(test::items_beside(trash).empty());
   }
  }
}

// What a cut leaves on the roads of a full volume is settled by the next
// start or Trash action, unless a program at work holds it (the Trash
// folder, a record or the private place locked): an item on its way out
// beside `files` and `info` goes back to `files` with its record; one
// being deleted is deleted, and its record after it; a record on its way
// out goes back to `info` while its item is in `files`, and goes once its
// item is gone, but never while its item cannot be examined (an I/O or a
// permission error says nothing of its being gone). Of what an earlier
// version left: a record beside `files` under its own name goes back to
// `info` only when it is certainly the record its item lacks (it reads as
// one, its item is in `files`, `info` has none), and nothing else of such a
// name is touched, however it is named (a user's notes.trashinfo); an item
// waiting alone in the private place goes back to `files` under its name.
TEST(TrashFullDisk, WhatACutLeftOnTheFullVolumeRoadsIsSettled) {
  test::TempHome h;
  const fs::path trash = never_prepared(h, {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt", "f.txt", "proj"});
  const fs::path place = trash / kTakenOutFolder;
  fs::create_directory(place);
  // a.txt on its way out with its record; proj being deleted, its record
  // waiting with it; the records of b.txt (its item in `files`), c.txt
  // (its item gone) and d.txt (its item in `files`, but not to be
  // examined for now) on their way out.
  fs::rename(trash / "files/a.txt", trash / "clarn-out.a.txt");
  fs::rename(trash / "files/proj", trash / "clarn-del.proj");
  fs::remove(trash / "files/c.txt");
  for (const char* stem : {"a.txt", "proj", "b.txt", "c.txt", "d.txt"})
    fs::rename(trash / "info" / (std::string(stem) + ".trashinfo"), trash / ("clarn-rec." + std::string(stem)));
  // An earlier version's: e.txt's record beside under its own name; a copy
  // of f.txt's beside while `info` has it; a record of an item gone; and an
  // item waiting alone. The user's own notes, in the Trash folder, of an
  // item without a record.
  fs::rename(trash / "info/e.txt.trashinfo", trash / "e.txt.trashinfo");
  fs::copy_file(trash / "info/f.txt.trashinfo", trash / "f.txt.trashinfo");
  FixtureTrash(h).info("gone.txt", "/nowhere/gone.txt", "2024-01-02T03:04:05");
  fs::rename(trash / "info/gone.txt.trashinfo", trash / "gone.txt.trashinfo");
  test::write_file(trash / "files/notes", "an item without a record");
  test::write_file(trash / "notes.trashinfo", "my notes on what I trashed");
  test::write_file(h / "lone.txt", "alone");
  fs::rename(h / "lone.txt", place / "lone-taking-lone.txt");
  const auto untouched = [&] {
    for (const char* name : {"f.txt.trashinfo", "gone.txt.trashinfo"})
      EXPECT_TRUE(fs::exists(trash / name)) << name;
    EXPECT_EQ(test::read_file(trash / "notes.trashinfo"), "my notes on what I trashed");
    EXPECT_FALSE(fs::exists(trash / "info/notes.trashinfo"));
  };
  {
    SCOPED_TRACE("held by a program at work");
    Fd trash_held(::open(trash.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Fd place_held(::open(place.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::flock(trash_held.get(), LOCK_EX), 0);
    ASSERT_EQ(::flock(place_held.get(), LOCK_EX), 0);
    finish_taken_out_items(no_volumes());
    EXPECT_EQ(test::items_beside(trash).size(), 2u);
    EXPECT_EQ(records_on_their_way_out(trash).size(), 9u);
    EXPECT_TRUE(fs::exists(place / "lone-taking-lone.txt"));
  }
  for (const int err : {EIO, EACCES}) {
    SCOPED_TRACE(std::string("d.txt cannot be examined: ") + system_error_text(err));
    TrashSys sys = no_volumes();
    test::fail_fstatat_of(sys, "d.txt", err);
    finish_taken_out_items(sys);
    EXPECT_TRUE(fs::exists(trash / "clarn-rec.d.txt")) << "its record was taken for one of an item gone";
    EXPECT_TRUE(test::items_beside(trash).empty());
    EXPECT_TRUE(slots(trash).empty());
    EXPECT_TRUE(fs::exists(trash / "files/a.txt"));
    EXPECT_TRUE(fs::exists(trash / "info/a.txt.trashinfo"));
    EXPECT_FALSE(fs::exists(trash / "files/proj"));
    EXPECT_TRUE(fs::exists(trash / "info/b.txt.trashinfo"));
    EXPECT_FALSE(fs::exists(trash / "info/c.txt.trashinfo"));
    EXPECT_TRUE(fs::exists(trash / "info/e.txt.trashinfo"));
    EXPECT_EQ(test::read_file(trash / "files/lone.txt"), "alone");
    untouched();
  }
  finish_taken_out_items(no_volumes());
  EXPECT_TRUE(fs::exists(trash / "info/d.txt.trashinfo"));
  std::vector<std::string> left = records_on_their_way_out(trash);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"f.txt.trashinfo", "gone.txt.trashinfo", "notes.trashinfo"}));
  untouched();
  const auto listed = list_trash(no_volumes());
  EXPECT_EQ(listed.listing.count, 7u);
  for (const auto& e : listed.entries) {
    SCOPED_TRACE(e.entry.name);
    // The item an earlier version left alone had given up its record.
    const bool recorded = e.entry.name != "notes" && e.entry.name != "lone.txt";
    EXPECT_EQ(e.record.origin, recorded ? TrashOrigin::Recorded : TrashOrigin::NoRecord);
  }
}

// The inode number of `p`.
ino_t inode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_ino;
}

// A folder being deleted on a full volume (waiting beside `files` and
// `info`, or, left by an earlier version, alone in the private place), cut
// short just after its removal took a subfolder up by its path while
// another program had swapped the folder above for a link to a folder
// outside: what came through the link stands under a name of the
// removal's that says another folder's inode number. The next settling
// sees it is not that folder and sets it aside, whole, named by the
// listing; the rest of the item is deleted, the folders the removal took
// up, and (but in what an earlier version left) the user's own entries
// whatever their names ("~7", "~12"), and its record goes after it.
TEST(TrashFullDisk, WhatALinkBroughtIntoAFolderBeingDeletedIsSetAsideNotDeleted) {
  for (const bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "alone in the private place, left by an earlier version" : "beside files and info");
    test::TempHome h;
    const fs::path trash = never_prepared(h, {"proj", "note.txt"});
    const fs::path folder = earlier ? trash / kTakenOutFolder / "lone-deleting-proj" : trash / "clarn-del.proj";
    if (earlier) {
      fs::create_directories(folder.parent_path());
      fs::remove(trash / "info/proj.trashinfo");
    } else {
      fs::rename(trash / "info/proj.trashinfo", trash / "clarn-rec.proj");
    }
    fs::rename(trash / "files/proj", folder);
    // The user's own entries named as an earlier version named the
    // folders it took up; that version's leftovers cannot be told from
    // them, and set them aside.
    if (!earlier) {
      test::write_file(folder / "~7", "the user's file");
      test::write_file(folder / "~12/f.c", "the user's folder");
    }
    // A folder the removal took up, under the name it gives it there.
    const std::string own = earlier ? "~" : "~" + std::to_string(inode_of(folder)) + "~";
    test::write_file(folder / "taken/sub/f.c", "int x;");
    fs::rename(folder / "taken", folder / (own + std::to_string(inode_of(folder / "taken"))));
    // From outside, under such a name that says an inode number it does not
    // have.
    const fs::path brought = folder / (own + "1");
    test::write_file(brought / "thesis.tex", "years of work");

    finish_taken_out_items(no_volumes());
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(records_on_their_way_out(trash).empty());
    const auto now = list_trash(no_volumes());
    ASSERT_EQ(now.listing.notes.size(), 1u);
    EXPECT_EQ(fs::path(now.listing.notes[0].path).parent_path(), trash / kTakenOutFolder);
    EXPECT_EQ(test::read_file(fs::path(now.listing.notes[0].path) / "thesis.tex"), "years of work");
    EXPECT_EQ(now.listing.count, 1u);
  }
}

// The slot an item waits in cannot grow past the entries it has room for
// (a folder needs a new block to take more names, which a full volume
// cannot give): a wide folder of many subfolders is deleted all the same,
// as the removal never holds more folders there than the tree is deep.
TEST(TrashFullDisk, ATreeIsRemovedWithoutItsSlotGrowing) {
  for (const Op op : {Op::Delete, Op::Empty}) {
    SCOPED_TRACE(op_name(op));
    test::TempHome h;
    Trashed trashed(h, no_volumes());
    const fs::path trash = h / ".local/share/Trash";
    for (int i = 0; i < 30; ++i)
      test::write_file(trash / "files/proj/wide" / ("d" + std::to_string(i)) / "deeper/f.o", "object");
    TrashSys sys = no_volumes();
    auto refused = std::make_shared<int>(0);
    sys.renameat2 = [real = sys.renameat2, refused](int od, const char* op, int nd, const char* np, unsigned f) {
      const fs::path into = fd_path(nd);
      if (into.parent_path().filename() == kTakenOutFolder) {
        size_t held = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(into)) ++held;
        if (held >= 5) {
          ++*refused;
          errno = ENOSPC;
          return -1;
        }
      }
      return real(od, op, nd, np, f);
    };
    const auto out = run_op(op, sys);
    expect_done(op, out, h);
    EXPECT_EQ(*refused, 0) << "the slot was asked to grow";
  }
}

// The user's own entries inside a folder deleted for good may carry any
// name, those the removal gives the folders it takes up included ("~7",
// "~12", at the top of the item, where a folder deleted by renames alone
// holds what it takes up, and deeper): they are the item's, and are
// deleted with it, on both roads. Their space is freed, and nothing is set
// aside.
TEST(TrashFullDisk, AUsersEntriesNamedLikeTheRemovalsAreDeletedWithTheItem) {
  for (const bool prepared : {true, false}) {
    SCOPED_TRACE(prepared ? "from a spare slot" : "by renames alone");
    test::TempHome h;
    Trashed trashed(h, no_volumes(), {"proj"});
    const fs::path trash = h / ".local/share/Trash";
    if (!prepared) fs::remove_all(trash / kTakenOutFolder);
    for (const fs::path& at : {trash / "files/proj", trash / "files/proj/m0"}) {
      test::write_file(at / "~7", "the user's file");
      test::write_file(at / "~12/f.c", "the user's folder");
      test::write_file(at / "~1~2/f.c", "named like the removal's, with a holder");
    }
    const uint64_t size = path_size(trash / "files/proj", never_cancelled());
    const auto out = run_op(Op::Delete, full_volume(ENOSPC));
    expect_done(Op::Delete, out, h);
    EXPECT_EQ(out.report.freed, size);
    EXPECT_TRUE(out.listing.notes.empty());
    EXPECT_TRUE(test::items_beside(trash).empty());
    for (const auto& e : fs::directory_iterator(trash / kTakenOutFolder))
      EXPECT_FALSE(e.path().filename().string().starts_with(kSetAsidePrefix)) << e.path();
  }
}

// Only an empty folder of the user's own, of the mode a spare is made
// with, is a spare: a folder of that very mode holding anything is set
// aside, whole, and a real spare made. What is set aside never replaces
// what was set aside before under the same name: it takes a fresh one.
TEST(TrashFullDisk, AFolderOfTheSparesModeHoldingSomethingIsSetAsideNeverOverWhatWasBefore) {
  test::TempHome h;
  FixtureTrash t(h);
  t.folder("proj", h / "docs", 2);
  const fs::path place = t.dir / kTakenOutFolder;
  fs::create_directories(place);
  fs::permissions(place, fs::perms::owner_all);
  const auto spare_shaped = [&](const std::string& content) {
    const fs::path at = place / "spare-planted";
    fs::create_directory(at);
    fs::permissions(at, fs::perms::owner_all);
    test::write_file(at / "inside.txt", content);
    fs::permissions(at, fs::perms::owner_all);
  };
  std::set<std::string> contents;
  for (const std::string content : {"first", "second"}) {
    SCOPED_TRACE(content);
    spare_shaped(content);
    keep_spare_slots(no_volumes());
    EXPECT_EQ(spare_slots(t.dir), 1u);
    contents.clear();
    for (const auto& e : fs::directory_iterator(place))
      if (e.path().filename().string().starts_with(kSetAsidePrefix) && fs::is_directory(e.path()))
        contents.insert(test::read_file(e.path() / "inside.txt"));
  }
  EXPECT_EQ(contents, (std::set<std::string>{"first", "second"})) << "what was set aside was replaced";
  EXPECT_EQ(list_trash(no_volumes()).listing.notes.size(), 2u);
  // Two files set aside one after the other under one name: the second
  // would replace the first, were the rename allowed to.
  for (const std::string content : {"one", "two"}) {
    test::write_file(place / "spare-file", content);
    keep_spare_slots(no_volumes());
  }
  std::set<std::string> files;
  for (const auto& e : fs::directory_iterator(place))
    if (fs::is_regular_file(fs::symlink_status(e.path()))) files.insert(test::read_file(e.path()));
  EXPECT_EQ(files, (std::set<std::string>{"one", "two"}));
}

// A holder of the removal (a slot, or a folder being deleted beside
// `files` and `info`) that has no room for more than `most` names, as a
// folder of one block on a full volume; every refusal is counted.
TrashSys holders_of_one_block(TrashSys sys, size_t most, std::shared_ptr<int> refused) {
  sys.renameat2 = [real = sys.renameat2, most, refused](int od, const char* op, int nd, const char* np, unsigned f) {
    const fs::path into = fd_path(nd);
    if (into.parent_path().filename() == kTakenOutFolder || into.filename().string().starts_with("clarn-del.")) {
      size_t held = 0;
      for ([[maybe_unused]] const auto& e : fs::directory_iterator(into)) ++held;
      if (held >= most) {
        ++*refused;
        errno = ENOSPC;
        return -1;
      }
    }
    return real(od, op, nd, np, f);
  };
  return sys;
}

// A chain of folders 400 deep, and one with a small folder beside each
// level of it, are deleted on a full volume whose holders cannot grow past
// a handful of names, on both roads (from a spare slot made ahead, and by
// renames alone on a Trash never prepared): the removal takes the folders
// holding folders last, and a folder whose last entry it moved up holds
// nothing, so it goes once the holder has no room for one more.
TEST(TrashFullDisk, ADeepChainIsDeletedWithoutItsHolderGrowing) {
  for (const bool prepared : {true, false}) {
    for (const bool sides : {false, true}) {
      SCOPED_TRACE(std::string(prepared ? "from a spare slot" : "by renames alone") +
                   (sides ? ", a small folder beside each level" : ""));
      test::TempHome h;
      Trashed trashed(h, no_volumes(), {"proj"});
      const fs::path trash = h / ".local/share/Trash";
      if (!prepared) fs::remove_all(trash / kTakenOutFolder);
      if (sides) {
        test::make_deep_tree(trash / "files/proj/chain", 400, 1);
      } else {
        fs::path deepest = trash / "files/proj/chain";
        for (int i = 0; i < 400; ++i) deepest /= "c";
        test::write_file(deepest / "bottom.txt", "the end");
      }
      auto refused = std::make_shared<int>(0);
      const auto out = run_op(Op::Delete, holders_of_one_block(full_volume(ENOSPC), 4, refused));
      expect_done(Op::Delete, out, h);
      EXPECT_TRUE(test::items_beside(trash).empty());
      EXPECT_GT(*refused, 0) << "the holder never ran out of room";
    }
  }
}

// The calls of `sys`, refusing what may not be written in, as Go's module
// cache makes it (root is never refused, so the refusal is staged): the
// folder "locked" can neither be moved nor have its file removed.
TrashSys refusing_the_locked_folder(TrashSys sys) {
  sys.renameat2 = [real = sys.renameat2](int od, const char* op, int nd, const char* np, unsigned f) {
    if (test::last_name(op) == "locked") {
      errno = EACCES;
      return -1;
    }
    return real(od, op, nd, np, f);
  };
  sys.unlinkat = [real = sys.unlinkat](int d, const char* p, int f) {
    if (!(f & AT_REMOVEDIR) && test::last_name(p) == "go.mod") {
      errno = EACCES;
      return -1;
    }
    return real(d, p, f);
  };
  return sys;
}

// Whether the file go.mod lies somewhere below `root`, whole.
bool holds_go_mod(const fs::path& root) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->path().filename() == "go.mod") return test::read_file(it->path()) == "module x";
  return false;
}

// A folder deep in an item that cannot be deleted (one that may not be
// written in, as Go's module cache makes them; root is never refused, so
// the refusal is staged) on a full volume whose holders cannot grow: the
// failure is told, and what is left goes back to `files` with its record
// in the same action, so that the listing it answers shows it. The
// folders above it that held nothing else went; it takes their place.
// The same for an item of one file whose removal fails.
TEST(TrashFullDisk, WhatAFullVolumeDeletionCannotRemoveGoesBackWithItsRecord) {
  for (const bool prepared : {true, false}) {
    for (const bool file : {false, true}) {
      SCOPED_TRACE(std::string(prepared ? "from a spare slot" : "by renames alone") +
                   (file ? ", a file" : ", a deep folder"));
      test::TempHome h;
      const std::string name = file ? "note.txt" : "proj";
      Trashed trashed(h, no_volumes(), {name});
      const fs::path trash = h / ".local/share/Trash";
      if (!prepared) fs::remove_all(trash / kTakenOutFolder);
      if (!file) {
        fs::path locked = trash / "files/proj/chain";
        for (int i = 0; i < 300; ++i) locked /= "c";
        test::write_file(locked / "locked/go.mod", "module x");
      }
      auto refused = std::make_shared<int>(0);
      TrashSys sys = refusing_the_locked_folder(holders_of_one_block(full_volume(ENOSPC), 4, refused));
      // The file item may not be removed either.
      sys.unlinkat = [real = sys.unlinkat](int d, const char* p, int f) {
        if (!(f & AT_REMOVEDIR) && test::last_name(p).ends_with("note.txt")) {
          errno = EACCES;
          return -1;
        }
        return real(d, p, f);
      };
      const auto out = test::run_op(Op::Delete, list_trash(no_volumes()).entries, sys, name);
      EXPECT_EQ(out.report.done, 0u);
      EXPECT_EQ(out.report.failures.size(), 1u);
      for (const auto& f : out.report.failures) EXPECT_EQ(f.kind, TrashFailureKind::Locked) << f.error;
      EXPECT_TRUE(test::items_beside(trash).empty());
      EXPECT_TRUE(slots(trash).empty());
      EXPECT_TRUE(records_on_their_way_out(trash).empty());
      EXPECT_TRUE(test::every_item_has_its_record(trash));
      if (file) {
        EXPECT_EQ(test::read_file(trash / "files/note.txt"), "a note: note.txt");
      } else {
        EXPECT_EQ(count_files(trash / "files/proj"), 1);
        EXPECT_TRUE(holds_go_mod(trash / "files/proj")) << "what could not be deleted is not in the item";
      }
      EXPECT_EQ(out.listing.items.size(), 1u);
      for (const auto& item : out.listing.items) EXPECT_EQ(item.name, name);
    }
  }
}

// Delete for good of a folder holding one that may not be written in, cut
// at any step of its deletion, on both roads (from a spare slot made
// ahead, and by renames alone on a Trash never prepared), and the next
// start's settling, which cannot finish the deletion either: what is left
// goes back to `files` with its record, listed again, as an uncut action
// leaves it. Nothing of it stays hidden in Clarn's folders, and its record
// is never removed while any of it is left.
constexpr const char* kLockedKillStep = "CLARN_TRASH_LOCKED_KILL_STEP";
constexpr const char* kLockedKillRoad = "CLARN_TRASH_LOCKED_KILL_ROAD";

TEST(TrashFullDisk, AKillWhileDeletingWhatCannotBeDeletedLeavesItListedWithItsRecord) {
  if (test::in_test_child()) {
    const bool prepared = std::string(std::getenv(kLockedKillRoad)) == "slot";
    const TrashSys base = prepared ? no_volumes() : full_volume(ENOSPC);
    run_op(Op::Delete, killed_before(std::atoi(std::getenv(kLockedKillStep)), refusing_the_locked_folder(base)));
    return;
  }
  for (const bool prepared : {true, false}) {
    std::set<std::string> met;
    for (int step = 1;; ++step) {
      SCOPED_TRACE(std::string(prepared ? "from a spare slot" : "by renames alone") + ", killed before step " +
                   std::to_string(step));
      ASSERT_LT(step, 200) << "the operation never ends";
      test::TempHome h;
      Trashed trashed(h, no_volumes(), {"proj"});
      const fs::path trash = h / ".local/share/Trash";
      if (!prepared) fs::remove_all(trash / kTakenOutFolder);
      test::write_file(trash / "files/proj/pkg/mod/locked/go.mod", "module x");
      test::ProcessOptions o;
      o.env = {{kLockedKillStep, std::to_string(step)}, {kLockedKillRoad, prepared ? "slot" : "renames"}};
      const auto r = test::rerun_test_in_child({}, o);
      const bool killed = r.signal == SIGKILL;
      ASSERT_TRUE(killed || test::child_test_passed(r)) << r.out << r.err;
      for (const auto& name : slots(trash)) met.insert(slot_name(parse_slot_name(name)->state, ""));
      for (const auto& name : test::items_beside(trash)) met.insert(name.substr(0, name.find('.') + 1));

      const TrashSys settling = refusing_the_locked_folder(prepared ? no_volumes() : full_volume(ENOSPC));
      bring_back_taken_out_items(settling);
      finish_taken_out_items(settling);
      EXPECT_TRUE(slots(trash).empty());
      EXPECT_TRUE(test::items_beside(trash).empty());
      EXPECT_TRUE(records_on_their_way_out(trash).empty());
      EXPECT_TRUE(test::every_item_has_its_record(trash));
      EXPECT_TRUE(holds_go_mod(trash / "files/proj")) << "what could not be deleted is not in the Trash";
      const auto after = list_trash(no_volumes());
      ASSERT_EQ(after.listing.items.size(), 1u);
      EXPECT_EQ(after.listing.items[0].name, "proj");
      EXPECT_TRUE(after.listing.notes.empty());
      if (!killed) break;
    }
    // The cuts met the item while it was deleted.
    EXPECT_TRUE(met.count(prepared ? "deleting-" : "clarn-del.")) << "never cut while deleted";
  }
}

// A folder an earlier version left being deleted alone in the private
// place (its record given up then), holding one that may not be written
// in: the settling deletes what it can, and what is left goes back to
// `files` under the item's name, listed again, never hidden in that place.
TEST(TrashFullDisk, WhatALoneDeletionLeftThatCannotBeDeletedIsListedAgain) {
  test::TempHome h;
  const fs::path trash = never_prepared(h, {"proj"});
  const fs::path folder = trash / kTakenOutFolder / "lone-deleting-proj";
  fs::create_directories(folder.parent_path());
  fs::remove(trash / "info/proj.trashinfo");
  fs::rename(trash / "files/proj", folder);
  test::write_file(folder / "pkg/mod/locked/go.mod", "module x");
  finish_taken_out_items(refusing_the_locked_folder(no_volumes()));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(holds_go_mod(trash / "files/proj")) << "what could not be deleted is not in the Trash";
  EXPECT_EQ(count_files(trash / "files/proj"), 1);
  const auto after = list_trash(no_volumes());
  ASSERT_EQ(after.listing.items.size(), 1u);
  EXPECT_EQ(after.listing.items[0].name, "proj");
  EXPECT_TRUE(after.listing.notes.empty());
}

// A kill before any step that changes the files, on each road of a full
// volume the program never prepared (an item and its record taken out of
// reach beside `files` and `info` by renames, the item deleted there and
// its record after it, the private place and a slot made from the room
// that freed, an item put back by a rename and its record removed after;
// Empty also clears an old record without an item), then the next start's
// settling, on a volume still full: every item is listed in the Trash,
// whole, with its record, or put back whole, or deleted (only when asked
// to), nothing outside the Trash is touched, and nothing is left on its
// way. Each cut runs in a child of its own, on a Trash made afresh.
constexpr const char* kFullKillStep = "CLARN_TRASH_FULL_KILL_STEP";
constexpr const char* kFullKillOp = "CLARN_TRASH_FULL_KILL_OP";

TEST(TrashFullDisk, AKillAtAnyStepOfTheFullVolumeRoadsLosesNothing) {
  if (test::in_test_child()) {
    const Op op = static_cast<Op>(std::atoi(std::getenv(kFullKillOp)));
    const TrashSys sys = killed_before(std::atoi(std::getenv(kFullKillStep)),
                                       arrived_an_hour_ago(full_volume(ENOSPC), "gone.txt.trashinfo"));
    run_op(op, sys, true);
    return;
  }
  struct Case {
    Op op;
    Names names;
    std::vector<std::string> states;  // met by some cut
  } cases[] = {
      {Op::Delete, {"proj"}, {"record", "clarn-out.", "clarn-del."}},
      {Op::Delete, {"note.txt"}, {"record", "clarn-out.", "clarn-del."}},
      {Op::Delete, kBoth, {"record", "clarn-del.", "taking-", "deleting-"}},
      {Op::Empty, {"proj"}, {"record", "clarn-out.", "clarn-del."}},
      {Op::Empty, kBoth, {"record", "clarn-del.", "taking-", "deleting-"}},
      {Op::Restore, {"proj"}, {"record"}},
      {Op::Restore, kBoth, {"record"}},
  };
  for (const auto& c : cases) {
    std::set<std::string> met;
    std::string list;
    for (const auto& n : c.names) list += (list.empty() ? "" : ",") + n;
    for (int step = 1;; ++step) {
      SCOPED_TRACE(std::string(op_name(c.op)) + " of " + list + ", killed before step " + std::to_string(step));
      ASSERT_LT(step, 500) << "the operation never ends";
      test::TempHome h;
      const fs::path trash = never_prepared(h, c.names);
      FixtureTrash(h).info("gone.txt", "/nowhere/gone.txt", "2024-01-02T03:04:05");
      const auto keep = test::write_file(h / "keep/thesis.tex", "years of work");
      test::ProcessOptions o;
      o.env = {{kFullKillStep, std::to_string(step)}, {kFullKillOp, std::to_string(static_cast<int>(c.op))}};
      const auto r = test::rerun_test_in_child({}, o);
      const bool killed = r.signal == SIGKILL;
      ASSERT_TRUE(killed || test::child_test_passed(r)) << r.out << r.err;
      if (!records_on_their_way_out(trash).empty()) met.insert("record");
      for (const auto& name : slots(trash)) met.insert(slot_name(parse_slot_name(name)->state, ""));
      for (const auto& name : test::items_beside(trash)) met.insert(name.substr(0, name.find('.') + 1));

      // The next start, on a volume still full: what is on its way comes
      // back before the window, and the rest is settled beside it.
      bring_back_taken_out_items(full_volume(ENOSPC));
      finish_taken_out_items(full_volume(ENOSPC));
      const auto after = list_trash(no_volumes());
      EXPECT_TRUE(slots(trash).empty());
      EXPECT_TRUE(test::items_beside(trash).empty());
      EXPECT_TRUE(records_on_their_way_out(trash).empty());
      EXPECT_TRUE(test::every_item_has_its_record(trash));
      EXPECT_EQ(test::read_file(keep), "years of work");
      size_t listed = 0;
      for (const auto& name : c.names) {
        SCOPED_TRACE(name);
        const bool in_trash = fs::exists(fs::symlink_status(trash / "files" / name));
        const bool back = fs::exists(fs::symlink_status(h / "docs" / name));
        EXPECT_FALSE(in_trash && back);
        if (in_trash) {
          ++listed;
          EXPECT_TRUE(whole_at(trash / "files" / name, name));
        } else if (back) {
          EXPECT_EQ(c.op, Op::Restore);
          EXPECT_TRUE(whole_at(h / "docs" / name, name));
        } else {
          EXPECT_NE(c.op, Op::Restore) << "put back, and found nowhere";
          EXPECT_FALSE(fs::exists(trash / "info" / (name + ".trashinfo")));
        }
        if (!killed) {
          EXPECT_FALSE(in_trash);
        }
      }
      EXPECT_EQ(after.listing.count, listed);
      if (!killed) {
        // Emptied, the Trash holds no record of nothing either.
        if (c.op == Op::Empty) {
          EXPECT_TRUE(fs::is_empty(trash / "info"));
        }
        break;
      }
    }
    for (const auto& state : c.states) EXPECT_TRUE(met.count(state)) << op_name(c.op) << " of " << list << ": " << state;
  }
}

// The user's home on a real volume that the user filled. Each action, on
// the volume filled again just before it, frees what it should: on a Trash
// prepared while there was room, and on one never prepared, with one item
// and with two. Mounting needs a private mount namespace, so the cases run
// in a child. `mount` mounts the volume at the home, or says why it cannot.
void on_a_full_volume_the_trash_wins_space_back(const std::function<std::optional<std::string>(const test::TempHome&)>& mount,
                                                bool blocks_counted) {
  if (!test::in_test_child()) {
    test::rerun_in_private_mount_namespace();
    return;
  }
  test::TempHome h;
  test::Unmount unmount;
  if (auto why = mount(h)) GTEST_SKIP() << *why;
  unmount.at = h.home();
  const fs::path trash = h / ".local/share/Trash";
  struct Round {
    bool prepared;
    Names names;
  } rounds[] = {{true, kBoth}, {false, {"proj"}}, {false, kBoth}};
  for (const Op op : {Op::Restore, Op::Delete, Op::Empty}) {
    for (const auto& round : rounds) {
      SCOPED_TRACE(std::string(op_name(op)) + (round.prepared ? "" : ", never prepared") + ", " +
                   std::to_string(round.names.size()) + " item(s)");
      fs::remove_all(trash);
      fs::remove_all(h / "docs");
      if (round.prepared) Trashed trashed(h, no_volumes(), round.names);
      else never_prepared(h, round.names);
      ASSERT_EQ(spare_slots(trash), round.prepared ? 1u : 0u);
      test::write_file(h / "docs/more.txt", "one more");
      ASSERT_TRUE(test::fill(h.home())) << "the volume could not be filled";
      // A clean on the full disk cannot move a path to the Trash, and says
      // the disk is full (the page then offers to empty the Trash).
      TrashFailureKind kind = TrashFailureKind::Other;
      const auto refused = trash_move((h / "docs/more.txt").string(), no_volumes(), &kind);
      ASSERT_TRUE(std::holds_alternative<std::string>(refused));
      EXPECT_EQ(kind, TrashFailureKind::DiskFull) << std::get<std::string>(refused);
      EXPECT_TRUE(fs::exists(h / "docs/more.txt"));
      const uint64_t before = test::free_blocks(h.home());
      const auto out = run_op(op, no_volumes(), !round.prepared);
      expect_done(op, out, h, round.prepared ? Names{} : round.names);
      if (blocks_counted && op != Op::Restore) {
        EXPECT_GT(test::free_blocks(h.home()), before);
      }
      EXPECT_TRUE(fs::is_directory(trash / kTakenOutFolder));
      test::unfill(h.home());
    }
  }
}

// An ext4 volume made without blocks kept for the administrator, so that
// nothing is left to anyone once it is full.
TEST(TrashFullDisk, OnAFullExt4VolumeTheTrashWinsSpaceBack) {
  on_a_full_volume_the_trash_wins_space_back(
      [](const test::TempHome& h) -> std::optional<std::string> {
        const fs::path image = h.root() / "volume.img";
        if (test::run_process({"truncate", "-s", "24M", image.string()}).exit_code != 0 ||
            test::run_process({"mkfs.ext4", "-q", "-F", "-m", "0", image.string()}).exit_code != 0)
          return "cannot make an ext4 volume here (mkfs.ext4)";
        if (test::run_process({"mount", "-o", "loop", image.string(), h.home().string()}).exit_code != 0)
          return "cannot mount a loop device here";
        return std::nullopt;
      },
      true);
}

// A tmpfs out of inodes: a removal gives back an inode, and a folder needs
// one.
TEST(TrashFullDisk, OnATmpfsOutOfInodesTheTrashWinsSpaceBack) {
  on_a_full_volume_the_trash_wins_space_back(
      [](const test::TempHome& h) -> std::optional<std::string> {
        if (test::run_process({"mount", "-t", "tmpfs", "-o", "size=16m,nr_inodes=96", "none", h.home().string()})
                .exit_code != 0)
          return "cannot mount a tmpfs here";
        return std::nullopt;
      },
      false);
}

// Where the file system gives no locks (an NFS home without its lock
// service answers ENOLCK), each action works in the slot it made or
// claimed, which is its own, and leaves no pile of folders behind.
TEST(TrashNoLocks, ActionsWorkAndLeaveNoPileOfFolders) {
  TrashSys sys = no_volumes();
  sys.flock = [](int, int) {
    errno = ENOLCK;
    return -1;
  };
  for (const bool spare : {true, false}) {
    for (const Op op : {Op::Delete, Op::Empty, Op::Restore}) {
      SCOPED_TRACE(std::string(op_name(op)) + (spare ? ", from a spare slot" : ", in a slot it makes"));
      test::TempHome h;
      Trashed trashed(h, no_volumes());
      const fs::path trash = h / ".local/share/Trash";
      for (int round = 0; round < 3; ++round) {
        if (!spare) fs::remove_all(trash / kTakenOutFolder);
        const auto out = run_op(op, sys);
        if (round == 0) expect_done(op, out, h);
        if (op == Op::Restore && round == 0) fs::rename(h / "docs/proj", h / "docs/proj-back");
        Trashed again(h, sys);
      }
      EXPECT_TRUE(slots(trash).empty());
      EXPECT_LE(spare_slots(trash), 2u);
    }
  }
}

// On a volume full before the program prepared its Trash, an item waits
// beside `files` and `info` only where a lock keeps every other copy's
// settling away from it, and only under a name of ours that is a name at
// all. Where the file system gives no locks (an NFS home without its lock
// service answers ENOLCK), or an item without a record has a name too long
// to carry our prefix, nothing moves: the action fails, telling that the
// disk is full and what to do, in a kind of its own, and every item stays
// in the Trash with its record. A record's item of the longest name an
// info file allows still fits, and is deleted.
TEST(TrashNoLocks, OnAFullVolumeAnActionEitherSucceedsOrLeavesEverythingAsItWas) {
  const std::string longest(245, 'l');  // its info file's name is as long as a name may be
  const std::string too_long(250, 'n');
  struct Case {
    const char* label;
    bool locks;
    Names names;
    bool record = true;
    bool done = false;
  } cases[] = {
      {"no locks, one item", false, {"proj"}},
      {"no locks, three items", false, {"proj", "note.txt", "todo.txt"}},
      {"no locks, the longest name", false, {longest}},
      {"the longest name", true, {longest}, true, true},
      {"a name too long for our prefix, without a record", true, {too_long}, false},
  };
  for (const auto& c : cases) {
    for (const Op op : {Op::Delete, Op::Empty}) {
      SCOPED_TRACE(std::string(c.label) + ", " + op_name(op));
      test::TempHome h;
      // An item without a record has no info file whose name would limit
      // its own (what a crashed tool leaves).
      const fs::path trash = c.record ? never_prepared(h, c.names) : FixtureTrash(h).dir;
      if (!c.record)
        for (const auto& name : c.names) test::write_file(trash / "files" / name, "a note: " + name);
      TrashSys sys = full_volume(ENOSPC);
      if (!c.locks)
        sys.flock = [](int, int) {
          errno = ENOLCK;
          return -1;
        };
      const auto out = run_op(op, sys, true);
      EXPECT_TRUE(test::items_beside(trash).empty());
      EXPECT_TRUE(records_on_their_way_out(trash).empty());
      if (c.done) {
        expect_done(op, out, h, c.names);
        continue;
      }
      EXPECT_EQ(out.report.done, 0u);
      ASSERT_FALSE(out.report.failures.empty());
      EXPECT_EQ(out.report.failures[0].kind, TrashFailureKind::DiskFull);
      EXPECT_NE(out.report.failures[0].error.find("the disk is full"), std::string::npos)
          << out.report.failures[0].error;
      for (const auto& name : c.names) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(whole_at(trash / "files" / name, name));
        std::error_code ec;
        EXPECT_EQ(fs::exists(trash / "info" / (name + ".trashinfo"), ec), c.record);
      }
      EXPECT_EQ(out.listing.count, c.names.size());
    }
  }
}

// Without locks, a slot left by a cut is known by the process that made
// it: one of a process that ended is settled (its item back in the Trash),
// one of a process still running is its own and left alone, and so is one
// this process works in on another thread.
TEST(TrashNoLocks, ACutSlotIsSettledOnlyOnceItsProgramEnded) {
  TrashSys sys = no_volumes();
  sys.flock = [](int, int) {
    errno = ENOLCK;
    return -1;
  };
  // The tag of this machine that a slot's name begins with.
  test::TempHome probe_home;
  Trashed probe(probe_home, sys);
  std::string tag;
  for (const auto& e : fs::directory_iterator(probe_home / ".local/share/Trash" / kTakenOutFolder)) {
    const auto parsed = parse_slot_name(e.path().filename().string());
    if (parsed) tag = parsed->id.substr(0, parsed->id.find('.'));
  }
  ASSERT_EQ(tag.size(), 8u);

  const pid_t ended = [] {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
  }();
  test::BackgroundProcess running({"sleep", "600"});
  // Named now, on the boot's monotonic clock, as that form of name says.
  const std::string named = std::to_string(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
  for (const auto& [label, pid, settled] : {std::tuple{"its program ended", ended, true},
                                            std::tuple{"its program runs", static_cast<pid_t>(running.pid()), false}}) {
    SCOPED_TRACE(label);
    test::TempHome h;
    FixtureTrash t(h);
    t.file("a.txt", h / "docs");
    const fs::path slot = t.dir / kTakenOutFolder / ("taking-" + tag + "." + std::to_string(pid) + "-1-" + named);
    fs::create_directories(slot);
    fs::rename(t.files() / "a.txt", slot / "a.txt");
    fs::rename(t.dir / "info/a.txt.trashinfo", slot / "a.txt.trashinfo");
    finish_taken_out_items(sys);
    EXPECT_EQ(fs::exists(t.files() / "a.txt"), settled);
    EXPECT_EQ(fs::exists(t.dir / "info/a.txt.trashinfo"), settled);
    EXPECT_EQ(fs::exists(slot / "a.txt"), !settled);
  }

  // A settling on another thread of this process, in the middle of an
  // action, leaves the action's own slot alone.
  test::TempHome h;
  Trashed trashed(h, sys);
  TrashSys racing = sys;
  test::before_rename_of(racing, "proj.trashinfo", [sys] { finish_taken_out_items(sys); });
  const auto out = run_op(Op::Delete, racing);
  expect_done(Op::Delete, out, h);
}

}  // namespace
}  // namespace clarn
