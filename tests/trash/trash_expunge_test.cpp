// Deleting for good, emptying and putting back take the listed item out of
// every other program's reach before acting on it. Another program (a file
// manager's Put back, trash-restore, gio trash) acting at the exact step
// that matters, staged through the system-call seam, never gets a newer
// item deleted or the folder it put back emptied; a kill at any step leaves
// the entry as listed or finished by the next listing.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "failing_syscalls.h"
#include "test_support.h"
#include "trash/expunge.h"
#include "trash/facility.h"
#include "trash/info_file.h"
#include "trash/operations.h"
#include "trash_fixture.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;
using test::FixtureTrash;
using test::in_home;
using test::no_volumes;

// Writes `count` small files below `root`, spread over nested folders.
void make_project(const fs::path& root, int count) {
  for (int i = 0; i < count; ++i) {
    const fs::path folder = root / ("part" + std::to_string(i % 4)) / ("sub" + std::to_string(i % 3));
    test::write_file(folder / ("f" + std::to_string(i) + ".c"), "int x" + std::to_string(i) + ";");
  }
}

using test::count_files;
using test::Op;
using test::op_name;
using test::run_op;
using test::slots;

// What another program does to the Trash, by its paths, as a file manager
// or trash-cli would: put an entry back (a missing one is nothing to put
// back), and trash a folder under a name.
bool other_puts_back(const FixtureTrash& t, const std::string& stem, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  fs::rename(t.files() / stem, to, ec);
  if (ec) return false;
  fs::remove(t.dir / "info" / (stem + ".trashinfo"), ec);
  return true;
}

void other_trashes(const FixtureTrash& t, const fs::path& from, const std::string& stem) {
  t.info(stem, percent_encode_path(from.string()), "2024-03-04T05:06:07");
  fs::rename(from, t.files() / stem);
}

constexpr int kProjectFiles = 40;

// A Trash holding the folder proj, deleted from ~/docs, as listed.
struct ListedProject {
  explicit ListedProject(const test::TempHome& home, int files = kProjectFiles) : h(home), t(home) {
    t.info("proj", percent_encode_path((h / "docs/proj").string()), "2024-01-02T03:04:05");
    make_project(t.files() / "proj", files);
    listed = list_trash(no_volumes()).entries;
  }
  // The newer folder another program trashed under the same name.
  void expect_newer_kept() const {
    EXPECT_EQ(test::read_file(t.files() / "proj/newer.txt"), "the newer folder");
    const auto now = list_trash(no_volumes()).entries;
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].entry.original_path, (h / "other/proj").string());
  }
  const test::TempHome& h;
  FixtureTrash t;
  std::vector<ListedTrashEntry> listed;
};

// The name the failure of an operation gives: the row's, or none for a
// failure of the whole of Empty Trash.
std::string failure_name(Op op) { return op == Op::Empty ? "" : "proj"; }

// Right after the row was checked, before its item is taken out, another
// program puts proj back to its origin, and maybe the user trashes a
// folder under the same name again: the row is answered changed, whatever
// is under the name stays in the Trash with its record, and the folder put
// back keeps every file. The cases leave the item's identity (device and
// inode) or its record (Path and date) as the only difference.
TEST(TrashTakenOut, ANewerFolderUnderTheNameIsKeptAndTheRowChanged) {
  enum class Then {
    Nothing,       // only put back: the name is empty
    Elsewhere,     // a newer folder from ~/other
    SameRecord,    // a newer folder from ~/docs, trashed in the same second
    TrashedAgain,  // the same folder, moved to ~/other and trashed again
  };
  const std::pair<const char*, Then> cases[] = {{"only put back", Then::Nothing},
                                                {"a newer folder from elsewhere", Then::Elsewhere},
                                                {"a newer folder with the same record", Then::SameRecord},
                                                {"the same folder trashed again from elsewhere", Then::TrashedAgain}};
  for (Op op : {Op::Delete, Op::Empty, Op::Restore}) {
    for (const auto& [label, then] : cases) {
      SCOPED_TRACE(std::string(op_name(op)) + ", " + label);
      test::TempHome h;
      ListedProject p(h);
      TrashSys sys = no_volumes();
      fs::path put_back = h / "docs/proj";  // where the listed folder ends up
      test::before_rename_of(sys, "proj", [&] {
        ASSERT_TRUE(other_puts_back(p.t, "proj", h / "docs/proj"));
        switch (then) {
          case Then::Nothing: break;
          case Then::Elsewhere:
            test::write_file(h / "other/proj/newer.txt", "the newer folder");
            other_trashes(p.t, h / "other/proj", "proj");
            break;
          case Then::SameRecord:
            put_back = h / "docs/proj-v1";
            fs::rename(h / "docs/proj", put_back);
            test::write_file(h / "docs/proj/newer.txt", "the newer folder");
            p.t.info("proj", percent_encode_path((h / "docs/proj").string()), "2024-01-02T03:04:05");
            fs::rename(h / "docs/proj", p.t.files() / "proj");
            break;
          case Then::TrashedAgain:
            put_back = p.t.files() / "proj";
            fs::create_directories(h / "other");
            fs::rename(h / "docs/proj", h / "other/proj");
            other_trashes(p.t, h / "other/proj", "proj");
            break;
        }
      });
      const auto out = run_op(op, p.listed, sys);
      EXPECT_EQ(out.report.done, 0u);
      EXPECT_EQ(out.report.freed, 0u);
      ASSERT_EQ(out.report.failures.size(), 1u);
      EXPECT_EQ(out.report.failures[0].kind, TrashFailureKind::Changed);
      EXPECT_EQ(out.report.failures[0].name, failure_name(op));
      EXPECT_EQ(out.report.failures[0].error, kTrashChangedText);
      EXPECT_EQ(count_files(put_back), kProjectFiles);
      const auto left = list_trash(no_volumes()).entries;
      if (then == Then::Nothing) {
        EXPECT_TRUE(left.empty());
      } else {
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left[0].entry.original_path, (h / (then == Then::SameRecord ? "docs/proj" : "other/proj")).string());
        if (then != Then::TrashedAgain) {
          EXPECT_EQ(test::read_file(p.t.files() / "proj/newer.txt"), "the newer folder");
        }
      }
      EXPECT_FALSE(fs::exists(h / "other/proj"));
      EXPECT_TRUE(slots(p.t.dir).empty());
    }
  }
}

