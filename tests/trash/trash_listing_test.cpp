// Listing the Trash: ids, paths, kinds, sizes, order and the item test.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "disk/size.h"
#include "failing_syscalls.h"
#include "test_support.h"
#include "trash/info_file.h"
#include "trash/listing.h"
#include "trash_fixture.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;
using test::FixtureTrash;
using test::no_volumes;

// Returns the first entry whose shown name matches, or nullptr if none does. The pointer points
// into `l`, so it is only good while that listing lives. The name is taken from the recorded
// original path, not from the item's name in `files` (see "50% off" and "passwd" below). Where two
// entries share a name, only the first is found.
const TrashEntry* find(const TrashListing& l, const std::string& name) {
  for (const auto& e : l.items)
    if (e.name == name) return &e;
  return nullptr;
}

TEST(TrashListing, EmptyTrashIsFullAndReadable) {
  test::TempHome h;
  FixtureTrash t(h);
  // FixtureTrash has made the Trash folders but put nothing in them. The expected text also pins
  // the order of the JSON keys and the empty `notes` array.
  EXPECT_EQ(serialize_trash_listing(list_trash(no_volumes()).listing),
            R"({"items":[],"total":0,"count":0,"access":"full","canDeleteItems":true,"canRestore":true,)"
            R"("sizesPartial":false,"error":null,"notes":[]})");
  // No Trash folder at all lists the same way.
  test::TempHome bare;
  // A Trash that does not exist is not a failure: access stays Full rather than Denied.
  EXPECT_EQ(list_trash(no_volumes()).listing.access, TrashAccess::Full);
}

TEST(TrashListing, EntryCarriesIdPathKindSizeAndTimes) {
  test::TempHome h;
  // Deletion dates are written in local time, so the zone is fixed. That way "2023-11-14T22:13:20"
  // reads as 1700000000. The tzset after the test picks up the zone that is put back.
  test::ScopedEnv tz("TZ", "UTC");
  ::tzset();
  FixtureTrash t(h);
  t.file("notes.txt", "/home/u/docs", 8192, "2023-11-14T22:13:20");
  auto first = list_trash(no_volumes());
  ASSERT_EQ(first.listing.count, 1u);
  const TrashEntry& e = first.listing.items[0];
  const std::string identifier = (t.dir / "info/notes.txt.trashinfo").string();
  // The id is derived from the full path of the info file and the deletion time in seconds.
  EXPECT_EQ(e.id, trash_entry_id(identifier, 1700000000));
  EXPECT_EQ(e.path, (t.files() / "notes.txt").string());
  EXPECT_EQ(e.kind, TrashKind::File);
  // The size is whatever path_size reports for the item, which is an allocated file of 8192.
  EXPECT_EQ(e.size, path_size(t.files() / "notes.txt", never_cancelled()));
  EXPECT_EQ(e.trashed_at, 1700000000.0);
  EXPECT_EQ(e.original_path, "/home/u/docs/notes.txt");
  EXPECT_EQ(e.volume, std::nullopt);
  EXPECT_EQ(first.entries[0].record.identifier, identifier);
  // A second listing of the unchanged Trash gives the same id, so ids are stable from one listing
  // to the next.
  EXPECT_EQ(list_trash(no_volumes()).listing.items[0].id, e.id);
  ::tzset();
}

