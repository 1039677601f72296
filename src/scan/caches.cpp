/*
 * Finds folders inside the user's cache folder that no rule claims and offers to empty each one.
 * scan_caches gathers every path the rules resolve to and lists the real folders directly inside
 * the cache folder. It drops any folder that is or holds a rule path, measures the rest together,
 * and keeps those at or above the minimum size. Each kept folder becomes a finding whose action
 * lists the folder's entries, not the folder itself.
 */
#include "scan/caches.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/environment.h"
#include "base/path_text.h"
#include "disk/folder_listing.h"
#include "disk/path_compare.h"
#include "scan/driver.h"
#include "scan/rules/rule_match.h"
#include "scan/size_batch.h"

namespace clarn {

namespace fs = std::filesystem;

namespace {

// Downloaded models and runtimes: slow and large to fetch again.
constexpr std::array<std::string_view, 6> kModelCaches = {"torch",     "ollama",      "whisper",
                                                          "lm-studio", "huggingface", "codex-runtimes"};

bool is_model_cache(std::string_view name) {
  return std::find(kModelCaches.begin(), kModelCaches.end(), name) != kModelCaches.end();
}

// A rule claims the entry itself or something inside it: the whole entry
// is then left to the rules scanner.
bool claimed(const fs::path& entry, const std::vector<fs::path>& claimed_paths) {
  // path_is_under(p, entry) holds when entry is at or above p, so a rule on ~/.cache/pip/http
  // claims all of ~/.cache/pip.
  return std::any_of(claimed_paths.begin(), claimed_paths.end(),
                     [&](const fs::path& p) { return path_is_under(p.native(), entry.native()); });
}

Finding cache_finding(const fs::path& folder, uint64_t size) {
  const std::string name = path_text(folder.filename());
  const std::string title = "~/.cache/" + name;
  // Model caches get Review risk and a slow-to-refetch note; every other cache is Safe.
  const bool model = is_model_cache(name);
  LocalizedText note = model ? LocalizedText{"Downloaded models/runtimes; re-downloading can be slow and large.",
                                             "Model/runtime đã tải về; tải lại có thể lâu và tốn dung lượng."}
                             : LocalizedText{"Tool cache, rebuilt automatically.", "Bộ đệm của công cụ, sẽ tự tạo lại."};
  TrashAction action;
  // Entries are listed in sorted order when the finding is built. The folder itself is not in the
  // action, so it stays.
  for (const fs::path& entry : list_dir_sorted(folder)) action.paths.push_back(finding_path(entry));
  return new_finding("caches", "app_caches", {title, title}, size, model ? Risk::Review : Risk::Safe, std::move(note),
                     finding_path(folder), modified_secs(folder), std::move(action));
}

}  // namespace

std::vector<fs::path> collect_rule_paths(const std::vector<Rule>& rules, const fs::path& home,
                                         const ProtectedFolders& folders) {
  std::vector<fs::path> out;
  for (const Rule& rule : rules)
    for (RuleMatch& m : resolve_rule_paths(rule, home, folders)) out.push_back(std::move(m.path));
  return out;
}

std::vector<Finding> scan_caches(const ScanContext& ctx) {
  const std::vector<fs::path> claimed_paths = collect_rule_paths(ctx.rules, ctx.home, ctx.protected_folders);
  const fs::path folder = xdg_folder(XdgFolder::Cache, ctx.home);
  // A protected cache folder yields no findings at all.
  if (is_protected(ctx.protected_folders, folder)) return {};
  std::vector<fs::path> candidates;
  for (fs::path& entry : list_dir_sorted(folder))
    if (is_real_dir(entry) && !claimed(entry, claimed_paths)) candidates.push_back(std::move(entry));
  // The action moves each folder's entries and keeps the folder: its size
  // is what is inside.
  const std::vector<uint64_t> sizes = measure_contents(candidates, cancel_flag(ctx));
  std::vector<Finding> out;
  for (size_t i = 0; i < candidates.size(); ++i)
    if (sizes[i] >= ctx.min_bytes) out.push_back(cache_finding(candidates[i], sizes[i]));
  return out;
}

}  // namespace clarn
