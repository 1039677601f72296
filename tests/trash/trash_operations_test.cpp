// Deleting for good, putting back and emptying, on hand-made Trash folders,
// with the stored listing and the stored scan passed in.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>


#include <ctime>
#include <fstream>
#include <map>

#include "base/utf8.h"
#include "disk/size.h"
#include "disk/volume.h"
#include "failing_syscalls.h"
#include "test_support.h"
#include "trash/operations.h"
#include "trash_fixture.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;
using test::FixtureTrash;
using test::no_volumes;

const ListedTrashEntry& by_name(const std::vector<ListedTrashEntry>& entries, const std::string& name) {
  for (const auto& e : entries)
    if (e.entry.name == name) return e;
  ADD_FAILURE() << "no entry " << name;
  static const ListedTrashEntry none;
  return none;
}

// A stored scan with a finding for the home Trash folder and one elsewhere.
ScanReport scan_with_trash_finding(const FixtureTrash& t, const fs::path& home) {
  ScanReport r;
  r.home = home.string();
  r.findings.push_back(new_finding("rules", "trash", {"Trash", "Thùng rác"}, 999, Risk::Safe, {}, t.dir.string(),
                                   std::nullopt, TrashAction{{t.dir.string()}}));
  r.findings.push_back(new_finding("large", "large", {"Big", "Lớn"}, 50, Risk::Review, {},
                                   (home / "big.iso").string(), std::nullopt, TrashAction{{(home / "big.iso").string()}}));
  r.totals = compute_totals(r.findings);
  return r;
}

TEST(TrashPurgePath, RefusesWhatIsNotATrashItem) {
  test::TempHome h;
  FixtureTrash t(h);
  test::write_file(t.files() / "d/inner", "i");
  const auto folders = trash_files_dir();
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {"relative", "refused: not an absolute path"},
      {(t.files() / "../files/d").string(), "refused: path contains '..'"},
      {(t.files() / "d/inner").string(), "refused: not an item in the Trash"},
      {(h / ".bashrc").string(), "refused: not an item in the Trash"},
  };
  test::write_file(h / ".bashrc", "keep");
  for (const auto& c : cases) {
    auto r = purge_path(c.path, folders, no_volumes());
    ASSERT_TRUE(std::holds_alternative<PurgeFailure>(r)) << c.path;
    EXPECT_EQ(std::get<PurgeFailure>(r).error, c.error);
    EXPECT_EQ(std::get<PurgeFailure>(r).kind, TrashFailureKind::Other);
  }
  EXPECT_TRUE(fs::exists(t.files() / "d/inner"));
  EXPECT_TRUE(fs::exists(h / ".bashrc"));
  EXPECT_EQ(std::get<uint64_t>(purge_path((t.files() / "missing").string(), folders, no_volumes())), 0u);
}

TEST(TrashDelete, DeletesListedEntriesAndCountsTheirBytes) {
  test::TempHome h;
  FixtureTrash t(h);
  const auto outside = test::write_file(h / "outside/keep", "keep");
  const auto folder = t.folder("project", "/home/u");
  fs::create_directory_symlink(h / "outside", folder / "link-out");
  t.file("notes.txt", "/home/u");
  t.file("gone", "/home/u");
  const uint64_t folder_bytes = path_size(folder, never_cancelled());
  auto listed = list_trash(no_volumes()).entries;
  ASSERT_EQ(listed.size(), 3u);
  fs::remove(t.files() / "gone");  // removed by other means since it was listed

  auto report = delete_from_trash({by_name(listed, "project"), by_name(listed, "gone")}, no_volumes());
  EXPECT_EQ(report.done, 2u);
  EXPECT_EQ(report.freed, folder_bytes);
  EXPECT_TRUE(report.failures.empty());
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(fs::exists(t.dir / "info/project.trashinfo"));
  EXPECT_FALSE(fs::exists(t.dir / "info/gone.trashinfo"));
  EXPECT_EQ(test::read_file(outside), "keep");
  auto after = list_trash(no_volumes()).listing;
  ASSERT_EQ(after.count, 1u);
  EXPECT_EQ(after.items[0].name, "notes.txt");
}