// A large Trash is read on several threads: every entry still comes with
// its own record, path, date and id.
TEST(TrashListing, ALargeTrashListsEveryEntryWithItsOwnRecord) {
  test::TempHome h;
  test::ScopedEnv tz("TZ", "UTC");
  ::tzset();
  FixtureTrash t(h);
  // This many entries makes the listing read on several threads. The test then checks that no
  // record gets attached to another entry's item.
  constexpr int kEntries = 1500;
  auto name_of = [](int i) { return "photo-" + std::to_string(i) + ".jpg"; };
  auto date_of = [](int i) { return format_deletion_date(1700000000 + i); };
  for (int i = 0; i < kEntries; ++i) {
    t.info(name_of(i), "/from/" + std::to_string(i) + "/" + name_of(i), date_of(i));
    // Item lengths cycle from 1 to 7 bytes with i % 7, so neighbouring items differ.
    test::write_file(t.files() / name_of(i), std::string(static_cast<size_t>(i % 7 + 1), 'x'));
  }
  const auto listed = list_trash(no_volumes());
  ASSERT_EQ(listed.listing.count, static_cast<uint64_t>(kEntries));
  std::set<std::string> seen;
  for (const auto& le : listed.entries) {
    const std::string& name = le.entry.name;
    // The index is recovered from the name. For example, "photo-42.jpg" gives substr "42.jpg", and
    // stoi stops at the '.', giving 42.
    const int i = std::stoi(name.substr(name.find('-') + 1));
    // A name seen twice would mean one entry was listed for two records.
    ASSERT_TRUE(seen.insert(name).second) << name;
    EXPECT_EQ(le.entry.original_path, "/from/" + std::to_string(i) + "/" + name);
    EXPECT_EQ(le.entry.path, (t.files() / name).string());
    EXPECT_EQ(le.entry.trashed_at, 1700000000.0 + i);
    EXPECT_EQ(le.entry.id, trash_entry_id((t.dir / "info" / (name + ".trashinfo")).string(), 1700000000 + i));
    EXPECT_EQ(le.record.identifier, (t.dir / "info" / (name + ".trashinfo")).string());
    struct stat item {};
    ASSERT_EQ(::lstat((t.files() / name).c_str(), &item), 0);
    EXPECT_TRUE(le.record.item_known);
    // The record keeps the item's inode exactly as lstat reports it for that item in `files`.
    EXPECT_EQ(le.record.item_inode, item.st_ino);
    // Here the size is counted in allocated 512-byte blocks, so even a 1-byte item counts as a
    // whole block.
    EXPECT_EQ(le.entry.size, static_cast<uint64_t>(item.st_blocks) * 512);
  }
  ::tzset();
}

TEST(TrashListing, IdsAreFnv1aOfInfoFileAndTime) {
  // These fixed strings pin the exact output for a positive, a negative and a zero time. Any
  // change to how the path or the time goes into the id fails here.
  EXPECT_EQ(trash_entry_id("/t/Trash/info/notes.txt.trashinfo", 1700000000), "7d0374dc80a1622c");
  EXPECT_EQ(trash_entry_id("/t/Trash/info/x.trashinfo", -5), "6bbcaba5a8b071a3");
  EXPECT_EQ(trash_entry_id("/t/Trash/info/x.trashinfo", 0), "fa0a2e675e8c80e3");
}

TEST(TrashListing, SameNameFromTwoFoldersGetsTwoIds) {
  test::TempHome h;
  FixtureTrash t(h);
  t.file("a.txt", "/one");
  // The item is stored as "a_2.txt", but its record names "/two/a.txt". Both entries therefore
  // show "a.txt", and only their info files, and so their ids, differ.
  t.info("a_2.txt", "/two/a.txt", "2024-01-02T03:04:05");
  test::make_allocated_file(t.files() / "a_2.txt", 4096);
  auto l = list_trash(no_volumes()).listing;
  ASSERT_EQ(l.count, 2u);
  EXPECT_NE(l.items[0].id, l.items[1].id);
  EXPECT_EQ(l.items[0].name, "a.txt");
  EXPECT_EQ(l.items[1].name, "a.txt");
}

// A deletion one second before the epoch is a real time, not a failure to
// read one: the id carries -1 and the entry has no trashedAt.
TEST(TrashListing, DeletedOneSecondBeforeTheEpochKeepsThatTime) {
  test::TempHome h;
  // The second zone is ahead of UTC, so the time -1 has to survive a local date that falls on the
  // day after the epoch.
  for (const char* zone : {"UTC", "Asia/Ho_Chi_Minh"}) {
    SCOPED_TRACE(zone);
    test::ScopedEnv tz("TZ", zone);
    ::tzset();
    FixtureTrash t(h);
    t.file("old.txt", "/u", 4096, format_deletion_date(-1));
    const auto l = list_trash(no_volumes()).listing;
    ASSERT_EQ(l.count, 1u);
    // The id keeps the real -1, unlike an unreadable date, which gives 0 (see baddate below).
    EXPECT_EQ(l.items[0].id, trash_entry_id((t.dir / "info/old.txt.trashinfo").string(), -1));
    EXPECT_EQ(l.items[0].trashed_at, std::nullopt);
    // Clears the Trash so that the next zone starts from an empty fixture in the same home.
    fs::remove_all(t.dir);
  }
  ::tzset();
}

