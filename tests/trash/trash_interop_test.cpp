// Round trips with another freedesktop Trash implementation (trash-cli):
// what it trashes we list and put back, what we trash it lists and puts back.
#include <gtest/gtest.h>

#include <set>

#include "test_support.h"
#include "trash/facility.h"
#include "trash/info_file.h"
#include "trash/operations.h"
#include "trash_fixture.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;
using test::in_home;
using test::no_volumes;

const char* kNames[] = {"plain.txt", "a b%c.tar.gz", "r\xC3\xA9sum\xC3\xA9.pdf", ".dotfile"};

TEST(TrashInterop, WeListAndRestoreWhatTrashCliTrashed) {
  test::TempHome h;
  const auto sys = no_volumes();
  for (const char* n : kNames) test::write_file(h / "docs" / n, n);
  test::write_file(h / "docs/folder x/inner.txt", "inner");
  for (const char* n : kNames) ASSERT_EQ(test::run_process({"trash-put", (h / "docs" / n).string()}, in_home(h)).exit_code, 0);
  ASSERT_EQ(test::run_process({"trash-put", (h / "docs/folder x").string()}, in_home(h)).exit_code, 0);
  ASSERT_TRUE(fs::is_empty(h / "docs"));

  auto listed = list_trash_records(sys);
  ASSERT_TRUE(std::holds_alternative<std::vector<TrashRecord>>(listed)) << std::get<std::string>(listed);
  auto recs = std::get<0>(listed);
  ASSERT_EQ(recs.size(), 5u);
  std::set<std::string> names;
  for (const auto& r : recs) {
    names.insert(r.name);
    EXPECT_EQ(r.former_folder, (h / "docs").string());
    EXPECT_NEAR(static_cast<double>(r.deletion_time), static_cast<double>(::time(nullptr)), 60);
  }
  EXPECT_EQ(names, (std::set<std::string>{kNames[0], kNames[1], kNames[2], kNames[3], "folder x"}));

  for (const auto& res : restore_trash_records(recs, sys)) EXPECT_EQ(res, std::nullopt) << res.value_or("");
  for (const char* n : kNames) EXPECT_EQ(test::read_file(h / "docs" / n), n);
  EXPECT_EQ(test::read_file(h / "docs/folder x/inner.txt"), "inner");
  EXPECT_TRUE(fs::is_empty(h / ".local/share/Trash/info"));
  EXPECT_TRUE(fs::is_empty(h / ".local/share/Trash/files"));
}

TEST(TrashInterop, TrashCliListsAndRestoresWhatWeTrashed) {
  test::TempHome h;
  const auto sys = no_volumes();
  for (const char* n : kNames) {
    const auto p = test::write_file(h / "docs" / n, n);
    ASSERT_TRUE(std::holds_alternative<TrashedItem>(trash_move(p.string(), sys)));
  }
  auto list = test::run_process({"trash-list"}, in_home(h));
  ASSERT_EQ(list.exit_code, 0) << list.err;
  for (const char* n : kNames)
    EXPECT_NE(list.out.find(" " + (h / "docs" / n).string() + "\n"), std::string::npos) << list.out;

  // trash-restore asks which entry to put back; answer its prompt once per entry.
  for (size_t i = 0; i < std::size(kNames); ++i) {
    auto r = test::run_process({"trash-restore"}, in_home(h, h / "docs", "0\n"));
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }
  for (const char* n : kNames) EXPECT_EQ(test::read_file(h / "docs" / n), n);
  auto after = list_trash_records(sys);
  ASSERT_TRUE(std::holds_alternative<std::vector<TrashRecord>>(after));
  EXPECT_TRUE(std::get<0>(after).empty());
}

// trash-restore puts an entry back and trash-put trashes a different file
// of the same name from the same folder, mostly within the same second:
// the same Path, the same date, the freed name. A row of the listing taken
// before refuses that entry, to delete and to put back.
TEST(TrashInterop, AnEntryReplacedByTrashCliIsNotActedOnByAnOlderListing) {
  for (const bool restore : {false, true}) {
    SCOPED_TRACE(restore ? "restore" : "delete");
    test::TempHome h;
    const auto sys = no_volumes();
    const auto report = test::write_file(h / "docs/report.txt", "first");
    ASSERT_EQ(test::run_process({"trash-put", report.string()}, in_home(h)).exit_code, 0);
    const auto listed = list_trash(sys).entries;
    ASSERT_EQ(listed.size(), 1u);

    const auto back = test::run_process({"trash-restore"}, in_home(h, h / "docs", "0\n"));
    ASSERT_EQ(back.exit_code, 0) << back.out << back.err;
    fs::rename(report, h / "docs/report-v1.txt");
    test::write_file(report, "second");
    ASSERT_EQ(test::run_process({"trash-put", report.string()}, in_home(h)).exit_code, 0);

    const auto out = restore ? restore_from_trash(listed, sys) : delete_from_trash(listed, sys);
    EXPECT_EQ(out.done, 0u);
    ASSERT_EQ(out.failures.size(), 1u);
    EXPECT_EQ(out.failures[0].kind, TrashFailureKind::Changed);
    EXPECT_EQ(out.failures[0].error, kTrashChangedText);
    EXPECT_FALSE(fs::exists(report));
    EXPECT_EQ(test::read_file(h / "docs/report-v1.txt"), "first");
    const auto left = list_trash(sys).entries;
    ASSERT_EQ(left.size(), 1u);
    ASSERT_TRUE(left[0].item);
    EXPECT_EQ(test::read_file(*left[0].item), "second");
  }
}

}  // namespace
}  // namespace clarn
