// Every item in the Trash's `files` is an entry, whatever its record: one
// whose info file cannot be read (a NUL byte in its Path, a malformed
// escape, an empty file as GIO leaves for a long name), one without any
// info file (what a crashed tool leaves), and one whose Path is relative
// (allowed in the home Trash too: relative to the folder that holds the
// Trash). So the count, the total and Empty Trash cover every byte there.
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>

#include "disk/size.h"
#include "test_support.h"
#include "trash/info_file.h"
#include "trash/operations.h"
#include "trash_fixture.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;
using test::FixtureTrash;
using test::no_volumes;

constexpr const char* kDate = "2024-01-02T03:04:05";

// Ordinary items beside the three kinds, and an info file still waiting for
// its item.
struct MixedTrash {
  explicit MixedTrash(const test::TempHome& h) : t(h) {
    t.file("plain.txt", h / "docs", 8192);
    t.folder("project", h / "code", 3);
    t.info("nul.bin", percent_encode_path((h / "docs").string()) + "/a%00b", kDate);
    test::make_allocated_file(t.files() / "nul.bin", 12288);
    t.info("escape.bin", percent_encode_path((h / "docs").string()) + "/%zz", kDate);
    test::make_allocated_file(t.files() / "escape.bin", 4096);
    test::write_file(t.dir / "info/long-name-dir.trashinfo", "");
    for (int i = 0; i < 2; ++i) test::make_allocated_file(t.files() / "long-name-dir" / std::to_string(i), 4096);
    test::make_allocated_file(t.files() / "crashed.iso", 20480);
    test::make_allocated_file(t.files() / std::string(250, 'n'), 4096);  // too long a name for any info file
    t.info("relative.txt", "Documents/relative.txt", kDate);
    test::make_allocated_file(t.files() / "relative.txt", 4096);
    t.info("waiting.iso", percent_encode_path((h / "waiting.iso").string()), kDate);
  }
  // Every byte in `files`, item by item.
  uint64_t bytes_in_files() const {
    uint64_t sum = 0;
    for (const auto& e : fs::directory_iterator(t.files())) sum += path_size(e.path(), never_cancelled());
    return sum;
  }
  FixtureTrash t;
};

std::map<std::string, ListedTrashEntry> by_stem(const std::vector<ListedTrashEntry>& entries) {
  std::map<std::string, ListedTrashEntry> out;
  for (const auto& e : entries) out[record_stem(e.record)] = e;
  return out;
}

TEST(TrashUnknownOrigin, EveryItemIsListedAndSized) {
  test::TempHome h;
  MixedTrash m(h);
  const auto listed = list_trash(no_volumes());
  EXPECT_EQ(listed.listing.count, 8u);
  EXPECT_EQ(listed.listing.total, m.bytes_in_files());
  EXPECT_FALSE(listed.listing.sizes_partial);
  auto e = by_stem(listed.entries);
  struct Case {
    std::string stem;
    TrashOrigin origin;
    TrashKind kind;
  } unknown[] = {
      {"nul.bin", TrashOrigin::Unreadable, TrashKind::File},
      {"escape.bin", TrashOrigin::Unreadable, TrashKind::File},
      {"long-name-dir", TrashOrigin::Unreadable, TrashKind::Folder},
      {"crashed.iso", TrashOrigin::NoRecord, TrashKind::File},
      {std::string(250, 'n'), TrashOrigin::NoRecord, TrashKind::File},
  };
  for (const auto& c : unknown) {
    SCOPED_TRACE(c.stem.substr(0, 20));
    ASSERT_TRUE(e.count(c.stem));
    const auto& entry = e[c.stem];
    EXPECT_EQ(entry.record.origin, c.origin);
    EXPECT_EQ(entry.entry.name, c.stem);
    EXPECT_EQ(entry.entry.original_path, std::nullopt);
    EXPECT_EQ(entry.entry.trashed_at, std::nullopt);
    EXPECT_EQ(entry.entry.kind, c.kind);
    EXPECT_EQ(entry.entry.path, (m.t.files() / c.stem).string());
    EXPECT_EQ(entry.entry.size, path_size(m.t.files() / c.stem, never_cancelled()));
  }
  // A relative Path is relative to the folder that holds the home Trash.
  EXPECT_EQ(e["relative.txt"].entry.original_path, (h / ".local/share/Documents/relative.txt").string());
  EXPECT_EQ(e["relative.txt"].record.origin, TrashOrigin::Recorded);
  EXPECT_TRUE(e["relative.txt"].entry.trashed_at);
  EXPECT_EQ(e["plain.txt"].entry.original_path, (h / "docs/plain.txt").string());
  EXPECT_FALSE(e.count("waiting.iso"));
  EXPECT_TRUE(fs::exists(m.t.dir / "info/waiting.iso.trashinfo"));
  // The JSON shows no origin for them.
  EXPECT_TRUE(to_json(e["crashed.iso"].entry)["originalPath"].is_null());
}

