#pragma once
// What must never be touched, for one home folder, and the safety check run
// on every path just before cleaning acts on it.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

namespace clarn {

enum class Refusal {
  NotAbsolute,
  DotDot,
  FilesystemRoot,
  Gone,
  ProtectedFolder,
  SystemFolder,
  OutsideHome,
  AlreadyInTrash,
  NotAppData,
  VendorData,
  // The path (or its folder) exists but cannot be examined, for instance
  // for lack of permission. Kept apart from Gone, which callers count as
  // already freed.
  Unexaminable,
};

// The fixed English text of a refusal ("no longer exists", ...).
std::string_view refusal_text(Refusal r);

struct ProtectedFolders {
  std::filesystem::path home;
  std::vector<std::filesystem::path> allowed_roots;
  std::vector<std::filesystem::path> system_roots;
  std::vector<std::filesystem::path> trash_folders;
  std::unordered_set<std::string> protected_set;       // normalized path texts
  std::unordered_set<std::string> scan_protected_set;  // normalized path texts
};

ProtectedFolders build_protected_folders(const std::filesystem::path& home);
// Of the user's home folder, or of "/nonexistent-home" when there is none.
ProtectedFolders protected_folders_from_home();

bool is_protected(const ProtectedFolders& folders, const std::filesystem::path& path);

// The canonical path (accepted) or the reason for refusing it.
using SafetyResult = std::variant<std::filesystem::path, Refusal>;
SafetyResult check_path_safety(const ProtectedFolders& folders, std::string_view path);

// The first half of every path check: refuses a relative path, "..", the
// root folder, and a path that is gone or cannot be examined; otherwise
// answers the parent folder resolved by the system joined with the last
// name as it is, so a final symbolic link is judged (and moved) as itself.
SafetyResult resolve_checked_path(std::string_view path);

// A callable asked about one path: its canonical form or a refusal.
using PathChecker = std::function<SafetyResult(std::string_view)>;
PathChecker path_checker(const ProtectedFolders& folders);

// The path with every link, "." and ".." resolved by the system; the path
// unchanged when that fails (missing, unreadable, holding a NUL byte).
std::filesystem::path canonicalize_for_check(const std::filesystem::path& path);
// Some entry of the list is the same path.
bool path_in_list(const std::vector<std::filesystem::path>& list, const std::filesystem::path& path);
// The path lies strictly inside some entry of the list.
bool path_under_list(const std::vector<std::filesystem::path>& list, const std::filesystem::path& path);
// Some component is "$recycle.bin", ignoring ASCII case.
bool is_in_recycle_bin(const std::filesystem::path& path);

// Component-wise path comparison: "a/b" equals "a//b/", "/mnt/a" is no
// prefix of "/mnt/ab".
bool same_path(std::string_view a, std::string_view b);
// `prefix` lies at or above `path` (equal included).
bool path_is_under(std::string_view path, std::string_view prefix);
// The path with repeated and trailing separators and "." components removed.
std::string normalize_path(std::string_view path);

}  // namespace clarn