TEST(TrashListing, SortsBySizeThenNameBytes) {
  auto entry = [](std::string name, std::optional<uint64_t> size) {
    ListedTrashEntry e;
    e.entry.name = std::move(name);
    e.entry.size = size;
    return e;
  };
  // Expected order: known sizes largest first, ties by raw name bytes ("B" 0x42 before "a" 0x61,
  // and "a" before "ab" before "b"). The unknown size goes after 5 and before 0. The total is 9 +
  // 4×5 + 0 = 29; the unknown size adds nothing and makes sizes_partial true.
  auto done = finish_trash_listing({entry("b", 5), entry("zero", 0), entry("a", 5), entry("none", std::nullopt),
                                    entry("c", 9), entry("ab", 5), entry("B", 5)},
                                   TrashAccess::Full, true, true, std::nullopt);
  std::vector<std::string> names;
  for (const auto& e : done.listing.items) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"c", "B", "a", "ab", "b", "none", "zero"}));
  EXPECT_EQ(done.listing.total, 29u);
  EXPECT_EQ(done.listing.count, 7u);
  EXPECT_TRUE(done.listing.sizes_partial);
  // The entries with their records come back in the same sorted order as the listing items.
  EXPECT_EQ(done.entries[0].entry.name, "c");
}

TEST(TrashListing, KindsFollowWhatLiesInTheTrash) {
  test::TempHome h;
  FixtureTrash t(h);
  struct Case {
    std::string name;
    TrashKind kind;
  } cases[] = {{"Tool.App", TrashKind::App}, {"x.app", TrashKind::File}, {".app", TrashKind::Folder},
               {"a.apps", TrashKind::Folder}, {"link", TrashKind::Link}, {"plain", TrashKind::Folder}};
  for (const auto& c : cases) t.info(c.name, "/from/" + c.name, "2024-01-02T03:04:05");
  fs::create_directories(t.files() / "Tool.App/Contents");
  test::make_allocated_file(t.files() / "Tool.App/Contents/tool", 64 * 1024);
  test::write_file(t.files() / "x.app", "x");
  fs::create_directories(t.files() / ".app");
  fs::create_directories(t.files() / "a.apps");
  fs::create_directories(t.files() / "plain");
  test::make_allocated_file(h / "big-target", 1 << 20);
  fs::create_symlink(h / "big-target", t.files() / "link");
  auto l = list_trash(no_volumes()).listing;
  for (const auto& c : cases) {
    const TrashEntry* e = find(l, c.name);
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_EQ(e->kind, c.kind) << c.name;
  }
  // A link is sized by itself, not by its 1 MiB target.
  EXPECT_LT(*find(l, "link")->size, uint64_t{1} << 20);
  // A folder counts with its whole tree.
  EXPECT_EQ(find(l, "Tool.App")->size, path_size(t.files() / "Tool.App", never_cancelled()));
  // The folder's tree counts its directories as well as the 64 KiB file, so the total is above it.
  EXPECT_GT(*find(l, "Tool.App")->size, uint64_t{64} * 1024);
}

TEST(TrashListing, OrphansBadDatesAndOddPaths) {
  test::TempHome h;
  test::ScopedEnv tz("TZ", "UTC");
  ::tzset();
  FixtureTrash t(h);
  t.file("v1.2.tar.gz", "/home/u/dl");
  t.info("gone.txt", "/home/u/gone.txt", "2024-01-02T03:04:05");  // info without item
  test::write_file(t.files() / "stray", "no info file");           // item without info
  // A date not in the ISO form the listing expects reads as no date.
  t.info("baddate", "/home/u/baddate", "02/01/2024");
  test::write_file(t.files() / "baddate", "b");
  // The Path is percent-encoded: %25 is '%' and %20 is a space, giving "/home/u/50% off".
  t.info("pct", "/home/u/50%25%20off", "2024-01-02T03:04:05");
  test::write_file(t.files() / "pct", "p");
  // The ".." parts are kept as text. The shown name is still the last component, "passwd".
  t.info("dots", "/home/u/../../etc/passwd", "2024-01-02T03:04:05");
  test::write_file(t.files() / "dots", "d");
  auto l = list_trash(no_volumes()).listing;
  // Five entries: v1.2.tar.gz, stray, baddate, pct and dots. gone.txt is not counted.
  EXPECT_EQ(l.count, 5u);
  // An item without an info file is an entry of unknown origin.
  ASSERT_NE(find(l, "stray"), nullptr);
  EXPECT_EQ(find(l, "stray")->original_path, std::nullopt);
  EXPECT_EQ(find(l, "stray")->path, (t.files() / "stray").string());
  // An info file whose item never arrived is no entry; the listing only
  // reads, so the file stays.
  EXPECT_EQ(find(l, "gone.txt"), nullptr);
  EXPECT_TRUE(fs::exists(t.dir / "info/gone.txt.trashinfo"));
  // Every listed item could be sized, including the item without a record.
  EXPECT_FALSE(l.sizes_partial);
  const TrashEntry* bad = find(l, "baddate");
  ASSERT_NE(bad, nullptr);
  EXPECT_EQ(bad->trashed_at, std::nullopt);
  EXPECT_EQ(bad->id, trash_entry_id((t.dir / "info/baddate.trashinfo").string(), 0));
  ASSERT_NE(find(l, "50% off"), nullptr);
  EXPECT_EQ(find(l, "50% off")->original_path, "/home/u/50% off");
  EXPECT_EQ(find(l, "v1.2.tar.gz")->path, (t.files() / "v1.2.tar.gz").string());
  ASSERT_NE(find(l, "passwd"), nullptr);
  // The path is that of the item in `files`, under its Trash name, never the recorded original.
  EXPECT_EQ(find(l, "passwd")->path, (t.files() / "dots").string());
  ::tzset();
}