// What deleting an entry frees is what it was measured at before, counted
// while it is removed: every file's and folder's blocks (a folder of many
// names holds several), a file of several links once (links within the
// entry, or a link outside that keeps it on disk), a symbolic link itself,
// a sparse file by what it holds.
TEST(TrashDelete, FreedIsTheSizeMeasuredBefore) {
  test::TempHome h;
  FixtureTrash t(h);
  const auto outside = test::make_allocated_file(h / "outside/kept.bin", 12288);
  const auto project = t.folder("project", "/home/u", 3);
  test::make_allocated_file(project / "a/pair-1", 40960);
  fs::create_directories(project / "b/deeper");
  fs::create_hard_link(project / "a/pair-1", project / "b/deeper/pair-2");
  test::make_allocated_file(project / "c/trio-1", 8192);
  fs::create_hard_link(project / "c/trio-1", project / "c/trio-2");
  fs::create_hard_link(project / "c/trio-1", project / "a/trio-3");
  fs::create_hard_link(outside, project / "b/outside-link");
  fs::create_symlink(outside, project / "b/link");
  for (int i = 0; i < 400; ++i)
    test::write_file(project / "many" / ("a-rather-long-file-name-to-fill-the-folder-" + std::to_string(i)), "x");
  test::write_file(project / "sparse.img", "");
  fs::resize_file(project / "sparse.img", 1 << 24);
  const auto single = t.file("twin.bin", "/home/u", 16384);
  fs::create_hard_link(single, h / "outside/twin-link");
  const uint64_t project_bytes = path_size(project, never_cancelled());
  const uint64_t single_bytes = path_size(single, never_cancelled());

  const auto report = delete_from_trash(list_trash(no_volumes()).entries, no_volumes());
  EXPECT_TRUE(report.failures.empty()) << report.failures[0].error;
  EXPECT_EQ(report.done, 2u);
  EXPECT_EQ(report.freed, project_bytes + single_bytes);
  EXPECT_TRUE(fs::is_empty(t.files()));
  EXPECT_EQ(fs::file_size(outside), 12288u);
}

TEST(TrashDelete, CompanionGoesOnlyWhenItIsNoEntryOfItsOwn) {
  test::TempHome h;
  FixtureTrash t(h);
  t.file("photo.jpg", "/home/u");
  test::write_file(t.files() / "._photo.jpg", "resource fork");  // a companion without info file
  t.file("doc.txt", "/home/u");
  t.file("._doc.txt", "/home/u");  // an entry the user trashed under that name
  auto listed = list_trash(no_volumes()).entries;
  auto report = delete_from_trash({by_name(listed, "photo.jpg"), by_name(listed, "doc.txt")}, no_volumes());
  EXPECT_EQ(report.done, 2u);
  EXPECT_FALSE(fs::exists(t.files() / "._photo.jpg"));
  EXPECT_TRUE(fs::exists(t.files() / "._doc.txt"));
  EXPECT_TRUE(fs::exists(t.dir / "info/._doc.txt.trashinfo"));
}

TEST(TrashDelete, EntryOutsideTheHomeTrashGoesThroughItsRecord) {
  test::TempHome h;
  test::TempDir vol;
  TrashSys sys = test::with_volume(vol.path());
  const auto vt = test::volume_trash(vol.path());
  test::write_file(vt / "info/f.trashinfo", "[Trash Info]\nPath=f\nDeletionDate=2024-01-02T03:04:05\n");
  test::write_file(vt / "files/f", "12345");
  test::write_file(vt / "info/d.trashinfo", "[Trash Info]\nPath=d\nDeletionDate=2024-01-02T03:04:05\n");
  test::write_file(vt / "files/d/x", "x");
  auto listed = list_trash(sys).entries;
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(by_name(listed, "f").entry.path, std::nullopt);
  EXPECT_EQ(by_name(listed, "f").entry.size, 5u);
  EXPECT_EQ(by_name(listed, "d").entry.size, std::nullopt);
  auto report = delete_from_trash(listed, sys);
  EXPECT_EQ(report.done, 2u);
  EXPECT_EQ(report.freed, 5u);
  EXPECT_TRUE(fs::is_empty(vt / "files"));
  EXPECT_TRUE(fs::is_empty(vt / "info"));
}

// Permission cases: they hold for every user but root, who passes every
// permission check. An ordinary user runs them directly; under root they run
// in a child switched to an unprivileged user (the test after them).
constexpr const char* kRootSkip =
    "root passes every permission check: this case runs in a child as an unprivileged user, "
    "started by TrashDelete.PermissionCasesRunAsAnUnprivilegedUser";

TEST(TrashDeleteAsUser, LockedFolderIsReportedAndPartlyRemoved) {
  if (::geteuid() == 0) GTEST_SKIP() << kRootSkip;
  test::TempHome h;
  FixtureTrash t(h);
  const auto folder = t.folder("build", "/home/u", 2);
  test::write_file(folder / "sealed/kept", "k");
  ::chmod((folder / "sealed").c_str(), 0555);
  auto listed = list_trash(no_volumes()).entries;
  auto report = delete_from_trash(listed, no_volumes());
  ::chmod((folder / "sealed").c_str(), 0755);
  EXPECT_EQ(report.done, 0u);
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_EQ(report.failures[0].name, "build");
  EXPECT_EQ(report.failures[0].kind, TrashFailureKind::Locked);
  EXPECT_EQ(report.failures[0].error, "Permission denied (os error 13)");
  EXPECT_FALSE(fs::exists(folder / "f0"));
  EXPECT_TRUE(fs::exists(folder / "sealed/kept"));
  EXPECT_TRUE(fs::exists(t.dir / "info/build.trashinfo"));
  EXPECT_EQ(list_trash(no_volumes()).listing.count, 1u);
}

