// A disk cleaner is opened when the disk is full. Delete for good, Empty
// Trash and Put back then work with the same promises (each item taken out
// of every other program's reach and checked first), from the spare slot
// made while there was room, and a deletion never needs its slot to grow.
// Where the file system gives no locks, nothing piles up.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "failing_syscalls.h"
#include "test_support.h"
#include "trash/expunge.h"
#include "trash/facility.h"
#include "trash/operations.h"
#include "trash_fixture.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;
using test::FixtureTrash;
using test::count_files;
using test::no_volumes;
using test::Op;
using test::op_name;
using test::slots;
using test::spare_slots;

// What the user trashed, as the clean trashes it (the Trash gets its spare
// slot then): a folder of nested files and a note, both from ~/docs.
struct Trashed {
  Trashed(const test::TempHome& home, const TrashSys& sys) : h(home) {
    for (int i = 0; i < 12; ++i)
      test::write_file(h / "docs/proj" / ("m" + std::to_string(i % 3)) / ("f" + std::to_string(i)), "int x;");
    test::write_file(h / "docs/note.txt", "a note");
    for (const char* name : {"proj", "note.txt"}) {
      auto moved = trash_move((h / "docs" / name).string(), sys);
      EXPECT_TRUE(std::holds_alternative<TrashedItem>(moved)) << std::get<std::string>(moved);
    }
  }
  const test::TempHome& h;
};

// Runs the Trash view's job on what is listed now.
TrashOutcome run_op(Op op, const TrashSys& sys) { return test::run_op(op, list_trash(sys).entries, sys); }

// Checks what the job did to proj: deleted whole, or put back whole.
void expect_done(Op op, const TrashOutcome& out, const test::TempHome& h) {
  EXPECT_TRUE(out.report.failures.empty()) << out.report.failures[0].error;
  EXPECT_EQ(out.report.done, op == Op::Empty ? 2u : 1u);
  const fs::path trash = h / ".local/share/Trash";
  EXPECT_FALSE(fs::exists(trash / "files/proj"));
  EXPECT_FALSE(fs::exists(trash / "info/proj.trashinfo"));
  if (op == Op::Restore) {
    EXPECT_EQ(count_files(h / "docs/proj"), 12);
  } else {
    EXPECT_GT(out.report.freed, 0u);
    EXPECT_FALSE(fs::exists(h / "docs/proj"));
  }
  for (const auto& item : out.listing.items) EXPECT_NE(item.name, "proj");
  if (op == Op::Empty) {
    EXPECT_EQ(out.listing.count, 0u);
  }
  EXPECT_TRUE(slots(trash).empty());
}

// No new folder can be made anywhere (a full volume, or one out of
// inodes): the spare slot made when the items were trashed is enough, and
// it is there again afterwards for the next action. A Trash that never got
// one says plainly why nothing was done, and what to do.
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
        if (spare) {
          expect_done(op, out, h);
          EXPECT_EQ(spare_slots(trash), 1u);
          continue;
        }
        EXPECT_EQ(out.report.done, 0u);
        ASSERT_EQ(out.report.failures.size(), 1u);
        EXPECT_NE(out.report.failures[0].error.find("the disk is full"), std::string::npos)
            << out.report.failures[0].error;
        EXPECT_EQ(count_files(trash / "files/proj"), 12);
        EXPECT_TRUE(fs::exists(trash / "info/proj.trashinfo"));
      }
    }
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

// Fills the volume holding `dir` as its user would: files until no block
// is left, then empty files until no inode (or no room in the folder) is
// left. True when nothing more can be made there.
bool fill(const fs::path& dir) {
  const std::string chunk(1 << 16, 'x');
  for (int n = 0; n < 100000; ++n) {
    Fd file(::open((dir / ("filler-" + std::to_string(n))).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!file.ok()) break;
    bool wrote = false;
    while (::write(file.get(), chunk.data(), chunk.size()) > 0) wrote = true;
    if (!wrote) break;
  }
  for (int n = 0; n < 1000000; ++n) {
    Fd file(::open((dir / ("empty-" + std::to_string(n))).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!file.ok()) break;
  }
  const fs::path probe = dir / "probe";
  return ::mkdir(probe.c_str(), 0700) != 0 && is_disk_full(errno);
}

// Removes what fill() wrote.
void unfill(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename();
    if (name.starts_with("filler-") || name.starts_with("empty-")) fs::remove(e.path());
  }
}

uint64_t free_blocks(const fs::path& dir) {
  struct statvfs vfs {};
  return ::statvfs(dir.c_str(), &vfs) == 0 ? vfs.f_bfree : 0;
}

// The user's home on a real volume that the user filled: an ext4 volume
// made without blocks kept for the administrator (so that nothing is left
// to anyone), and a tmpfs out of inodes. Each action, on the volume filled
// again just before it, frees what it should. Mounting needs a private
// mount namespace, so the cases run in a child.
TEST(TrashFullDisk, OnAFullVolumeTheTrashWinsSpaceBack) {
  if (!test::in_test_child()) {
    test::rerun_in_private_mount_namespace();
    return;
  }
  struct Case {
    const char* label;
    bool ext4;
  } cases[] = {{"ext4 without reserved blocks, out of space", true}, {"tmpfs out of inodes", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempHome h;
    test::Unmount unmount;
    if (c.ext4) {
      const fs::path image = h.root() / "volume.img";
      if (test::run_process({"truncate", "-s", "24M", image.string()}).exit_code != 0 ||
          test::run_process({"mkfs.ext4", "-q", "-F", "-m", "0", image.string()}).exit_code != 0)
        GTEST_SKIP() << "cannot make an ext4 volume here (mkfs.ext4)";
      if (test::run_process({"mount", "-o", "loop", image.string(), h.home().string()}).exit_code != 0)
        GTEST_SKIP() << "cannot mount a loop device here";
    } else if (test::run_process({"mount", "-t", "tmpfs", "-o", "size=16m,nr_inodes=96", "none", h.home().string()})
                   .exit_code != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    unmount.at = h.home();
    const fs::path trash = h / ".local/share/Trash";
    for (const Op op : {Op::Restore, Op::Delete, Op::Empty}) {
      SCOPED_TRACE(op_name(op));
      if (op != Op::Empty) Trashed trashed(h, no_volumes());
      ASSERT_EQ(spare_slots(trash), 1u);
      test::write_file(h / "docs/more.txt", "one more");
      ASSERT_TRUE(fill(h.home())) << "the volume could not be filled";
      // A clean on the full disk cannot move a path to the Trash, and says
      // the disk is full (the page then offers to empty the Trash).
      const auto refused = trash_move((h / "docs/more.txt").string(), no_volumes());
      ASSERT_TRUE(std::holds_alternative<std::string>(refused));
      EXPECT_TRUE(trash_failure_is_disk_full(std::get<std::string>(refused))) << std::get<std::string>(refused);
      EXPECT_TRUE(fs::exists(h / "docs/more.txt"));
      const uint64_t before = free_blocks(h.home());
      const auto out = run_op(op, no_volumes());
      expect_done(op, out, h);
      if (c.ext4 && op != Op::Restore) {
        EXPECT_GT(free_blocks(h.home()), before);
      }
      unfill(h.home());
      if (op == Op::Restore) fs::remove_all(h / "docs/proj");
    }
  }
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
