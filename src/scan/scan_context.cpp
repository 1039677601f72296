// What every scanner of one scan reads, and the project folders it covers.
#include <sys/stat.h>

#include <chrono>

#include "base/environment.h"
#include "base/path_text.h"
#include "base/small_file.h"
#include "base/system_calls.h"
#include "base/text_trim.h"
#include "base/utf8.h"
#include "disk/mount_probe.h"
#include "disk/path_compare.h"
#include "disk/size.h"
#include "disk/tilde.h"
#include "scan/downloads.h"
#include "scan/driver.h"
#include "scan/thresholds.h"

namespace clarn {
namespace fs = std::filesystem;

namespace {

// A folder, or a link to one: the link is followed only as far as the
// mounts it leads onto answer (a link in the home to a network share whose
// server went away would hold whoever asks for good).
bool is_folder(const fs::path& p, MountWatch& mounts) {
  struct stat st;
  if (left_out(p.native())) return false;
  const auto real = mounts.resolve(p.native());
  return real && ::lstat(real->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The part of an expanded rule path before its first wildcard component:
// the tree the rule's matches lie in.
std::string rule_base(const std::string& expanded) {
  std::string base = expanded.empty() || expanded.front() != '/' ? "" : "/";
  for (const auto& part : path_components(expanded)) {
    if (part.find_first_of("*?") != std::string::npos) break;
    base = base.empty() ? part : join_path(base, part);
  }
  return base;
}

// Every tree the scanners read: the home folder, the project folders
// asked for, each rule's places, and the folders outside the home that the
// user's settings may point the scanners to (the download folder, nvm's and
// the Android tools' folders).
std::vector<std::string> scan_trees(const fs::path& home, const ScanOptions& options, const std::vector<Rule>& rules) {
  std::vector<std::string> trees = {home.native()};
  const auto add = [&](const std::optional<std::string>& tree) {
    if (tree && !tree->empty() && tree->front() == '/') trees.push_back(*tree);
  };
  for (const std::string& root : options.roots) add(expand_rule_path(trim_unicode_space(root), home, env_text));
  for (const Rule& rule : rules)
    for (const std::string& pattern : rule.paths)
      if (auto expanded = expand_rule_path(pattern, home, env_text)) add(rule_base(*expanded));
  // Read only once every mount on the way answers: the configuration
  // folder may lie on a share whose server went away.
  const fs::path dirs_file = xdg_folder(XdgFolder::Config, home) / "user-dirs.dirs";
  const std::string dirs = MountWatch().resolve(dirs_file.native()) ? read_small_file_or_empty(dirs_file) : "";
  if (auto downloads = parse_user_dirs_download(dirs, home)) add(downloads->native());
  for (const char* name : {"NVM_DIR", "ANDROID_AVD_HOME", "ANDROID_USER_HOME", "ANDROID_HOME", "ANDROID_SDK_ROOT"})
    add(env_text(name));
  return trees;
}

}  // namespace

std::vector<fs::path> default_project_roots(const fs::path& home, MountWatch& mounts) {
  std::vector<fs::path> out;
  for (const char* rel : {"Documents/GitHub", "Projects", "Developer", "code", "dev", "src", "Desktop", "workspace",
                          "source/repos"})
    if (is_folder(home / rel, mounts)) out.push_back(home / rel);
  return out;
}

std::vector<fs::path> expand_roots(const std::vector<std::string>& roots, const fs::path& home,
                                   MountWatch& mounts) {
  std::vector<fs::path> out;
  for (const std::string& root : roots) {
    const std::optional<std::string> expanded = expand_rule_path(trim_unicode_space(root), home, env_text);
    if (expanded && is_folder(*expanded, mounts)) out.emplace_back(*expanded);
  }
  return out;
}

std::vector<std::string> display_roots(const std::vector<fs::path>& paths, const fs::path& home) {
  std::vector<std::string> out;
  for (const fs::path& p : paths) out.push_back(display_with_tilde(lossy_utf8(p.string()), home));
  return out;
}

ScanContext build_scan_context(const ScanOptions& options, std::shared_ptr<std::atomic<bool>> cancel) {
  ScanContext ctx;
  ctx.home = home_dir().value_or(fs::path("/"));
  // The compiled-in rules always load; should they not, the scan goes on
  // without them rather than failing as a whole.
  auto rules = parse_rule_file(embedded_linux_rules());
  if (auto* file = std::get_if<RuleFile>(&rules)) ctx.rules = std::move(file->rule);
  // Before anything is examined: a network share or FUSE mount in these
  // trees that does not answer would hold its scanner for good.
  ctx.mounts = std::make_shared<MountWatch>();
  ctx.mounts->look_at_trees(scan_trees(ctx.home, options, ctx.rules));
  ctx.roots = options.roots.empty() ? default_project_roots(ctx.home, *ctx.mounts)
                                    : expand_roots(options.roots, ctx.home, *ctx.mounts);
  ctx.protected_folders = build_protected_folders(ctx.home);
  ctx.days = options.days;
  ctx.min_bytes = mib_to_bytes(options.min_mb);
  ctx.large_bytes = mib_to_bytes(options.large_mb);
  ctx.now = unix_now();
  ctx.cancel = std::move(cancel);
  return ctx;
}

const std::atomic<bool>& cancel_flag(const ScanContext& ctx) {
  return ctx.cancel ? *ctx.cancel : never_cancelled();
}

}  // namespace clarn
