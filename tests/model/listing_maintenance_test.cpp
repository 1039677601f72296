// Dropping handled entries from the stored scan and the stored listings.
#include <gtest/gtest.h>

#include <filesystem>

#include "model/listing_maintenance.h"
#include "test_support.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;

// A minimal entry with only an id and a path. The app, leftover, media and candidate removals
// below all accept a vector of it, so these two members are all they can read.
struct Keyed {
  std::string id;
  std::string path;
};

// Sets only the two members the removals compare, leaving every other field of the finding at its
// default.
Finding finding(std::string id, std::optional<std::string> path) {
  Finding f;
  f.id = std::move(id);
  f.path = std::move(path);
  return f;
}

// Keeps the survivors' order, so each EXPECT_EQ checks which entries stay and also that removal
// does not reorder them.
std::vector<std::string> ids_of(const std::vector<Finding>& findings) {
  std::vector<std::string> out;
  for (const auto& f : findings) out.push_back(f.id);
  return out;
}

// The same as ids_of for any entry type with an `id` member, here Keyed.
template <typename T>
std::vector<std::string> ids_of_keyed(const std::vector<T>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.id);
  return out;
}

// Each case starts from a fresh copy of the four findings. In the last case "b" is given twice: it
// is dropped once and the repeat does nothing, so only a and d stay.
TEST(ListingMaintenance, FindingsById) {
  const std::vector<Finding> scan = {finding("a", "/h/a"), finding("b", std::nullopt), finding("c", "/h/c"),
                                     finding("d", "/h/d")};
  struct Case {
    std::vector<std::string> ids;
    std::vector<std::string> kept;
  } cases[] = {
      {{"a", "d"}, {"b", "c"}},          // first and last: the middle keeps its order
      {{}, {"a", "b", "c", "d"}},        // nothing given, nothing dropped
      {{"C", "x"}, {"a", "b", "c", "d"}},  // ids compare byte for byte
      {{"b", "b", "c"}, {"a", "d"}},
  };
  for (const auto& c : cases) {
    auto findings = scan;
    remove_findings_by_id(findings, c.ids);
    EXPECT_EQ(ids_of(findings), c.kept) << testing::PrintToString(c.ids);
  }
}

// "none" has no path and stays in every case. "/h/.cache/a" is a text prefix of both "app" and
// "ab" yet drops nothing. "dots" goes only when the same ".." spelling is given, so ".." is
// compared as written and not resolved.
TEST(ListingMaintenance, FindingsByPathCompareComponents) {
  const std::vector<Finding> scan = {finding("none", std::nullopt), finding("app", "/h/.cache/app"),
                                     finding("inner", "/h/.cache/app/sub"), finding("ab", "/h/.cache/ab"),
                                     finding("dots", "/h/x/../.cache/app"), finding("case", "/h/.cache/App")};
  struct Case {
    std::vector<std::string> paths;
    std::vector<std::string> kept;
  } cases[] = {
      // Equal by components: repeated and trailing separators and "." do
      // not matter; a finding inside the path, "..", and case do.
      {{"/h/.cache/app"}, {"none", "inner", "ab", "dots", "case"}},
      {{"/h//.cache/./app/"}, {"none", "inner", "ab", "dots", "case"}},
      {{"/h/.cache/a"}, {"none", "app", "inner", "ab", "dots", "case"}},
      {{"/h/x/../.cache/app"}, {"none", "app", "inner", "ab", "case"}},
      {{}, {"none", "app", "inner", "ab", "dots", "case"}},
  };
  for (const auto& c : cases) {
    auto findings = scan;
    remove_findings_by_path(findings, c.paths);
    EXPECT_EQ(ids_of(findings), c.kept) << testing::PrintToString(c.paths);
  }
}