TEST(TrashListing, SymlinkedFilesFolderGivesNoPaths) {
  test::TempHome h;
  FixtureTrash t(h);
  t.info("doc", "/from/doc", "2024-01-02T03:04:05");
  t.info("dir", "/from/dir", "2024-01-02T03:04:05");
  fs::remove(t.files());
  test::write_file(h / "real-files/doc", "12345");
  fs::create_directories(h / "real-files/dir/a");
  fs::create_directory_symlink(h / "real-files", t.files());
  // A `files` folder that is a link yields no folder that items can be checked against.
  EXPECT_TRUE(trash_files_dir().empty());
  auto l = list_trash(no_volumes()).listing;
  ASSERT_EQ(l.count, 2u);
  for (const auto& e : l.items) EXPECT_EQ(e.path, std::nullopt);
  // Metadata is read without following the link, so it fails: kind file, no size.
  EXPECT_EQ(find(l, "doc")->size, std::nullopt);
  EXPECT_EQ(find(l, "dir")->kind, TrashKind::File);
}

// The listing examines each item once, through the `files` folder it has
// open, and shows a path only while its text leads to that very folder. A
// `files` swapped for another folder after it was opened (with an item of
// the same name in it) gives no path: the text would name the other item.
TEST(TrashListing, APathIsShownOnlyForTheFolderItsItemWasExaminedIn) {
  test::TempHome h;
  FixtureTrash t(h);
  test::write_file(t.dir / "files/doc", "12345");
  t.info("doc", "/from/doc", "2024-01-02T03:04:05");
  TrashSys sys = no_volumes();
  // The hook runs just before the listing opens doc.trashinfo. By then the listing already has the
  // original `files` open and has examined doc through it.
  test::before_openat_of(sys, "doc.trashinfo", [&] {
    fs::rename(t.files(), t.dir / "files-before");
    // The replacement item is 1 MiB, so a size of 5 proves the listing did not look at it.
    test::make_allocated_file(t.files() / "doc", 1 << 20);
  });
  const auto l = list_trash(sys).listing;
  ASSERT_EQ(l.count, 1u);
  EXPECT_EQ(l.items[0].path, std::nullopt);
  // Sized as the item listed was examined: its own byte count.
  EXPECT_EQ(l.items[0].size, 5u);
  EXPECT_EQ(l.items[0].kind, TrashKind::File);
  // Listed again, the new folder is the one read, and its item is shown.
  const auto again = list_trash(no_volumes()).listing;
  ASSERT_EQ(again.count, 1u);
  EXPECT_EQ(again.items[0].path, (t.files() / "doc").string());
}