// A folder that may not be written in cannot be moved to another folder
// (its ".." would change), so the deletion cannot take it apart; empty, it
// is still removed where it is, as its own folder may be written in.
TEST(TrashDeleteAsUser, EmptyFolderWithoutWritePermissionIsRemoved) {
  if (::geteuid() == 0) GTEST_SKIP() << kRootSkip;
  test::TempHome h;
  FixtureTrash t(h);
  const auto folder = t.folder("build", "/home/u", 2);
  fs::create_directories(folder / "sealed/empty");
  ::chmod((folder / "sealed/empty").c_str(), 0555);
  auto report = delete_from_trash(list_trash(no_volumes()).entries, no_volumes());
  EXPECT_TRUE(report.failures.empty()) << report.failures[0].error;
  EXPECT_EQ(report.done, 1u);
  EXPECT_TRUE(fs::is_empty(t.files()));
}

// An entry that cannot be examined is not gone: nothing is dropped.
TEST(TrashDeleteAsUser, UnexaminableEntryIsNeverTakenForGone) {
  if (::geteuid() == 0) GTEST_SKIP() << kRootSkip;
  test::TempHome h;
  FixtureTrash t(h);
  t.file("hidden", "/home/u");
  auto listed = list_trash(no_volumes()).entries;
  ASSERT_EQ(listed.size(), 1u);
  ASSERT_TRUE(listed[0].entry.path);
  ::chmod(t.files().c_str(), 0);
  auto report = delete_from_trash(listed, no_volumes());
  ::chmod(t.files().c_str(), 0700);
  EXPECT_EQ(report.done, 0u);
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_EQ(report.failures[0].kind, TrashFailureKind::Locked);
  EXPECT_EQ(report.failures[0].error, "Permission denied (os error 13)");
  EXPECT_TRUE(fs::exists(t.files() / "hidden"));
  EXPECT_TRUE(fs::exists(t.dir / "info/hidden.trashinfo"));
}

TEST(TrashDelete, PermissionCasesRunAsAnUnprivilegedUser) {
  auto user = test::unprivileged_user();
  if (!user && ::geteuid() != 0) GTEST_SKIP() << "not root: the TrashDeleteAsUser cases ran directly as this user";
  if (!user) GTEST_SKIP() << test::why_no_unprivileged_user();
  test::ProcessOptions o;
  o.as_user = user;
  auto r = test::run_process({fs::read_symlink("/proc/self/exe").string(),
                              "--gtest_filter=TrashDeleteAsUser.*"},
                             o);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[  PASSED  ] 3 tests"), std::string::npos) << r.out;
}

TEST(TrashDelete, ImmutableEntryIsLocked) {
  if (::geteuid() != 0) GTEST_SKIP() << "chattr needs root";
  test::TempHome h;
  FixtureTrash t(h);
  const auto f = t.file("pinned", "/home/u");
  if (test::run_process({"chattr", "+i", f.string()}).exit_code != 0) GTEST_SKIP() << "no chattr here";
  auto report = delete_from_trash(list_trash(no_volumes()).entries, no_volumes());
  test::run_process({"chattr", "-i", f.string()});
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_EQ(report.failures[0].kind, TrashFailureKind::Locked);
  EXPECT_EQ(report.failures[0].error, "Operation not permitted (os error 1)");
  EXPECT_EQ(report.done, 0u);
  EXPECT_TRUE(fs::exists(t.dir / "info/pinned.trashinfo"));
}

// Two names that differ only in a byte that is not UTF-8 read the same as
// text; their entries still have their own ids, and deleting or putting
// back one of them acts on that one alone.
TEST(TrashDelete, NamesThatAreNotUtf8AreToldApart) {
  test::TempHome h;
  FixtureTrash t(h);
  const std::string e_acute = "caf\xe9.txt", e_grave = "caf\xe8.txt";
  t.file(e_acute, h.home());
  t.file(e_grave, h.home());
  StoredTrashListing listing;
  listing.replace(list_trash(no_volumes()).entries);
  const auto stored = *listing.copy();
  ASSERT_EQ(stored.size(), 2u);
  ASSERT_NE(stored[0].entry.id, stored[1].entry.id);
  auto id_of = [&](const std::string& stem) {
    for (const auto& e : stored)
      if (record_stem(e.record) == stem) return e.entry.id;
    ADD_FAILURE() << "no entry " << stem;
    return std::string();
  };

  const auto to_restore = std::get<0>(trash_state_guard(listing, {id_of(e_grave)}));
  ASSERT_EQ(to_restore.size(), 1u);
  EXPECT_EQ(restore_from_trash(to_restore, no_volumes()).done, 1u);
  EXPECT_TRUE(fs::exists(h / e_grave));
  EXPECT_FALSE(fs::exists(h / e_acute));

  const auto to_delete = std::get<0>(trash_state_guard(listing, {id_of(e_acute)}));
  ASSERT_EQ(to_delete.size(), 1u);
  EXPECT_EQ(delete_from_trash(to_delete, no_volumes()).done, 1u);
  EXPECT_TRUE(fs::is_empty(t.files()));
  EXPECT_TRUE(fs::exists(h / e_grave));
}

