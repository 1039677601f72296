/*
 * Tests the helpers that find programs and show or read paths: the lookup of a program along PATH,
 * the quoting of a command line for display, the shortening and expanding of the home folder with
 * a tilde, a sorted folder listing, a modification time and the home folder. Each test builds its
 * files in a TempDir and sets variables through ScopedEnv for its own scope, so the tests do not
 * depend on each other or on their order.
 */
#include "base/environment.h"
#include "base/process_runner.h"
#include "base/program_lookup.h"
#include "disk/folder_listing.h"
#include "disk/tilde.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_support.h"

using namespace clarn;
using namespace clarn::test;

TEST(FindProgram, TakesTheFirstExecutableRegularFileAlongPath) {
  TempDir dir;
  write_file(dir / "plain/prog", "not executable\n");
  fs::create_directories(dir / "folder/prog");
  write_script(dir / "real/prog", "#!/bin/sh\n");
  write_script(dir / "later/prog", "#!/bin/sh\n");
  // PATH holds, in order: a folder whose prog is not executable, an empty entry, a folder where
  // prog is a folder, then two folders with executable scripts. Of those two, only the first one
  // is found.
  ScopedEnv path("PATH", (dir / "plain").string() + "::" + (dir / "folder").string() + ":" +
                             (dir / "real").string() + ":" + (dir / "later").string());
  EXPECT_EQ(find_program("prog"), (dir / "real/prog").string());
  EXPECT_EQ(find_program("missing"), std::nullopt);
  // An absolute path only has to be a regular file (links followed).
  EXPECT_EQ(find_program((dir / "plain/prog").string()), (dir / "plain/prog").string());
  fs::create_symlink(dir / "plain/prog", dir / "link");
  EXPECT_EQ(find_program((dir / "link").string()), (dir / "link").string());
  // A folder is refused even when given by an absolute path, as is a path that names nothing.
  EXPECT_EQ(find_program((dir / "folder/prog").string()), std::nullopt);
  EXPECT_EQ(find_program((dir / "nothing").string()), std::nullopt);
}

TEST(FindProgram, FindsNothingWithoutPath) {
  // With PATH unset not even sh is found, so no built-in search list stands in for it.
  ScopedEnv path("PATH", std::nullopt);
  EXPECT_EQ(find_program("sh"), std::nullopt);
}

TEST(DisplayCommandLine, QuotesArgumentsHoldingWhiteSpace) {
  struct Case {
    std::vector<std::string> argv;
    std::string shown;
  };
  // Tabs, newlines, and the no-break and ideographic spaces all count as white space and cause
  // quoting. Inner double quotes are not escaped, and é alone causes no quoting.
  const std::vector<Case> cases = {
      {{"docker", "image", "prune", "/home/ana/my files"}, "docker image prune \"/home/ana/my files\""},
      {{"a\tb", "c\nd", "say \"hi\" there"}, "\"a\tb\" \"c\nd\" \"say \"hi\" there\""},
      {{"no\xC2\xA0" "break", "ideo\xE3\x80\x80" "graphic", "plain\xC3\xA9"}, "\"no\xC2\xA0" "break\" \"ideo\xE3\x80\x80" "graphic\" plain\xC3\xA9"},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(display_command_line(c.argv), c.shown);
}

TEST(DisplayWithTilde, ShortensOnlyTheHomeFolderAndWhatIsInside) {
  const fs::path home = "/home/ana";
  // A backslash after the home folder also counts as a separator, but a longer name that shares
  // the home prefix, /home/anabel, is left as it is.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/home/ana", "~"},           {"/home/ana/x", "~/x"},       {"/home/ana\\x", "~\\x"},
      {"/home/anabel", "/home/anabel"}, {"/home", "/home"},         {"/srv/home/ana", "/srv/home/ana"},
  };
  for (const auto& [path, shown] : cases) EXPECT_EQ(display_with_tilde(path, home), shown) << path;
}

TEST(ExpandTilde, ExpandsOnlyTheOwnHomeForms) {
  const fs::path home = "/home/ana";
  // In "~\x" the backslash becomes "/", while "~bob", a tilde that does not start the text, and an
  // empty text all stay unchanged.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"~/x", "/home/ana/x"}, {"~", "/home/ana"},   {"~/", "/home/ana/"}, {"~\\x", "/home/ana/x"},
      {"~bob/x", "~bob/x"},   {"a/~", "a/~"},       {"", ""},           {"/abs", "/abs"},
      // A rest starting with "/" stays inside the home folder.
      {"~//etc", "/home/ana//etc"},
  };
  for (const auto& [text, expanded] : cases) EXPECT_EQ(expand_tilde(home, text), expanded) << text;
}

TEST(ListDirSorted, ListsEntriesByNameWithoutDsStore) {
  TempDir dir;
  for (const char* name : {"b", ".DS_Store", "a", ".z"}) write_file(dir / "f" / name, "");
  // A dangling link is still listed, and ".DS_Store" is dropped while ".z" is kept, sorted before
  // "a" by byte order.
  fs::create_symlink(dir / "nowhere", dir / "f/c-dangling");
  EXPECT_EQ(list_dir_sorted(dir / "f"),
            (std::vector<fs::path>{dir / "f/.z", dir / "f/a", dir / "f/b", dir / "f/c-dangling"}));
  // A plain file or a missing folder gives an empty list, not an error.
  EXPECT_TRUE(list_dir_sorted(dir / "f/a").empty());
  EXPECT_TRUE(list_dir_sorted(dir / "missing").empty());
}

TEST(ModifiedSecs, ReadsThePathItself) {
  TempDir dir;
  write_file(dir / "file", "");
  set_mtime(dir / "file", 1600000000);
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  // Both the time set on the link and the time read back belong to the link itself, so 1500000000
  // comes back although its target is missing.
  set_mtime(dir / "dangling", 1500000000);
  EXPECT_EQ(modified_secs(dir / "file"), 1600000000.0);
  EXPECT_EQ(modified_secs(dir / "dangling"), 1500000000.0);
  EXPECT_EQ(modified_secs(dir / "missing"), std::nullopt);
  // A time before the epoch is refused.
  set_mtime(dir / "file", -5);
  EXPECT_EQ(modified_secs(dir / "file"), std::nullopt);

  // Nanoseconds become a fraction: 250000000 ns adds 0.25 s.
  struct timespec ts[2] = {{1600000000, 250000000}, {1600000000, 250000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "file").c_str(), ts, 0), 0);
  EXPECT_DOUBLE_EQ(*modified_secs(dir / "file"), 1600000000.25);
}

TEST(HomeDir, PrefersHomeThenThePasswordDatabase) {
  {
    ScopedEnv home("HOME", "/somewhere/else");
    EXPECT_EQ(home_dir(), fs::path("/somewhere/else"));
  }
  // Without HOME, the password database must still give a folder that is not empty.
  ScopedEnv home("HOME", std::nullopt);
  const auto fallback = home_dir();
  ASSERT_TRUE(fallback.has_value());
  EXPECT_FALSE(fallback->empty());
}
