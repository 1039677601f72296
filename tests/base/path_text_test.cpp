/*
 * Checks three path helpers against tables of inputs and expected results: the final name of a
 * path, a folder joined with a name, and a file extension; each failed expectation is labelled
 * with its input.
 */
#include <gtest/gtest.h>

#include "base/path_text.h"

using namespace clarn;

TEST(PathText, FinalNameJoinAndExtension) {
  const std::pair<const char*, const char*> names[] = {
      {"/a/b", "b"}, {"/a/b/", "b"}, {"/a/b//", "b"}, {"b", "b"}, {"/", ""}, {"", ""}, {"/b", "b"},
  };
  for (const auto& [path, name] : names) EXPECT_EQ(final_name(path), name) << path;

  // Trailing slashes on the folder, even doubled, reduce to one separator, and an empty folder
  // joins like the root, so "" and "b" give "/b".
  const std::tuple<const char*, const char*, const char*> joins[] = {
      {"/a", "b", "/a/b"}, {"/a/", "b", "/a/b"}, {"/a//", "b", "/a/b"}, {"/", "b", "/b"}, {"", "b", "/b"},
      {"rel", "b c", "rel/b c"},
  };
  for (const auto& [folder, name, joined] : joins) EXPECT_EQ(join_path(folder, name), joined) << folder;

  // A leading dot alone starts no extension, and a trailing dot gives an empty one.
  const std::pair<const char*, const char*> extensions[] = {
      {"a.txt", "txt"}, {"a.b.TAR", "TAR"}, {".profile", ""}, {".hidden.ini", "ini"}, {"noext", ""},
      {"trailing.", ""}, {"..", ""},
  };
  for (const auto& [name, ext] : extensions) EXPECT_EQ(file_extension(name), ext) << name;
}
