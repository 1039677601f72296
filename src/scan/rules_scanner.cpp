// The rules scanner: one finding per place a rule claims (or per rule when
// it groups its places), and one per old version of a versioned folder.
#include <sys/stat.h>

#include <algorithm>
#include <unordered_map>

#include "base/byte_sum.h"
#include "base/path_text.h"
#include "base/program_lookup.h"
#include "base/utf8.h"
#include "disk/folder_listing.h"
#include "disk/mount_probe.h"
#include "disk/path_compare.h"
#include "disk/path_safety.h"
#include "disk/size.h"
#include "scan/driver.h"
#include "scan/rules/rule_match.h"
#include "scan/scanners.h"
#include "scan/size_batch.h"
#include "scan/thresholds.h"

namespace clarn {
namespace fs = std::filesystem;

namespace {

// The scanner id stamped on each finding; it is the same id as the `rules` entry in the registry.
constexpr std::string_view kScanner = "rules";

// What one finding of a non-versioned rule covers.
struct Group {
  // Points into ctx.rules, so a group is valid only while the context's rules stay unchanged.
  const Rule* rule;
  std::vector<fs::path> paths;
  // Filled only for an ungrouped rule, where paths has exactly one entry. A grouped rule drops its
  // captures.
  std::vector<std::string> captures;
};

using SizeTable = std::unordered_map<std::string, uint64_t>;

// The measured sizes by path text: whole paths (and exclusions), and the
// contents of the folders that a contents rule empties and keeps.
struct Sizes {
  // Keyed by finding_path text, so a place reached by two groups is measured once in each table.
  SizeTable whole;
  SizeTable contents;
};

// The same test as lstat_ok in rule matching. A left-out mount counts as missing, and a link
// counts as present without being followed.
bool exists_no_follow(const fs::path& p) {
  struct stat st;
  return !left_out(p.native()) && ::lstat(p.c_str(), &st) == 0;
}

// An explicit min_mb wins. Otherwise the floor comes from min_scale applied through scaled_bytes
// to ctx.min_bytes.
uint64_t rule_floor(const Rule& rule, const ScanContext& ctx) {
  return rule.min_mb ? mib_to_bytes(*rule.min_mb) : scaled_bytes(rule.min_scale, ctx.min_bytes);
}

// Example: {"a","b"} joined with "/" gives "a/b"; an empty list gives an empty string.
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? std::string(sep) : "") + parts[i];
  return out;
}

// Pass 1: the groups, in rule and match order; nothing once cancelled.
std::optional<std::vector<Group>> match_groups(const ScanContext& ctx) {
  std::vector<Group> groups;
  for (const Rule& rule : ctx.rules) {
    // Cancellation is checked between rules. Returning nothing, rather than the groups found so
    // far, makes scan_rules report no findings.
    if (ctx.cancelled()) return std::nullopt;
    // Versioned rules produce their own findings in scan_rules, after all group findings.
    if (rule.kind == Kind::Versioned) continue;
    std::vector<RuleMatch> matches = resolve_rule_paths(rule, ctx.home, ctx.protected_folders);
    if (matches.empty()) continue;
    if (rule.group) {
      Group g{&rule, {}, {}};
      for (RuleMatch& m : matches) g.paths.push_back(std::move(m.path));
      groups.push_back(std::move(g));
    } else {
      // An ungrouped rule gives one group per place, each keeping the names its wildcards matched
      // for the title.
      for (RuleMatch& m : matches) groups.push_back(Group{&rule, {std::move(m.path)}, std::move(m.captures)});
    }
  }
  return groups;
}

