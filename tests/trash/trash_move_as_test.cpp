// Moving an entry that stands under a passing name into the Trash as the
// name it really has, on real files in a temporary home.
#include <fcntl.h>

#include <gtest/gtest.h>

#include "test_support.h"
#include "trash/facility.h"
#include "trash/info_file.h"
#include "trash_fixture.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;

TEST(TrashMoveAs, KeepsTheEntryAsItsRealName) {
  test::TempHome h;
  const auto sys = test::no_volumes();
  const fs::path folder = h / "Videos";
  test::write_file(folder / ".clip.aside.mp4", "the original");
  test::write_file(folder / "clip.mp4", "the new one");
  // The folder is opened as a descriptor because trash_move_at_as takes the entry and its new name
  // relative to that folder.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(dir.ok());

  const auto moved = trash_move_at_as(dir.get(), ".clip.aside.mp4", "clip.mp4", sys);
  // On failure the variant holds an error string instead, which is printed to explain the failed
  // assertion.
  ASSERT_TRUE(std::holds_alternative<TrashedItem>(moved)) << std::get<std::string>(moved);
  const fs::path trash = h / ".local/share/Trash";
  EXPECT_EQ(std::get<TrashedItem>(moved).trashed_path, (trash / "files/clip.mp4").string());
  EXPECT_EQ(test::read_file(trash / "files/clip.mp4"), "the original");
  EXPECT_FALSE(fs::exists(folder / ".clip.aside.mp4"));

  // Listed, and put back, as the name it really had.
  auto listed = test::records(sys);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "clip.mp4");
  // The recorded original path joins the folder with the "as" name, not with the aside name the
  // entry stood under.
  EXPECT_EQ(record_original_path(listed[0]), (folder / "clip.mp4").string());
  // The newer clip.mp4 is removed so the restore has a free place; restore_trash_records gives one
  // nullopt per record that went back without error.
  fs::remove(folder / "clip.mp4");
  EXPECT_EQ(restore_trash_records(listed, sys), std::vector<std::optional<std::string>>{std::nullopt});
  EXPECT_EQ(test::read_file(folder / "clip.mp4"), "the original");
}

TEST(TrashMoveAs, RefusesWhatIsNoNameInTheFolder) {
  test::TempHome h;
  const auto sys = test::no_volumes();
  test::write_file(h / "Videos/a.mp4", "a");
  Fd dir(::open((h / "Videos").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(dir.ok());
  struct Case {
    std::string entry, as, error;
  };
  // Each case gives an entry or target that is empty, "." or "..", or holds a slash, and the error
  // names that string.
  const std::vector<Case> cases = {
      {"a.mp4", "..", "not a name inside a folder: .."},
      {"a.mp4", "", "not a name inside a folder: "},
      {"a.mp4", "x/y.mp4", "not a name inside a folder: x/y.mp4"},
      {".", "a.mp4", "not a name inside a folder: ."},
  };
  for (const auto& c : cases) {
    const auto moved = trash_move_at_as(dir.get(), c.entry, c.as, sys);
    ASSERT_TRUE(std::holds_alternative<std::string>(moved)) << c.entry << " as " << c.as;
    EXPECT_EQ(std::get<std::string>(moved), c.error);
  }
  // After every refusal a.mp4 still holds "a", so no refused call moved it.
  EXPECT_EQ(test::read_file(h / "Videos/a.mp4"), "a");
}

}  // namespace
}  // namespace clarn