// Empty Trash where an entry listed before proj (a larger one) cannot be
// taken out, and another program puts proj back right after its check:
// proj left the listing without being deleted, so the difference of the
// two listings must not count it as emptied, whatever failed before it.
TEST(TrashTakenOut, AnEntryChangedAfterAnotherFailureIsNotCountedAsEmptied) {
  test::TempHome h;
  FixtureTrash t(h);
  t.file("big.bin", h / "docs", 4 << 20);
  ListedProject p(h);
  ASSERT_EQ(p.listed.size(), 2u);
  ASSERT_EQ(p.listed[0].entry.name, "big.bin");  // the larger is listed, and acted on, first
  TrashSys sys = no_volumes();
  auto real = sys.renameat2;
  sys.renameat2 = [real](int od, const char* op, int nd, const char* np, unsigned flags) {
    if (std::string_view(op) == "big.bin") {
      errno = EPERM;
      return -1;
    }
    return real(od, op, nd, np, flags);
  };
  test::before_rename_of(sys, "proj", [&] { ASSERT_TRUE(other_puts_back(p.t, "proj", h / "docs/proj")); });
  const auto out = run_op(Op::Empty, p.listed, sys);
  EXPECT_EQ(out.report.done, 0u);
  EXPECT_EQ(out.report.freed, 0u);
  ASSERT_EQ(out.report.failures.size(), 1u);
  EXPECT_EQ(out.report.failures[0].kind, TrashFailureKind::Changed);
  EXPECT_EQ(count_files(h / "docs/proj"), kProjectFiles);
  EXPECT_TRUE(fs::exists(p.t.files() / "big.bin"));
  EXPECT_TRUE(slots(p.t.dir).empty());
}

// At the first open of the folder's tree by the deletion, another program
// tries to put proj back: it is out of its reach by then, so the other
// program finds nothing, and nothing outside the Trash loses a file. (Empty
// Trash is raced in its deletions, after its fresh listing.) Put back is
// raced at its own first open (the former folder): the other program wins,
// the row is answered changed, and the folder keeps every file.
TEST(TrashTakenOut, AFolderPutBackDuringTheActionKeepsEveryFile) {
  for (Op op : {Op::Delete, Op::Empty, Op::Restore}) {
    SCOPED_TRACE(op_name(op));
    test::TempHome h;
    ListedProject p(h);
    TrashSys sys = no_volumes();
    bool put_back = false;
    test::before_openat_of(sys, op == Op::Restore ? "docs" : "proj",
                           [&] { put_back = other_puts_back(p.t, "proj", h / "docs/proj"); });
    if (op == Op::Empty) {
      EXPECT_EQ(empty_trash(p.listed, sys), std::nullopt);
    } else {
      const auto out = run_op(op, p.listed, sys);
      EXPECT_EQ(out.report.done, op == Op::Restore ? 0u : 1u);
      if (op == Op::Restore) {
        ASSERT_EQ(out.report.failures.size(), 1u);
        EXPECT_EQ(out.report.failures[0].kind, TrashFailureKind::Changed);
      } else {
        EXPECT_TRUE(out.report.failures.empty()) << out.report.failures[0].error;
        EXPECT_GT(out.report.freed, 0u);
      }
      EXPECT_EQ(out.listing.count, 0u);
    }
    if (op == Op::Restore) {
      ASSERT_TRUE(put_back);
      EXPECT_EQ(count_files(h / "docs/proj"), kProjectFiles);
    } else {
      EXPECT_FALSE(put_back) << "the item was still within the other program's reach";
      EXPECT_FALSE(fs::exists(h / "docs/proj")) << count_files(h / "docs/proj") << " files left of it";
      EXPECT_TRUE(fs::is_empty(p.t.files()));
      EXPECT_TRUE(fs::is_empty(p.t.dir / "info"));
    }
    EXPECT_TRUE(slots(p.t.dir).empty());
  }
}

// The user's case, with the real trash-cli: a folder of 20,000 files in
// the Trash, deleted by its row while trash-restore puts it back (and, in
// the first case, trash-put trashes another proj): the folder put back
// keeps all of its files, a newer folder is kept, and what our deletion
// took out of reach is what it deletes.
TEST(TrashTakenOut, TwentyThousandFilesDeletedByTheirRowWhileTrashRestorePutsThemBack) {
  constexpr int kFiles = 20000;
  for (const bool at_take_out : {true, false}) {
    SCOPED_TRACE(at_take_out ? "right after the row's check" : "at the deletion's first open of the folder");
    test::TempHome h;
    for (int i = 0; i < kFiles; ++i)
      test::write_file(h / "docs/proj" / ("m" + std::to_string(i % 20)) / ("f" + std::to_string(i)), "x");
    ASSERT_EQ(test::run_process({"trash-put", (h / "docs/proj").string()}, in_home(h)).exit_code, 0);
    const auto listed = list_trash(no_volumes()).entries;
    ASSERT_EQ(listed.size(), 1u);

    TrashSys sys = no_volumes();
    test::ProcessResult restored;
    auto other_program = [&] {
      restored = test::run_process({"trash-restore"}, in_home(h, h / "docs", "0\n"));
      if (!at_take_out) return;
      test::write_file(h / "other/proj/newer.txt", "the newer folder");
      ASSERT_EQ(test::run_process({"trash-put", (h / "other/proj").string()}, in_home(h)).exit_code, 0);
    };
    if (at_take_out) test::before_rename_of(sys, "proj", other_program);
    else test::before_openat_of(sys, "proj", other_program);
    const auto report = delete_from_trash(listed, sys);

    const auto left = list_trash(no_volumes()).entries;
    if (at_take_out) {
      EXPECT_EQ(restored.exit_code, 0) << restored.out << restored.err;
      EXPECT_EQ(report.done, 0u);
      ASSERT_EQ(report.failures.size(), 1u);
      EXPECT_EQ(report.failures[0].kind, TrashFailureKind::Changed);
      EXPECT_EQ(count_files(h / "docs/proj"), kFiles);
      ASSERT_EQ(left.size(), 1u);
      ASSERT_TRUE(left[0].item);
      EXPECT_EQ(test::read_file(fs::path(*left[0].item) / "newer.txt"), "the newer folder");
    } else {
      EXPECT_TRUE(report.failures.empty()) << report.failures[0].error;
      EXPECT_EQ(report.done, 1u);
      EXPECT_GT(report.freed, static_cast<uint64_t>(kFiles));
      EXPECT_FALSE(fs::exists(h / "docs/proj")) << "trash-restore reached the item being deleted";
      EXPECT_TRUE(left.empty());
    }
  }
}

