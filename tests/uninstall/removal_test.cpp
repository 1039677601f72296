// Removal through the cleaning pipeline: the uninstaller's own path check,
// the common safety check on top of it, moves into the fixture Trash, and
// the progress the window sees.
#include <gtest/gtest.h>

#include "size.h"
#include "uninstall_fixture.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;
using test::item_at;
using test::str;

// Flattens a SafetyResult into one string so each case compares against a single expected text. A
// resolved path gives its own string, and a Refusal gives "refused: " plus refusal_text, for
// example "refused: no longer exists".
std::string outcome(const SafetyResult& r) {
  if (const auto* p = std::get_if<fs::path>(&r)) return p->string();
  return "refused: " + std::string(refusal_text(std::get<Refusal>(r)));
}

// Tests resolve_checked_path on its own, with no places. A ".." is refused even when the path
// would exist. "//./" counts as a root just like "/". A missing leaf and a path that runs through
// a regular file both come out as "no longer exists".
TEST(UninstallRemoval, ResolvingAPath) {
  test::TempDir dir;
  // The path is made canonical so the expected strings match resolved output even if the temp
  // folder itself sits behind a link.
  const fs::path d = fs::canonical(dir.path());
  fs::create_directories(d / "real/sub");
  test::write_file(d / "real/file", "x");
  // "via" links to a folder partway along the path, and "real/link" links to the final name.
  // Together they show that folders along the way are resolved but the last name is kept.
  fs::create_directory_symlink(d / "real", d / "via");
  fs::create_symlink(d / "real/file", d / "real/link");
  const struct {
    std::string path, want;
  } cases[] = {
      {"", "refused: not an absolute path"},
      {"real/file", "refused: not an absolute path"},
      {str(d / "real/../real/file"), "refused: path contains '..'"},
      {"/", "refused: a filesystem root"},
      {"//./", "refused: a filesystem root"},
      {str(d / "real/missing"), "refused: no longer exists"},
      {str(d / "real/file/below"), "refused: no longer exists"},  // a file on the way
      {str(d / "via/file"), str(d / "real/file")},                // the folder resolved
      {str(d / "via//sub/"), str(d / "real/sub")},
      {str(d / "real/link"), str(d / "real/link")},               // the last name kept: the link itself
  };
  // Streaming c.path names the failing case, because the cases run in one loop.
  for (const auto& c : cases) EXPECT_EQ(outcome(resolve_checked_path(c.path)), c.want) << c.path;
}

// The fixture home gets one directory per path rule. places, item_folders and exact_paths are
// stored canonical, because the check compares resolved paths against them.
class UninstallPathCheck : public testing::Test {
 protected:
  UninstallPathCheck() {
    fs::create_directories(h.library() / "Application Support/Tool");
    fs::create_directories(h / "Applications/Tool.app");
    fs::create_directories(h / "Applications/.Hidden.app");
    // Each name triggers one outcome. com.x is accepted, com.x/sub is too deep, .hidden is hidden,
    // Safari and com.apple.foo are Apple's own data, and "other" is the one whose move fails
    // later.
    for (const char* name : {"com.x", "com.x/sub", ".hidden", "Safari", "com.apple.foo", "other"})
      fs::create_directories(h.library() / "Caches" / name);
    test::write_file(h.library() / "Application Support/Tool/data", "x");
    test::write_file(outside / "target", "x");
    // The link inside Caches points outside the home. Tests use it to show the link is taken and
    // its target is left alone.
    fs::create_symlink(outside / "target", h.library() / "Caches/link");
    places.places = {fs::canonical(h.library() / "Caches"), fs::canonical(h.library() / "Logs")};
    places.item_folders = {fs::canonical(h.library() / "Application Support/Tool")};
    // The folder outside the home is an exact path, so the uninstaller's own check accepts it.
    // Only the common check in TheCommonSafetyCheckHoldsOnTop refuses it.
    places.exact_paths = {fs::canonical(h / "Applications/Tool.app"), fs::canonical(h / "Applications/.Hidden.app"),
                          fs::canonical(outside.path())};
  }
  test::UninstallHome h;
  test::TempDir outside;
  LeftoverPlaces places;
};

