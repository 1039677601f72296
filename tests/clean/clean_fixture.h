#pragma once
// Findings over a fixture home, for the cleaning tests.
#include <string>
#include <vector>

#include "disk/path_safety.h"
#include "model/records.h"
#include "test_support.h"

namespace clarn::test {

inline Finding trash_finding(const std::string& title, std::vector<std::string> paths, uint64_t size,
                             Risk risk = Risk::Safe) {
  std::optional<std::string> path;
  if (!paths.empty()) path = paths.front();
  return new_finding("caches", "cache", {title, title + " (vi)"}, size, risk, {"note", "ghi chu"}, path,
                     std::nullopt, TrashAction{std::move(paths)});
}

inline Finding cmd_finding(const std::string& title, std::vector<std::vector<std::string>> cmds, uint64_t size) {
  return new_finding("docker", "docker", {title, title + " (vi)"}, size, Risk::Review, {"note", "ghi chu"},
                     std::nullopt, std::nullopt, CmdAction{std::move(cmds), {"frees space", "giai phong"}});
}

inline Finding manual_finding(const std::string& title, std::optional<std::string> path, uint64_t size) {
  return new_finding("backups", "backup", {title, title + " (vi)"}, size, Risk::Careful, {"note", "ghi chu"},
                     std::move(path), std::nullopt, ManualAction{{"Remove it in the app", "Xoa trong ung dung"}});
}

inline std::string str(const fs::path& p) { return p.string(); }

// The cleaning check for the fixture home.
inline PathChecker fixture_checker(const TempHome& h) { return path_checker(build_protected_folders(h.home())); }

}  // namespace clarn::test
