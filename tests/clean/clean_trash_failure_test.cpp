// Why the Trash could not take a path of a clean, told from the system's
// error number (never read back out of the failure's text): a full disk,
// also when the Trash folder itself, or the data folder that holds it,
// could not be made; and a mount on the way that does not answer. The page
// words each kind in the user's language, with what to do.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>

#include "clean/execute.h"
#include "clean_fixture.h"
#include "disk/path_compare.h"
#include "mount_fixtures.h"
#include "trash/facility.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;
using test::str;

// The clean of one finding, the path `file`, with the Trash's calls `sys`.
CleanReport clean_one(const test::TempHome& h, const fs::path& file, const TrashSys& sys) {
  const auto finding = test::trash_finding("Cache", {str(file)}, 4096);
  const auto checker = test::fixture_checker(h);
  CleanRunSettings settings;
  settings.trash_sys = &sys;
  return execute_clean_plan(build_clean_plan({finding}, {finding.id}, checker), checker,
                            [](const CleanProgress&) {}, settings);
}

// The real calls on a volume that gives no room for a new folder: each
// folder made fails with `err`, but for one whose parent is missing, which
// fails as the system fails it; and no volume but the home's takes part.
TrashSys making_no_folder(int err) {
  TrashSys sys = system_trash_sys();
  sys.mount_points = [] { return std::vector<MountEntry>{}; };
  sys.mkdirat = [err](int dir, const char* path, mode_t) {
    const fs::path parent = fs::path(path).parent_path();
    struct stat st {};
    errno = parent.empty() || ::fstatat(dir, parent.c_str(), &st, 0) == 0 ? err : ENOENT;
    return -1;
  };
  return sys;
}

// Unmounts when the case ends, before its temporary home is removed.
struct Unmount {
  fs::path at;
  ~Unmount() {
    if (!at.empty()) test::run_process({"umount", "-l", at.string()});
  }
};

void expect_disk_full(const CleanReport& report, const fs::path& file, int err) {
  EXPECT_TRUE(fs::exists(file));
  ASSERT_EQ(report.failures.size(), 1u);
  const CleanFailure& f = report.failures[0];
  EXPECT_EQ(f.kind, FailureKind::DiskFull) << f.error;
  EXPECT_EQ(to_json(f)["kind"], "diskFull");
  // The core's own text stays English, and says the real cause.
  EXPECT_TRUE(f.error.starts_with("Error during a `trash` operation: cannot open the Trash ")) << f.error;
  EXPECT_TRUE(f.error.ends_with(os_error_text(err))) << f.error;
}

// A home whose Trash was never made, on a disk with no room for a folder:
// the folders on the way to the Trash cannot be made either, and the
// failure says the disk is full, not that a folder is missing.
TEST(CleanTrashFailure, AFullDiskIsToldAlsoWhenTheTrashFolderCannotBeMade) {
  struct Case {
    const char* label;
    bool data_folder;  // whether ~/.local/share exists already
  } cases[] = {{"no ~/.local/share yet", false}, {"~/.local/share there, no Trash yet", true}};
  for (const int err : {ENOSPC, EDQUOT}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.label) + ", " + os_error_text(err));
      test::TempHome h;
      if (c.data_folder) fs::create_directories(h / ".local/share");
      const auto file = test::write_file(h / ".cache/app/blob", "cached");
      expect_disk_full(clean_one(h, file, making_no_folder(err)), file, err);
      EXPECT_FALSE(fs::exists(h / ".local/share/Trash"));
    }
  }
}

// The same on a real volume: the home on a tmpfs out of inodes, the
// program never run there, so that neither ~/.local nor the Trash exists.
// Mounting needs a private mount namespace, so the case runs in a child.
TEST(CleanTrashFailure, OnARealFullVolumeWithoutADataFolderTheCleanSaysTheDiskIsFull) {
  if (!test::in_test_child()) {
    test::rerun_in_private_mount_namespace();
    return;
  }
  test::TempHome h;
  Unmount unmount;
  if (test::run_process({"mount", "-t", "tmpfs", "-o", "size=4m,nr_inodes=64", "none", h.home().string()})
          .exit_code != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  unmount.at = h.home();
  const auto file = test::write_file(h / "cache/blob", "cached");
  // Every inode taken: no file or folder can be made any more.
  for (int i = 0;; ++i) {
    const fs::path filler = h / ("filler-" + std::to_string(i));
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      ASSERT_EQ(errno, ENOSPC) << os_error_text(errno);
      break;
    }
    ::close(fd);
  }
  ASSERT_NE(::mkdir((h / ".local").c_str(), 0700), 0);
  ASSERT_EQ(errno, ENOSPC);

  const CleanReport report = clean_one(h, file, system_trash_sys());
  expect_disk_full(report, file, ENOSPC);
  EXPECT_FALSE(fs::exists(h / ".local"));
}

class CleanTrashNotAnswering : public ::testing::TestWithParam<test::DeadMountKind> {};

// The home Trash on a network share whose server went away: the clean's
// move fails at once, of a kind of its own, and the path stays where it
// is.
TEST_P(CleanTrashNotAnswering, ATrashOnAMountThatDoesNotAnswerIsToldOfAKindOfItsOwn) {
  if (!test::goes_on_here(GetParam())) return;
  test::TempHome h;
  const fs::path trash = h / ".local/share/Trash";
  const auto file = test::write_file(h / ".cache/app/blob", "cached");
  test::DeadMounts mounts(GetParam(), {trash});
  if (!mounts.why_not().empty()) GTEST_SKIP() << mounts.why_not();
  // The case's mounts only, below the volume that stands for the machine's.
  std::vector<MountEntry> table = {{h.root().string(), "ext4"}};
  for (auto& m : mounts.table())
    if (path_is_inside(m.mount_point, h.root().string())) table.push_back(std::move(m));
  TrashSys sys = system_trash_sys();
  sys.mount_points = [table] { return table; };

  const auto report =
      test::ends_within_patience([&] { return clean_one(h, file, sys); }, [&] { mounts.unblock(); });
  ASSERT_TRUE(report);
  EXPECT_TRUE(fs::exists(file));
  ASSERT_EQ(report->failures.size(), 1u);
  const CleanFailure& f = report->failures[0];
  EXPECT_EQ(f.kind, FailureKind::NotAnswering) << f.error;
  EXPECT_EQ(to_json(f)["kind"], "notAnswering");
  EXPECT_NE(f.error.find(trash.string() + " does not answer"), std::string::npos) << f.error;
}

INSTANTIATE_TEST_SUITE_P(Kinds, CleanTrashNotAnswering,
                         ::testing::Values(test::DeadMountKind::Fuse, test::DeadMountKind::StandIn),
                         [](const auto& info) {
                           return std::string(info.param == test::DeadMountKind::Fuse ? "Fuse" : "StandIn");
                         });

}  // namespace
}  // namespace clarn