// Two items whose names read the same as text: "a\xff" (not UTF-8, shown
// as "a\uFFFD") and a real "a\uFFFD". The text of the first names the
// second, so only its own bytes find it. They differ in kind and size, so
// that measuring or removing the wrong one shows.
const std::string kNotUtf8 = "a\xff";
const std::string kReplacement = "a\xef\xbf\xbd";

struct LookAlikes {
  explicit LookAlikes(const test::TempHome& h) : t(h) {
    t.folder(kNotUtf8, h.home(), 3);
    t.file(kReplacement, h.home(), 1 << 20);
    for (const auto& stem : {kNotUtf8, kReplacement}) bytes[stem] = path_size(t.files() / stem, never_cancelled());
  }
  const ListedTrashEntry& entry(const std::vector<ListedTrashEntry>& entries, const std::string& stem) const {
    for (const auto& e : entries)
      if (record_stem(e.record) == stem) return e;
    ADD_FAILURE() << "no entry " << lossy_utf8(stem);
    static const ListedTrashEntry none;
    return none;
  }
  static const std::string& other(const std::string& stem) { return stem == kNotUtf8 ? kReplacement : kNotUtf8; }
  FixtureTrash t;
  std::map<std::string, uint64_t> bytes;
};

TEST(TrashBytes, EachLookAlikeIsListedAndMeasuredByItsOwnBytes) {
  test::TempHome h;
  LookAlikes l(h);
  const auto listed = list_trash(no_volumes());
  ASSERT_EQ(listed.listing.count, 2u);
  const auto& odd = l.entry(listed.entries, kNotUtf8);
  const auto& real = l.entry(listed.entries, kReplacement);
  EXPECT_EQ(odd.entry.name, "a\xef\xbf\xbd");
  EXPECT_EQ(real.entry.name, "a\xef\xbf\xbd");
  EXPECT_EQ(odd.entry.id, trash_entry_id((l.t.dir / "info" / (kNotUtf8 + ".trashinfo")).string(),
                                         odd.record.deletion_time));
  EXPECT_EQ(real.entry.id, trash_entry_id((l.t.dir / "info" / (kReplacement + ".trashinfo")).string(),
                                          real.record.deletion_time));
  EXPECT_NE(odd.entry.id, real.entry.id);
  EXPECT_EQ(odd.entry.kind, TrashKind::Folder);
  EXPECT_EQ(real.entry.kind, TrashKind::File);
  EXPECT_EQ(odd.entry.size, l.bytes[kNotUtf8]);
  EXPECT_EQ(real.entry.size, l.bytes[kReplacement]);
  EXPECT_EQ(listed.listing.total, l.bytes[kNotUtf8] + l.bytes[kReplacement]);
  EXPECT_EQ(odd.item, (l.t.files() / kNotUtf8).string());
  EXPECT_EQ(real.item, (l.t.files() / kReplacement).string());
  // The text shown for the first would name the second: it shows none.
  EXPECT_EQ(odd.entry.path, std::nullopt);
  EXPECT_EQ(real.entry.path, (l.t.files() / kReplacement).string());
}

