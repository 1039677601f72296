/*
 * Drives check_path_safety, path_checker and is_protected over a temporary home, then over homes
 * that do not exist or sit below system roots. Cases are written against "{home}" and "{root}" so
 * one table fits whatever folder the fixture makes. check_path_safety returns either the accepted
 * path in normalized, resolved form or a single Refusal, and is_protected answers the question
 * scanners ask. Each test builds its protected folders after setting the environment variables it
 * needs.
 */
#include "disk/path_safety.h"

#include <gtest/gtest.h>

#include <set>

#include "mount_fixtures.h"
#include "test_support.h"

using namespace clarn;
using namespace clarn::test;

namespace {

// What a check should answer: a refusal, or the accepted path where "{home}"
// and "{root}" stand for the fixture's folders.
using Expected = std::variant<std::string, Refusal>;

struct SafetyCase {
  std::string path;
  Expected expected;
};

// Replaces every occurrence of each placeholder, searching again after each replacement, so one
// case may name the same folder more than once.
std::string fill(std::string text, const fs::path& home, const fs::path& root) {
  for (const auto& [key, value] : {std::pair{"{home}", home}, std::pair{"{root}", root}})
    for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, std::string(key).size(), value);
  return text;
}

// Both describe overloads render to one string form, so a mismatch between a result and an
// expectation of different kinds still prints readably in EXPECT_EQ.
std::string describe(const SafetyResult& r) {
  if (const auto* refusal = std::get_if<Refusal>(&r)) return "refused: " + std::string(refusal_text(*refusal));
  return "ok: " + std::get<fs::path>(r).string();
}

std::string describe(const Expected& e, const fs::path& home, const fs::path& root) {
  if (const auto* refusal = std::get_if<Refusal>(&e)) return "refused: " + std::string(refusal_text(*refusal));
  return "ok: " + fill(std::get<std::string>(e), home, root);
}

// A temporary home with the files the cases point at; the variables that
// add protected folders are pinned so the machine's own do not leak in.
class ProtectTest : public ::testing::Test {
 protected:
  // The home is canonicalized so that accepted paths, which come back resolved, compare equal to
  // the filled-in expectations. Its parent stands for places beside the home but outside it.
  ProtectTest() {
    home_ = fs::canonical(th_.home());
    root_ = home_.parent_path();
    write_file(home_ / "Documents/report", "r");
    write_file(home_ / ".cache/pip/x", "x");
    write_file(home_ / ".local/share/Trash/files/old", "o");
    write_file(home_ / "x/$RECYCLE.BIN/f", "f");
    write_file(home_ / "file", "f");
    write_file(root_ / "outside", "o");
    write_file(root_ / "homestead/x", "x");
    // Both links point at system folders so the cases can tell judging a link itself from judging
    // what lies through it.
    fs::create_symlink("/usr", home_ / "link");
    fs::create_symlink("/etc", home_ / "etclink");
  }

  void expect_cases(const ProtectedFolders& folders, const std::vector<SafetyCase>& cases) {
    for (const auto& c : cases) {
      const std::string path = fill(c.path, home_, root_);
      EXPECT_EQ(describe(check_path_safety(folders, path)), describe(c.expected, home_, root_)) << path;
    }
  }

  TempHome th_;
  ScopedEnv temp_{"TEMP", std::nullopt}, tmp_{"TMP", std::nullopt};
  ScopedEnv local_{"LOCALAPPDATA", std::nullopt}, roaming_{"APPDATA", std::nullopt};
  fs::path home_, root_;
};

}  // namespace