// Pass 2: every group path and every existing exclusion, measured once.
// A contents rule's folder is measured without its own blocks: its action
// moves what is inside and keeps the folder, so that is what it frees.
Sizes measure_groups(const std::vector<Group>& groups, const ScanContext& ctx) {
  std::vector<fs::path> whole, contents;
  Sizes sizes;
  // emplace succeeds only the first time a path text is seen, so each path is listed for measuring
  // once; the 0 stands until the measured size replaces it.
  const auto add = [](SizeTable& table, std::vector<fs::path>& listed, const fs::path& p) {
    if (table.emplace(finding_path(p), 0).second) listed.push_back(p);
  };
  for (const Group& g : groups)
    for (const fs::path& p : g.paths) {
      // A path reached by both a contents rule and another rule appears in both tables and is
      // measured both ways.
      if (g.rule->kind == Kind::Contents) {
        add(sizes.contents, contents, p);
      } else {
        add(sizes.whole, whole, p);
      }
    }
  // Exclusions are measured whole even inside a contents folder, because they are subtracted from
  // that folder's contents size. Exclusions that do not exist are left out of the table and count
  // as zero.
  for (const Group& g : groups)
    for (const std::string& name : g.rule->exclude)
      for (const fs::path& p : g.paths)
        if (exists_no_follow(p / name)) add(sizes.whole, whole, p / name);
  // Sizes come back in list order, so index i belongs to whole[i].
  const std::vector<uint64_t> whole_sizes = measure_paths(whole, cancel_flag(ctx));
  for (size_t i = 0; i < whole.size(); ++i) sizes.whole[finding_path(whole[i])] = whole_sizes[i];
  const std::vector<uint64_t> contents_sizes = measure_contents(contents, cancel_flag(ctx));
  for (size_t i = 0; i < contents.size(); ++i) sizes.contents[finding_path(contents[i])] = contents_sizes[i];
  return sizes;
}

// A path missing from the table counts as zero bytes.
uint64_t table_size(const SizeTable& table, const fs::path& p) {
  const auto it = table.find(finding_path(p));
  return it == table.end() ? 0 : it->second;
}

// The deepest folder holding every path; nothing once the first path runs
// out of components.
std::optional<fs::path> common_ancestor(const std::vector<fs::path>& paths) {
  // Expects at least one path; group_finding calls this only for groups with two or more.
  fs::path cur = paths.front();
  while (true) {
    bool all_under = true;
    // Example: for /a/b/x and /a/c the search starts at /a/b/x, climbs to /a/b, then to /a, which
    // holds both.
    for (const fs::path& p : paths) all_under = all_under && path_is_under(p.string(), cur.string());
    if (all_under) return cur;
    // Stops at the root or at an empty path. Relative paths with nothing in common climb to empty
    // and give no ancestor.
    if (cur.empty() || cur == cur.root_path()) return std::nullopt;
    cur = cur.parent_path();
  }
}

std::optional<double> latest_modified(const std::vector<fs::path>& paths) {
  std::optional<double> latest;
  // Paths without a modification time are skipped. The result is nothing when no path has one.
  for (const fs::path& p : paths)
    if (auto t = modified_secs(p); t && (!latest || *t > *latest)) latest = t;
  return latest;
}

CleanAction group_action(const Group& g) {
  const Rule& r = *g.rule;
  // A command is used only when its program is found: the tool if one is named, else the command's
  // first word. Otherwise the action falls back to the rule's kind.
  if (!r.command.empty() && find_program(r.tool ? *r.tool : r.command.front()))
    return CmdAction{{r.command}, {r.command_effect.value_or(""), r.command_effect_vi.value_or("")}};
  switch (r.kind) {
    case Kind::Manual:
      return ManualAction{{r.hint.value_or(""), r.hint_vi.value_or("")}};
    // Trashes each entry inside the folders except names listed in exclude, and keeps the folders
    // themselves. The entries are listed when the finding is built.
    case Kind::Contents: {
      TrashAction trash;
      for (const fs::path& folder : g.paths)
        for (const fs::path& entry : list_dir_sorted(folder)) {
          const std::string name = entry.filename().string();
          if (std::find(r.exclude.begin(), r.exclude.end(), name) == r.exclude.end())
            trash.paths.push_back(finding_path(entry));
        }
      return trash;
    }
    case Kind::Path:
    // Path rules, and any other kind reaching here, trash the matched paths whole.
    case Kind::Versioned:
      break;
  }
  TrashAction trash;
  for (const fs::path& p : g.paths) trash.paths.push_back(finding_path(p));
  return trash;
}