// Once the item is out of reach and checked, `files` has its name free,
// and another program may act on the record's name: remove the record (as
// emptying by path does), or replace it for a new item trashed under the
// same name. The checked item is deleted, or put back, all the same, and a
// record that is no longer the one checked is never taken along.
TEST(TrashTakenOut, ARecordReplacedAfterTheCheckStaysWithItsOwnItem) {
  for (Op op : {Op::Delete, Op::Restore}) {
    for (const bool newer : {true, false}) {
      SCOPED_TRACE(std::string(op_name(op)) + (newer ? ", replaced for a newer folder" : ", removed"));
      test::TempHome h;
      ListedProject p(h);
      TrashSys sys = no_volumes();
      test::before_rename_of(sys, "proj.trashinfo", [&] {
        fs::remove(p.t.dir / "info/proj.trashinfo");
        if (!newer) return;
        test::write_file(h / "other/proj/newer.txt", "the newer folder");
        other_trashes(p.t, h / "other/proj", "proj");
      });
      const auto out = run_op(op, p.listed, sys);
      EXPECT_TRUE(out.report.failures.empty()) << out.report.failures[0].error;
      EXPECT_EQ(out.report.done, 1u);
      EXPECT_EQ(count_files(h / "docs/proj"), op == Op::Restore ? kProjectFiles : 0);
      if (newer) {
        p.expect_newer_kept();
      } else {
        EXPECT_TRUE(fs::is_empty(p.t.files()));
        EXPECT_TRUE(fs::is_empty(p.t.dir / "info"));
      }
      EXPECT_TRUE(slots(p.t.dir).empty());
    }
  }
}

// Delete for good of a row whose item another program put back meanwhile,
// its record still there: the row is done, and its record goes. Just as
// it goes, another program trashing a newer proj writes its record under
// that name (a move writes the record before its item arrives): that
// record is not the one listed, and stays for its item.
TEST(TrashTakenOut, AGoneItemLosesOnlyTheRecordItWasListedWith) {
  test::TempHome h;
  ListedProject p(h);
  fs::create_directories(h / "docs");
  fs::rename(p.t.files() / "proj", h / "docs/proj");
  TrashSys sys = no_volumes();
  test::before_removal_of(sys, "proj.trashinfo", [&] {
    fs::remove(p.t.dir / "info/proj.trashinfo");
    p.t.info("proj", percent_encode_path((h / "other/proj").string()), "2024-03-04T05:06:07");
  });
  const auto out = run_op(Op::Delete, p.listed, sys);
  EXPECT_TRUE(out.report.failures.empty()) << out.report.failures[0].error;
  EXPECT_EQ(out.report.done, 1u);
  EXPECT_EQ(count_files(h / "docs/proj"), kProjectFiles);
  const auto record = parse_trash_info(test::read_file(p.t.dir / "info/proj.trashinfo"));
  ASSERT_TRUE(record) << "the newer record was removed";
  EXPECT_EQ(record->path, (h / "other/proj").string());
  EXPECT_TRUE(slots(p.t.dir).empty());
}

// Put back, at the move into the former folder: meanwhile another program
// emptied the Trash and trashed another proj, whose record took the name
// of the one put back. The put back succeeds and removes only the record
// it took along; the newer folder stays listed with its own origin.
TEST(TrashTakenOut, APutBackRemovesOnlyTheRecordItChecked) {
  test::TempHome h;
  ListedProject p(h);
  fs::create_directories(h / "docs");
  TrashSys sys = no_volumes();
  test::before_rename_into(sys, fs::canonical(h / "docs").string(), [&](int, const char*) {
    for (const auto& folder : {p.t.files(), p.t.dir / "info"})
      for (const auto& e : fs::directory_iterator(folder)) fs::remove_all(e.path());
    test::write_file(h / "other/proj/newer.txt", "the newer folder");
    other_trashes(p.t, h / "other/proj", "proj");
  });
  const auto out = run_op(Op::Restore, p.listed, sys);
  EXPECT_TRUE(out.report.failures.empty()) << out.report.failures[0].error;
  EXPECT_EQ(out.report.done, 1u);
  EXPECT_EQ(count_files(h / "docs/proj"), kProjectFiles);
  p.expect_newer_kept();
  EXPECT_TRUE(slots(p.t.dir).empty());
}

// An item that goes back to the Trash and finds its name taken meanwhile
// (another program trashed a newer proj while it was out of reach) goes
// back under the first free name, its record renamed to match, never
// replacing anything: both are listed, each with its own origin, and
// nothing stays out of the user's sight. Cases: a deletion that cannot
// finish (a file it may not move) gives back what is left; a put back cut
// by a kill with the item and its record on their way out is settled by
// the next listing.
TEST(TrashTakenOut, WhatCannotGoBackUnderItsNameTakesAFreeOne) {
  enum class Case { DeletionGivesBack, CutIsSettled };
  for (const Case c : {Case::DeletionGivesBack, Case::CutIsSettled}) {
    SCOPED_TRACE(c == Case::DeletionGivesBack ? "a deletion that cannot finish" : "a cut settled");
    test::TempHome h;
    ListedProject p(h);
    auto newer_trashed = [&] {
      test::write_file(h / "other/proj/newer.txt", "the newer folder");
      other_trashes(p.t, h / "other/proj", "proj");
    };
    if (c == Case::DeletionGivesBack) {
      TrashSys sys = no_volumes();
      sys.unlinkat = [real = sys.unlinkat](int d, const char* p, int f) {
        if (test::last_name(p) == "f7.c") {
          errno = EACCES;
          return -1;
        }
        return real(d, p, f);
      };
      test::before_rename_into(sys, fs::canonical(p.t.dir / "info").string(),
                               [&](int, const char*) { newer_trashed(); });
      const auto out = run_op(Op::Delete, p.listed, sys);
      EXPECT_EQ(out.report.done, 0u);
      ASSERT_EQ(out.report.failures.size(), 1u);
      EXPECT_EQ(out.report.failures[0].kind, TrashFailureKind::Locked);
    } else {
      const fs::path slot = p.t.dir / kTakenOutFolder / "taking-9-1-1";
      fs::create_directories(slot);
      fs::rename(p.t.files() / "proj", slot / "proj");
      fs::rename(p.t.dir / "info/proj.trashinfo", slot / "proj.trashinfo");
      newer_trashed();
      finish_taken_out_items(no_volumes());
    }
    EXPECT_TRUE(slots(p.t.dir).empty());
    const auto now = list_trash(no_volumes()).entries;
    ASSERT_EQ(now.size(), 2u);
    std::map<std::string, std::string> origin_of;
    for (const auto& e : now) origin_of[record_stem(e.record)] = e.entry.original_path.value_or("");
    EXPECT_EQ(origin_of["proj"], (h / "other/proj").string());
    EXPECT_EQ(origin_of["proj_2"], (h / "docs/proj").string());
    EXPECT_EQ(test::read_file(p.t.files() / "proj/newer.txt"), "the newer folder");
    if (c == Case::DeletionGivesBack) {
      EXPECT_EQ(test::read_file(p.t.files() / "proj_2/part3/sub1/f7.c"), "int x7;");
    } else {
      EXPECT_EQ(count_files(p.t.files() / "proj_2"), kProjectFiles);
    }
  }
}