TEST_F(ProtectTest, SafetyCheckRefusesWhatMustNotBeCleaned) {
  // The table shows the order of refusals. "~" is not expanded, so "~/file" is relative, and ".."
  // is refused before existence is checked. "{home}/file/below" is gone because a file has no
  // children. A path through etclink is judged by where its folder resolves, while the link itself
  // is accepted as written.
  expect_cases(build_protected_folders(home_), {
      {"relative/x", Refusal::NotAbsolute},
      {"", Refusal::NotAbsolute},
      {"~/file", Refusal::NotAbsolute},
      {"{home}/Documents/../file", Refusal::DotDot},
      {"/..", Refusal::DotDot},
      {"/", Refusal::FilesystemRoot},
      {"//./", Refusal::FilesystemRoot},
      {"{home}/missing", Refusal::Gone},
      {"{home}/file/below", Refusal::Gone},
      {"{home}", Refusal::ProtectedFolder},
      {"{home}/", Refusal::ProtectedFolder},
      {"{home}//Documents/", Refusal::ProtectedFolder},
      {"{home}/.cache", Refusal::ProtectedFolder},
      {"{home}/.local/share", Refusal::ProtectedFolder},
      {"/usr", Refusal::SystemFolder},
      {"/bin", Refusal::SystemFolder},
      {"/usr/lib", Refusal::SystemFolder},
      {"/etc/passwd", Refusal::SystemFolder},
      {"{root}/outside", Refusal::OutsideHome},
      {"{root}/homestead/x", Refusal::OutsideHome},  // named like the home folder, not inside it
      {"{root}", Refusal::OutsideHome},
      {"{home}/.local/share/Trash", Refusal::AlreadyInTrash},
      {"{home}/.local/share/Trash/files/old", Refusal::AlreadyInTrash},
      {"{home}/x/$RECYCLE.BIN/f", Refusal::AlreadyInTrash},
      {"{home}/etclink/passwd", Refusal::SystemFolder},  // its folder resolves into /etc
      {"{home}/.cache/pip", "{home}/.cache/pip"},
      {"{home}/Documents/report", "{home}/Documents/report"},
      {"{home}//./file", "{home}/file"},
      {"{home}/link", "{home}/link"},  // judged as the link, not as /usr
      {"{home}/link/", "{home}/link"},
      {"{home}/etclink", "{home}/etclink"},
  });
}

// The prebuilt checker must answer exactly like the direct check for an accepted path, a protected
// one, a system one and a missing one.
TEST_F(ProtectTest, PathCheckerAnswersLikeTheSafetyCheck) {
  const auto folders = build_protected_folders(home_);
  const PathChecker check = path_checker(folders);
  for (const auto& p : {home_ / "file", home_ / ".cache", fs::path("/usr/lib"), home_ / "missing"})
    EXPECT_EQ(describe(check(p.string())), describe(check_path_safety(folders, p.string()))) << p;
}

TEST_F(ProtectTest, EnvironmentFoldersAreNeverCleanedAsAWhole) {
  struct Case {
    const char* var;
    std::string folder;
    bool scanners_skip;
  };
  const std::vector<Case> cases = {
      {"XDG_CACHE_HOME", "cache", false}, {"XDG_CONFIG_HOME", "conf", true}, {"XDG_DATA_HOME", "data", true},
      {"TEMP", "temp", false},            {"TMP", "tmp", false},             {"APPDATA", "roaming", true},
      {"LOCALAPPDATA", "local", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.var);
    const fs::path folder = home_ / c.folder;
    write_file(folder / "inside", "i");
    // The value carries a trailing slash, so the folder must still match its variable once
    // normalized.
    ScopedEnv var(c.var, folder.string() + "/");
    const auto folders = build_protected_folders(home_);
    EXPECT_EQ(describe(check_path_safety(folders, folder.string())), "refused: protected folder");
    EXPECT_EQ(describe(check_path_safety(folders, (folder / "inside").string())),
              "ok: " + (folder / "inside").string());
    // Each such folder is refused when cleaned as a whole while its contents are accepted.
    // Scanners skip only the configuration and application-data folders, so cache and temporary
    // folders are still scanned.
    EXPECT_EQ(is_protected(folders, folder), c.scanners_skip);
  }
  // A value that is not valid text counts for nothing.
  const fs::path odd = home_ / "conf\xff";
  fs::create_directories(odd);
  ScopedEnv var("XDG_CONFIG_HOME", odd.string());
  // The odd folder is then accepted like any ordinary folder inside the home.
  EXPECT_EQ(describe(check_path_safety(build_protected_folders(home_), odd.string())), "ok: " + odd.string());
}

