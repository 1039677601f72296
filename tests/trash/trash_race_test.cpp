// The Trash's guarantees that hold only against a race: between a check and
// the action it protects, another program changes the files. Each test
// stages that change through the system-call seam, at the moment it matters.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "failing_syscalls.h"
#include "test_support.h"
#include "trash/facility.h"
#include "trash/operations.h"
#include "trash_fixture.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;
using test::FixtureTrash;
using test::no_volumes;
using test::records;

// Another program creates `name` inside the folder `dirfd`.
void plant(int dirfd, const char* name, const std::string& text) {
  const int fd = ::openat(dirfd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << name;
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

// The name chosen in the Trash is taken by someone else after it was found
// free: the move must not replace that file, and goes to the next name.
TEST(TrashRaces, NameTakenBeforeTheMoveIsNeverReplaced) {
  test::TempHome h;
  FixtureTrash t(h);
  TrashSys sys = no_volumes();
  test::before_first_rename(sys, [](int dirfd, const char* name) { plant(dirfd, name, "someone else's"); });
  const auto src = test::write_file(h / "report.pdf", "mine");
  auto r = trash_move(src.string(), sys);
  ASSERT_TRUE(std::holds_alternative<TrashedItem>(r)) << std::get<std::string>(r);
  const auto& item = std::get<TrashedItem>(r);
  EXPECT_EQ(test::read_file(t.files() / "report.pdf"), "someone else's");
  EXPECT_EQ(item.trashed_path, (t.files() / "report_2.pdf").string());
  EXPECT_EQ(test::read_file(item.trashed_path), "mine");
  EXPECT_TRUE(fs::exists(t.dir / "info/report_2.pdf.trashinfo"));
  EXPECT_FALSE(fs::exists(t.dir / "info/report.pdf.trashinfo"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(src)));
}

// A move writes the info file first and renames the item in afterwards. An
// operation that runs between the two steps (another program's move, here
// staged inside ours) leaves that info file: the item arrives a moment
// later and is an entry like any other.
TEST(TrashRaces, AMoveUnderWayKeepsItsInfoFileThroughAnOperation) {
  test::TempHome h;
  FixtureTrash t(h);
  t.file("old.txt", h.home());
  TrashSys sys = no_volumes();
  std::optional<TrashOutcome> during;
  test::before_first_rename(sys, [&](int, const char*) {
    const auto listed = list_trash(no_volumes());
    EXPECT_EQ(listed.listing.count, 1u) << "the item on its way is no entry yet";
    StoredTrashListing stored;
    StoredScan scan;
    during = run_trash_delete(listed.entries, stored, scan, no_volumes());
  });
  const auto src = test::write_file(h / "report.pdf", "mine");
  auto r = trash_move(src.string(), sys);
  ASSERT_TRUE(std::holds_alternative<TrashedItem>(r)) << std::get<std::string>(r);
  ASSERT_TRUE(during);
  EXPECT_EQ(during->report.done, 1u);
  const auto after = list_trash(no_volumes()).listing;
  ASSERT_EQ(after.count, 1u);
  EXPECT_EQ(after.items[0].name, "report.pdf");
  EXPECT_TRUE(fs::exists(t.dir / "info/report.pdf.trashinfo"));
}

// A target that exists when the restore starts is refused by the check
// before anything moves; the rename's own refusal is a second, separate
// guard (next test), so each is tested on its own.
TEST(TrashRaces, RestoreRefusesAnExistingTargetBeforeAnyRename) {
  test::TempHome h;
  FixtureTrash t(h);
  t.file("notes.txt", h.home());
  test::write_file(h / "notes.txt", "written since");
  TrashSys sys = no_volumes();
  auto renames = std::make_shared<int>(0);
  test::before_first_rename(sys, nullptr, renames);
  const auto res = restore_trash_records(records(sys), sys);
  ASSERT_EQ(res.size(), 1u);
  ASSERT_TRUE(res[0]);
  EXPECT_EQ(*res[0], (h / "notes.txt").string() + " already exists; nothing was overwritten");
  EXPECT_EQ(*renames, 0) << "the check let an existing target through to the rename";
  EXPECT_EQ(test::read_file(h / "notes.txt"), "written since");
  EXPECT_TRUE(fs::exists(t.files() / "notes.txt"));
  EXPECT_TRUE(fs::exists(t.dir / "info/notes.txt.trashinfo"));
}

// The caller's wording of a taken place holds on this road too.
TEST(TrashRaces, RestoreTargetAppearingAfterTheCheckIsNeverReplaced) {
  struct Case {
    const char* label;
    TakenPathReason reason;
    std::string suffix;
  } cases[] = {
      {"usual wording", nullptr, " already exists; nothing was overwritten"},
      {"caller's wording", [](const std::string& p) { return std::optional<std::string>(p + " is taken"); },
       " is taken"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempHome h;
    FixtureTrash t(h);
    t.file("notes.txt", h.home());
    TrashSys sys = no_volumes();
    test::before_rename_into(sys, fs::canonical(h.home()).string(),
                             [](int dirfd, const char* name) { plant(dirfd, name, "written meanwhile"); });
    const auto res = restore_trash_records(records(sys), sys, c.reason);
    ASSERT_EQ(res.size(), 1u);
    ASSERT_TRUE(res[0]);
    EXPECT_EQ(*res[0], (h / "notes.txt").string() + c.suffix);
    EXPECT_EQ(test::read_file(h / "notes.txt"), "written meanwhile");
    EXPECT_TRUE(fs::exists(t.files() / "notes.txt"));
    EXPECT_TRUE(fs::exists(t.dir / "info/notes.txt.trashinfo"));
  }
}

// A folder of the Trash is swapped for a link to a folder outside just
// before the deletion moves it: deleting for good must not follow the
// link. Both roads are tested (the item removed by path and the record
// purged by the facility), at the item (swapped right after its check: the
// link is another item, and stays) and one level down (swapped as the
// deletion takes the folder out of its parent: the link itself is removed,
// and the folder moved away is left alone).
TEST(TrashRaces, FolderSwappedForALinkIsNeverFollowedWhenDeleting) {
  enum class Road { ByPath, ByRecord };
  struct Case {
    const char* label;
    Road road;
    const char* swapped;  // the name swapped for a link
  } cases[] = {
      {"item by path", Road::ByPath, "project"},
      {"inner folder by path", Road::ByPath, "src"},
      {"item by record", Road::ByRecord, "project"},
      {"inner folder by record", Road::ByRecord, "src"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempHome h;
    FixtureTrash t(h);
    t.folder("project", h.home(), 2);
    test::write_file(t.files() / "project/src/main.c", "int main;");
    const auto precious = test::write_file(h / "Documents/thesis.tex", "years of work");
    TrashSys sys = no_volumes();
    const auto listed = list_trash(sys).entries;
    ASSERT_EQ(listed.size(), 1u);

    const bool item = std::string_view(c.swapped) == "project";
    auto real = sys.renameat2;
    auto swapped_in = std::make_shared<std::string>();
    sys.renameat2 = [&, real, swapped_in](int od, const char* op, int nd, const char* np, unsigned flags) {
      if (swapped_in->empty() && test::last_name(op) == c.swapped) {
        *swapped_in = test::folder_holding(od, op).lexically_normal().string();
        const fs::path where = fs::path(*swapped_in) / c.swapped;
        fs::rename(where, h.root() / "moved-away");
        fs::create_directory_symlink(h / "Documents", where);
      }
      return real(od, op, nd, np, flags);
    };
    if (c.road == Road::ByPath) {
      const auto report = delete_from_trash(listed, sys);
      EXPECT_EQ(report.done, item ? 0u : 1u);
      EXPECT_EQ(report.failures.size(), item ? 1u : 0u);
    } else {
      EXPECT_EQ(purge_trash_records({listed[0].record}, sys).has_value(), item);
    }
    ASSERT_FALSE(swapped_in->empty());
    EXPECT_EQ(test::read_file(precious), "years of work");
    if (item) {
      EXPECT_TRUE(fs::is_symlink(t.files() / "project"));
    } else {
      EXPECT_EQ(test::read_file(h.root() / "moved-away/main.c"), "int main;");
      EXPECT_FALSE(fs::exists(fs::symlink_status(t.files() / "project")));
    }
  }
}

// Deep in a tree, as the deletion takes a folder out of its parent, that
// parent is moved out of the Trash by another program: the entry taken
// comes from outside by then. The deletion must notice, put it back where
// the other program moved it, and never touch that folder again, nor the
// next folder of the same name there. Run with few descriptors allowed, as
// a deep tree may leave few.
TEST(TrashRaces, FolderMovedOutDuringADeepDeleteIsLeftAlone) {
  if (!test::in_test_child()) {
    const auto r = test::rerun_test_in_child({"prlimit", "--nofile=32", "--"});
    EXPECT_TRUE(test::child_test_passed(r)) << r.out << r.err;
    return;
  }
  test::TempHome h;
  FixtureTrash t(h);
  t.info("project", (h / "project").string(), "2024-01-02T03:04:05");
  fs::path deep = t.files() / "project";
  for (int i = 0; i < 20; ++i) deep /= "level";
  for (const char* sibling : {"first", "second"}) {
    test::write_file(deep / sibling / "deeper/junk.o", "junk");
    test::write_file(h / "Documents" / sibling / "thesis.tex", "years of work");
  }
  TrashSys sys = no_volumes();
  const auto listed = list_trash(sys).entries;
  ASSERT_EQ(listed.size(), 1u);
  // The first sibling taken apart is moved into Documents just as its
  // "deeper" is taken out of it.
  auto real = sys.renameat2;
  auto moved = std::make_shared<bool>(false);
  sys.renameat2 = [real, moved, docs = h / "Documents"](int od, const char* op, int nd, const char* np,
                                                        unsigned flags) {
    if (!*moved && test::last_name(op) == "deeper") {
      *moved = true;
      fs::rename(test::folder_holding(od, op), docs / "moved-away");
    }
    return real(od, op, nd, np, flags);
  };
  const auto report = delete_from_trash(listed, sys);
  ASSERT_TRUE(*moved);
  EXPECT_EQ(report.done, 0u);
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_EQ(report.failures[0].error, "Resource temporarily unavailable (os error 11)");
  for (const char* sibling : {"first", "second"})
    EXPECT_EQ(test::read_file(h / "Documents" / sibling / "thesis.tex"), "years of work") << sibling;
  EXPECT_EQ(test::read_file(h / "Documents/moved-away/deeper/junk.o"), "junk");
}

}  // namespace
}  // namespace clarn
