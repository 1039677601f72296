/*
 * Tests the readers of the process environment: text variables, the home folder, the XDG folders
 * and program lookup. Each case sets variables through ScopedEnv, which restores them afterwards.
 * The last case changes the live environment directly, to show that every reader answers from a
 * copy taken by freeze_environment, and that the next call to it takes in the change.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "base/environment.h"
#include "base/program_lookup.h"
#include "disk/tilde.h"
#include "test_support.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;

// env_text gives nullopt both when the variable is unset and when its bytes are not valid UTF-8.
// An empty value stays empty text and is not treated as missing.
TEST(Environment, TextNeedsValidUtf8) {
  ScopedEnv good("CLARN_T_GOOD", "/x é");
  ScopedEnv empty("CLARN_T_EMPTY", "");
  ScopedEnv bad("CLARN_T_BAD", std::string("/\xff"));
  ScopedEnv unset("CLARN_T_UNSET", std::nullopt);
  EXPECT_EQ(env_text("CLARN_T_GOOD"), "/x é");
  EXPECT_EQ(env_text("CLARN_T_EMPTY"), "");
  EXPECT_EQ(env_text("CLARN_T_BAD"), std::nullopt);
  EXPECT_EQ(env_text("CLARN_T_UNSET"), std::nullopt);
}

// The password database's home for this user, read independently.
std::optional<fs::path> passwd_home() {
  // The buffer is 64 KiB to hold the entry's strings. The lookup counts as failed on any error, a
  // missing entry, or a null or empty home, so the comparison below also covers the case where
  // neither source has a home.
  std::vector<char> buf(1 << 16);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir ||
      !*found->pw_dir)
    return std::nullopt;
  return fs::path(found->pw_dir);
}

TEST(Environment, HomeIsHomeElseThePasswordDatabase) {
  {
    ScopedEnv home("HOME", "/somewhere/u");
    EXPECT_EQ(home_dir(), fs::path("/somewhere/u"));
  }
  // An empty HOME and an unset HOME both fall back to the password database.
  for (const std::optional<std::string>& value : {std::optional<std::string>(""), std::optional<std::string>()}) {
    ScopedEnv home("HOME", value);
    EXPECT_EQ(home_dir(), passwd_home()) << (value ? "empty HOME" : "no HOME");
  }
}

// Every "~" form compares the home folder's text with a path's: HOME is
// read in one form, whatever slashes it was written with.
TEST(Environment, HomeIsReadWithoutRepeatedOrTrailingSlashes) {
  // Repeated and trailing slashes collapse, and an all-slash value becomes "/". "." parts are
  // kept, so "/home/./u/" becomes "/home/./u", not "/home/u".
  const std::pair<const char*, const char*> cases[] = {
      {"/home/u/", "/home/u"},  {"/home/u//", "/home/u"}, {"//home///u/", "/home/u"}, {"/", "/"},
      {"///", "/"},             {"/home/u", "/home/u"},   {"/home/./u/", "/home/./u"},
  };
  for (const auto& [value, expected] : cases) {
    ScopedEnv home("HOME", value);
    EXPECT_EQ(home_dir(), fs::path(expected)) << value;
  }
  ScopedEnv home("HOME", "/home/u/");
  // HOME "/home/u/" is read as "/home/u", so "/home/u/Projects" shows as "~/Projects".
  EXPECT_EQ(display_with_tilde("/home/u/Projects", *home_dir()), "~/Projects");
}

TEST(Environment, XdgFoldersTakeOnlyAbsolutePaths) {
  struct Case {
    XdgFolder which;
    const char* variable;
    std::optional<std::string> value;
    const char* expected;
  };
  // Only absolute values are taken. Relative, "./", "~", empty or unset values fall back to
  // .config, .cache or .local/share under HOME. An absolute value with a non-UTF-8 byte is still
  // taken.
  const std::vector<Case> cases = {
      {XdgFolder::Config, "XDG_CONFIG_HOME", "/etc/cfg", "/etc/cfg"},
      {XdgFolder::Config, "XDG_CONFIG_HOME", "relative/cfg", "/h/u/.config"},
      {XdgFolder::Config, "XDG_CONFIG_HOME", "", "/h/u/.config"},
      {XdgFolder::Config, "XDG_CONFIG_HOME", std::nullopt, "/h/u/.config"},
      {XdgFolder::Cache, "XDG_CACHE_HOME", "/var/c", "/var/c"},
      {XdgFolder::Cache, "XDG_CACHE_HOME", "./c", "/h/u/.cache"},
      {XdgFolder::Cache, "XDG_CACHE_HOME", std::nullopt, "/h/u/.cache"},
      {XdgFolder::Data, "XDG_DATA_HOME", std::string("/d\xff"), "/d\xff"},  // folder names need not be text
      {XdgFolder::Data, "XDG_DATA_HOME", "~/data", "/h/u/.local/share"},
      {XdgFolder::Data, "XDG_DATA_HOME", std::nullopt, "/h/u/.local/share"},
  };
  ScopedEnv home("HOME", "/h/u");
  for (const Case& c : cases) {
    ScopedEnv variable(c.variable, c.value);
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value.value_or("(unset)"));
    // Each case is checked twice: once with the home passed in, and once with the home read from
    // HOME. Both are "/h/u".
    EXPECT_EQ(xdg_folder(c.which, "/h/u"), fs::path(c.expected));
    EXPECT_EQ(xdg_folder(c.which), fs::path(c.expected));
  }
}

// Every read goes to the environment frozen at start-up: a change to the
// live environment afterwards, which only a library could still make, is
// seen by none of the readers, and the next freeze takes it.
TEST(Environment, ReadersSeeTheFrozenEnvironmentOnly) {
  test::TempDir dir;
  const fs::path frozen_bin = dir / "frozen-bin";
  const fs::path live_bin = dir / "live-bin";
  test::write_script(frozen_bin / "clarn-t-tool", "#!/bin/sh\n");
  test::write_script(live_bin / "clarn-t-tool", "#!/bin/sh\n");
  ScopedEnv home("HOME", "/frozen/home");
  ScopedEnv cache("XDG_CACHE_HOME", "/frozen/cache");
  ScopedEnv text("CLARN_T_TEXT", "frozen");
  ScopedEnv path("PATH", frozen_bin.string());
  // value_or turns each missing answer into "(none)", so the four results compare as one vector.
  const auto read_all = [] {
    return std::vector<std::string>{home_dir().value_or("(none)").string(),
                                    xdg_folder(XdgFolder::Cache).value_or("(none)").string(),
                                    env_text("CLARN_T_TEXT").value_or("(none)"),
                                    find_program("clarn-t-tool").value_or("(none)")};
  };
  const std::vector<std::string> frozen = {"/frozen/home", "/frozen/cache", "frozen",
                                           (frozen_bin / "clarn-t-tool").string()};
  ASSERT_EQ(read_all(), frozen);

  // Behind the freeze's back; the ScopedEnv above put every one back.
  ::setenv("HOME", "/live/home", 1);
  ::setenv("XDG_CACHE_HOME", "/live/cache", 1);
  ::unsetenv("CLARN_T_TEXT");
  ::setenv("PATH", live_bin.c_str(), 1);
  // The live environment has changed, but every reader still answers from the earlier copy.
  EXPECT_EQ(read_all(), frozen);

  freeze_environment();
  // After the new freeze, every reader gives the live value. The unset CLARN_T_TEXT now reads as
  // "(none)".
  EXPECT_EQ(read_all(), (std::vector<std::string>{"/live/home", "/live/cache", "(none)",
                                                   (live_bin / "clarn-t-tool").string()}));
}

}  // namespace
}  // namespace clarn
