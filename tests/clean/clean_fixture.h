#pragma once
// Findings over a fixture home, for the cleaning tests.
#include <fcntl.h>

#include <cerrno>
#include <string>
#include <vector>

#include "disk/path_safety.h"
#include "model/records.h"
#include "test_support.h"
#include "trash/syscalls.h"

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

// The Trash as on a disk that gives no room for a new file: every file
// made fails with `err` (ENOSPC for a full disk, EDQUOT for a full quota).
inline TrashSys trash_sys_making_no_file(int err) {
  TrashSys sys = system_trash_sys();
  sys.openat = [real = sys.openat, err](int d, const char* p, int flags, mode_t mode) {
    if (flags & O_CREAT) {
      errno = err;
      return -1;
    }
    return real(d, p, flags, mode);
  };
  return sys;
}

}  // namespace clarn::test