// The window lists report.txt; another program then puts it back and the
// user trashes a different report.txt from the same folder in the same
// second: its record reads the same (same name, same date), and its entry
// gets the same id. Empty Trash deletes only what the user was shown: the
// newer file stays with its record, the row is told changed and not
// counted as done; the other row shown is emptied.
TEST(TrashTakenOut, EmptyTrashDeletesOnlyTheItemsShown) {
  test::TempHome h;
  FixtureTrash t(h);
  t.file("report.txt", h / "docs");
  t.file("old.log", h / "docs", 8192);
  const auto listed = list_trash(no_volumes()).entries;
  ASSERT_EQ(listed.size(), 2u);
  ASSERT_TRUE(other_puts_back(t, "report.txt", h / "docs/report.txt"));
  fs::rename(h / "docs/report.txt", h / "docs/report-first.txt");
  test::write_file(h / "docs/report.txt", "the newer report");
  t.info("report.txt", percent_encode_path((h / "docs/report.txt").string()), "2024-01-02T03:04:05");
  fs::rename(h / "docs/report.txt", t.files() / "report.txt");
  const auto now = list_trash(no_volumes()).entries;
  ASSERT_EQ(now.size(), 2u);
  for (size_t i = 0; i < 2; ++i) ASSERT_EQ(now[i].entry.id, listed[i].entry.id) << "the same ids as listed";

  StoredTrashListing stored;
  StoredScan scan;
  const auto out = run_trash_empty(listed, stored, scan, no_volumes());
  EXPECT_EQ(test::read_file(t.files() / "report.txt"), "the newer report");
  EXPECT_TRUE(fs::exists(t.dir / "info/report.txt.trashinfo"));
  EXPECT_FALSE(fs::exists(t.files() / "old.log"));
  ASSERT_EQ(out.report.failures.size(), 1u);
  EXPECT_EQ(out.report.failures[0].kind, TrashFailureKind::Changed);
  EXPECT_TRUE(out.report.failures[0].error.starts_with("the Trash changed since it was listed"));
  EXPECT_EQ(out.report.done, 1u);
  EXPECT_EQ(out.report.freed, listed[1].entry.name == "old.log" ? *listed[1].entry.size : *listed[0].entry.size);
  ASSERT_EQ(out.listing.count, 1u);
  EXPECT_EQ(out.listing.items[0].name, "report.txt");
}

// Once the item is out of reach, another program removes its record and
// writes one of the very same text for a new folder it trashes under the
// same name in the same second, and the file system gives the new record
// the freed inode of the listed one (made certain here). The record taken
// along must be the very file listed: the newer folder keeps its record,
// and so its origin.
TEST(TrashTakenOut, ARecordOfTheSameTextUnderAReusedInodeStaysWithItsItem) {
  for (Op op : {Op::Delete, Op::Restore}) {
    SCOPED_TRACE(op_name(op));
    test::TempHome h;
    ListedProject p(h);
    const fs::path info = p.t.dir / "info/proj.trashinfo";
    struct stat listed {};
    ASSERT_EQ(::stat(info.c_str(), &listed), 0);
    const ino_t listed_inode = listed.st_ino;
    auto reused = std::make_shared<ino_t>(0);
    TrashSys sys = no_volumes();
    test::before_rename_of(sys, "proj.trashinfo", [&] {
      const std::string text = test::read_file(info);
      fs::remove(info);
      test::write_file(h / "docs/proj/newer.txt", "the newer folder");
      test::write_file(info, text);
      struct stat st {};
      ::stat(info.c_str(), &st);
      *reused = st.st_ino;
      fs::rename(h / "docs/proj", p.t.files() / "proj");
    });
    sys.statx = [real = sys.statx, reused, listed_inode](int d, const char* path, int f, unsigned m, struct statx* st) {
      const int rc = real(d, path, f, m, st);
      if (rc == 0 && *reused != 0 && st->stx_ino == *reused) st->stx_ino = listed_inode;
      return rc;
    };
    sys.fstatat = [real = sys.fstatat, reused, listed_inode](int d, const char* path, struct stat* st, int f) {
      const int rc = real(d, path, st, f);
      if (rc == 0 && *reused != 0 && st->st_ino == *reused) st->st_ino = listed_inode;
      return rc;
    };
    const auto out = run_op(op, p.listed, sys);
    EXPECT_TRUE(out.report.failures.empty()) << out.report.failures[0].error;
    EXPECT_EQ(out.report.done, 1u);
    EXPECT_EQ(count_files(h / "docs/proj"), op == Op::Restore ? kProjectFiles : 0);
    EXPECT_EQ(test::read_file(p.t.files() / "proj/newer.txt"), "the newer folder");
    const auto now = list_trash(no_volumes()).entries;
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].record.origin, TrashOrigin::Recorded) << "the newer folder lost its record";
    EXPECT_EQ(now[0].entry.original_path, (h / "docs/proj").string());
    EXPECT_TRUE(slots(p.t.dir).empty());
  }
}

// An item on its way out whose record was found changed goes back to
// `files`; another program trashed a newer file under its name meanwhile.
// The newer file stays as it is, and the item takes the first free name.
TEST(TrashTakenOut, AnItemSentBackNeverReplacesANewerOneUnderItsName) {
  for (Op op : {Op::Delete, Op::Restore}) {
    SCOPED_TRACE(op_name(op));
    test::TempHome h;
    FixtureTrash t(h);
    t.info("a.txt", percent_encode_path((h / "docs/a.txt").string()), "2024-01-02T03:04:05");
    test::write_file(t.files() / "a.txt", "the listed file");
    fs::create_directories(h / "docs");
    const auto listed = list_trash(no_volumes()).entries;
    TrashSys sys = no_volumes();
    test::before_rename_of(sys, "a.txt", [&] {
      t.info("a.txt", percent_encode_path((h / "docs/a.txt").string()), "2025-05-05T05:05:05");
    });
    test::before_rename_into(sys, fs::canonical(t.files()).string(),
                             [&](int, const char*) { test::write_file(t.files() / "a.txt", "the newer file"); });
    StoredTrashListing stored;
    StoredScan scan;
    const auto out = op == Op::Delete ? run_trash_delete(listed, stored, scan, sys)
                                      : run_trash_restore(listed, stored, scan, sys);
    ASSERT_EQ(out.report.failures.size(), 1u);
    EXPECT_EQ(out.report.failures[0].kind, TrashFailureKind::Changed);
    EXPECT_EQ(test::read_file(t.files() / "a.txt"), "the newer file");
    EXPECT_EQ(test::read_file(t.files() / "a_2.txt"), "the listed file");
    EXPECT_FALSE(fs::exists(h / "docs/a.txt"));
    EXPECT_TRUE(slots(t.dir).empty());
  }
}