// Unlike check_path_safety, is_protected resolves links, so home/link counts as /usr. It is true
// for the home, the folders above it, protected folders and anything outside the home. It is false
// for caches and ordinary files, even for a cache folder such as Library/Caches that does not
// exist.
TEST_F(ProtectTest, ScannersSkipProtectedPlacesButNotTheirContents) {
  const auto folders = build_protected_folders(home_);
  const std::vector<std::pair<fs::path, bool>> cases = {
      {"/", true},
      {root_, true},
      {home_, true},
      {home_ / "Documents", true},
      {"/usr/share", true},
      {root_ / "outside", true},
      {root_ / "homestead/x", true},
      {home_ / ".cache", false},
      {home_ / ".cache/pip", false},
      {home_ / "Library/Caches", false},
      {home_ / "Documents/report", false},
      {home_ / "link", true},  // resolved: it is /usr
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(is_protected(folders, path), expected) << path;
}

// A home reached through a link is stored resolved, and an accepted path given through the link
// comes back in resolved form.
TEST_F(ProtectTest, HomeGivenThroughALinkIsResolved) {
  fs::create_symlink(home_, root_ / "home-link");
  const auto folders = build_protected_folders(root_ / "home-link");
  EXPECT_EQ(folders.home, home_);
  EXPECT_EQ(describe(check_path_safety(folders, (root_ / "home-link/file").string())), "ok: " + (home_ / "file").string());
  EXPECT_EQ(describe(check_path_safety(folders, (root_ / "home-link/Documents").string())), "refused: protected folder");
}

TEST_F(ProtectTest, WithoutAHomeEveryPathIsRefused) {
  // A home that does not exist leaves nothing to accept, yet system folders keep their own refusal
  // rather than OutsideHome.
  const auto folders = build_protected_folders("/nonexistent-home");
  expect_cases(folders, {
      {"{home}/file", Refusal::OutsideHome},
      {"{home}/.cache/pip", Refusal::OutsideHome},
      {"/usr/lib", Refusal::SystemFolder},
  });
  EXPECT_EQ(protected_folders_from_home().home, home_);
}

// system_roots must hold no duplicates. Where /bin is a link, its canonical target is held beside
// the literal. Trash folders are still derived from a home that does not exist.
TEST(ProtectedFolders, SystemRootsHoldEveryRootAndItsResolvedForm) {
  const auto folders = build_protected_folders("/nonexistent-home");
  std::set<std::string> roots;
  for (const auto& r : folders.system_roots) roots.insert(r.string());
  EXPECT_EQ(roots.size(), folders.system_roots.size()) << "duplicates";
  for (const char* literal : {"/System", "/usr", "/bin", "/etc", "/var", "/root", "/mnt", "/Network"})
    EXPECT_TRUE(roots.count(literal)) << literal;
  if (fs::is_symlink("/bin")) {
    EXPECT_TRUE(roots.count(fs::canonical("/bin").string()));
  }
  EXPECT_EQ(folders.trash_folders,
            (std::vector<fs::path>{"/nonexistent-home/.Trash", "/nonexistent-home/.local/share/Trash"}));
}

TEST(ProtectedFolders, HomeBelowASystemRootStaysUsable) {
  // /root: the system root that is the home folder is dropped.
  const auto root_home = build_protected_folders("/root");
  for (const auto& r : root_home.system_roots) EXPECT_NE(r, "/root");
  EXPECT_FALSE(is_protected(root_home, "/root/x"));
  // The home itself is still refused as a protected folder, and the remaining system roots still
  // guard their trees.
  EXPECT_EQ(describe(check_path_safety(root_home, "/root")), "refused: protected folder");
  EXPECT_EQ(describe(check_path_safety(root_home, "/usr/lib")), "refused: system folder");

  // /var/home/u: /var no longer guards the rest of /var either.
  const auto var_home = build_protected_folders("/var/home/u");
  for (const auto& r : var_home.system_roots) EXPECT_NE(r, "/var");
  EXPECT_FALSE(is_protected(var_home, "/var/home/u/x"));
  // With /var dropped, /var/log falls to the outside-home refusal instead of the system-folder
  // one.
  EXPECT_EQ(describe(check_path_safety(var_home, "/var/log")), "refused: outside your home folder");
  EXPECT_EQ(describe(check_path_safety(var_home, "/etc/passwd")), "refused: system folder");
}

TEST(ProtectedFolders, RefusalTexts) {
  const std::pair<Refusal, const char*> cases[] = {
      {Refusal::NotAbsolute, "not an absolute path"},
      {Refusal::DotDot, "path contains '..'"},
      {Refusal::FilesystemRoot, "a filesystem root"},
      {Refusal::Gone, "no longer exists"},
      {Refusal::ProtectedFolder, "protected folder"},
      {Refusal::SystemFolder, "system folder"},
      {Refusal::OutsideHome, "outside your home folder"},
      {Refusal::AlreadyInTrash, "already in the Trash"},
      {Refusal::NotAppData, "not in a folder where apps keep their data"},
      {Refusal::VendorData, "Apple's own data"},
      {Refusal::Unexaminable, "cannot be examined"},
  };
  for (const auto& [r, text] : cases) EXPECT_EQ(refusal_text(r), text);
}

// The check runs in a child process as an unprivileged user, who cannot enter the 0700 folder. A
// path inside it is unexaminable rather than gone, whether or not it exists, while the folder
// itself, seen from its readable parent, is accepted.
TEST(ProtectedFolders, UnreadablePathIsNotReportedAsGone) {
  const auto user = unprivileged_user();
  if (!user) GTEST_SKIP() << why_no_unprivileged_user();
  TempDir dir;
  // Opened to others so the unprivileged child can reach the home beneath it.
  fs::permissions(dir.path(), fs::perms(0755));
  const fs::path home = dir / "home";
  write_file(home / "locked/f", "f");
  fs::permissions(home, fs::perms(0755));
  fs::permissions(home / "locked", fs::perms(0700));
  const std::pair<fs::path, std::string> cases[] = {
      {home / "locked/f", "refused: cannot be examined"},
      {home / "locked/missing", "refused: cannot be examined"},
      {home / "missing", "refused: no longer exists"},
      {home / "locked", "ok: " + (home / "locked").string()},
  };
  for (const auto& [path, answer] : cases) {
    ProcessOptions opts;
    opts.as_user = user;
    const auto r = run_process({CLARN_CHILD_PROBE, "check", home.string(), path.string()}, opts);
    EXPECT_EQ(r.out, answer) << path << r.err;
  }
}

// A data folder on a share whose server went away (the variable naming it
// set): the protected folders of a scan or a clean are made without
// waiting on it, and that folder is protected as written.
TEST(ProtectedFolders, AFolderOnAShareThatDoesNotAnswerIsProtectedWithoutWaiting) {
  if (!goes_on_here(DeadMountKind::Fuse)) return;
  TempHome h;
  const fs::path data = h.home() / "remote/data";
  DeadMounts mounts(DeadMountKind::Fuse, {h.home() / "remote"});
  if (!mounts.why_not().empty()) GTEST_SKIP() << mounts.why_not();
  ScopedEnv var("XDG_DATA_HOME", data.string());
  // An empty result means building the folders did not finish within the bound; the second
  // callback lets the mount go.
  const auto folders = ends_within_patience([&] { return build_protected_folders(h.home()); },
                                            [&] { mounts.unblock(); });
  ASSERT_TRUE(folders);
  // The folder on the silent share is held in the protected set exactly as written, unresolved.
  EXPECT_TRUE(folders->protected_set.count(data.string()));
}