// A direct child of a place is accepted after doubled and trailing slashes are normalized. The
// place itself, a grandchild and a hidden child are refused. An exact path is accepted wherever it
// lies, even when hidden. Tool.app/Contents was never created, so existence is refused before any
// place rule applies. Anything inside an item folder is accepted, but the item folder itself is
// not.
TEST_F(UninstallPathCheck, OnlyDirectChildrenOfPlacesAndExactPaths) {
  const fs::path caches = fs::canonical(h.library() / "Caches");
  const fs::path support = fs::canonical(h.library() / "Application Support");
  const fs::path apps = fs::canonical(h / "Applications");
  const std::string app_data = "refused: not in a folder where apps keep their data";
  const struct {
    std::string path, want;
  } cases[] = {
      {str(h.library() / "Caches/com.x"), str(caches / "com.x")},
      {str(h.library() / "Caches//com.x/"), str(caches / "com.x")},
      {str(h.library() / "Caches/com.x/sub"), app_data},  // two levels below a place
      {str(h.library() / "Caches"), app_data},            // a place itself
      {str(h.library() / "Caches/.hidden"), app_data},
      {str(h.library() / "Caches/Safari"), "refused: Apple's own data"},
      {str(h.library() / "Caches/com.apple.foo"), "refused: Apple's own data"},
      {str(h.library() / "Caches/link"), str(caches / "link")},  // the link, not its target
      {str(h.library() / "Caches/missing"), "refused: no longer exists"},
      {str(h / "Applications/Tool.app"), str(apps / "Tool.app")},  // exact paths, wherever they lie
      {str(h / "Applications/.Hidden.app/"), str(apps / ".Hidden.app")},
      {str(h / "Applications/Tool.app/Contents"), "refused: no longer exists"},
      {str(h.library() / "Application Support/Tool/data"), str(support / "Tool/data")},  // in an item folder
      {str(h.library() / "Application Support/Tool"), app_data},
      {"Library/Caches/com.x", "refused: not an absolute path"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(check_uninstall_path(places, c.path)), c.want) << c.path;
}

TEST_F(UninstallPathCheck, TheCommonSafetyCheckHoldsOnTop) {
  // The Trash and a folder outside the home as places, the home's own
  // Applications folder as an exact path: the uninstaller's own check lets
  // each through, the common one does not.
  fs::create_directories(h.trash_files() / "old");
  places.places.push_back(fs::canonical(h.trash_files()));
  places.exact_paths.push_back(fs::canonical(h / "Applications"));
  // uninstall_path_checker combines both checks into one PathChecker. The Safari case shows the
  // uninstaller's own refusals are reported before the common ones.
  const PathChecker check = uninstall_path_checker(places, h.guard().safety);
  const struct {
    std::string path, want;
  } cases[] = {
      {str(outside.path()), "refused: outside your home folder"},
      {str(h.trash_files() / "old"), "refused: already in the Trash"},
      {str(h / "Applications"), "refused: protected folder"},
      {str(h.library() / "Caches/Safari"), "refused: Apple's own data"},  // its own refusals come first
      {str(h.library() / "Caches/com.x"), str(fs::canonical(h.library() / "Caches/com.x"))},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(check(c.path)), c.want) << c.path;
}

// With no entries, no progress event is sent at all, not even the closing empty-title one. The
// report stays empty and nothing reaches the Trash.
TEST_F(UninstallPathCheck, NothingToRemove) {
  test::ProgressLog log;
  // 3 and 9 are the caller's count so far and its total. They only shape progress events, so here
  // they have no effect.
  const CleanReport report = remove_uninstall_items({}, places, 3, 9, log.callback(), h.guard());
  EXPECT_TRUE(log.events.empty());
  EXPECT_TRUE(report.cleaned_ids.empty() && report.failures.empty() && report.skipped.empty());
  EXPECT_EQ(report.freed, 0u);
  EXPECT_FALSE(report.used_trash);
  EXPECT_TRUE(h.trashed().empty());
}

TEST_F(UninstallPathCheck, ItemsMoveToTheTrashAndProgressCountsOnFromTheCaller) {
  // A 64 KiB file inside com.x. freed still adds only the 2000 declared for that item, so freed is
  // summed from item sizes, not measured from disk.
  const fs::path data = test::make_allocated_file(h.library() / "Caches/com.x/blob", 64 * 1024);
  UninstallItem bundle = test::app_item_at("a", str(h / "Applications/Tool.app"), 1000);
  UninstallItem cache = item_at("a", str(h.library() / "Caches/com.x"), "Caches", 2000);
  UninstallItem link = item_at("a", str(h.library() / "Caches/link"), "Caches", 10);
  UninstallItem deep = item_at("a", str(h.library() / "Caches/com.x/sub"), "Caches", 30);
  UninstallItem missing = item_at("a", str(h.library() / "Caches/missing"), "Caches", 40);
  UninstallItem stuck = item_at("a", str(h.library() / "Caches/other"), "Caches", 50);
  // The entries cover each branch. deep is refused and reported as skipped. missing no longer
  // exists and appears in neither skipped nor failures. The second cache entry is a duplicate and
  // is dropped. stuck fails to move and becomes a failure.
  const std::vector<RemovalEntry> entries = {
      {bundle, "Tool"}, {deep, "Tool"}, {cache, "Tool"}, {link, ""}, {missing, ""}, {cache, "again"}, {stuck, ""},
  };
  // Makes the Trash move of the entry named "other" fail, while every other move goes ahead.
  const TrashSys sys = test::failing_move_of("other");
  test::ProgressLog log;
  const CleanReport report = remove_uninstall_items(entries, places, 2, 10, log.callback(), h.guard(&sys));

  EXPECT_EQ(h.trashed(), (std::vector<std::string>{"Tool.app", "com.x", "link"}));
  EXPECT_TRUE(fs::exists(outside / "target")) << "the link's target went with it";
  EXPECT_TRUE(fs::exists(h.library() / "Caches/other"));
  EXPECT_EQ(report.cleaned_ids, (std::vector<std::string>{bundle.id, cache.id, link.id}));
  // 1000 + 2000 + 10 = 3010. The duplicate cache counts once, and the failed, refused and missing
  // items add nothing.
  EXPECT_EQ(report.freed, 1000u + 2000u + 10u);
  EXPECT_TRUE(report.used_trash);
  ASSERT_EQ(report.skipped.size(), 1u);
  // A SkippedItem holds id, title (the last name, "sub"), the path as given, and the reason text
  // without the "refused: " prefix.
  EXPECT_EQ(report.skipped[0], (SkippedItem{deep.id, "sub", deep.path, "not in a folder where apps keep their data"}));
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_EQ(report.failures[0].id, stuck.id);
  EXPECT_EQ(report.failures[0].title, "other");
  // The failure keeps the item's last name as its title, and the error text starts with the trash
  // operation's own prefix.
  EXPECT_TRUE(report.failures[0].error.starts_with("Error during a `trash` operation: ")) << report.failures[0].error;

  // Four items were planned (the bundle, the cache once, the link and the
  // stuck one): one report before each, counted on from the caller's 2
  // against its total of 10, then one with an empty title.
  const std::vector<std::pair<uint64_t, std::string>> want = {
      {2, "Tool"}, {3, "com.x"}, {4, "link"}, {5, "other"}, {6, ""}};
  ASSERT_EQ(log.events.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    // Every event uses the caller's total of 10, with the flag false and both optional fields
    // empty.
    EXPECT_EQ(log.events[i], (UninstallProgress{want[i].first, 10, want[i].second, false, std::nullopt, std::nullopt}))
        << i;
  }
}

// removal_title uses the given title only for an app item. Any other item takes its last path
// name, even after a trailing slash. A path with no last name, such as "/", gives an empty title.
TEST_F(UninstallPathCheck, RemovalTitles) {
  UninstallItem app = test::app_item_at("a", "/x/Tool.app");
  UninstallItem other = item_at("a", "/x/Caches/com.bad\xFF/", "Caches");
  EXPECT_EQ(removal_title({app, "My Tool"}), "My Tool");
  EXPECT_EQ(removal_title({other, "ignored"}), "com.bad\xEF\xBF\xBD");
  other.path = "/";
  EXPECT_EQ(removal_title({other, "ignored"}), "");
}

}  // namespace
}  // namespace clarn