// A Put back cut after the item's record went back to `info`, and before
// the item followed, leaves a slot being restored that holds only its item
// (a cut of the settling itself leaves the same). The next settling brings
// the item back, even one whose own name ends like an info file; only an
// info file whose item went home is removed.
TEST(TrashTakenOut, ASlotBeingRestoredThatHoldsOnlyItsItemBringsItBack) {
  for (const std::string item : {"proj", "notes.trashinfo"}) {
    SCOPED_TRACE(item);
    test::TempHome h;
    FixtureTrash t(h);
    t.info(item, percent_encode_path((h / "docs" / item).string()), "2024-01-02T03:04:05");
    test::write_file(t.files() / item / "inside.txt", "kept");
    const fs::path slot = t.dir / kTakenOutFolder / "restoring-9-1-1";
    fs::create_directories(slot);
    fs::rename(t.files() / item, slot / item);
    finish_taken_out_items(no_volumes());
    EXPECT_EQ(test::read_file(t.files() / item / "inside.txt"), "kept");
    EXPECT_TRUE(fs::exists(t.dir / "info" / (item + ".trashinfo")));
    EXPECT_TRUE(slots(t.dir).empty());
    const auto now = list_trash(no_volumes()).entries;
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].entry.original_path, (h / "docs" / item).string());
  }
}

// A slot being restored that holds only an item, not named like an info
// file, whose record has left `info` meanwhile (another program removed
// it): it is no info file that an item gone home left behind, so it goes
// back to the Trash, listed with its origin unknown, and is never unlinked.
TEST(TrashTakenOut, AnItemAloneInASlotBeingRestoredGoesBackEvenWithoutItsRecord) {
  test::TempHome h;
  FixtureTrash t(h);
  const fs::path slot = t.dir / kTakenOutFolder / "restoring-9-1-1";
  fs::create_directories(slot);
  test::write_file(slot / "report.pdf", "the only copy");
  finish_taken_out_items(no_volumes());
  EXPECT_EQ(test::read_file(t.files() / "report.pdf"), "the only copy");
  EXPECT_TRUE(slots(t.dir).empty());
  const auto now = list_trash(no_volumes()).entries;
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0].record.origin, TrashOrigin::NoRecord);
}

// A deletion cut short, whose settling cannot finish it now (one file
// refuses to go): what is left goes back to the Trash with its record,
// listed at once, as a deletion that fails uncut leaves it; nothing of it
// stays hidden in the slot, which never becomes a spare with something in
// it. The slot, emptied so, is a spare of the mode a spare is made with (it
// was made with another here), never taken for something else and set
// aside; and the next Delete for good finishes the deletion.
TEST(TrashTakenOut, ADeletionThatCannotBeFinishedNowIsFinishedLater) {
  test::TempHome h;
  FixtureTrash t(h);
  const fs::path slot = t.dir / kTakenOutFolder / "deleting-9-1-1";
  make_project(slot / "proj", 12);
  test::write_file(slot / "proj/stuck/held.o", "held");
  t.info("proj", percent_encode_path((h / "docs/proj").string()), "2024-01-02T03:04:05");
  fs::rename(t.dir / "info/proj.trashinfo", slot / "proj.trashinfo");
  TrashSys refusing = no_volumes();
  refusing.unlinkat = [real = refusing.unlinkat](int d, const char* p, int f) {
    if (test::last_name(p) == "held.o") {
      errno = EACCES;
      return -1;
    }
    return real(d, p, f);
  };
  finish_taken_out_items(refusing);
  EXPECT_TRUE(slots(t.dir).empty());
  EXPECT_EQ(test::read_file(t.files() / "proj/stuck/held.o"), "held");
  EXPECT_TRUE(test::every_item_has_its_record(t.dir));
  EXPECT_EQ(test::spare_slots(t.dir), 1u);
  const auto listed = list_trash(no_volumes());
  ASSERT_EQ(listed.listing.count, 1u);
  EXPECT_EQ(listed.listing.items[0].name, "proj");
  EXPECT_EQ(listed.entries[0].record.origin, TrashOrigin::Recorded);
  EXPECT_TRUE(listed.listing.notes.empty());
  const auto out = run_op(Op::Delete, listed.entries, no_volumes());
  EXPECT_TRUE(out.report.failures.empty()) << out.report.failures[0].error;
  EXPECT_TRUE(slots(t.dir).empty());
  EXPECT_EQ(test::spare_slots(t.dir), 1u);
  EXPECT_EQ(out.listing.count, 0u);
  EXPECT_TRUE(out.listing.notes.empty());
}

// Put back fails at the move into the former folder, and the way back to
// `files` fails too (an I/O error): the record, which goes back first,
// returns to the slot to stay with its item, so that the two go back
// together at the next settling and the item keeps its origin.
TEST(TrashTakenOut, ARecordWhoseItemCannotFollowStaysWithIt) {
  test::TempHome h;
  ListedProject p(h);
  fs::create_directories(h / "docs");
  TrashSys sys = no_volumes();
  sys.renameat2 = [real = sys.renameat2](int od, const char* op, int nd, const char* np, unsigned f) {
    if (test::last_name(op) == "proj" && fs::path(fd_path(nd)).filename() != "clarn-expunged" &&
        fs::path(fd_path(nd)).parent_path().filename() != "clarn-expunged") {
      errno = EIO;
      return -1;
    }
    return real(od, op, nd, np, f);
  };
  const auto out = run_op(Op::Restore, p.listed, sys);
  ASSERT_EQ(out.report.failures.size(), 1u);
  const auto left = slots(p.t.dir);
  ASSERT_EQ(left.size(), 1u);
  const fs::path slot = p.t.dir / kTakenOutFolder / left[0];
  EXPECT_TRUE(fs::exists(slot / "proj"));
  EXPECT_TRUE(fs::exists(slot / "proj.trashinfo")) << "the record went back without its item";
  EXPECT_FALSE(fs::exists(p.t.dir / "info/proj.trashinfo"));
  finish_taken_out_items(no_volumes());
  EXPECT_EQ(count_files(p.t.files() / "proj"), kProjectFiles);
  const auto now = list_trash(no_volumes()).entries;
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0].entry.original_path, (h / "docs/proj").string());
}