// Whether the Trash holds anything, told without listing it, agrees with
// the listing: an item in `files` is an entry, with a record or without; a
// record whose item never arrived is none; the records of a `files` that
// cannot be looked into count, as the listing counts them; a Trash that
// cannot be read cannot tell.
TEST(TrashListing, WhetherTheTrashHoldsAnythingAgreesWithTheListing) {
  struct Case {
    const char* label;
    std::function<void(const test::TempHome&, TrashSys&)> make;
    // An empty value means the Trash cannot tell whether it holds anything.
    std::optional<bool> holds;
  } cases[] = {
      {"no Trash at all", [](const test::TempHome&, TrashSys&) {}, false},
      {"an empty Trash", [](const test::TempHome& h, TrashSys&) { FixtureTrash t(h); }, false},
      {"a record whose item never arrived",
       [](const test::TempHome& h, TrashSys&) { FixtureTrash(h).info("gone.txt", "/u/gone.txt", "2024-01-02T03:04:05"); },
       false},
      {"an item without a record",
       [](const test::TempHome& h, TrashSys&) { test::write_file(FixtureTrash(h).files() / "stray", "s"); }, true},
      {"a recorded item", [](const test::TempHome& h, TrashSys&) { FixtureTrash(h).file("a.txt", "/u"); }, true},
      {"records beside a files folder that is a link",
       [](const test::TempHome& h, TrashSys&) {
         FixtureTrash t(h);
         t.info("doc", "/from/doc", "2024-01-02T03:04:05");
         fs::remove(t.files());
         test::write_file(h / "real-files/doc", "12345");
         fs::create_directory_symlink(h / "real-files", t.files());
       },
       true},
      {"a Trash whose records cannot be read",
       [](const test::TempHome& h, TrashSys& sys) {
         FixtureTrash(h).file("a.txt", "/u");
         // Refusing to open `info` makes the whole Trash unreadable, even though it holds an item.
         test::fail_openat_of(sys, "info", EACCES);
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempHome h;
    TrashSys sys = no_volumes();
    c.make(h, sys);
    EXPECT_EQ(trash_holds_items(sys), c.holds);
    const auto l = list_trash(sys).listing;
    // When the answer is known, the listing agrees with it. When it is not, the listing must
    // report Denied.
    if (c.holds) EXPECT_EQ(l.count > 0, *c.holds);
    else EXPECT_EQ(l.access, TrashAccess::Denied);
  }
}

TEST(TrashListing, RelativeDataHomeIsIgnored) {
  test::TempHome h;
  // A relative data home is ignored, so the Trash under ~/.local/share is the one used.
  test::ScopedEnv data("XDG_DATA_HOME", "not/absolute");
  FixtureTrash t(h);  // under ~/.local/share
  t.file("x", "/from");
  // The folder list holds the canonical path of `files`.
  EXPECT_EQ(trash_files_dir(), std::vector<std::string>{fs::canonical(t.files()).string()});
  EXPECT_EQ(list_trash(no_volumes()).listing.count, 1u);
}

TEST(TrashListing, FailedListingIsDenied) {
  test::TempHome h;
  FixtureTrash t(h);
  t.file("x", "/from");
  TrashSys sys = no_volumes();
  test::fail_openat_of(sys, "info", EACCES);
  auto l = list_trash(sys).listing;
  EXPECT_EQ(l.access, TrashAccess::Denied);
  EXPECT_FALSE(l.can_delete_items);
  EXPECT_FALSE(l.can_restore);
  EXPECT_EQ(l.count, 0u);
  // The error names the folder that failed and the OS text, with its errno of 13.
  EXPECT_EQ(l.error, "Error during a `trash` operation: " + (t.dir / "info").string() +
                         ": Permission denied (os error 13)");
}

TEST(TrashItemTest, AcceptsOnlyDirectChildrenOfTheFilesFolder) {
  test::TempHome h;
  FixtureTrash t(h);
  test::write_file(t.files() / "f", "f");
  test::write_file(t.files() / "d/inner", "i");
  test::write_file(h / "outside", "o");
  fs::create_directory_symlink(t.files(), h / "files-link");
  const auto folders = trash_files_dir();
  const std::string canon = fs::canonical(t.files()).string();
  struct Case {
    std::string path;
    std::optional<TrashPathCode> code;  // nothing: accepted
  } cases[] = {
      {"", TrashPathCode::NotAbsolute},
      {"relative/f", TrashPathCode::NotAbsolute},
      {(t.files() / "../files/f").string(), TrashPathCode::DotDot},
      {"/", TrashPathCode::NotInTrash},
      {(t.files() / "missing").string(), TrashPathCode::Gone},
      {(t.files() / "f/below-a-file").string(), TrashPathCode::Gone},
      {(t.files() / "d/inner").string(), TrashPathCode::NotInTrash},
      {(h / "outside").string(), TrashPathCode::NotInTrash},
      {(t.files() / "f").string(), std::nullopt},
      {(t.files().string() + "//./f/"), std::nullopt},
      {(h / "files-link/f").string(), std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = check_trash_item_path(c.path, folders);
    if (!c.code) {
      ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.path;
      // Every accepted spelling, whether with doubled slashes, "." or a trailing slash, or through
      // a link to `files`, comes back as the same canonical canon + "/f".
      EXPECT_EQ(std::get<std::string>(r), canon + "/f") << c.path;
    } else {
      ASSERT_TRUE(std::holds_alternative<TrashPathRefusal>(r)) << c.path;
      EXPECT_EQ(std::get<TrashPathRefusal>(r).code, *c.code) << c.path;
    }
  }
  // With no `files` folders known, even a real item is refused.
  EXPECT_TRUE(std::holds_alternative<TrashPathRefusal>(check_trash_item_path((t.files() / "f").string(), {})));
}

}  // namespace
}  // namespace clarn