// Given the files folder, this drops "trash" (its parent), "files-slash" and "dotdot" (equal once
// resolved), "link" (its target is equal) and "gone-equal" (missing, but written the same).
// "above" is two levels up and "gone" cannot be resolved, so both stay along with "none".
TEST(ListingMaintenance, FindingsAtPathsResolveLinksAndDropTheHoldingFolder) {
  test::TempDir dir;
  // Resolving the temporary folder first means the expected paths are already in the form that
  // link resolution produces.
  const fs::path d = fs::canonical(dir.path());
  const fs::path trash = d / "home/.local/share/Trash";
  fs::create_directories(trash / "files");
  fs::create_directory_symlink(trash / "files", d / "link-to-files");
  const std::string files = (trash / "files").string();
  const std::vector<Finding> scan = {
      finding("none", std::nullopt),
      finding("trash", trash.string()),                               // the files folder's parent
      finding("files-slash", files + "/"),                             // the files folder, trailing separator
      finding("link", (d / "link-to-files").string()),                 // a link resolving to it
      finding("above", (d / "home/.local/share").string()),            // the folder above the Trash: kept
      finding("gone", (d / "home/.local/share/Trash/old").string()),  // no longer exists: kept
      finding("gone-equal", (d / "nowhere/files").string()),          // gone, but written equal: dropped
      finding("dotdot", (d / "home/.local/share/Trash/files/..").string()),  // resolves to the Trash
  };
  auto findings = scan;
  remove_findings_at_paths(findings, {files, (d / "nowhere/files").string()});
  EXPECT_EQ(ids_of(findings), (std::vector<std::string>{"none", "above", "gone"}));

  // With no paths given, whole findings are compared and not just ids, so nothing in any entry may
  // change.
  findings = scan;
  remove_findings_at_paths(findings, {});
  EXPECT_EQ(findings, scan);
}

// "/" has no folder holding it, so only the finding at the root itself is dropped. The missing
// path beside it stays.
TEST(ListingMaintenance, FindingsAtTheRootFolderCompareOnlyTheRoot) {
  std::vector<Finding> findings = {finding("root", "/"), finding("tmp", "/tmp-not-there-xyz")};
  remove_findings_at_paths(findings, {"/"});
  EXPECT_EQ(ids_of(findings), (std::vector<std::string>{"tmp"}));
}

// Ids 1 and 3 share a path, and id 4's path ends in a separator, so the path removals below can
// show duplicates and trailing separators.
TEST(ListingMaintenance, ListingsByIdAndPath) {
  const std::vector<Keyed> listing = {{"1", "/m/a.mp4"}, {"2", "/m/b.mp4"}, {"3", "/m/a.mp4"}, {"4", "/m/c.mp4/"}};

  auto apps = listing;
  remove_apps_by_id(apps, {"1", "4"});
  EXPECT_EQ(ids_of_keyed(apps), (std::vector<std::string>{"2", "3"}));

  auto leftovers = listing;
  // An id that matches no entry is ignored, and an empty list changes nothing.
  remove_leftovers_by_id(leftovers, {"3", "nope"});
  EXPECT_EQ(ids_of_keyed(leftovers), (std::vector<std::string>{"1", "2", "4"}));
  remove_leftovers_by_id(leftovers, {});
  EXPECT_EQ(ids_of_keyed(leftovers), (std::vector<std::string>{"1", "2", "4"}));

  // Every entry with an equal path goes, repeated ones included; a trailing
  // separator does not make a path different.
  auto media = listing;
  // "/m/a.mp4" drops both 1 and 3; "/m/c.mp4" drops 4 despite its trailing separator; only 2 is
  // left.
  remove_listed_paths(media, {"/m/a.mp4", "/m/c.mp4"});
  EXPECT_EQ(ids_of_keyed(media), (std::vector<std::string>{"2"}));
  media = listing;
  // ".." is not resolved, so "/m/x/../a.mp4" equals no entry and all four stay.
  remove_listed_paths(media, {"/m/x/../a.mp4"});
  EXPECT_EQ(ids_of_keyed(media), (std::vector<std::string>{"1", "2", "3", "4"}));

  auto candidates = listing;
  // "/m//b.mp4" drops 2 because repeated separators do not matter, and "/m/c.mp4" drops 4.
  // "/m/A.mp4" differs in case and drops nothing, which leaves 1 and 3.
  remove_compressed_candidates(candidates, {"/m//b.mp4", "/m/c.mp4", "/m/A.mp4"});
  EXPECT_EQ(ids_of_keyed(candidates), (std::vector<std::string>{"1", "3"}));
  remove_compressed_candidates(candidates, {});
  EXPECT_EQ(ids_of_keyed(candidates), (std::vector<std::string>{"1", "3"}));
}

}  // namespace
}  // namespace clarn
