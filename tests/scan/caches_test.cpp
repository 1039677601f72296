// The app caches scanner over a fixture cache folder: folders the rules
// claim, model caches, the size floor, where the cache folder lies, and
// what the action moves.
#include "scan/caches.h"

#include <gtest/gtest.h>

#include <variant>

#include "du.h"
#include "test_support.h"

namespace clarn {
namespace {

using test::make_allocated_file;
using test::TempHome;
using test::write_file;
namespace fs = std::filesystem;

constexpr uint64_t kMiB = 1024 * 1024;
// kMin is the floor handed to the scanner as min_bytes: a folder whose contents reach 8 MiB is
// reported, and one holding a single 4096-byte block less is not.
constexpr uint64_t kMin = 8 * kMiB;

// Parses the built-in Linux rule file and returns its rules; a parse failure is recorded as a test
// failure and yields an empty list, so the calling test still runs to its own checks.
std::vector<Rule> embedded_rules() {
  auto parsed = parse_rule_file(embedded_linux_rules());
  EXPECT_TRUE(std::holds_alternative<RuleFile>(parsed));
  return std::holds_alternative<RuleFile>(parsed) ? std::get<RuleFile>(parsed).rule : std::vector<Rule>{};
}

// Context for scan_caches: home and protected folders come from the fixture home, the cancel flag
// is fresh and never set, the floor is 8 MiB, with 500 MiB and 90 days for the other thresholds.
// Rules default to none, so no folder is claimed unless a test passes rules in.
ScanContext cache_context(const TempHome& home, std::vector<Rule> rules = {}) {
  ScanContext ctx;
  ctx.home = home.home();
  ctx.rules = std::move(rules);
  ctx.protected_folders = build_protected_folders(home.home());
  ctx.cancel = std::make_shared<std::atomic<bool>>(false);
  ctx.min_bytes = kMin;
  ctx.large_bytes = 500 * kMiB;
  ctx.days = 90;
  return ctx;
}

// Keeps the scanner's return order, so comparing these lists checks order as well as membership.
std::vector<std::string> titles(const std::vector<Finding>& findings) {
  std::vector<std::string> out;
  for (const Finding& f : findings) out.push_back(f.title.en);
  return out;
}

// Every folder here holds 10 MiB, above the floor, yet only fontconfig is reported: the others are
// left out because the embedded rules or the added deep rule claim a path in them.
TEST(AppCaches, FoldersTheRulesClaimAreLeftToTheRulesScanner) {
  TempHome home;
  const fs::path cache = home / ".cache";
  for (const char* name : {"yarn", "pip", "uv", "node", "prisma", "fontconfig", "deep"})
    make_allocated_file(cache / name / "blob", 10 * kMiB);
  Rule deep;
  deep.id = "deep-rule";
  // The wildcard claims only a store folder two levels down, and that alone keeps the whole
  // ~/.cache/deep out of the findings.
  deep.paths = {"~/.cache/deep/*/store"};
  make_allocated_file(cache / "deep/v1/store/blob", kMiB);
  std::vector<Rule> rules = embedded_rules();
  rules.push_back(deep);

  const auto findings = scan_caches(cache_context(home, rules));
  EXPECT_EQ(titles(findings), std::vector<std::string>{"~/.cache/fontconfig"});
  // Confirms the wildcard pattern expands to the real v1/store path rather than being dropped.
  const auto claimed = collect_rule_paths(rules, home.home(), build_protected_folders(home.home()));
  EXPECT_NE(std::find(claimed.begin(), claimed.end(), cache / "deep/v1/store"), claimed.end());
}

TEST(AppCaches, SizeFloorModelCachesAndTheFinding) {
  TempHome home;
  const fs::path cache = home / ".cache";
  // What is inside counts, not the folder's own block (it stays): 8 MiB,
  // and one block less.
  make_allocated_file(cache / "at-floor/blob", kMin);
  make_allocated_file(cache / "under-floor/blob", kMin - 4096);
  make_allocated_file(cache / "ollama/models/blob", 10 * kMiB);
  make_allocated_file(cache / "Ollama/blob", 10 * kMiB);
  make_allocated_file(cache / "huggingface/hub/blob", 10 * kMiB);
  // Neither this loose file at the top of the cache folder nor the linked folder below shows up in
  // the expected titles, though each holds 20 MiB.
  make_allocated_file(cache / "big-file-here.bin", 20 * kMiB);
  test::TempDir outside;
  make_allocated_file(outside / "big/blob", 20 * kMiB);
  // The link points outside home; its 20 MiB target is not reported under ~/.cache.
  fs::create_symlink(outside / "big", cache / "linked");
  test::set_mtime(cache / "ollama", 1700000000);

  const auto findings = scan_caches(cache_context(home));
  // The order is byte order of the names, not size: "Ollama" sorts before the lowercase names, and
  // at-floor (8 MiB) sits between 10 MiB folders.
  ASSERT_EQ(titles(findings), (std::vector<std::string>{"~/.cache/Ollama", "~/.cache/at-floor",
                                                        "~/.cache/huggingface", "~/.cache/ollama"}));
  struct Expect {
    size_t index;
    Risk risk;
    const char* note;
  };
  // Ollama with a capital O is treated as a plain tool cache and rated Safe, while huggingface and
  // ollama get the model note and Review.
  const Expect expects[] = {
      {0, Risk::Safe, "Tool cache, rebuilt automatically."},
      {1, Risk::Safe, "Tool cache, rebuilt automatically."},
      {2, Risk::Review, "Downloaded models/runtimes; re-downloading can be slow and large."},
      {3, Risk::Review, "Downloaded models/runtimes; re-downloading can be slow and large."},
  };
  for (const Expect& e : expects) {
    EXPECT_EQ(findings[e.index].risk, e.risk) << findings[e.index].title.en;
    EXPECT_EQ(findings[e.index].note.en, e.note);
  }
  const Finding& ollama = findings[3];
  EXPECT_EQ(ollama.scanner, "caches");
  EXPECT_EQ(ollama.category, "app_caches");
  EXPECT_EQ(ollama.title.vi, "~/.cache/ollama");
  EXPECT_EQ(ollama.note.vi, "Model/runtime đã tải về; tải lại có thể lâu và tốn dung lượng.");
  EXPECT_EQ(ollama.path, (cache / "ollama").string());
  EXPECT_EQ(ollama.last_used, 1700000000.0);
  // Exactly kMin: only the blob counts, not the folder's own block.
  EXPECT_EQ(findings[1].size, kMin);
}

TEST(AppCaches, TheActionEmptiesTheFolderAndKeepsIt) {
  TempHome home;
  const fs::path tool = home / ".cache/tool";
  make_allocated_file(tool / "a", 5 * kMiB);
  make_allocated_file(tool / "b/blob", 5 * kMiB);
  const auto findings = scan_caches(cache_context(home));
  ASSERT_EQ(findings.size(), 1u);
  // The action lists the folder's entries a and b, not the folder itself, so the folder is emptied
  // but kept.
  EXPECT_EQ(findings[0].action, CleanAction(TrashAction{{(tool / "a").string(), (tool / "b").string()}}));
  // Its size is what the action moves, by du's count.
  EXPECT_EQ(findings[0].size, test::du_total({tool / "a", tool / "b"}));
}

TEST(AppCaches, WhereTheCacheFolderLies) {
  TempHome home;
  make_allocated_file(home / ".cache/in-default/blob", 10 * kMiB);
  make_allocated_file(home / "alt-cache/in-alt/blob", 10 * kMiB);
  {
    // An absolute XDG_CACHE_HOME inside home replaces ~/.cache, yet the title still reads
    // ~/.cache/<name>.
    test::ScopedEnv xdg("XDG_CACHE_HOME", (home / "alt-cache").string());
    EXPECT_EQ(titles(scan_caches(cache_context(home))), std::vector<std::string>{"~/.cache/in-alt"});
  }
  {
    // An empty value counts as unset and falls back to ~/.cache.
    test::ScopedEnv xdg("XDG_CACHE_HOME", "");
    EXPECT_EQ(titles(scan_caches(cache_context(home))), std::vector<std::string>{"~/.cache/in-default"});
  }
  {
    // A relative folder is ignored: it would name a folder below wherever
    // the program happened to start.
    test::ScopedEnv xdg("XDG_CACHE_HOME", "alt-cache");
    EXPECT_EQ(titles(scan_caches(cache_context(home))), std::vector<std::string>{"~/.cache/in-default"});
  }
  {
    test::ScopedEnv xdg("XDG_CACHE_HOME", std::nullopt);
    EXPECT_EQ(titles(scan_caches(cache_context(home))), std::vector<std::string>{"~/.cache/in-default"});
  }
  {
    test::TempDir outside;
    make_allocated_file(outside / "elsewhere/blob", 10 * kMiB);
    // A cache folder outside home yields no findings at all, even with 10 MiB inside.
    test::ScopedEnv xdg("XDG_CACHE_HOME", outside.path().string());
    EXPECT_TRUE(scan_caches(cache_context(home)).empty());
  }
}

}  // namespace
}  // namespace clarn
