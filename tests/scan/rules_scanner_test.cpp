/*
 * Runs scan_rules end to end on fake home folders filled with allocated files and checks each
 * finding's path, size, texts, risk and action. context() builds a ScanContext with a 100 MiB
 * default floor, a 90-day setting, the current time and a fresh cancel flag. Rules come from the
 * embedded Linux set via linux_rules and rule_by_id, or from custom_rule with fixed texts. Sizes
 * are compared with du_total over what the action would move. ScopedEnv replaces PATH to control
 * whether a tool command is offered.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "base/environment.h"
#include "disk/size.h"
#include "du.h"
#include "scan/driver.h"
#include "scan/scanners.h"
#include "test_support.h"

using namespace clarn;
using namespace clarn::test;

namespace {

constexpr uint64_t MiB = 1048576;

// std::get throws if the embedded rules fail to parse, so every test here depends on them loading.
std::vector<Rule> linux_rules() { return std::get<RuleFile>(parse_rule_file(embedded_linux_rules())).rule; }

// Parses the set again on each call and throws when the id is absent, so a renamed rule fails
// loudly instead of testing nothing.
Rule rule_by_id(const std::string& id) {
  for (const Rule& r : linux_rules())
    if (r.id == id) return r;
  throw std::runtime_error("no rule " + id);
}

// Fixed titles and descriptions let the group and capture tests check exact note and title texts.
Rule custom_rule(std::vector<std::string> paths, Kind kind) {
  Rule r;
  r.id = "c";
  r.category = "dev_caches";
  r.title = "Thing";
  r.title_vi = "Thứ";
  r.description = "About.";
  r.description_vi = "Về.";
  r.paths = std::move(paths);
  r.kind = kind;
  return r;
}

// min_bytes is the scan-wide floor; the SizeFloors cases show that a rule's own min_mb replaces
// it.
ScanContext context(const TempHome& h, std::vector<Rule> rules, uint64_t min_bytes = 100 * MiB) {
  ScanContext ctx;
  ctx.home = h.home();
  ctx.rules = std::move(rules);
  ctx.protected_folders = build_protected_folders(h.home());
  ctx.cancel = std::make_shared<std::atomic<bool>>(false);
  ctx.min_bytes = min_bytes;
  ctx.now = static_cast<double>(std::time(nullptr));
  ctx.days = 90;
  return ctx;
}

std::vector<std::string> texts(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const fs::path& p : paths) out.push_back(p.string());
  return out;
}

}  // namespace

// The command is offered only when npm is an executable regular file on PATH; a non-executable
// file or a folder named npm falls back to moving the cache's entries to the trash.
TEST(ScanRules, CommandOnlyWhenTheToolIsAnExecutableFileOnPath) {
  TempHome h;
  make_allocated_file(h / ".npm/_cacache/index-v5/a", 200 * MiB);
  make_allocated_file(h / ".npm/_cacache/content-v2/b", 100 * MiB);
  TempDir bin;
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool cmd;
  };
  const std::vector<Case> cases = {
      {"executable npm", [](const fs::path& p) { write_script(p, "#!/bin/sh\nexit 0\n"); }, true},
      {"npm without execute permission", [](const fs::path& p) { write_file(p, "#!/bin/sh\n"); }, false},
      {"a folder named npm", [](const fs::path& p) { fs::create_directories(p); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = bin / c.name;
    c.make(dir / "npm");
    // PATH holds only this case's folder, so no npm installed on the machine can be found.
    ScopedEnv path("PATH", dir.string());
    const auto findings = scan_rules(context(h, {rule_by_id("npm-cache")}));
    ASSERT_EQ(findings.size(), 1u);
    const Finding& f = findings[0];
    EXPECT_EQ(f.path, (h / ".npm/_cacache").string());
    // The cache's contents, which both actions empty; the folder stays.
    EXPECT_EQ(f.size, du_total({h / ".npm/_cacache/content-v2", h / ".npm/_cacache/index-v5"}));
    EXPECT_GE(f.size, 300 * MiB);
    EXPECT_EQ(f.title, (LocalizedText{"npm cache", "Bộ đệm npm"}));
    if (c.cmd) {
      const auto& cmd = std::get<CmdAction>(f.action);
      EXPECT_EQ(cmd.cmds, (std::vector<std::vector<std::string>>{{"npm", "cache", "clean", "--force"}}));
      // rfind with position 0 is a starts-with check on the English effect text.
      EXPECT_EQ(cmd.effect.en.rfind("npm deletes its whole download cache.", 0), 0u);
    } else {
      EXPECT_EQ(std::get<TrashAction>(f.action).paths,
                texts({h / ".npm/_cacache/content-v2", h / ".npm/_cacache/index-v5"}));
    }
  }
}

// Node-cache files are sized with contents_size, which gives the exact floor each case sits on or
// just misses.
TEST(ScanRules, SizeFloors) {
  TempHome h;
  make_allocated_file(h / ".cache/node/blob", 3 * MiB);
  const uint64_t size = contents_size(h / ".cache/node", never_cancelled());
  make_allocated_file(h / ".local/share/Trash/files/old", 50 * MiB);
  const uint64_t trash = path_size(h / ".local/share/Trash", never_cancelled());
  ASSERT_GE(trash, 50 * MiB);
  Rule scaled = rule_by_id("node-cache");
  scaled.min_scale = 0.5;
  Rule overflowing = rule_by_id("node-cache");
  // 17592186044416 MiB is 2^44 * 2^20 = 2^64 bytes; the expected zero findings, even with
  // min_bytes 0, show the product is not allowed to wrap to a small value.
  overflowing.min_mb = 17592186044416ull;  // its bytes do not fit in 64 bits
  struct Case {
    const char* name;
    Rule rule;
    uint64_t min_bytes;
    size_t count;
  };
  // With min_scale 0.5 a 2 * size minimum halves to exactly size, which passes; 2 * size + 2
  // halves to size + 1, one byte over. Trash passes with UINT64_MAX because its own min_mb of 50
  // replaces the scan-wide minimum.
  const std::vector<Case> cases = {
      {"exactly at the floor", rule_by_id("node-cache"), size, 1},
      {"one byte below the floor", rule_by_id("node-cache"), size + 1, 0},
      {"half the minimum", scaled, 2 * size, 1},
      {"half the minimum, one byte short", scaled, 2 * size + 2, 0},
      {"a floor too large for 64 bits stays huge", overflowing, 0, 0},
      {"the Trash floor ignores the minimum", rule_by_id("trash"), UINT64_MAX, 1},
  };
  for (const Case& c : cases) {
    const auto findings = scan_rules(context(h, {c.rule}, c.min_bytes));
    EXPECT_EQ(findings.size(), c.count) << c.name;
  }
  // The Trash is reported as Info with the whole folder's size from path_size, not just its
  // contents, and a hint instead of an action.
  const auto t = scan_rules(context(h, {rule_by_id("trash")}, UINT64_MAX));
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].risk, Risk::Info);
  EXPECT_EQ(t[0].size, trash);
  EXPECT_EQ(t[0].path, (h / ".local/share/Trash").string());
  EXPECT_EQ(std::get<ManualAction>(t[0].action).hint.en,
            "Open Trash in Clarn's sidebar, or empty it from your file manager");
}

// expo-cache excludes state.json and codesigning, so only the cache folder is counted and moved.
TEST(ScanRules, ExcludedEntriesAreNeitherCountedNorMoved) {
  TempHome h;
  make_allocated_file(h / ".expo/state.json", 1024);
  make_allocated_file(h / ".expo/codesigning/key", 2 * MiB);
  make_allocated_file(h / ".expo/cache/blob", 300 * MiB);
  const auto findings = scan_rules(context(h, {rule_by_id("expo-cache")}));
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].size, du_total({h / ".expo/cache"}));
  EXPECT_EQ(std::get<TrashAction>(findings[0].action).paths, texts({h / ".expo/cache"}));
}

// A contents rule empties its folder and keeps it: each finding's size is
// what its action moves, by du's count, without the folder's own block.
TEST(ScanRules, EveryContentsRuleIsSizedByWhatItsActionMoves) {
  // Empty so that PATH holds no tools and every rule's action is a TrashAction listing its
  // entries.
  TempDir no_tools;
  size_t checked = 0;
  for (const Rule& rule : linux_rules()) {
    if (rule.kind != Kind::Contents) continue;
    SCOPED_TRACE(rule.id);
    TempHome h;
    // Uses the real environment through env_text, so the first pattern must still expand in a
    // temporary home.
    const std::optional<std::string> folder = expand_rule_path(rule.paths.front(), h.home(), env_text);
    ASSERT_TRUE(folder);
    make_allocated_file(fs::path(*folder) / "entry/blob", 2 * MiB);
    make_allocated_file(fs::path(*folder) / "file", 64 * 1024);
    // Excluded names exist on disk but must not be moved; only "entry" and "file" should appear,
    // hence the count of 2.
    for (const std::string& name : rule.exclude) make_allocated_file(fs::path(*folder) / name, 64 * 1024);

    ScopedEnv path("PATH", no_tools.path().string());  // no tool: every action moves the entries
    const auto findings = scan_rules(context(h, {rule}, MiB));
    ASSERT_EQ(findings.size(), 1u);
    const auto& moved = std::get<TrashAction>(findings[0].action).paths;
    ASSERT_EQ(moved.size(), 2u);
    EXPECT_EQ(findings[0].size, du_total({moved.begin(), moved.end()}));
    ++checked;
  }
  EXPECT_GE(checked, 10u);  // the set has a dozen
}

// Of the two real version folders, the newer by modification time is kept and the other reported;
// on a time tie the later name is kept. A link and a plain file in dists are ignored. A year-old
// report is Safe, while 10 or 30 days old is Review.
TEST(ScanRules, VersionedKeepsTheNewestByTimeThenName) {
  const int64_t now = std::time(nullptr);
  const int64_t day = 86400;
  struct Case {
    const char* name;
    int64_t age_74, age_85;  // days since each version changed
    std::string reported;
    Risk risk;
  };
  const std::vector<Case> cases = {
      {"old version a year old", 365, 7, "gradle-7.4-bin", Risk::Safe},
      {"old version changed recently", 10, 2, "gradle-7.4-bin", Risk::Review},
      {"the higher version is older", 2, 365, "gradle-8.5-bin", Risk::Safe},
      {"equal times: the later name is kept", 30, 30, "gradle-7.4-bin", Risk::Review},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome h;
    const fs::path dists = h / ".gradle/wrapper/dists";
    make_allocated_file(dists / "gradle-7.4-bin/lib.zip", 120 * MiB);
    make_allocated_file(dists / "gradle-8.5-bin/lib.zip", 120 * MiB);
    fs::create_directories(h / "elsewhere");
    fs::create_directory_symlink(h / "elsewhere", dists / "gradle-9.9-bin");  // a link is no version
    write_file(dists / "notes.txt", "x");
    set_mtime(dists / "gradle-7.4-bin", now - c.age_74 * day);
    set_mtime(dists / "gradle-8.5-bin", now - c.age_85 * day);
    const auto findings = scan_rules(context(h, {rule_by_id("gradle-wrapper")}));
    ASSERT_EQ(findings.size(), 1u);
    const Finding& f = findings[0];
    // The kept version is whichever of the two was not reported.
    const std::string kept = c.reported == "gradle-7.4-bin" ? "gradle-8.5-bin" : "gradle-7.4-bin";
    EXPECT_EQ(f.title.en, "Gradle wrapper: " + c.reported);
    EXPECT_EQ(f.note.en, "Old Gradle distribution. Projects pinned to it will re-download it. Newest kept: " + kept +
                             ".");
    EXPECT_EQ(f.note.vi, "Bản phân phối Gradle cũ. Dự án nào cần bản này sẽ tự tải lại. Giữ lại bản mới nhất: " +
                             kept + ".");
    EXPECT_EQ(f.risk, c.risk);
    EXPECT_EQ(f.category, "dev_caches");
    EXPECT_EQ(f.path, (dists / c.reported).string());
    EXPECT_EQ(std::get<TrashAction>(f.action).paths, texts({dists / c.reported}));
  }
}

// One version folder plus a file is not enough for a finding, and a versioned path that is itself
// a file yields nothing.
TEST(ScanRules, VersionedFoldersWithoutTwoVersionsYieldNothing) {
  TempHome h;
  const fs::path dists = h / ".gradle/wrapper/dists";
  make_allocated_file(dists / "only-one/lib.zip", 120 * MiB);
  write_file(dists / "file-a", "x");
  EXPECT_TRUE(scan_rules(context(h, {rule_by_id("gradle-wrapper")})).empty());
  // A versioned match that is a file has no versions.
  make_allocated_file(h / "versions-file", 120 * MiB);
  EXPECT_TRUE(scan_rules(context(h, {custom_rule({"~/versions-file"}, Kind::Versioned)})).empty());
}

// Covers three paths through scan_rules: a grouped Path rule, a wildcard Contents rule and a scan
// cancelled before it starts.
TEST(ScanRules, GroupsCapturesAndCancellation) {
  TempHome h;
  make_allocated_file(h / "a/x/c1/f", MiB);
  make_allocated_file(h / "a/x/c2/f", MiB);
  Rule grouped = custom_rule({"~/a/x/c1", "~/a/x/c2"}, Kind::Path);
  grouped.group = true;
  // min_mb 0 lets the 1 MiB folders pass the 100 MiB default floor.
  grouped.min_mb = 0;
  auto g = scan_rules(context(h, {grouped}));
  ASSERT_EQ(g.size(), 1u);
  // A grouped rule gives one finding at the matches' common parent, a/x, with an item count in the
  // note and both folders in its action.
  EXPECT_EQ(g[0].path, (h / "a/x").string());
  EXPECT_EQ(g[0].note, (LocalizedText{"About. (2 items)", "Về. (2 mục)"}));
  EXPECT_EQ(std::get<TrashAction>(g[0].action).paths, texts({h / "a/x/c1", h / "a/x/c2"}));
  EXPECT_EQ(g[0].title.en, "Thing");

  make_allocated_file(h / ".cache/foo/tmp/f", MiB);
  Rule wild = custom_rule({"~/.cache/*/tmp"}, Kind::Contents);
  wild.min_mb = 0;
  auto w = scan_rules(context(h, {wild}));
  ASSERT_EQ(w.size(), 1u);
  // The wildcard's capture is appended to the title in parentheses, while the note stays the plain
  // description.
  EXPECT_EQ(w[0].title, (LocalizedText{"Thing (foo)", "Thứ (foo)"}));
  EXPECT_EQ(w[0].note.en, "About.");

  ScanContext cancelled = context(h, {grouped, wild});
  // The shared flag is set before the call, so neither rule produces a finding.
  cancelled.cancel->store(true);
  EXPECT_TRUE(scan_rules(cancelled).empty());
}
