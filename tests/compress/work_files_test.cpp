// The names of the files a compression makes, and the clearing of those
// left by a compression that never ended, on real files in a temporary
// home.
#include "compress/work_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_support.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WorkFileNames, OursAndNotOurs) {
  struct Case {
    std::string name;
    OwnName kind;
  };
  const std::vector<Case> cases = {
      {".clip.clarn.mp4", OwnName::Temporary},
      {".photo.clarn.jpg", OwnName::Temporary},
      {".a.b.clarn.mp4", OwnName::Temporary},
      {"..clarn.mp4", OwnName::Temporary},
      {".clip.clarn-4711.mp4", OwnName::Temporary},  // as earlier versions named them
      {".clip.clarn-old.mp4", OwnName::SetAside},
      {".photo.clarn-old.jpg", OwnName::SetAside},
      {".clarn.mp4", OwnName::None},
      {".clarn-old.mp4", OwnName::None},
      {"clip.clarn.mp4", OwnName::None},
      {".clip.clarn.mov", OwnName::None},
      {".clip.clarn.MP4", OwnName::None},
      {".clip.clarn-.mp4", OwnName::None},
      {".clip.clarn-4x.mp4", OwnName::None},
      {".clip.clarnx.mp4", OwnName::None},
      {".clip.mp4", OwnName::None},
      {".mp4", OwnName::None},
  };
  for (const auto& c : cases) EXPECT_EQ(own_name_kind(c.name), c.kind) << c.name;
  EXPECT_EQ(temporary_name("clip", "mp4"), ".clip.clarn.mp4");
  EXPECT_EQ(set_aside_name("clip", "mp4"), ".clip.clarn-old.mp4");
  EXPECT_EQ(name_before_set_aside(".clip.clarn-old.mp4"), "clip.mp4");
  EXPECT_EQ(name_before_set_aside(".a.b.clarn-old.jpg"), "a.b.jpg");
}

// Every name of ours stays within the 255 bytes of a name, the stem cut on
// a character boundary; and each is still known as ours.
TEST(WorkFileNames, StayWithinTheLimitOfAName) {
  const std::string e_acute = "\xC3\xA9";
  for (const std::string& stem : {std::string(250, 'n'), std::string(254, 'n'), std::string(239, 'n') + e_acute}) {
    for (const auto& name : {temporary_name(stem, "mp4"), set_aside_name(stem, "jpg")}) {
      EXPECT_LE(name.size(), kNameMax) << name;
      EXPECT_NE(own_name_kind(name), OwnName::None) << name;
    }
  }
  // 1 + 240 + ".clarn-old.jpg" is 255: the stem keeps 240 bytes, and a
  // two-byte character across the cut goes whole.
  EXPECT_EQ(set_aside_name(std::string(254, 'n'), "jpg").size(), kNameMax);
  EXPECT_EQ(shortened_stem(std::string(239, 'n') + e_acute, 240), std::string(239, 'n'));
  EXPECT_EQ(shortened_stem("short", 240), "short");
}

// A leftover is cleared only when it is one of ours, a regular file, and
// held by no running compression; a set-aside source is the user's
// original and goes to the Trash as its own name.
TEST(ClearLeftover, ClearsOnlyOurOwnUnheldFiles) {
  test::TempHome h;
  const fs::path folder = h / "Videos";
  fs::create_directories(folder);
  const fs::path elsewhere = test::write_file(h / "elsewhere.mp4", "keep");
  test::write_file(folder / ".a.clarn.mp4", "stale");
  test::write_file(folder / ".b.clarn-31.mp4", "stale");
  test::write_file(folder / ".c.clarn.jpg", "held");
  test::write_file(folder / ".d.clarn-old.mp4", "original");
  fs::create_symlink(elsewhere, folder / ".e.clarn.mp4");
  fs::create_directory(folder / ".f.clarn.mp4");
  test::write_file(folder / ".g.mp4", "not ours");
  // A running compression holds its file with a shared lock.
  Fd held(::open((folder / ".c.clarn.jpg").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(held.get(), LOCK_SH), 0);

  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (const auto& name : names_in(folder))
    EXPECT_EQ(clear_leftover(dir.get(), name, system_compress_sys()), std::nullopt) << name;

  EXPECT_EQ(names_in(folder), (std::vector<std::string>{".c.clarn.jpg", ".e.clarn.mp4", ".f.clarn.mp4", ".g.mp4"}));
  EXPECT_EQ(test::read_file(elsewhere), "keep");
  const fs::path trash = h / ".local/share/Trash";
  EXPECT_EQ(test::read_file(trash / "files/d.mp4"), "original");
  EXPECT_NE(test::read_file(trash / "info/d.mp4.trashinfo").find("Path=" + (folder / "d.mp4").string() + "\n"),
            std::string::npos);
}

// Without a never-replacing rename, a hard link and the removal of the old
// name stand in; they never replace a file either, and a removal that fails
// takes the new name back.
TEST(RenameNoReplace, TheLinkAndRemovalNeverReplace) {
  struct Case {
    std::string name;
    bool target_taken;
    bool removal_fails;
    int error;
    std::vector<std::string> left;
  };
  const std::vector<Case> cases = {
      {"a free name", false, false, 0, {"to"}},
      {"a taken name", true, false, EEXIST, {"from", "to"}},
      {"the old name stays", false, true, EACCES, {"from"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir d;
    test::write_file(d / "from", "mine");
    if (c.target_taken) test::write_file(d / "to", "theirs");
    CompressSys sys = system_compress_sys();
    sys.renameat2 = [](int, const char*, int, const char*, unsigned) {
      errno = EINVAL;
      return -1;
    };
    if (c.removal_fails) {
      auto real = sys.unlinkat;
      sys.unlinkat = [real](int fd, const char* p, int f) {
        if (std::string_view(p) == "from") {
          errno = EACCES;
          return -1;
        }
        return real(fd, p, f);
      };
    }
    Fd dir(::open(d.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_EQ(rename_no_replace(dir.get(), "from", "to", sys), c.error);
    EXPECT_EQ(names_in(d.path()), c.left);
    if (c.target_taken) {
      EXPECT_EQ(test::read_file(d / "to"), "theirs");
    } else if (!c.removal_fails) {
      EXPECT_EQ(test::read_file(d / "to"), "mine");
    }
  }
}

}  // namespace
}  // namespace clarn
