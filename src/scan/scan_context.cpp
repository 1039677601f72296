// What every scanner of one scan reads, and the project folders it covers.
#include <sys/stat.h>

#include <chrono>

#include "base/environment.h"
#include "base/system_calls.h"
#include "base/text_trim.h"
#include "base/utf8.h"
#include "disk/size.h"
#include "disk/tilde.h"
#include "scan/driver.h"
#include "scan/thresholds.h"

namespace clarn {
namespace fs = std::filesystem;

namespace {

bool is_folder(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::vector<fs::path> default_project_roots(const fs::path& home) {
  std::vector<fs::path> out;
  for (const char* rel : {"Documents/GitHub", "Projects", "Developer", "code", "dev", "src", "Desktop", "workspace",
                          "source/repos"})
    if (is_folder(home / rel)) out.push_back(home / rel);
  return out;
}

std::vector<fs::path> expand_roots(const std::vector<std::string>& roots, const fs::path& home) {
  std::vector<fs::path> out;
  for (const std::string& root : roots) {
    const std::optional<std::string> expanded = expand_rule_path(trim_unicode_space(root), home, env_text);
    if (expanded && is_folder(*expanded)) out.emplace_back(*expanded);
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
  ctx.roots = options.roots.empty() ? default_project_roots(ctx.home) : expand_roots(options.roots, ctx.home);
  ctx.protected_folders = build_protected_folders(ctx.home);
  ctx.days = options.days;
  ctx.min_bytes = mib_to_bytes(options.min_mb);
  ctx.large_bytes = mib_to_bytes(options.large_mb);
  ctx.now = unix_now();
  // The compiled-in rules always load; should they not, the scan goes on
  // without them rather than failing as a whole.
  auto rules = parse_rule_file(embedded_linux_rules());
  if (auto* file = std::get_if<RuleFile>(&rules)) ctx.rules = std::move(file->rule);
  ctx.cancel = std::move(cancel);
  return ctx;
}

const std::atomic<bool>& cancel_flag(const ScanContext& ctx) {
  return ctx.cancel ? *ctx.cancel : never_cancelled();
}

}  // namespace clarn