// An item without a record on its way back finds its name taken, and the
// first free name in `files` has an info file whose item never arrived:
// taking that name would give the item that record's origin. It takes the
// next name, and keeps its unknown origin.
TEST(TrashTakenOut, AnItemWithoutARecordNeverTakesANameAnOrphanRecordClaims) {
  test::TempHome h;
  FixtureTrash t(h);
  test::write_file(t.files() / "loose.bin", "the listed file");
  t.info("loose_2.bin", percent_encode_path((h / "elsewhere/loose.bin").string()), "2024-01-02T03:04:05");
  const auto listed = list_trash(no_volumes()).entries;
  ASSERT_EQ(listed.size(), 1u);
  TrashSys sys = no_volumes();
  // The item taken out is another file by then (the row changed), and a
  // newer file takes its name before it goes back.
  test::before_rename_of(sys, "loose.bin", [&] {
    fs::rename(t.files() / "loose.bin", h / "loose-listed.bin");
    test::write_file(t.files() / "loose.bin", "a swapped file");
  });
  test::before_rename_into(sys, fs::canonical(t.files()).string(),
                           [&](int, const char*) { test::write_file(t.files() / "loose.bin", "the newer file"); });
  const auto report = delete_from_trash(listed, sys);
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_EQ(report.failures[0].kind, TrashFailureKind::Changed);
  EXPECT_EQ(test::read_file(t.files() / "loose.bin"), "the newer file");
  EXPECT_FALSE(fs::exists(t.files() / "loose_2.bin")) << "the item took the name an orphan record claims";
  EXPECT_EQ(test::read_file(t.files() / "loose_3.bin"), "a swapped file");
}

// In the child of a test that a kill ends: deletes the listed project,
// and just as the deletion moves one of its subfolders up into the slot by
// its path from there, runs `action` on the folder that holds it, makes the
// move, and is killed.
void delete_killed_at_a_subfolder_move(const std::function<void(const fs::path& folder)>& action) {
  const auto listed = list_trash(no_volumes()).entries;
  TrashSys sys = no_volumes();
  sys.renameat2 = [real = sys.renameat2, action](int od, const char* op, int nd, const char* np, unsigned f) {
    const fs::path from = test::folder_holding(od, op);
    if (!test::last_name(op).starts_with("sub") || from.parent_path().parent_path().filename() != kTakenOutFolder)
      return real(od, op, nd, np, f);
    action(from);
    real(od, op, nd, np, f);
    ::kill(::getpid(), SIGKILL);
    return -1;
  };
  delete_from_trash(listed, sys);
}

// Runs the test now running again in a child with `env`; true when the
// kill ended it.
bool killed_in_a_child(const std::map<std::string, std::string>& env) {
  test::ProcessOptions o;
  for (const auto& [name, value] : env) o.env[name] = value;
  const auto r = test::rerun_test_in_child({}, o);
  EXPECT_EQ(r.signal, SIGKILL) << r.out << r.err;
  return r.signal == SIGKILL;
}

// Deep in a deletion, another program moves a folder of the item out of
// the slot just as the deletion takes one of its subfolders up, and a kill
// comes before the deletion's check that the folder is still there: the
// next settling deletes nothing of what was moved out. Run in a child, which
// the kill ends.
constexpr const char* kMovedOutTo = "CLARN_TRASH_MOVED_OUT_TO";

TEST(TrashTakenOut, AFolderMovedOutOfTheSlotLosesNothingToAKill) {
  if (test::in_test_child())
    return delete_killed_at_a_subfolder_move(
        [](const fs::path& folder) { fs::rename(folder, std::getenv(kMovedOutTo)); });
  test::TempHome h;
  ListedProject p(h);
  const fs::path rescued = h / "rescued";
  ASSERT_TRUE(killed_in_a_child({{kMovedOutTo, rescued.string()}}));
  ASSERT_TRUE(fs::is_directory(rescued));
  finish_taken_out_items(no_volumes());
  // Each part of the project holds a quarter of its files.
  EXPECT_EQ(count_files(rescued), kProjectFiles / 4);
  EXPECT_TRUE(slots(p.t.dir).empty());
}

// Deep in a deletion, another program of the user swaps a folder of the
// item in the slot for a link to a folder outside that holds entries of the
// same names, just as the deletion takes a subfolder up by its path, which
// then brings the outside one; a kill comes before the deletion can send it
// back. The next settling sees by its name that it is not the folder the
// deletion examined: it is set aside whole, named by the listing, and
// never deleted. Run in a child, which the kill ends.
constexpr const char* kOutside = "CLARN_TRASH_OUTSIDE";

TEST(TrashTakenOut, WhatALinkSwappedInBroughtIsSetAsideAfterAKill) {
  if (test::in_test_child())
    return delete_killed_at_a_subfolder_move([](const fs::path& folder) {
      fs::rename(folder, folder.parent_path() / "moved-aside");
      fs::create_directory_symlink(std::getenv(kOutside), folder);
    });
  test::TempHome h;
  ListedProject p(h);
  const fs::path outside = h / "outside";
  for (const char* sub : {"sub0", "sub1", "sub2"})
    for (const char* name : {"a.txt", "b.txt"}) test::write_file(outside / sub / name, "precious");
  ASSERT_TRUE(killed_in_a_child({{kOutside, outside.string()}}));
  ASSERT_EQ(count_files(outside), 4) << "the outside folder was not reached through the link";

  // The link put in place of the item's folder is not that folder either,
  // and is set aside with it.
  finish_taken_out_items(no_volumes());
  const auto now = list_trash(no_volumes());
  ASSERT_EQ(now.listing.notes.size(), 2u);
  int kept = 0;
  for (const auto& note : now.listing.notes) {
    EXPECT_EQ(fs::path(note.path).parent_path(), p.t.dir / kTakenOutFolder);
    kept += count_files(note.path);
  }
  EXPECT_EQ(kept, 2) << "what came from outside was deleted";
  EXPECT_EQ(count_files(outside), 4);
  EXPECT_TRUE(slots(p.t.dir).empty());
  EXPECT_FALSE(fs::exists(p.t.files() / "proj"));
  EXPECT_EQ(now.listing.count, 0u);
}