// Pass 3: the finding of one group, or nothing when it is too small.
std::optional<Finding> group_finding(const Group& g, const Sizes& sizes, const ScanContext& ctx) {
  const Rule& r = *g.rule;
  // Contents rules are sized from the contents table and every other kind from the whole table,
  // matching how measure_groups filled them.
  const SizeTable& table = r.kind == Kind::Contents ? sizes.contents : sizes.whole;
  uint64_t total = 0, excluded = 0;
  for (const fs::path& p : g.paths) add_bytes(total, table_size(table, p));
  for (const fs::path& p : g.paths)
    for (const std::string& name : r.exclude) add_bytes(excluded, table_size(sizes.whole, p / name));
  // When exclusions are at least as large as the total, nothing is left to free, and this also
  // keeps the subtraction from wrapping. Example: 500 MB total with 200 MB excluded gives 300 MB.
  if (total <= excluded) return std::nullopt;
  const uint64_t size = total - excluded;
  if (size < rule_floor(r, ctx)) return std::nullopt;

  LocalizedText title{r.title, r.title_vi};
  // Captures name the matched folder in the title. Example: two wildcards matching foo and bar add
  // " (foo/bar)".
  if (!g.captures.empty()) {
    const std::string suffix = " (" + join(g.captures, "/") + ")";
    title.en += suffix;
    title.vi += suffix;
  }
  LocalizedText note{r.description, r.description_vi};
  if (g.paths.size() >= 2) {
    note.en += " (" + std::to_string(g.paths.size()) + " items)";
    note.vi += " (" + std::to_string(g.paths.size()) + " mục)";
  }
  std::optional<std::string> path;
  // The finding's path is the single place, or else the deepest folder the places share, or
  // nothing when they share none.
  if (g.paths.size() == 1) {
    path = finding_path(g.paths.front());
  } else if (auto ancestor = common_ancestor(g.paths)) {
    path = finding_path(*ancestor);
  }
  return new_finding(kScanner, r.category, std::move(title), size, r.risk, std::move(note), std::move(path),
                     latest_modified(g.paths), group_action(g));
}

// Pass 4 for one versioned folder: every version but the newest.
void versioned_findings(const Rule& r, const fs::path& folder, const ScanContext& ctx, std::vector<Finding>& out) {
  struct Version {
    fs::path path;
    std::optional<double> modified;
  };
  std::vector<Version> versions;
  for (const fs::path& entry : list_dir_sorted(folder)) {
    // Each entry that passes is_real_dir counts as one version.
    if (is_real_dir(entry)) versions.push_back({entry, modified_secs(entry)});
  }
  // With fewer than two versions there is no old version to offer.
  if (versions.size() < 2) return;
  // A stable sort by modification time, where an unknown time counts as 0 and so sorts as oldest.
  // Ties keep the listing's name order, so among equal newest times the last name is kept.
  std::stable_sort(versions.begin(), versions.end(),
                   [](const Version& a, const Version& b) { return a.modified.value_or(0) < b.modified.value_or(0); });
  const Version newest = versions.back();
  versions.pop_back();
  const std::string newest_name = lossy_utf8(newest.path.filename().string());
  std::vector<fs::path> old_paths;
  for (const Version& v : versions) old_paths.push_back(v.path);
  const std::vector<uint64_t> sizes = measure_paths(old_paths, cancel_flag(ctx));
  const uint64_t floor = rule_floor(r, ctx);
  // ctx.days converted to seconds; for example, 30 days is 2,592,000 seconds.
  const double window = static_cast<double>(ctx.days) * 86400.0;
  for (size_t i = 0; i < versions.size(); ++i) {
    // Empty versions and versions under the rule's floor give no finding.
    if (sizes[i] == 0 || sizes[i] < floor) continue;
    const Version& v = versions[i];
    const std::string name = lossy_utf8(v.path.filename().string());
    // A version modified within the window may still be in use, so it gets Review. Older versions,
    // and versions with no known time, are Safe.
    const Risk risk = v.modified && ctx.now - *v.modified <= window ? Risk::Review : Risk::Safe;
    out.push_back(new_finding(kScanner, r.category, {r.title + ": " + name, r.title_vi + ": " + name}, sizes[i], risk,
                              {r.description + " Newest kept: " + newest_name + ".",
                               r.description_vi + " Giữ lại bản mới nhất: " + newest_name + "."},
                              finding_path(v.path), v.modified, TrashAction{{finding_path(v.path)}}));
  }
}

}  // namespace

// Runs the passes in order: match the groups, measure every path once, build the group findings,
// then add the versioned findings. Versioned rules resolve their folders only here, so their
// findings always come after the group findings.
std::vector<Finding> scan_rules(const ScanContext& ctx) {
  const std::optional<std::vector<Group>> groups = match_groups(ctx);
  if (!groups) return {};
  const Sizes sizes = measure_groups(*groups, ctx);
  std::vector<Finding> findings;
  for (const Group& g : *groups)
    if (auto f = group_finding(g, sizes, ctx)) findings.push_back(std::move(*f));
  for (const Rule& rule : ctx.rules) {
    if (rule.kind != Kind::Versioned) continue;
    for (const RuleMatch& m : resolve_rule_paths(rule, ctx.home, ctx.protected_folders))
      versioned_findings(rule, m.path, ctx, findings);
  }
  return findings;
}

}  // namespace clarn
