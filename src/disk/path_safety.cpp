// The protected folders of one home folder, the scanners' yes/no test and
// the refusal test run on every path just before cleaning acts on it.
#include "disk/path_safety.h"
#include "disk/path_compare.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <optional>

#include "base/environment.h"
#include "base/system_calls.h"
#include "base/utf8.h"
#include "disk/mount_probe.h"

namespace clarn {

namespace fs = std::filesystem;

namespace {

// Joined to the home folder, these become exact entries of the protected sets; a lookup there
// matches only the folder itself, not what lies inside it.
constexpr std::array<std::string_view, 39> kHomeSubfolders = {
    "Library", "Library/Application Support", "Library/Containers", "Library/Group Containers",
    "Library/Caches", "Library/Developer", "Library/Preferences", "Library/Mobile Documents",
    "Library/CloudStorage", "Documents", "Documents/GitHub", "Desktop",
    "Downloads", "Pictures", "Movies", "Music",
    "Videos", "Applications", "Projects", "Developer",
    ".ssh", ".gnupg", ".config", ".local",
    ".local/share", ".cache", ".cargo", ".rustup",
    ".nvm", ".android", ".gradle", ".npm",
    "AppData", "AppData/Local", "AppData/Roaming", "AppData/LocalLow",
    "OneDrive", "source", "source/repos",
};

// Scanners may report what lies inside these, and the folders themselves
// are still never cleaned as a whole.
constexpr std::array<std::string_view, 2> kScannableCaches = {"Library/Caches", ".cache"};

// An environment variable whose value names a folder to protect.
struct EnvFolder {
  const char* name;
  bool scannable;  // left out of the scanners' protected set
};
constexpr std::array<EnvFolder, 7> kEnvFolders = {{
    {"TEMP", true}, {"TMP", true}, {"LOCALAPPDATA", false}, {"APPDATA", false},
    {"XDG_CACHE_HOME", true}, {"XDG_DATA_HOME", false}, {"XDG_CONFIG_HOME", false},
}};

// Everything at or below these is refused as a system folder, except a root that holds the home
// folder, which system_roots_for drops.
constexpr std::array<std::string_view, 24> kSystemRoots = {
    "/System", "/Library", "/usr", "/bin", "/sbin", "/etc", "/var", "/private",
    "/opt", "/cores", "/Volumes", "/dev", "/boot", "/lib", "/lib64", "/proc",
    "/sys", "/run", "/snap", "/root", "/srv", "/mnt", "/media", "/Network",
};

std::string join(const fs::path& base, std::string_view rel) {
  // Normalizing after the join removes a doubled separator; "/home/u" and "Library/Caches" give
  // "/home/u/Library/Caches".
  return normalize_path(base.native() + "/" + std::string(rel));
}

std::vector<fs::path> system_roots_for(const fs::path& home, const fs::path& given) {
  std::vector<std::string> roots;
  for (const auto root : kSystemRoots) {
    roots.emplace_back(root);
    struct stat st;
    // A root that exists is kept both as written and as its resolved target, so a root reached
    // through a link is caught either way; sort and unique then drop the copy when both are the
    // same.
    if (::stat(std::string(root).c_str(), &st) == 0)
      roots.push_back(normalize_path(canonicalize_for_check(fs::path(root)).native()));
  }
  std::sort(roots.begin(), roots.end());
  roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
  std::vector<fs::path> kept;
  for (const auto& root : roots) {
    // A home folder below /var or equal to /root must stay usable.
    if (path_is_under(home.native(), root) || path_is_under(given.native(), root)) continue;
    kept.emplace_back(root);
  }
  return kept;
}

// A missing entry or a component that is no folder means the path is gone; any other error means
// it cannot be examined.
bool means_gone(int err) { return err == ENOENT || err == ENOTDIR; }

}  // namespace

std::string_view refusal_text(Refusal r) {
  switch (r) {
    case Refusal::NotAbsolute: return "not an absolute path";
    case Refusal::DotDot: return "path contains '..'";
    case Refusal::FilesystemRoot: return "a filesystem root";
    case Refusal::Gone: return "no longer exists";
    case Refusal::ProtectedFolder: return "protected folder";
    case Refusal::SystemFolder: return "system folder";
    case Refusal::OutsideHome: return "outside your home folder";
    case Refusal::AlreadyInTrash: return "already in the Trash";
    case Refusal::NotAppData: return "not in a folder where apps keep their data";
    case Refusal::VendorData: return "Apple's own data";
    case Refusal::Unexaminable: return "cannot be examined";
  }
  // Reached only for a value outside the enumerators.
  return "cannot be examined";
}

fs::path canonicalize_for_check(const fs::path& path) {
  auto real = real_path(path.native());
  // When resolving fails, the path is judged as written.
  if (auto* s = std::get_if<std::string>(&real)) return fs::path(*s);
  return path;
}

ProtectedFolders build_protected_folders(const fs::path& given) {
  ProtectedFolders f;
  f.home = normalize_path(canonicalize_for_check(given).native());
  f.allowed_roots = {f.home};

  for (const auto sub : kHomeSubfolders) f.protected_set.insert(join(f.home, sub));
  f.protected_set.insert(f.home.native());
  for (const auto& root : f.allowed_roots) f.protected_set.insert(root.native());
  // The copy is taken after the fixed entries and before the environment folders, which are added
  // to each set on their own.
  f.scan_protected_set = f.protected_set;
  for (const auto sub : kScannableCaches) f.scan_protected_set.erase(join(f.home, sub));

  // A folder the environment names may lie on a share that does not answer
  // (a data folder on a network home whose server went away): its links are
  // followed only as far as the mounts they lead onto answer, and one that
  // cannot be reached is protected as written, never waited on.
  std::optional<MountWatch> mounts;
  for (const auto& env : kEnvFolders) {
    const auto value = env_text(env.name);
    if (!value || value->empty()) continue;
    std::string folder;
    if (value->front() == '/') {
      // The mount watch is made only once the first absolute value is seen; a relative value is
      // resolved directly instead.
      if (!mounts) mounts.emplace();
      const auto real = mounts->resolve(normalize_path(*value));
      folder = normalize_path(real ? *real : *value);
    } else {
      folder = normalize_path(canonicalize_for_check(*value).native());
    }
    f.protected_set.insert(folder);
    // A scannable folder (TEMP, TMP, XDG_CACHE_HOME) is only protected from cleaning; the scanners
    // may still report what lies inside it.
    if (!env.scannable) f.scan_protected_set.insert(folder);
  }

  f.system_roots = system_roots_for(f.home, given);
  // Adding the roots as exact entries lets check_path_safety tell a system folder from a protected
  // one when a path equals a root.
  for (const auto& root : f.system_roots) f.protected_set.insert(root.native());
  f.trash_folders = {join(f.home, ".Trash"), join(f.home, ".local/share/Trash")};
  return f;
}

ProtectedFolders protected_folders_from_home() {
  // Without a home folder the allowed root is a path that does not exist, so every path falls
  // outside home.
  return build_protected_folders(home_dir().value_or("/nonexistent-home"));
}

bool is_protected(const ProtectedFolders& f, const fs::path& path) {
  const std::string c = normalize_path(canonicalize_for_check(path).native());
  // The home folder and every folder above it, "/" included, are protected.
  if (path_is_under(f.home.native(), c)) return true;
  if (f.scan_protected_set.count(c)) return true;
  for (const auto& root : f.system_roots)
    if (path_is_under(c, root.native())) return true;
  // Only a path strictly inside the home folder may be scanned; anything else is protected.
  if (path_under_list(f.allowed_roots, c)) return false;
  return true;
}

SafetyResult resolve_checked_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return Refusal::NotAbsolute;
  const std::string normalized = normalize_path(path);
  if (has_dot_dot(normalized)) return Refusal::DotDot;
  if (normalized == "/") return Refusal::FilesystemRoot;
  // A NUL would cut the text short for the system calls below, so the path is refused before lstat
  // sees it.
  if (normalized.find('\0') != std::string::npos) return Refusal::Gone;