// Deleting or putting back either one of the pair, by its id, acts on that
// one alone; the other and its record stay as they were, and the Trash's
// finding in the stored scan follows what is left.
TEST(TrashBytes, DeleteAndRestoreActOnTheChosenLookAlikeAlone) {
  enum class Op { Delete, DeleteGone, Restore };
  const std::pair<const char*, Op> ops[] = {
      {"delete", Op::Delete}, {"delete after its item vanished", Op::DeleteGone}, {"restore", Op::Restore}};
  for (const auto& stem : {kNotUtf8, kReplacement}) {
    for (const auto& [label, op] : ops) {
      SCOPED_TRACE(std::string(label) + " " + lossy_utf8(stem) + (stem == kNotUtf8 ? " (not UTF-8)" : ""));
      test::TempHome h;
      LookAlikes l(h);
      const std::string& other = LookAlikes::other(stem);
      StoredTrashListing listing;
      StoredScan scan(scan_with_trash_finding(l.t, h.home()));
      listing.replace(list_trash(no_volumes()).entries);
      const auto stored = *listing.copy();
      const std::string other_id = l.entry(stored, other).entry.id;
      const auto selection = std::get<0>(trash_state_guard(listing, {l.entry(stored, stem).entry.id}));
      ASSERT_EQ(selection.size(), 1u);
      ASSERT_EQ(record_stem(selection[0].record), stem);

      TrashOutcome out;
      if (op == Op::DeleteGone) fs::remove_all(l.t.files() / stem);
      if (op == Op::Restore) out = run_trash_restore(selection, listing, scan, no_volumes());
      else out = run_trash_delete(selection, listing, scan, no_volumes());

      ASSERT_TRUE(out.report.failures.empty()) << out.report.failures[0].error;
      EXPECT_EQ(out.report.done, 1u);
      EXPECT_EQ(out.report.freed, op == Op::Delete ? l.bytes[stem] : 0u);
      EXPECT_FALSE(fs::exists(fs::symlink_status(l.t.files() / stem)));
      EXPECT_FALSE(fs::exists(l.t.dir / "info" / (stem + ".trashinfo")));
      if (op == Op::Restore) EXPECT_EQ(path_size(h / stem, never_cancelled()), l.bytes[stem]);
      else EXPECT_FALSE(fs::exists(fs::symlink_status(h / stem)));
      // The other one, untouched.
      EXPECT_EQ(path_size(l.t.files() / other, never_cancelled()), l.bytes[other]);
      EXPECT_TRUE(fs::exists(l.t.dir / "info" / (other + ".trashinfo")));
      EXPECT_FALSE(fs::exists(fs::symlink_status(h / other)));
      ASSERT_EQ(out.listing.count, 1u);
      EXPECT_EQ(out.listing.items[0].id, other_id);
      EXPECT_EQ(out.listing.items[0].size, l.bytes[other]);
      ASSERT_EQ(listing.copy()->size(), 1u);
      EXPECT_EQ(record_stem((*listing.copy())[0].record), other);
      ASSERT_TRUE(out.scan);
      EXPECT_EQ(out.scan->findings[0].size, path_size(l.t.dir, never_cancelled()));
      EXPECT_EQ(out.scan->totals, compute_totals(out.scan->findings));
    }
  }
}

TEST(TrashBytes, EmptyRemovesBothLookAlikesAndTheirRecords) {
  test::TempHome h;
  LookAlikes l(h);
  StoredTrashListing listing;
  StoredScan scan(scan_with_trash_finding(l.t, h.home()));
  listing.replace(list_trash(no_volumes()).entries);
  const auto out = run_trash_empty(*listing.copy(), listing, scan, no_volumes());
  EXPECT_TRUE(out.report.failures.empty());
  EXPECT_EQ(out.report.done, 2u);
  EXPECT_EQ(out.report.freed, l.bytes[kNotUtf8] + l.bytes[kReplacement]);
  EXPECT_EQ(out.listing.count, 0u);
  EXPECT_TRUE(fs::is_empty(l.t.files()));
  EXPECT_TRUE(fs::is_empty(l.t.dir / "info"));
  ASSERT_TRUE(out.scan);
  ASSERT_EQ(out.scan->findings.size(), 1u);
  EXPECT_EQ(out.scan->findings[0].title.en, "Big");
}

TEST(TrashRestoreOp, CountsOnlyWhatWentBack) {
  test::TempHome h;
  FixtureTrash t(h);
  t.file("free.txt", h.home());
  t.file("taken.txt", h.home());
  test::write_file(h / "taken.txt", "new file at the old place");
  StoredTrashListing listing;
  StoredScan scan;
  auto entries = list_trash(no_volumes()).entries;
  auto out = run_trash_restore(entries, listing, scan, no_volumes());
  EXPECT_EQ(out.report.done, 1u);
  EXPECT_EQ(out.report.freed, 0u);
  ASSERT_EQ(out.report.failures.size(), 1u);
  EXPECT_EQ(out.report.failures[0].name, "taken.txt");
  EXPECT_EQ(out.report.failures[0].kind, TrashFailureKind::Other);
  EXPECT_TRUE(out.report.failures[0].error.starts_with("Error during a `trash` operation: "));
  EXPECT_NE(out.report.failures[0].error.find("already exists"), std::string::npos);
  EXPECT_EQ(test::read_file(h / "taken.txt"), "new file at the old place");
  EXPECT_TRUE(fs::exists(h / "free.txt"));
  ASSERT_EQ(out.listing.count, 1u);
  EXPECT_EQ(out.listing.items[0].name, "taken.txt");
  EXPECT_EQ(listing.copy()->size(), 1u);
  EXPECT_EQ(out.scan, std::nullopt);
  EXPECT_GT(out.disk.total, 0u);
}