TEST(TrashUnknownOrigin, OnlyTheRelativeOneGoesBackAndEmptyingLeavesNothing) {
  test::TempHome h;
  MixedTrash m(h);
  const auto listed = list_trash(no_volumes());
  auto e = by_stem(listed.entries);
  StoredTrashListing stored;
  StoredScan scan;
  const auto back = run_trash_restore({e["nul.bin"], e["crashed.iso"], e["relative.txt"]}, stored, scan, no_volumes());
  EXPECT_EQ(back.report.done, 1u);
  ASSERT_EQ(back.report.failures.size(), 2u);
  EXPECT_EQ(back.report.failures[0].error,
            trash_operation_error("refused: the Trash does not say where nul.bin came from (its information file "
                                  "cannot be read); it can only be deleted"));
  EXPECT_EQ(back.report.failures[1].error,
            trash_operation_error("refused: the Trash does not say where crashed.iso came from (it has no "
                                  "information file); it can only be deleted"));
  EXPECT_EQ(path_size(h / ".local/share/Documents/relative.txt", never_cancelled()), 4096u);
  EXPECT_TRUE(fs::exists(m.t.files() / "nul.bin"));
  EXPECT_TRUE(fs::exists(m.t.files() / "crashed.iso"));
  EXPECT_EQ(back.listing.count, 7u);

  const auto before = list_trash(no_volumes());
  stored.replace(before.entries);
  const auto out = run_trash_empty(*stored.copy(), stored, scan, no_volumes());
  EXPECT_TRUE(out.report.failures.empty()) << out.report.failures[0].error;
  EXPECT_EQ(out.report.done, 7u);
  EXPECT_EQ(out.report.freed, before.listing.total);
  EXPECT_EQ(out.listing.count, 0u);
  EXPECT_TRUE(fs::is_empty(m.t.files()));
  EXPECT_EQ(m.bytes_in_files(), 0u);
  // The record still waiting for its item stays, and only it.
  std::vector<std::string> info_left;
  for (const auto& f : fs::directory_iterator(m.t.dir / "info")) info_left.push_back(f.path().filename().string());
  EXPECT_EQ(info_left, std::vector<std::string>{"waiting.iso.trashinfo"});
}

// Deleting items one by one: each kind goes with its record (when it has
// one), and while any item is left the scan keeps the Trash's finding.
TEST(TrashUnknownOrigin, DeletingKeepsTheScanFindingWhileItemsAreLeft) {
  test::TempHome h;
  MixedTrash m(h);
  ScanReport r;
  r.home = h.home().string();
  r.findings.push_back(new_finding("rules", "trash", {"Trash", "Thùng rác"}, 999, Risk::Safe, {}, m.t.dir.string(),
                                   std::nullopt, TrashAction{{m.t.dir.string()}}));
  r.totals = compute_totals(r.findings);
  StoredScan scan(r);
  StoredTrashListing stored;
  auto e = by_stem(list_trash(no_volumes()).entries);
  const auto out = run_trash_delete({e["plain.txt"], e["project"], e["relative.txt"], e["nul.bin"], e["escape.bin"],
                                     e["long-name-dir"]},
                                    stored, scan, no_volumes());
  EXPECT_TRUE(out.report.failures.empty()) << out.report.failures[0].error;
  EXPECT_EQ(out.report.done, 6u);
  for (const char* gone : {"nul.bin", "escape.bin", "long-name-dir", "plain.txt"}) {
    EXPECT_FALSE(fs::exists(m.t.files() / gone)) << gone;
    EXPECT_FALSE(fs::exists(m.t.dir / "info" / (std::string(gone) + ".trashinfo"))) << gone;
  }
  // Only the items without any record are left.
  ASSERT_EQ(out.listing.count, 2u);
  ASSERT_TRUE(out.scan);
  ASSERT_EQ(out.scan->findings.size(), 1u);
  EXPECT_EQ(out.scan->findings[0].size, path_size(m.t.dir, never_cancelled()));

  stored.replace(list_trash(no_volumes()).entries);
  const auto emptied = run_trash_empty(*stored.copy(), stored, scan, no_volumes());
  EXPECT_EQ(emptied.report.done, 2u);
  EXPECT_TRUE(fs::is_empty(m.t.files()));
  ASSERT_TRUE(emptied.scan);
  EXPECT_TRUE(emptied.scan->findings.empty());
}

// A volume's Trash has the same kinds; its entries go through their
// records (they are no items of the home Trash), sized from what lies there.
TEST(TrashUnknownOrigin, AVolumeTrashIsEmptiedWholeToo) {
  test::TempHome h;
  test::TempDir vol;
  TrashSys sys = test::with_volume(vol.path());
  const auto vt = test::volume_trash(vol.path());
  test::write_file(vt / "info/ok.trashinfo", "[Trash Info]\nPath=ok\nDeletionDate=2024-01-02T03:04:05\n");
  test::write_file(vt / "files/ok", "12345");
  test::write_file(vt / "info/bad.trashinfo", "[Trash Info]\nPath=%00\n");
  test::write_file(vt / "files/bad", "1234567");
  test::write_file(vt / "files/stray", "123");
  const auto before = list_trash(sys);
  ASSERT_EQ(before.listing.count, 3u);
  EXPECT_EQ(before.listing.total, 15u);
  for (const auto& e : before.entries) {
    EXPECT_EQ(e.entry.path, std::nullopt);
    EXPECT_EQ(e.entry.original_path.has_value(), e.entry.name == "ok") << e.entry.name;
  }
  StoredTrashListing stored;
  StoredScan scan;
  stored.replace(before.entries);
  const auto out = run_trash_empty(*stored.copy(), stored, scan, sys);
  EXPECT_TRUE(out.report.failures.empty()) << out.report.failures[0].error;
  EXPECT_EQ(out.report.done, 3u);
  EXPECT_EQ(out.report.freed, 15u);
  EXPECT_TRUE(fs::is_empty(vt / "files"));
  EXPECT_TRUE(fs::is_empty(vt / "info"));
}

}  // namespace
}  // namespace clarn
