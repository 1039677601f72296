// Dropping handled findings from a scan.
#include "model/listing_maintenance.h"

#include "disk/path_safety.h"

namespace clarn {

void remove_findings_by_path(std::vector<Finding>& findings, const std::vector<std::string>& paths) {
  // The path is checked before path_in, so a finding without a path never matches.
  detail::remove_matching(findings, [&](const Finding& f) { return f.path && detail::path_in(*f.path, paths); });
}

void remove_findings_by_id(std::vector<Finding>& findings, const std::vector<std::string>& ids) {
  detail::remove_matching(findings, [&](const Finding& f) { return detail::id_in(f.id, ids); });
}

// Each path is a target. An absolute path other than the root also adds the folder holding it, so
// "/a/b" adds "/a/b" and its folder. A relative or empty path adds only itself.
FindingAtPaths::FindingAtPaths(const std::vector<std::string>& paths) {
  for (const auto& g : paths) {
    targets_.push_back(g);
    // The folder above it; the root has none.
    if (!g.empty() && g.front() == '/' && !same_path(g, "/")) targets_.push_back(folder_of(g));
  }
}

bool FindingAtPaths::operator()(const Finding& finding) const {
  // With no targets nothing matches. Only the finding's path is made canonical; the targets are
  // compared as given.
  return finding.path && !targets_.empty() && detail::path_in(canonicalize_for_check(*finding.path).native(), targets_);
}

void remove_findings_at_paths(std::vector<Finding>& findings, const std::vector<std::string>& paths) {
  // With no paths there is nothing to drop, and the predicate is never built.
  if (paths.empty()) return;
  detail::remove_matching(findings, FindingAtPaths(paths));
}

}  // namespace clarn