TEST(TrashEmptyOp, EmptiesAnUnchangedTrashAndDropsItsFinding) {
  test::TempHome h;
  FixtureTrash t(h);
  t.file("a", "/u", 4 << 20);
  t.file("b", "/u", 3 << 20);
  t.file("c", "/u", 2 << 20);
  t.folder("d", "/u", 3);
  StoredTrashListing listing;
  StoredScan scan(scan_with_trash_finding(t, h.home()));
  auto before = list_trash(no_volumes());
  listing.replace(before.entries);
  auto out = run_trash_empty(*listing.copy(), listing, scan, no_volumes());
  EXPECT_EQ(out.report.done, 4u);
  EXPECT_EQ(out.report.freed, before.listing.total);
  EXPECT_TRUE(out.report.failures.empty());
  EXPECT_EQ(out.listing.count, 0u);
  EXPECT_TRUE(listing.copy()->empty());
  ASSERT_TRUE(out.scan);
  ASSERT_EQ(out.scan->findings.size(), 1u);
  EXPECT_EQ(out.scan->findings[0].title.en, "Big");
  EXPECT_EQ(out.scan->totals.reclaimable, 50u);
  EXPECT_EQ(*scan.copy(), *out.scan);
}

TEST(TrashEmptyOp, RefusesWhenTheTrashChanged) {
  test::TempHome h;
  FixtureTrash t(h);
  t.file("a", "/u");
  StoredTrashListing listing;
  StoredScan scan;
  auto stored = list_trash(no_volumes()).entries;
  t.file("late", "/u");  // trashed after the listing the view showed
  auto out = run_trash_empty(stored, listing, scan, no_volumes());
  EXPECT_EQ(dump_compact(to_json(out.report)),
            R"({"done":0,"freed":0,"failures":[{"name":"","error":"the Trash changed since it was listed","kind":"changed"}]})");
  EXPECT_TRUE(fs::exists(t.files() / "a"));
  EXPECT_TRUE(fs::exists(t.files() / "late"));
  EXPECT_EQ(out.listing.count, 2u);
  EXPECT_EQ(listing.copy()->size(), 2u);
}

// The window closing sets the stop flag while an operation runs: the entry
// in hand is finished, no further one is begun. Those left stay in the
// Trash with their records, each a failure of kind Cancelled (for Empty,
// one for the whole operation).
TEST(TrashStop, AnOperationBeginsNoFurtherEntryOnceStopped) {
  enum class Op { Delete, Restore, Empty };
  for (const Op op : {Op::Delete, Op::Restore, Op::Empty}) {
    test::TempHome h;
    FixtureTrash t(h);
    for (const char* name : {"a", "b", "c"}) t.file(name, h.home());
    StoredTrashListing listing;
    StoredScan scan;
    const auto entries = list_trash(no_volumes()).entries;
    ASSERT_EQ(entries.size(), 3u);
    // The first removal or move of the operation is where the window closes.
    StopFlag stop{false};
    TrashSys sys = no_volumes();
    sys.unlinkat = [real = sys.unlinkat, &stop](int d, const char* p, int f) {
      stop.store(true);
      return real(d, p, f);
    };
    sys.renameat2 = [real = sys.renameat2, &stop](int od, const char* o, int nd, const char* n, unsigned f) {
      stop.store(true);
      return real(od, o, nd, n, f);
    };
    TrashOutcome out;
    switch (op) {
      case Op::Delete: out = run_trash_delete(entries, listing, scan, sys, &stop); break;
      case Op::Restore: out = run_trash_restore(entries, listing, scan, sys, {}, &stop); break;
      case Op::Empty: out = run_trash_empty(entries, listing, scan, sys, &stop); break;
    }
    const auto label = static_cast<int>(op);
    EXPECT_EQ(out.report.done, 1u) << label;
    ASSERT_EQ(out.listing.count, 2u) << label;
    std::vector<TrashFailure> failures;
    if (op == Op::Empty) {
      failures.push_back({"", std::string(kNotBegunClosing), TrashFailureKind::Cancelled});
    } else {
      for (const auto& item : out.listing.items)
        failures.push_back({item.name, std::string(kNotBegunClosing), TrashFailureKind::Cancelled});
    }
    EXPECT_EQ(out.report.failures, failures) << label;
    // The two left are whole, records and all; the one done is gone, or
    // back at its place.
    int left = 0;
    for (const char* name : {"a", "b", "c"}) {
      const bool in_trash = fs::exists(t.files() / name);
      EXPECT_EQ(fs::exists(t.dir / "info" / (std::string(name) + ".trashinfo")), in_trash) << label << name;
      EXPECT_EQ(fs::exists(h / name), !in_trash && op == Op::Restore) << label << name;
      left += in_trash;
    }
    EXPECT_EQ(left, 2) << label;
  }
}

