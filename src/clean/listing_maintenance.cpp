// Dropping handled findings from a scan.
#include "clean/listing_maintenance.h"

#include <cstdlib>
#include <memory>

namespace clarn {

namespace {

// The path with every link, "." and ".." resolved, or the path as written
// when that cannot be done (it no longer exists, for one).
std::string canonical_or_written(const std::string& path) {
  if (path.find('\0') != std::string::npos) return path;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : path;
}

// `path` with its last component removed; nothing for the root folder.
std::optional<std::string> parent_of(const std::string& path) {
  const std::string n = normalize_path(path);
  if (n.empty() || n == "/") return std::nullopt;
  const size_t slash = n.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  return slash == 0 ? std::string("/") : n.substr(0, slash);
}

}  // namespace

void remove_findings_by_path(std::vector<Finding>& findings, const std::vector<std::string>& paths) {
  detail::remove_matching(findings, [&](const Finding& f) { return f.path && detail::path_in(*f.path, paths); });
}

void remove_findings_by_id(std::vector<Finding>& findings, const std::vector<std::string>& ids) {
  detail::remove_matching(findings, [&](const Finding& f) { return detail::id_in(f.id, ids); });
}

void remove_findings_at_paths(std::vector<Finding>& findings, const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  std::vector<std::string> targets;
  for (const auto& g : paths) {
    targets.push_back(g);
    if (auto parent = parent_of(g)) targets.push_back(*parent);
  }
  detail::remove_matching(findings, [&](const Finding& f) {
    return f.path && detail::path_in(canonical_or_written(*f.path), targets);
  });
}

}  // namespace clarn