// A kill before any step that changes the files (each move, removal and
// new folder of the operation, one after the other), then a plain listing:
// the entry is as listed, whole, or finished (deleted whole, or whole at
// its former place), and nothing else was deleted. Each cut runs in a child
// of its own, on a Trash made afresh.
constexpr const char* kKillStep = "CLARN_TRASH_KILL_STEP";
constexpr const char* kKillOp = "CLARN_TRASH_KILL_OP";

using test::killed_before;

// A folder of a few files in nested folders: every kind of step, and few
// of each, as each cut costs a child process.
constexpr int kFewFiles = 5;

TEST(TrashTakenOut, AKillAtAnyStepLeavesTheEntryAsListedOrFinished) {
  if (test::in_test_child()) {
    const Op op = static_cast<Op>(std::atoi(std::getenv(kKillOp)));
    const auto listed = list_trash(no_volumes()).entries;
    run_op(op, listed, killed_before(std::atoi(std::getenv(kKillStep))));
    return;
  }
  for (Op op : {Op::Delete, Op::Empty, Op::Restore}) {
    int taking = 0, restoring = 0, deleting = 0;
    for (int step = 1;; ++step) {
      SCOPED_TRACE(std::string(op_name(op)) + ", killed before step " + std::to_string(step));
      ASSERT_LT(step, 500) << "the operation never ends";
      test::TempHome h;
      ListedProject p(h, kFewFiles);
      p.t.file("notes.txt", h / "docs", 8192);
      const auto keep = test::write_file(h / "keep/thesis.tex", "years of work");
      test::ProcessOptions o;
      o.env = {{kKillStep, std::to_string(step)}, {kKillOp, std::to_string(static_cast<int>(op))}};
      const auto r = test::rerun_test_in_child({}, o);
      const bool killed = r.signal == SIGKILL;
      ASSERT_TRUE(killed || test::child_test_passed(r)) << r.out << r.err;
      for (const auto& s : slots(p.t.dir)) {
        if (s.starts_with("taking-")) ++taking;
        if (s.starts_with("restoring-")) ++restoring;
        if (s.starts_with("deleting-")) ++deleting;
      }

      // The next listing, as the Trash view makes it.
      finish_taken_out_items(no_volumes());
      const auto after = list_trash(no_volumes());
      EXPECT_TRUE(slots(p.t.dir).empty());
      EXPECT_EQ(test::read_file(keep), "years of work");
      const bool in_trash = fs::exists(p.t.files() / "proj");
      const bool back = fs::exists(h / "docs/proj");
      if (in_trash) {
        EXPECT_EQ(count_files(p.t.files() / "proj"), kFewFiles);
        EXPECT_TRUE(fs::exists(p.t.dir / "info/proj.trashinfo"));
      } else if (back) {
        EXPECT_EQ(op, Op::Restore);
        EXPECT_EQ(count_files(h / "docs/proj"), kFewFiles);
      } else {
        EXPECT_NE(op, Op::Restore) << "put back, and found nowhere";
        EXPECT_FALSE(fs::exists(p.t.dir / "info/proj.trashinfo"));
      }
      const bool notes = fs::exists(p.t.files() / "notes.txt");
      EXPECT_EQ(notes, fs::exists(p.t.dir / "info/notes.txt.trashinfo"));
      if (op != Op::Empty) {
        EXPECT_TRUE(notes);
      }
      EXPECT_EQ(after.listing.count, (in_trash ? 1u : 0u) + (notes ? 1u : 0u));
      if (!killed) {
        EXPECT_FALSE(in_trash);
        break;
      }
    }
    // The cuts met the item on its way out and in the middle of its
    // deletion or of its way back.
    EXPECT_GT(taking, 0) << op_name(op);
    if (op != Op::Restore) {
      EXPECT_GT(deleting, 0) << op_name(op);
    } else {
      EXPECT_GT(restoring, 0);
    }
  }
}