TEST(TrashRefresh, RemeasuresTheTrashFindingWhileEntriesRemain) {
  test::TempHome h;
  FixtureTrash t(h);
  t.file("a", "/u", 1 << 20);
  t.file("b", "/u", 1 << 20);
  StoredTrashListing listing;
  StoredScan scan(scan_with_trash_finding(t, h.home()));
  auto entries = list_trash(no_volumes()).entries;
  auto out = run_trash_delete({by_name(entries, "a")}, listing, scan, no_volumes());
  EXPECT_EQ(out.report.done, 1u);
  ASSERT_TRUE(out.scan);
  ASSERT_EQ(out.scan->findings.size(), 2u);
  EXPECT_EQ(out.scan->findings[0].title.en, "Trash");
  EXPECT_EQ(out.scan->findings[0].size, path_size(t.dir, never_cancelled()));
  EXPECT_EQ(out.scan->totals.safe, out.scan->findings[0].size);
  EXPECT_EQ(out.scan->totals.reclaimable, out.scan->findings[0].size + 50);
  // Other tests write to the same disk at the same time, so only the
  // volume's size is stable enough to compare.
  EXPECT_EQ(out.scan->disk.total, volume_usage(h.home()).total);
  EXPECT_GT(out.scan->disk.used, 0u);
}

TEST(TrashStateGuard, SelectsStoredEntriesInStoredOrder) {
  auto entry = [](std::string id) {
    ListedTrashEntry e;
    e.entry.id = std::move(id);
    return e;
  };
  StoredTrashListing listing;
  EXPECT_EQ(std::get<std::string>(trash_state_guard(listing, {"a"})), "list the Trash first");
  EXPECT_EQ(std::get<std::string>(trash_state_all(listing)), "list the Trash first");
  listing.replace(std::vector<ListedTrashEntry>{entry("a"), entry("b"), entry("c")});
  auto sel = std::get<0>(trash_state_guard(listing, {"c", "zzz", "a", "c"}));
  ASSERT_EQ(sel.size(), 2u);
  EXPECT_EQ(sel[0].entry.id, "a");
  EXPECT_EQ(sel[1].entry.id, "c");
  EXPECT_TRUE(std::get<0>(trash_state_guard(listing, {"A"})).empty());
  EXPECT_EQ(std::get<0>(trash_state_all(listing)).size(), 3u);
}

// An info file whose item has not arrived (another program still copying
// it in from another volume, or a backup restored with the info file first
// and its old time) is no entry, and no operation removes it while it came
// into `info` lately, however old its own date: once the item is there it
// is listed, and emptying removes both.
TEST(TrashLateItems, ARecordWaitsForItsItemThroughEveryOperation) {
  enum class Op { Restore, Delete, Empty };
  const std::pair<const char*, Op> ops[] = {{"restore", Op::Restore}, {"delete", Op::Delete}, {"empty", Op::Empty}};
  const auto now = static_cast<int64_t>(std::time(nullptr));
  for (const auto& [label, op] : ops) {
    SCOPED_TRACE(label);
    test::TempHome h;
    FixtureTrash t(h);
    t.file("chosen.txt", h.home());
    t.file("other.txt", h.home());
    t.info("late.iso", percent_encode_path((h / "late.iso").string()), "2023-05-06T07:08:09");
    const fs::path late_info = t.dir / "info/late.iso.trashinfo";
    test::set_mtime(late_info, now - 3 * 24 * 3600);

    const auto listed = list_trash(no_volumes());
    ASSERT_EQ(listed.listing.count, 2u);
    StoredTrashListing stored;
    StoredScan scan;
    const std::vector<ListedTrashEntry> chosen = {by_name(listed.entries, "chosen.txt")};
    TrashOutcome out;
    switch (op) {
      case Op::Restore: out = run_trash_restore(chosen, stored, scan, no_volumes()); break;
      case Op::Delete: out = run_trash_delete(chosen, stored, scan, no_volumes()); break;
      case Op::Empty: out = run_trash_empty(listed.entries, stored, scan, no_volumes()); break;
    }
    ASSERT_TRUE(out.report.failures.empty()) << out.report.failures[0].error;
    EXPECT_EQ(out.report.done, op == Op::Empty ? 2u : 1u);
    EXPECT_EQ(out.listing.count, op == Op::Empty ? 0u : 1u);
    EXPECT_TRUE(fs::exists(late_info));

    // The item arrives.
    const auto late = test::make_allocated_file(t.files() / "late.iso", 1 << 20);
    const uint64_t late_bytes = path_size(late, never_cancelled());
    const auto with_late = list_trash(no_volumes());
    ASSERT_EQ(with_late.listing.count, op == Op::Empty ? 1u : 2u);
    const TrashEntry& arrived = by_name(with_late.entries, "late.iso").entry;
    EXPECT_EQ(arrived.size, late_bytes);
    EXPECT_EQ(arrived.original_path, (h / "late.iso").string());

    stored.replace(with_late.entries);
    const auto emptied = run_trash_empty(*stored.copy(), stored, scan, no_volumes());
    EXPECT_TRUE(emptied.report.failures.empty());
    EXPECT_EQ(emptied.report.done, with_late.listing.count);
    EXPECT_EQ(emptied.report.freed, with_late.listing.total);
    EXPECT_EQ(emptied.listing.count, 0u);
    EXPECT_TRUE(fs::is_empty(t.files()));
    EXPECT_TRUE(fs::is_empty(t.dir / "info"));
  }
}