  struct stat st;
  // lstat does not follow a link in the last component, so a dangling link still exists here.
  if (::lstat(normalized.c_str(), &st) != 0)
    return means_gone(errno) ? Refusal::Gone : Refusal::Unexaminable;

  // The last component is kept as it is, so a link is judged as itself.
  const size_t slash = normalized.rfind('/');
  // For "/x" the last slash is at 0 and the parent is "/".
  const std::string parent = slash == 0 ? "/" : normalized.substr(0, slash);
  const std::string name = normalized.substr(slash + 1);
  auto real = real_path(parent);
  // Only the parent is resolved; the name is joined to it as it is.
  if (const int* err = std::get_if<int>(&real)) return means_gone(*err) ? Refusal::Gone : Refusal::Unexaminable;
  return fs::path(join(std::get<std::string>(real), name));
}

SafetyResult check_path_safety(const ProtectedFolders& f, std::string_view path) {
  SafetyResult resolved = resolve_checked_path(path);
  if (std::holds_alternative<Refusal>(resolved)) return resolved;
  const std::string& p = std::get<fs::path>(resolved).native();

  // The checks run from the most specific refusal to the most general; an exact protected entry is
  // reported first.
  if (f.protected_set.count(p))
    return path_in_list(f.system_roots, p) ? Refusal::SystemFolder : Refusal::ProtectedFolder;
  for (const auto& trash : f.trash_folders)
    if (path_is_under(p, trash.native())) return Refusal::AlreadyInTrash;
  if (is_in_recycle_bin(p)) return Refusal::AlreadyInTrash;
  for (const auto& root : f.system_roots)
    if (path_is_under(p, root.native())) return Refusal::SystemFolder;
  // Only a path strictly inside the home folder passes; the home itself was already refused above.
  if (path_under_list(f.allowed_roots, p)) return fs::path(p);
  return Refusal::OutsideHome;
}

PathChecker path_checker(const ProtectedFolders& folders) {
  // The folders are copied once into shared storage, so every copy of the checker shares them and
  // none depends on the caller's copy staying alive.
  auto shared = std::make_shared<const ProtectedFolders>(folders);
  return [shared](std::string_view path) { return check_path_safety(*shared, path); };
}

}  // namespace clarn
