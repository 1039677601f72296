/*
 * Pins how paths compare as lists of components once repeated separators and "." are dropped; ".."
 * is kept as a plain name and never resolved against the filesystem.
 */
#include <gtest/gtest.h>

#include "disk/path_compare.h"

using namespace clarn;

TEST(PathCompare, ComparesByComponents) {
  struct Case {
    const char* path;
    const char* prefix;
    bool same;
    bool under;
  };
  const Case cases[] = {
      {"a/b", "a//b/", true, true},
      {"/mnt/ab", "/mnt/a", false, false},
      {"/mnt/a/b", "/mnt/a", false, true},
      {"/mnt/a", "/mnt/a/", true, true},
      {"/mnt/./a", "/mnt/a", true, true},
      {"/mnt/a", "/mnt/a/b", false, false},
      {"/a", "a", false, false},
      {"/anything", "/", false, true},
      {"//", "/", true, true},
      {"/a/../b", "/a", false, true},  // ".." is a name here, never resolved
  };
  // Each case is checked both ways round for sameness, and path_is_inside must equal
  // under-and-not-same, so equality counts as under but not inside. "/mnt/ab" is not under
  // "/mnt/a" because a whole component differs, and "/a" never matches "a".
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " vs " + c.prefix);
    EXPECT_EQ(same_path(c.path, c.prefix), c.same);
    EXPECT_EQ(same_path(c.prefix, c.path), c.same);
    EXPECT_EQ(path_is_under(c.path, c.prefix), c.under);
    EXPECT_EQ(path_is_inside(c.path, c.prefix), c.under && !c.same);
  }
}

TEST(PathCompare, NormalizesSeparatorsAndDots) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a//b/./c/", "/a/b/c"}, {"/", "/"}, {"//", "/"}, {"a/../b", "a/../b"}, {"./a/", "a"}, {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_path(in), out) << in;
}

TEST(PathCompare, ComponentsAndTheHoldingFolder) {
  struct Case {
    const char* path;
    std::vector<std::string> components;
    const char* folder;
  };
  const Case cases[] = {
      {"/a//b/./c/", {"a", "b", "c"}, "/a/b"},
      {"/c", {"c"}, "/"},
      {"/", {}, "/"},
      {"", {}, "/"},
      {"/a/../b", {"a", "..", "b"}, "/a/.."},  // ".." is kept for the callers to refuse
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_components(c.path), c.components) << c.path;
    // folder_of drops the last component, and with none left, as for "/" and "", it answers "/",
    // while normalize_path leaves "" empty.
    EXPECT_EQ(folder_of(c.path), c.folder) << c.path;
  }
}

// path_in_list wants an exact entry, ignoring a trailing slash, and path_under_list wants a strict
// descendant. The recycle-bin test matches a whole "$RECYCLE.BIN" component in any letter case.
TEST(PathCompare, ListTestsAndRecycleBin) {
  const std::vector<std::filesystem::path> list = {"/home/u", "/srv/data/"};
  EXPECT_TRUE(path_in_list(list, "/srv/data"));
  EXPECT_FALSE(path_in_list(list, "/srv/data/x"));
  EXPECT_TRUE(path_under_list(list, "/home/u/x"));
  EXPECT_FALSE(path_under_list(list, "/home/u/"));
  EXPECT_FALSE(path_under_list(list, "/home/user/x"));

  EXPECT_TRUE(is_in_recycle_bin("/mnt/d/$RECYCLE.BIN/S-1-5/x"));
  EXPECT_TRUE(is_in_recycle_bin("/mnt/d/$Recycle.Bin"));
  EXPECT_FALSE(is_in_recycle_bin("/mnt/d/$recycle.bin.old/x"));
  EXPECT_FALSE(is_in_recycle_bin("/mnt/d/recycle.bin"));
}
