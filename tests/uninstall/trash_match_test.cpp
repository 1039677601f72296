// The places an uninstall may take from, the identities of items before
// they move, and finding them again among the Trash entries.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "uninstall/trash_match.h"
#include "uninstall_fixture.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;
using test::item_at;
using test::str;

// Turns paths into strings so a mismatch prints readably.
std::vector<std::string> strs(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.string());
  return out;
}

// Uses lstat, so a link gives its own device and inode rather than its target's. A failed lstat is
// flagged but still returns.
FileIdentity identity_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return {st.st_dev, st.st_ino};
}

// Places come out in a fixed table order, not creation order: Logs is created first but listed
// after Preferences/ByHost. User places come before system places.
TEST(LeftoverPlaces, ExistingPlacesOnceEachInTableOrder) {
  test::TempDir dir;
  const fs::path d = fs::canonical(dir.path());
  const fs::path user = d / "user/Library";
  const fs::path system = d / "system/Library";
  for (const char* place : {"Logs", "Caches", "Preferences/ByHost", "Application Support"})
    fs::create_directories(user / place);
  // The expected list has no WebKit entry, so this second name for Caches adds nothing.
  fs::create_directory_symlink(user / "Caches", user / "WebKit");  // the same folder under another name
  fs::create_directories(system / "LaunchDaemons");
  // A regular file where a folder is expected still counts as a place, so existence alone decides.
  test::write_file(system / "Preferences", "a file, not a folder");  // still a place that exists

  const LeftoverPlaces both = collect_leftover_places(user, system, {});
  EXPECT_EQ(strs(both.places), (std::vector<std::string>{
                                   str(user / "Application Support"), str(user / "Caches"),
                                   str(user / "Preferences"), str(user / "Preferences/ByHost"), str(user / "Logs"),
                                   str(system / "LaunchDaemons"), str(system / "Preferences")}));
  EXPECT_TRUE(both.item_folders.empty());
  EXPECT_TRUE(both.exact_paths.empty());

  // Without a system root, only the five user places remain.
  EXPECT_EQ(collect_leftover_places(user, std::nullopt, {}).places.size(), 5u);
  EXPECT_TRUE(collect_leftover_places(d / "nowhere", d / "nowhere-either", {}).places.empty());
}

// Only existing directories whose name ends in ".app" in any letter case are kept. A bare ".app",
// "Plain", "Tool.apps", the missing Gone.app and the relative path are dropped. Results are
// canonical, follow input order and may repeat a path.
TEST(LeftoverPlaces, ApplicationBundlesAsExactPaths) {
  test::TempDir dir;
  const fs::path d = fs::canonical(dir.path());
  for (const char* name : {"Tool.app", "Mixed.ApP", ".app", "Plain", "Tool.apps", "x/.y.app"})
    fs::create_directories(d / name);
  fs::create_directory_symlink(d / "Tool.app", d / "Linked.app");
  fs::create_directory_symlink(d, d / "via");
  const std::vector<std::string> apps = {
      str(d / "Tool.app"),   str(d / "Mixed.ApP"),  str(d / ".app"),       str(d / "Plain"),
      str(d / "Tool.apps"),  str(d / "Linked.app"), str(d / "Gone.app"),   str(d / "via/Tool.app/"),
      "relative/Tool.app",   str(d / "x/.y.app"),
  };
  EXPECT_EQ(strs(app_bundle_paths(apps)), (std::vector<std::string>{
                                              str(d / "Tool.app"), str(d / "Mixed.ApP"), str(d / "Tool.app"),
                                              str(d / "x/.y.app")}));
}

// record_item_inodes puts paths that cannot be examined into gone, such as a missing leaf or a
// name under a regular file. Every other path gets its device and inode, keyed by the path string.
TEST(TrashMatch, IdentitiesBeforeAndEntriesAfter) {
  test::UninstallHome h;
  const fs::path kept = test::write_file(h.library() / "Caches/kept", "k");
  const fs::path moved = test::write_file(h.library() / "Caches/moved", "m");
  std::unordered_set<std::string> gone;
  std::unordered_map<std::string, FileIdentity> identities;
  record_item_inodes(gone, identities,
                     {{item_at("a", str(kept), "Caches"), ""},
                      {item_at("a", str(moved), "Caches"), ""},
                      {item_at("a", str(h.library() / "Caches/missing"), "Caches"), ""},
                      {item_at("a", str(kept / "below"), "Caches"), ""}});
  EXPECT_EQ(gone, (std::unordered_set<std::string>{str(h.library() / "Caches/missing"), str(kept / "below")}));
  ASSERT_EQ(identities.size(), 2u);
  EXPECT_EQ(identities.at(str(kept)), identity_of(kept));

  // Moved into the Trash the file keeps its identity; a hidden entry with
  // the same identity is never taken for it.
  fs::create_directories(h.trash_files());
  // A rename within one filesystem keeps the inode. That identity is what the Trash search looks
  // for.
  fs::rename(moved, h.trash_files() / "moved");
  // Both hard links share the inode. The hidden ".moved" is skipped while "moved 2" matches, so
  // each visible entry is reported with its canonical path_id, device and inode.
  fs::create_hard_link(h.trash_files() / "moved", h.trash_files() / ".moved");
  fs::create_hard_link(h.trash_files() / "moved", h.trash_files() / "moved 2");
  const FileIdentitySet wanted = {identities.at(str(moved))};
  const auto matches = find_trash_entries_by_inode(h.trash_files(), wanted);
  const FileIdentity id = identities.at(str(moved));
  EXPECT_EQ(matches, (std::vector<TrashMatch>{{path_id(str(fs::canonical(h.trash_files()) / "moved")), id.first,
                                               id.second},
                                              {path_id(str(fs::canonical(h.trash_files()) / "moved 2")), id.first,
                                               id.second}}));

  // An empty wanted set, or a Trash folder that does not exist, yields no matches rather than an
  // error.
  EXPECT_TRUE(find_trash_entries_by_inode(h.trash_files(), {}).empty());
  EXPECT_TRUE(find_trash_entries_by_inode(h / "no-trash-here", wanted).empty());
}

}  // namespace
}  // namespace clarn