// Empty Trash also removes the records of nothing that other Trash
// programs still list: an info file whose item has been missing for some
// minutes. A younger one waits for its item; one whose item arrives just
// as it is checked stays with it; and only a regular file of the user's
// own is ever removed. A Trash that changed since it was listed is left
// whole.
TEST(TrashLateItems, EmptyRemovesOnlyOldRecordsWithoutAnItem) {
  test::TempHome h;
  FixtureTrash t(h);
  t.file("a.txt", h.home());
  for (const char* stem : {"old.txt", "young.txt", "arriving.txt", "rewritten.txt", "theirs.txt"})
    t.info(stem, percent_encode_path((h / stem).string()), "2024-01-02T03:04:05");
  const fs::path info = t.dir / "info";
  fs::create_symlink(info / "old.txt.trashinfo", info / "link.trashinfo");
  fs::create_directory(info / "folder.trashinfo");
  const auto other = test::unprivileged_user();
  if (other) {
    ASSERT_EQ(::lchown((info / "theirs.txt.trashinfo").c_str(), other->first, other->second), 0);
  }
  TrashSys sys = no_volumes();
  sys.statx = [real = sys.statx](int d, const char* p, int f, unsigned m, struct statx* st) {
    const int rc = real(d, p, f, m, st);
    if (rc == 0 && std::string_view(p) != "young.txt.trashinfo") st->stx_ctime.tv_sec -= 3600;
    return rc;
  };
  test::before_rename_of(sys, "arriving.txt.trashinfo",
                         [&] { test::write_file(t.files() / "arriving.txt", "here at last"); });
  test::before_rename_of(sys, "rewritten.txt.trashinfo",
                         [&] { std::ofstream(info / "rewritten.txt.trashinfo", std::ios::app) << "\n"; });

  StoredTrashListing stored;
  StoredScan scan;
  // Refused whole when the Trash changed: nothing goes.
  const auto listed = list_trash(no_volumes()).entries;
  t.file("late.txt", h.home());
  auto out = run_trash_empty(listed, stored, scan, sys);
  ASSERT_EQ(out.report.failures.size(), 1u);
  EXPECT_TRUE(fs::exists(info / "old.txt.trashinfo"));

  out = run_trash_empty(list_trash(no_volumes()).entries, stored, scan, sys);
  EXPECT_TRUE(out.report.failures.empty()) << out.report.failures[0].error;
  EXPECT_FALSE(fs::exists(info / "old.txt.trashinfo"));
  EXPECT_TRUE(fs::exists(info / "young.txt.trashinfo"));
  EXPECT_TRUE(fs::exists(info / "arriving.txt.trashinfo"));
  EXPECT_TRUE(fs::exists(info / "rewritten.txt.trashinfo"));
  EXPECT_EQ(out.listing.count, 1u);
  EXPECT_TRUE(fs::is_symlink(info / "link.trashinfo"));
  EXPECT_TRUE(fs::is_directory(info / "folder.trashinfo"));
  EXPECT_EQ(fs::exists(info / "theirs.txt.trashinfo"), other.has_value());
  EXPECT_TRUE(test::records_on_their_way_out(t.dir).empty());
  // Another Trash program no longer lists the record of nothing.
  const auto peer = test::run_process({"trash-list"}, test::in_home(h));
  EXPECT_EQ(peer.out.find("old.txt"), std::string::npos) << peer.out;
  EXPECT_NE(peer.out.find("young.txt"), std::string::npos) << peer.out;
}

// Only "no such file" tells that an item is missing: an item that cannot
// be looked for is still an entry.
TEST(TrashLateItems, AnItemThatCannotBeLookedForIsStillAnEntry) {
  test::TempHome h;
  FixtureTrash t(h);
  t.file("locked", h.home());
  TrashSys sys = no_volumes();
  test::fail_fstatat_of(sys, "locked", EACCES);
  const auto recs = test::records(sys);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].name, "locked");
}

}  // namespace
}  // namespace clarn
