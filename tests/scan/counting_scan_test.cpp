// One finding per path, and totals that count each byte once, over a real
// fixture home scanned by the real scanners.
#include <gtest/gtest.h>

#include <set>

#include "disk/path_compare.h"
#include "disk/path_safety.h"
#include "du.h"
#include "model/json_writer.h"
#include "scan/driver.h"
#include "test_support.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;
using namespace clarn::test;

constexpr uint64_t kMiB = 1024 * 1024;
constexpr int64_t kLongAgo = 1'000'000'000;  // 2001

Finding at(const std::string& scanner, const std::string& path, const std::string& title = "t") {
  return new_finding(scanner, scanner, {title, title}, 1, Risk::Review, {"", ""}, path, std::nullopt,
                     TrashAction{{path}});
}

std::vector<std::string> scanners_of(const std::vector<Finding>& findings) {
  std::vector<std::string> out;
  for (const auto& f : findings) out.push_back(f.scanner + ":" + f.path.value_or("-"));
  return out;
}

TEST(PathDedup, OnePathOneFindingThePickerByRegistryWithLargeLast) {
  const std::vector<std::string> registry = {"rules", "nvm", "sim", "projects", "caches", "large", "downloads"};
  struct Case {
    const char* name;
    std::vector<Finding> collected;
    std::vector<std::string> kept;
  };
  const std::vector<Case> cases = {
      {"large yields to a later scanner", {at("large", "/h/D/a.iso"), at("downloads", "/h/D/a.iso")}, {"downloads:/h/D/a.iso"}},
      {"large yields to an earlier one", {at("projects", "/h/c/w.tar.gz"), at("large", "/h/c/w.tar.gz")}, {"projects:/h/c/w.tar.gz"}},
      {"the earlier scanner of the registry, whatever finished first",
       {at("downloads", "/h/x"), at("rules", "/h/x/")},
       {"rules:/h/x/"}},
      {"within one scanner the first", {at("rules", "/h/x", "one"), at("rules", "/h//x", "two")}, {"rules:/h/x"}},
      {"nested paths both stay", {at("downloads", "/h/D/old"), at("large", "/h/D/old/f.mkv")},
       {"downloads:/h/D/old", "large:/h/D/old/f.mkv"}},
      {"no path, no merging",
       {new_finding("system", "system", {"a", ""}, 1, Risk::Review, {}, std::nullopt, std::nullopt, ManualAction{}),
        new_finding("system", "system", {"b", ""}, 1, Risk::Review, {}, std::nullopt, std::nullopt, ManualAction{}),
        at("large", "/h/y")},
       {"system:-", "system:-", "large:/h/y"}},
      {"the survivors keep their order",
       {at("large", "/h/1"), at("downloads", "/h/2"), at("downloads", "/h/1"), at("rules", "/h/3")},
       {"downloads:/h/2", "downloads:/h/1", "rules:/h/3"}},
  };
  for (const Case& c : cases) EXPECT_EQ(scanners_of(dedup_paths(c.collected, registry)), c.kept) << c.name;
}

// A home where scanners meet: an old .iso in Downloads above the large-file
// size (old download and large file), a project archive over that size
// (project archive and large file), and an old download folder with large
// files inside (a finding around other findings).
TEST(PathDedup, AScanOffersEachPathOnceAndItsTotalsAreTheBytesOnDisk) {
  TempHome h;
  const auto iso = make_allocated_file(h / "Downloads/ubuntu.iso", 12 * kMiB);
  const auto film = make_allocated_file(h / "Downloads/old-stuff/film.mkv", 11 * kMiB);
  const auto game = make_allocated_file(h / "Downloads/old-stuff/games/game.bin", 11 * kMiB);
  make_allocated_file(h / "Downloads/old-stuff/notes.txt", 64 * 1024);
  write_file(h / "code/web/index.html", "<p>site</p>");
  const auto archive = make_allocated_file(h / "code/web.tar.gz", 12 * kMiB);
  for (const auto& p : {iso, film, game, archive, game.parent_path(), film.parent_path()}) set_mtime(p, kLongAgo);

  ScanOptions options;
  options.days = 90;
  options.min_mb = 1;
  options.large_mb = 10;
  options.roots = {(h / "code").string()};
  options.only = {"projects", "large", "downloads"};
  const auto scan = run_scan(options, nullptr, {});
  ASSERT_TRUE(scan);
  const std::string text = serialize_scan_report_pretty(*scan);

  std::set<std::string> seen;
  std::map<std::string, std::string> scanner_of;
  for (const auto& f : scan->findings) {
    ASSERT_TRUE(f.path) << text;
    EXPECT_TRUE(seen.insert(normalize_path(*f.path)).second) << "offered twice: " << *f.path;
    scanner_of[*f.path] = f.scanner;
  }
  EXPECT_EQ(scanner_of[iso.string()], "downloads") << text;
  EXPECT_EQ(scanner_of[archive.string()], "projects") << text;
  EXPECT_EQ(scanner_of[film.parent_path().string()], "downloads") << text;
  // The large files inside the old download folder may still be chosen alone.
  EXPECT_EQ(scanner_of[film.string()], "large") << text;
  EXPECT_EQ(scanner_of[game.string()], "large") << text;
  EXPECT_EQ(scan->findings.size(), 5u) << text;

  const uint64_t on_disk = du_total({iso, film.parent_path(), archive});
  const RiskTotals& t = scan->totals;
  EXPECT_EQ(t.reclaimable, on_disk) << text;
  EXPECT_EQ(t.safe + t.review + t.careful + t.info, on_disk) << text;
  // The large files count in the risk of the folder that holds them.
  EXPECT_EQ(t.careful, 0u) << text;
}

}  // namespace
}  // namespace clarn