// A slot that a running program holds is its own: the listing of another
// copy (or of the same one, on another thread) leaves it alone, and settles
// it once it is let go.
TEST(TrashTakenOut, ASlotHeldByAProgramAtWorkIsLeftAlone) {
  test::TempHome h;
  FixtureTrash t(h);
  t.file("a.txt", h / "docs");
  const fs::path slot = t.dir / kTakenOutFolder / "taking-123-1-1";
  fs::create_directories(slot);
  fs::rename(t.files() / "a.txt", slot / "a.txt");
  {
    Fd held(::open(slot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
    finish_taken_out_items(no_volumes());
    EXPECT_TRUE(fs::exists(slot / "a.txt"));
    EXPECT_EQ(list_trash(no_volumes()).listing.count, 0u) << "the private place is never listed";
  }
  finish_taken_out_items(no_volumes());
  EXPECT_TRUE(fs::exists(t.files() / "a.txt"));
  EXPECT_TRUE(slots(t.dir).empty());
  EXPECT_EQ(list_trash(no_volumes()).listing.count, 1u);
}

// Another copy of the program (or a listing on another thread) settles
// the private place at the very moment a deletion makes its slot: it finds
// the slot empty and not yet locked, and removes it, just before the
// deletion opens it, or after it opened it and before it locks it. The
// deletion makes another slot, and never takes the missing slot for a gone
// item.
TEST(TrashTakenOut, ASlotSettledAsItIsMadeIsMadeAgain) {
  for (const bool opened : {false, true}) {
    SCOPED_TRACE(opened ? "before it is locked" : "before it is opened");
    test::TempHome h;
    ListedProject p(h);
    TrashSys sys = no_volumes();
    auto settled = std::make_shared<int>(0);
    auto settle = [settled] {
      if (++*settled == 1) finish_taken_out_items(no_volumes());
    };
    if (opened) {
      sys.flock = [real = sys.flock, settle](int fd, int operation) {
        if (fd_path(fd).find("/taking-") != std::string::npos) settle();
        return real(fd, operation);
      };
    } else {
      sys.openat = [real = sys.openat, settle](int d, const char* path, int flags, mode_t mode) {
        if (std::string_view(path).starts_with("taking-")) settle();
        return real(d, path, flags, mode);
      };
    }
    const auto report = delete_from_trash(p.listed, sys);
    EXPECT_GE(*settled, 1);
    EXPECT_TRUE(report.failures.empty()) << report.failures[0].error;
    EXPECT_EQ(report.done, 1u);
    EXPECT_GT(report.freed, 0u);
    EXPECT_TRUE(fs::is_empty(p.t.files()));
    EXPECT_TRUE(fs::is_empty(p.t.dir / "info"));
    EXPECT_TRUE(slots(p.t.dir).empty());
  }
}

// What settling finds in the private place: an item cut on its way out
// goes back with its record, a deletion cut short is finished, and what is
// no slot of ours is never touched.
TEST(TrashTakenOut, SettlingActsOnlyOnSlotsOfItsOwn) {
  test::TempHome h;
  FixtureTrash t(h);
  t.file("record-taken.txt", h / "docs");
  t.file("alone.txt", h / "docs");
  const fs::path place = t.dir / kTakenOutFolder;
  fs::create_directories(place / "taking-1-1-1");
  fs::rename(t.files() / "record-taken.txt", place / "taking-1-1-1/record-taken.txt");
  fs::rename(t.dir / "info/record-taken.txt.trashinfo", place / "taking-1-1-1/record-taken.txt.trashinfo");
  fs::create_directories(place / "taking-1-2-1");
  fs::rename(t.files() / "alone.txt", place / "taking-1-2-1/alone.txt");
  make_project(place / "deleting-1-3-1/proj", 12);
  test::write_file(place / "deleting-1-3-1/~7/left.o", "half deleted");
  fs::create_directories(place / "taking-1-4-1");  // made, nothing moved in yet
  test::write_file(place / "taking-1-5-1/a", "a");
  test::write_file(place / "taking-1-5-1/b", "b");  // two items: not what a slot of ours holds
  test::write_file(place / "notes-of-the-user.txt", "mine");

  finish_taken_out_items(no_volumes());
  EXPECT_TRUE(fs::exists(t.files() / "record-taken.txt"));
  EXPECT_TRUE(fs::exists(t.dir / "info/record-taken.txt.trashinfo"));
  EXPECT_TRUE(fs::exists(t.files() / "alone.txt"));
  EXPECT_TRUE(fs::exists(t.dir / "info/alone.txt.trashinfo"));
  EXPECT_FALSE(fs::exists(place / "deleting-1-3-1"));
  EXPECT_FALSE(fs::exists(place / "taking-1-4-1"));
  EXPECT_EQ(test::read_file(place / "taking-1-5-1/a"), "a");
  EXPECT_EQ(test::read_file(place / "taking-1-5-1/b"), "b");
  EXPECT_EQ(test::read_file(place / "notes-of-the-user.txt"), "mine");
  EXPECT_EQ(list_trash(no_volumes()).listing.count, 2u);
}

// The private place is made like the Trash folders: a folder of the user's
// own, open to nobody else, never a link. A link there is refused and
// nothing is moved through it; a folder open to others is closed first.
TEST(TrashTakenOut, ThePrivatePlaceIsAFolderOfTheUsersOwn) {
  {
    SCOPED_TRACE("a link");
    test::TempHome h;
    ListedProject p(h);
    fs::create_directories(h / "elsewhere");
    fs::create_directory_symlink(h / "elsewhere", p.t.dir / kTakenOutFolder);
    const auto report = delete_from_trash(p.listed, no_volumes());
    EXPECT_EQ(report.done, 0u);
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_NE(report.failures[0].error.find(std::string("cannot open ") + (p.t.dir / kTakenOutFolder).string()),
              std::string::npos)
        << report.failures[0].error;
    EXPECT_TRUE(fs::is_empty(h / "elsewhere"));
    EXPECT_EQ(count_files(p.t.files() / "proj"), kProjectFiles);
    EXPECT_TRUE(fs::exists(p.t.dir / "info/proj.trashinfo"));
  }
  if (const auto other = test::unprivileged_user(); other && ::geteuid() == 0) {
    SCOPED_TRACE("another user's folder");
    test::TempHome h;
    ListedProject p(h);
    fs::create_directories(p.t.dir / kTakenOutFolder);
    test::chown_tree(p.t.dir / kTakenOutFolder, *other);
    const auto report = delete_from_trash(p.listed, no_volumes());
    EXPECT_EQ(report.done, 0u);
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(report.failures[0].error, "cannot open " + (p.t.dir / kTakenOutFolder).string() +
                                            ": Operation not permitted (os error 1)");
    EXPECT_EQ(count_files(p.t.files() / "proj"), kProjectFiles);
  }
  {
    SCOPED_TRACE("a folder open to others");
    test::TempHome h;
    ListedProject p(h);
    fs::create_directories(p.t.dir / kTakenOutFolder);
    fs::permissions(p.t.dir / kTakenOutFolder, fs::perms(0755));
    const auto report = delete_from_trash(p.listed, no_volumes());
    EXPECT_EQ(report.done, 1u);
    EXPECT_EQ(fs::status(p.t.dir / kTakenOutFolder).permissions(), fs::perms(0700));
  }
}

// A volume's Trash gets the same private place in its own Trash folder, so
// that nothing is ever moved across file systems; its entries (deleted
// through their records) are guarded the same way.
TEST(TrashTakenOut, AVolumeTrashHasItsOwnPrivatePlace) {
  test::TempHome h;
  test::TempDir vol;
  TrashSys sys = test::with_volume(vol.path());
  const auto vt = test::volume_trash(vol.path());
  test::write_file(vt / "info/proj.trashinfo", "[Trash Info]\nPath=proj\nDeletionDate=2024-01-02T03:04:05\n");
  make_project(vt / "files/proj", 10);
  test::write_file(vt / "info/old.trashinfo", "[Trash Info]\nPath=old\nDeletionDate=2024-01-02T03:04:05\n");
  test::write_file(vt / "files/old", "old");
  const auto listed = list_trash(sys).entries;
  ASSERT_EQ(listed.size(), 2u);
  test::before_rename_of(sys, "proj", [&] {
    fs::rename(vt / "files/proj", vol / "proj");
    fs::remove(vt / "info/proj.trashinfo");
    test::write_file(vol / "other/proj/newer.txt", "the newer folder");
    test::write_file(vt / "info/proj.trashinfo", "[Trash Info]\nPath=other/proj\nDeletionDate=2024-03-04T05:06:07\n");
    fs::rename(vol / "other/proj", vt / "files/proj");
  });
  const auto report = delete_from_trash(listed, sys);
  EXPECT_EQ(report.done, 1u);
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_EQ(report.failures[0].kind, TrashFailureKind::Changed);
  EXPECT_EQ(count_files(vol / "proj"), 10);
  EXPECT_EQ(test::read_file(vt / "files/proj/newer.txt"), "the newer folder");
  EXPECT_FALSE(fs::exists(vt / "files/old"));
  EXPECT_TRUE(fs::is_directory(vt / kTakenOutFolder));
  EXPECT_TRUE(slots(vt).empty());
  EXPECT_FALSE(fs::exists(h / ".local/share/Trash" / kTakenOutFolder));
}

}  // namespace
}  // namespace clarn
