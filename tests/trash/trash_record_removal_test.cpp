// Records (info files) leave the Trash only when they are certainly ours to
// remove: a file of the user's beside `files` and `info` that merely looks
// like a record stays, whatever a listing, a start or an action does, and a
// record whose item cannot be examined is never taken for one whose item
// is gone.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "failing_syscalls.h"
#include "test_support.h"
#include "trash/expunge.h"
#include "trash/info_file.h"
#include "trash/operations.h"
#include "trash/record_removal.h"
#include "trash_fixture.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;
using test::arrived_an_hour_ago;
using test::FixtureTrash;
using test::no_volumes;
using test::Op;

// The calls of `sys` on a volume with no room left: no folder can be made.
TrashSys full(TrashSys sys = no_volumes()) {
  sys.mkdirat = [](int, const char*, mode_t) {
    errno = ENOSPC;
    return -1;
  };
  return sys;
}

// A file of the user's, named as a record, lying in the Trash folder beside
// `files` and `info`: what it says, and what the Trash holds of the item
// its name would name.
struct UsersFile {
  const char* label;
  std::string text;
  bool item;        // files/notes is there (without a record)
  bool record;      // info/notes.trashinfo is there
};

// It stays as it is, whatever the Trash view, the start and the actions
// do: only a record that carries a name of ours is ever removed. (An
// earlier version left records beside `files` under their own names; one
// is put back into `info` only when it is certainly the record an item in
// `files` lacks, which none of these is.)
TEST(TrashRecordRemoval, AUsersFileNamedAsARecordBesideFilesStays) {
  const std::string record_text = format_trash_info("/home/u/docs/notes", 1704164645);
  const UsersFile cases[] = {
      {"the user's notes, nothing named so in the Trash", "my notes on what I trashed", false, false},
      {"the user's notes, an item of that name without a record", "my notes on what I trashed", true, false},
      {"a record's copy, its item gone", record_text, false, false},
      {"a record's copy, its item there with its record", record_text, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempHome h;
    FixtureTrash t(h);
    t.file("a.txt", h / "docs");
    t.file("b.txt", h / "docs");
    t.file("c.txt", h / "docs");
    if (c.item) test::write_file(t.files() / "notes", "an item");
    if (c.record) t.info("notes", "/home/u/docs/notes", "2024-01-02T03:04:05");
    fs::create_directories(h / "docs");
    const fs::path notes = test::write_file(t.dir / "notes.trashinfo", c.text);
    // The user's file as it was; before Empty Trash, the entry of that name
    // as it was too.
    const auto stays = [&](const char* after, bool entry = true) {
      EXPECT_EQ(test::read_file(notes), c.text) << after;
      if (entry) {
        EXPECT_EQ(fs::exists(t.dir / "info/notes.trashinfo"), c.record) << after;
        EXPECT_EQ(fs::exists(t.files() / "notes"), c.item) << after;
      }
    };
    // The start: what is on its way comes back before the window, and the
    // rest is settled beside it; the Trash view lists (settling first).
    bring_back_taken_out_items(no_volumes());
    finish_taken_out_items(no_volumes());
    stays("the start");
    list_trash(no_volumes());
    stays("a listing");
    // Actions, on a full volume never prepared (by renames alone beside
    // `files` and `info`) and with room: Put back, Delete for good, then
    // Empty Trash.
    fs::remove_all(t.dir / kTakenOutFolder);
    test::run_op(Op::Restore, list_trash(no_volumes()).entries, full(), "a.txt");
    EXPECT_TRUE(fs::exists(h / "docs/a.txt"));
    stays("a Put back");
    test::run_op(Op::Delete, list_trash(no_volumes()).entries, full(), "b.txt");
    EXPECT_FALSE(fs::exists(t.files() / "b.txt"));
    stays("a Delete for good by renames alone");
    const auto out = test::run_op(Op::Empty, list_trash(no_volumes()).entries, no_volumes());
    EXPECT_EQ(out.listing.count, 0u);
    stays("Empty Trash", false);
  }
}

// Empty Trash removes a record whose item has been missing from `files`
// for ten minutes, and only then: a younger one waits for its item, and a
// record whose item cannot be examined (an I/O error, a permission error,
// a `files` that cannot be opened) says nothing of its item's being gone,
// and stays, as does one whose item waits beside `files` on its way out.
// It leaves by a name of ours, and nothing of it is left.
TEST(TrashRecordRemoval, ARecordWithoutItsItemGoesOnlyOnceTheItemIsKnownGone) {
  struct Case {
    const char* label;
    bool item;         // its item is in `files`
    bool old;          // it came an hour ago
    int examine = 0;   // examining its item fails so
    int open_files = 0;  // opening `files` fails so
    bool removed = false;
    const char* beside = nullptr;  // its item waits beside `files` under this name
  } cases[] = {
      {"its item gone for an hour", false, true, 0, 0, true},
      {"its item gone a moment ago", false, false},
      {"its item there", true, true},
      {"its item there, not to be examined (I/O error)", true, true, EIO},
      {"its item there, not to be examined (permission)", true, true, EACCES},
      {"its item gone, not to be examined (I/O error)", false, true, EIO},
      {"files not to be opened", false, true, 0, EACCES},
      {"its item on its way out beside files (a deletion by renames cut short)", false, true, 0, 0, false,
       "clarn-out.x.txt"},
      {"its item being deleted beside files", false, true, 0, 0, false, "clarn-del.x.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempHome h;
    FixtureTrash t(h);
    t.info("x.txt", "/home/u/docs/x.txt", "2024-01-02T03:04:05");
    if (c.item) test::write_file(t.files() / "x.txt", "x");
    if (c.beside) test::write_file(t.dir / c.beside, "x");
    TrashSys sys = no_volumes();
    if (c.old) sys = arrived_an_hour_ago(sys);
    if (c.examine) test::fail_fstatat_of(sys, "x.txt", c.examine);
    if (c.open_files) test::fail_openat_of(sys, "files", c.open_files);
    Fd trash(::open(t.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(trash.ok());
    remove_old_info_files_without_item(trash.get(), std::chrono::minutes(10), sys);
    EXPECT_EQ(fs::exists(t.dir / "info/x.txt.trashinfo"), !c.removed);
    EXPECT_TRUE(test::records_on_their_way_out(t.dir).empty());
  }
}

}  // namespace
}  // namespace clarn
