// The desktop and information commands against a fixture home, with fake
// desktop programs first on PATH that record how they were started.
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/version.h"
#include "dispatch_harness.h"
#include "mount_fixtures.h"
#include "test_support.h"

namespace clarn::test {
namespace {

// Waits for a fake program's record (written whole by a rename) and
// returns it; empty when it never came.
std::optional<std::string> wait_for_record(const fs::path& record) {
  if (!wait_until([&] { return fs::exists(record); })) return std::nullopt;
  return read_file(record);
}

// A program that writes its arguments, one a line, to `record`.
void write_recorder(const fs::path& program, const fs::path& record) {
  write_script(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() +
                            ".tmp' && /bin/mv '" + record.string() + ".tmp' '" + record.string() + "'\n");
}

std::string quoted(const std::string& text) { return json(text).dump(); }

class ChangeDir {
 public:
  explicit ChangeDir(const fs::path& to) : from_(fs::current_path()) { fs::current_path(to); }
  ~ChangeDir() { fs::current_path(from_); }

 private:
  fs::path from_;
};

struct RootCase {
  std::string text;
  std::optional<fs::path> answer;
};

TEST(CheckRoot, AnswersOnlyExistingFoldersAfterExpansion) {
  TempHome home;
  TempDir other;
  fs::create_directories(home / "Projects");
  fs::create_directories(other / "work");
  fs::create_directories(home / ".cache");
  write_file(home / "notes.txt", "x");
  fs::create_directory_symlink(home / "Projects", home / "link");
  ScopedEnv root("CLARN_FIXTURE_ROOT", other.path().string());
  ScopedEnv unset("CLARN_FIXTURE_UNSET", std::nullopt);
  ChangeDir in_home(home.home());

  const std::vector<RootCase> cases = {
      {"  ~/Projects \t", home / "Projects"},
      {"~", home.home()},
      {"~/missing", std::nullopt},
      {"~/notes.txt", std::nullopt},
      {"~/link", home / "link"},
      {"${CLARN_FIXTURE_ROOT}/work", other / "work"},
      {"%CLARN_FIXTURE_ROOT%/work", other / "work"},
      {"${CLARN_FIXTURE_UNSET:-~}/Projects", home / "Projects"},
      {"${CLARN_FIXTURE_UNSET}/work", std::nullopt},
      {"${XDG_CACHE_HOME:-~/.cache}", home / ".cache"},
      {"Projects", std::nullopt},
      {"./Projects", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  Harness h;
  for (const auto& c : cases) {
    const auto want = c.answer ? quoted(c.answer->string()) : "null";
    EXPECT_TRUE(IsValue(h.call("check_root", "{\"path\":" + quoted(c.text) + "}"), want)) << c.text;
  }
}

TEST(AppInfo, AnswersItsKeysInOrderWithTheDefaultsOfTheHome) {
  TempHome home;
  fs::create_directories(home / "code");
  fs::create_directories(home / "Projects");
  write_file(home / "dev", "a file, not a folder");
  ScopedEnv language("LANGUAGE", "vi");
  for (const bool autoscan : {false, true}) {
    Harness h(default_command_deps(), autoscan);
    const auto answer = h.call("app_info");
    ASSERT_TRUE(answer.ok) << answer.body;
    const auto info = json::parse(answer.body);
    std::vector<std::string> keys;
    for (const auto& [key, value] : info.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "os", "home", "realHome", "locale", "defaults", "scanners",
                                              "autoscan", "disk", "recovery"}));
    EXPECT_EQ(info["version"], kAppVersion);
    EXPECT_EQ(info["os"], "linux");
    EXPECT_EQ(info["home"], home.home().string());
    EXPECT_EQ(info["realHome"], fs::canonical(home.home()).string());
    EXPECT_EQ(info["locale"], "vi");
    EXPECT_EQ(info["defaults"].dump(),
              R"({"days":90,"minMb":100,"largeMb":500,"roots":["~/Projects","~/code"],"only":[]})");
    EXPECT_EQ(info["scanners"].size(), 9u);
    EXPECT_EQ(info["autoscan"], autoscan);
    EXPECT_GT(info["disk"]["total"].get<uint64_t>(), 0u);
    EXPECT_EQ(json::parse(h.call("disk_info").body)["total"], info["disk"]["total"]);
  }
}

// A home reached through a link (the home itself one, or a folder on its
// way): app_info names the home as written and where it really lies, from
// which the core names what it found by what it is (a recovered folder, a
// mount point), so that the page shows those in the "~" form too.
TEST(AppInfo, NamesWhereAHomeReachedThroughALinkReallyLies) {
  TempHome home;
  const fs::path real = fs::canonical(home.home());
  fs::create_directory_symlink(home.home(), home.root() / "linked-home");
  fs::create_directory_symlink(home.home().parent_path(), home.root() / "via");
  for (const fs::path& linked : {home.root() / "linked-home", home.root() / "via" / home.home().filename()}) {
    SCOPED_TRACE(linked.string());
    ScopedEnv as("HOME", linked.string());
    Harness h;
    const auto info = json::parse(h.call("app_info").body);
    EXPECT_EQ(info["home"], linked.string());
    EXPECT_EQ(info["realHome"], real.string());
  }
}

// A link in the home onto a mount that does not answer (a network share
// whose server went away). The window's own thread asks whether a typed
// path names a folder, and which project folders there are by default: it
// answers, the link leading onto the share counting as no folder.
class LinkOntoDeadMount : public ::testing::TestWithParam<DeadMountKind> {};

TEST_P(LinkOntoDeadMount, IsNoFolderToTheWindowsOwnQuestions) {
  if (!goes_on_here(GetParam())) return;
  TempHome home;
  const fs::path share = home.root() / "share";
  if (GetParam() == DeadMountKind::StandIn) fs::create_directories(share / "code");
  DeadMounts mounts(GetParam(), {share});
  if (!mounts.why_not().empty()) GTEST_SKIP() << mounts.why_not();
  fs::create_directory_symlink(share / "code", home / "Projects");
  fs::create_directories(home / "code");
  Harness h;
  const auto answers = ends_within_patience(
      [&] { return std::pair{h.call("check_root", R"({"path":"~/Projects"})"), h.call("app_info")}; },
      [&] { mounts.unblock(); });
  ASSERT_TRUE(answers);
  EXPECT_TRUE(IsValue(answers->first, "null"));
  ASSERT_TRUE(answers->second.ok) << answers->second.body;
  EXPECT_EQ(json::parse(answers->second.body)["defaults"]["roots"], json::array({"~/code"}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, LinkOntoDeadMount, ::testing::Values(DeadMountKind::Fuse, DeadMountKind::StandIn),
                         [](const auto& info) {
                           return std::string(info.param == DeadMountKind::Fuse ? "Fuse" : "StandIn");
                         });

struct RevealCase {
  std::string label;
  fs::path path;
  fs::path opened;
};

TEST(Reveal, OpensTheFolderOrTheFolderHoldingAFile) {
  TempHome home;
  TempDir bin;
  const fs::path record = bin / "xdg-open.record";
  write_recorder(bin / "xdg-open", record);
  ScopedEnv path("PATH", bin.path().string());
  fs::create_directories(home / "Music");
  write_file(home / "Music/song.ogg", "x");
  fs::create_symlink(home / "gone", home / "dangling");

  const std::vector<RevealCase> cases = {
      {"folder", home / "Music", home / "Music"},
      {"file", home / "Music/song.ogg", home / "Music"},
      {"root", "/", "/"},
      {"dangling link", home / "dangling", home.home()},
  };
  Harness h;
  for (const auto& c : cases) {
    fs::remove(record);
    EXPECT_TRUE(IsValue(h.call("reveal", "{\"path\":" + quoted(c.path.string()) + "}"), "null")) << c.label;
    EXPECT_EQ(wait_for_record(record), c.opened.string() + "\n") << c.label;
  }

  fs::remove(record);
  for (const std::string& missing : std::vector<std::string>{"", "Music", (home / "nothing").string()})
    EXPECT_TRUE(IsRejection(h.call("reveal", "{\"path\":" + quoted(missing) + "}"), "not found")) << missing;
  EXPECT_FALSE(fs::exists(record));
}

TEST(Reveal, PassesOnTheSystemTextWhenTheFileManagerCannotStart) {
  TempDir empty_bin;
  ScopedEnv path("PATH", empty_bin.path().string());
  Harness h;
  const auto answer = h.call("reveal", R"({"path":"/"})");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.body.rfind("xdg-open", 0), 0u) << answer.body;
}

TEST(DiskInfo, AnswersTheVolumeOfTheHome) {
  TempHome home;
  Harness h;
  const auto answer = h.call("disk_info");
  ASSERT_TRUE(answer.ok) << answer.body;
  const auto disk = json::parse(answer.body);
  std::vector<std::string> keys;
  for (const auto& [key, value] : disk.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"total", "free", "used"}));
  EXPECT_GT(disk["total"].get<uint64_t>(), 0u);
}

TEST(OpenActivityMonitor, StartsTheFirstMonitorFoundInItsOrder) {
  TempDir bin;
  ScopedEnv path("PATH", bin.path().string());
  Harness h;
  EXPECT_TRUE(IsRejection(h.call("open_activity_monitor"), "no system monitor found"));

  // Only a later one of the five is installed: that one starts.
  write_recorder(bin / "ksysguard", bin / "ksysguard.record");
  write_recorder(bin / "mate-system-monitor", bin / "mate.record");
  EXPECT_TRUE(IsValue(h.call("open_activity_monitor"), "null"));
  EXPECT_EQ(wait_for_record(bin / "ksysguard.record"), "");

  // With the first of the five present, it wins.
  write_recorder(bin / "gnome-system-monitor", bin / "gnome.record");
  EXPECT_TRUE(IsValue(h.call("open_activity_monitor"), "null"));
  EXPECT_EQ(wait_for_record(bin / "gnome.record"), "");
  EXPECT_FALSE(fs::exists(bin / "mate.record"));
}

}  // namespace
}  // namespace clarn::test
