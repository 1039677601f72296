// Deleting and putting back act only on the entry the listing showed. The
// Trash view keeps its listing while the user works elsewhere; meanwhile
// another program (a file manager, trash-restore, gio) may put an entry
// back and trash a different file, which takes the freed name with a
// record of its own. An action by the old listing's id must refuse that
// entry, and go on with the others.
#include <gtest/gtest.h>

#include "failing_syscalls.h"
#include "test_support.h"
#include "trash/facility.h"
#include "trash/info_file.h"
#include "trash/operations.h"
#include "trash_fixture.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;
using test::FixtureTrash;
using test::no_volumes;

constexpr const char* kDate = "2024-01-02T03:04:05";

// What the other program does to report.txt, each one a case: what is left
// to tell the new entry from the listed one.
struct Swap {
  const char* label;
  bool same_folder;  // the new report.txt comes from the folder the first one came from
  bool same_date;    // ... and was trashed in the same second
  bool same_file;    // it is the first one, put back, edited and trashed again
};
const Swap kSwaps[] = {
    {"another file, another Path and date", false, false, false},
    {"another file, the same Path, another date", true, false, false},
    {"another file, the same Path and date", true, true, false},
    {"the same file, trashed again from another folder", false, true, true},
    {"the same file, trashed again from its folder later", true, false, true},
};

// The Trash as listed: report.txt and keep.txt, both from ~/docs.
struct ListedReport {
  explicit ListedReport(const test::TempHome& home) : h(home), t(home) {
    t.file("report.txt", h / "docs", 8192, kDate);
    t.file("keep.txt", h / "docs", 4096, kDate);
    listing.replace(list_trash(no_volumes()).entries);
  }
  // The other program puts report.txt back; the user renames it and
  // trashes a different report.txt, or edits it, maybe moves it, and
  // trashes it again. Either way the new entry gets the freed name.
  void swap(const Swap& s) const {
    fs::create_directories(h / "docs");
    fs::rename(t.files() / "report.txt", h / "docs/report.txt");
    fs::remove(t.dir / "info/report.txt.trashinfo");
    const fs::path newer = (s.same_folder ? h / "docs" : h / "other") / "report.txt";
    fs::create_directories(newer.parent_path());
    if (s.same_file) {
      if (!s.same_folder) fs::rename(h / "docs/report.txt", newer);
    } else {
      fs::rename(h / "docs/report.txt", h / "docs/report-v1.txt");
    }
    test::write_file(newer, "the newer report");
    t.info("report.txt", percent_encode_path(newer.string()), s.same_date ? kDate : "2024-03-04T05:06:07");
    fs::rename(newer, t.files() / "report.txt");
  }
  std::vector<ListedTrashEntry> chosen() const {
    std::vector<std::string> ids;
    const auto stored = listing.copy();
    for (const auto& e : *stored) ids.push_back(e.entry.id);
    return std::get<0>(trash_state_guard(listing, ids));
  }
  ListedTrashEntry entry(const std::string& name) const {
    const auto stored = listing.copy();
    for (const auto& e : *stored)
      if (e.entry.name == name) return e;
    ADD_FAILURE() << "no entry " << name;
    return {};
  }
  // The newer entry and its record, untouched.
  void expect_newer_untouched(const Swap& s) const {
    EXPECT_EQ(test::read_file(t.files() / "report.txt"), "the newer report");
    EXPECT_TRUE(fs::exists(t.dir / "info/report.txt.trashinfo"));
    if (!s.same_file) {
      EXPECT_EQ(test::read_file(h / "docs/report-v1.txt").size(), 8192u);
    }
  }
  const test::TempHome& h;
  FixtureTrash t;
  StoredTrashListing listing;
};

const TrashFailure kChanged{"report.txt", std::string(kTrashChangedText), TrashFailureKind::Changed};

TEST(TrashChanged, DeleteRefusesAnEntryThatIsNoLongerTheListedOne) {
  for (const auto& s : kSwaps) {
    SCOPED_TRACE(s.label);
    test::TempHome h;
    ListedReport r(h);
    r.swap(s);
    StoredScan scan;
    const auto out = run_trash_delete(r.chosen(), r.listing, scan, no_volumes());
    EXPECT_EQ(out.report.done, 1u);
    EXPECT_EQ(out.report.failures, std::vector<TrashFailure>{kChanged});
    EXPECT_FALSE(fs::exists(r.t.files() / "keep.txt"));
    r.expect_newer_untouched(s);
    ASSERT_EQ(out.listing.count, 1u);
    EXPECT_EQ(out.listing.items[0].name, "report.txt");
  }
}

TEST(TrashChanged, RestoreRefusesAnEntryThatIsNoLongerTheListedOne) {
  for (const auto& s : kSwaps) {
    SCOPED_TRACE(s.label);
    test::TempHome h;
    ListedReport r(h);
    r.swap(s);
    StoredScan scan;
    const auto out = run_trash_restore(r.chosen(), r.listing, scan, no_volumes());
    EXPECT_EQ(out.report.done, 1u);
    EXPECT_EQ(out.report.failures, std::vector<TrashFailure>{kChanged});
    EXPECT_TRUE(fs::exists(h / "docs/keep.txt"));
    EXPECT_FALSE(fs::exists(h / "docs/report.txt"));
    EXPECT_FALSE(fs::exists(h / "other/report.txt"));
    r.expect_newer_untouched(s);
  }
}

// The facility's own roads (the one of entries outside the home Trash, and
// the restore of a record) check the record too.
TEST(TrashChanged, PurgeAndRestoreOfAStaleRecordAreRefused) {
  for (const auto& s : kSwaps) {
    SCOPED_TRACE(s.label);
    test::TempHome h;
    ListedReport r(h);
    r.swap(s);
    const TrashRecord stale = r.entry("report.txt").record;
    EXPECT_EQ(purge_trash_records({stale}, no_volumes()), std::string(kTrashChangedText));
    EXPECT_EQ(restore_trash_records({stale}, no_volumes()),
              std::vector<std::optional<std::string>>{std::string(kTrashChangedText)});
    r.expect_newer_untouched(s);
    EXPECT_FALSE(fs::exists(h / "docs/report.txt"));
  }
}

// A refused entry leaves no trace: the folder it was deleted from, gone
// since, is not made again for it.
TEST(TrashChanged, ARefusedRestoreMakesNoFolder) {
  test::TempHome h;
  ListedReport r(h);
  r.swap(kSwaps[0]);  // the newer report.txt came from ~/other
  fs::rename(h / "docs", h / "docs-archived");
  const auto out = restore_from_trash({r.entry("report.txt")}, no_volumes());
  EXPECT_EQ(out.failures, std::vector<TrashFailure>{kChanged});
  EXPECT_FALSE(fs::exists(h / "docs"));
  EXPECT_EQ(test::read_file(r.t.files() / "report.txt"), "the newer report");
}

// An entry whose item was removed by other means, its record unchanged, is
// still the listed one: deleting it counts as done and removes its record.
// One whose record went too (put back by another program) has changed, and
// so has one whose record was written anew: another program trashing a
// newer report.txt writes its record before its item arrives, and that
// record is kept for it.
TEST(TrashChanged, AGoneItemIsDoneOnlyWhileItsRecordStays) {
  enum class Record { Stays, Removed, WrittenAnew };
  const std::pair<const char*, Record> cases[] = {{"item removed", Record::Stays},
                                                  {"item and record removed", Record::Removed},
                                                  {"item removed, a newer record written", Record::WrittenAnew}};
  for (const auto& [label, record] : cases) {
    SCOPED_TRACE(label);
    test::TempHome h;
    ListedReport r(h);
    fs::remove(r.t.files() / "report.txt");
    if (record == Record::Removed) fs::remove(r.t.dir / "info/report.txt.trashinfo");
    if (record == Record::WrittenAnew)
      r.t.info("report.txt", percent_encode_path((h / "other/report.txt").string()), "2024-03-04T05:06:07");
    const auto report = delete_from_trash({r.entry("report.txt")}, no_volumes());
    if (record == Record::Stays) {
      EXPECT_EQ(report.done, 1u);
      EXPECT_TRUE(report.failures.empty());
      EXPECT_FALSE(fs::exists(r.t.dir / "info/report.txt.trashinfo"));
    } else {
      EXPECT_EQ(report.done, 0u);
      EXPECT_EQ(report.failures, std::vector<TrashFailure>{kChanged});
      EXPECT_EQ(fs::exists(r.t.dir / "info/report.txt.trashinfo"), record == Record::WrittenAnew);
    }
  }
}

// An entry listed without any record, or with one that could not be read,
// has changed when that changes, though its item stays the same: a record
// written since (here an empty one) may belong to another program's move.
TEST(TrashChanged, AnEntryOfUnknownOriginChangesWithItsRecord) {
  struct Case {
    const char* label;
    bool record_at_listing;  // an unreadable record, removed since; else none, one written since
  } cases[] = {{"a record appears", false}, {"the unreadable record goes", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempHome h;
    FixtureTrash t(h);
    test::write_file(t.files() / "stray.bin", "stray");
    if (c.record_at_listing) test::write_file(t.dir / "info/stray.bin.trashinfo", "");
    const auto listed = list_trash(no_volumes()).entries;
    ASSERT_EQ(listed.size(), 1u);
    if (c.record_at_listing) fs::remove(t.dir / "info/stray.bin.trashinfo");
    else test::write_file(t.dir / "info/stray.bin.trashinfo", "");
    const auto report = delete_from_trash(listed, no_volumes());
    EXPECT_EQ(report.done, 0u);
    EXPECT_EQ(report.failures, (std::vector<TrashFailure>{{"stray.bin", std::string(kTrashChangedText),
                                                           TrashFailureKind::Changed}}));
    EXPECT_EQ(test::read_file(t.files() / "stray.bin"), "stray");
  }
}

// The swap happens after the entry was checked, just before the action
// opens what it acts on: the action itself still acts only on the item
// that was checked.
TEST(TrashChanged, ASwapAfterTheCheckIsStillRefused) {
  const Swap& s = kSwaps[2];  // nothing but the file itself differs
  {
    SCOPED_TRACE("delete: the item's folder opened by the removal");
    test::TempHome h;
    ListedReport r(h);
    TrashSys sys = no_volumes();
    const std::string files = fs::canonical(r.t.files()).string();
    test::before_openat_of(sys, files, [&] { r.swap(s); });
    const auto report = delete_from_trash({r.entry("report.txt")}, sys);
    EXPECT_EQ(report.done, 0u);
    EXPECT_EQ(report.failures, std::vector<TrashFailure>{kChanged});
    r.expect_newer_untouched(s);
  }
  {
    SCOPED_TRACE("restore: the former folder opened by the move");
    test::TempHome h;
    ListedReport r(h);
    TrashSys sys = no_volumes();
    test::before_openat_of(sys, "docs", [&] { r.swap(s); });
    const auto results = restore_trash_records({r.entry("report.txt").record}, sys);
    EXPECT_EQ(results, std::vector<std::optional<std::string>>{std::string(kTrashChangedText)});
    EXPECT_FALSE(fs::exists(h / "docs/report.txt"));
    r.expect_newer_untouched(s);
  }
}

}  // namespace
}  // namespace clarn
