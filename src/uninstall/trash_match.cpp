// Leftover places, item identities and Trash matching.
#include "uninstall/trash_match.h"

#include <sys/stat.h>

#include "base/ascii_text.h"
#include "base/path_text.h"
#include "base/system_calls.h"
#include "disk/folder_listing.h"
#include "disk/path_compare.h"
#include "disk/path_safety.h"
#include "uninstall/app_items.h"
#include "uninstall/path_parts.h"

namespace clarn {

namespace fs = std::filesystem;

namespace {

// True only when the last component's extension, lowered in ASCII case, is "app", so "Foo.APP"
// counts. A missing name, as for the root or "..", never counts.
bool is_bundle_name(const std::optional<std::string>& name) {
  return name && ascii_lower(file_extension(*name)) == "app";
}

}  // namespace

// Each name is joined onto base and resolved. Names that do not resolve are skipped, and two names
// that resolve to the same folder add it only once, in the order of names.
void add_existing_places(std::vector<fs::path>& places, const fs::path& base, std::span<const std::string_view> names) {
  for (const auto name : names) {
    const auto place = real_path((base / name).native());
    const auto* real = std::get_if<std::string>(&place);
    if (!real || path_in_list(places, *real)) continue;
    places.push_back(*real);
  }
}

std::vector<fs::path> app_bundle_paths(const std::vector<std::string>& app_paths) {
  std::vector<fs::path> bundles;
  for (const auto& path : app_paths) {
    if (!is_bundle_name(path_file_name(path))) continue;
    struct stat st;
    // A bundle must contain no NUL byte, must exist, and must not itself be a symbolic link; then
    // it is resolved, and a refused path is dropped.
    if (path.find('\0') != std::string::npos || ::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    const SafetyResult resolved = resolve_checked_path(lossy_utf8(path));
    if (const auto* p = std::get_if<fs::path>(&resolved)) bundles.push_back(*p);
  }
  return bundles;
}

// User places come first, then system places when a system Library is given. item_folders stays
// empty, and the app bundles become exact paths, accepted wherever they lie.
LeftoverPlaces collect_leftover_places(const fs::path& user_library, const std::optional<fs::path>& system_library,
                                       const std::vector<std::string>& app_paths) {
  LeftoverPlaces places;
  add_existing_places(places.places, user_library, kUserPlaces);
  if (system_library) add_existing_places(places.places, *system_library, kSystemPlaces);
  places.exact_paths = app_bundle_paths(app_paths);
  return places;
}

void record_item_inodes(std::unordered_set<std::string>& gone_paths,
                        std::unordered_map<std::string, FileIdentity>& item_identities,
                        const std::vector<RemovalEntry>& entries) {
  for (const auto& entry : entries) {
    const std::string& path = entry.item.path;
    // Paths already gone are recorded by text. A path that could not be examined gets an identity
    // only if the second lstat succeeds.
    if (path_presence(path) == PathPresence::Gone) {
      gone_paths.insert(path);
      continue;
    }
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) item_identities[path] = {st.st_dev, st.st_ino};
  }
}

std::vector<TrashMatch> find_trash_entries_by_inode(const fs::path& trash_folder, const FileIdentitySet& identities) {
  std::vector<TrashMatch> matches;
  const auto folder = real_path(trash_folder.native());
  const auto* real = std::get_if<std::string>(&folder);
  // No match is returned when the Trash folder does not resolve or when there is no identity to
  // look for.
  if (!real || identities.empty()) return matches;
  for (const auto& entry : list_dir_sorted(*real)) {
    // Hidden entries are skipped, and lstat compares a link by its own device and inode, not by
    // its target's.
    if (entry.filename().native().starts_with(".")) continue;
    struct stat st;
    if (::lstat(entry.c_str(), &st) != 0) continue;
    const FileIdentity identity{st.st_dev, st.st_ino};
    // Matches come in the sorted listing order, each named by path_id of its Trash entry.
    if (identities.count(identity)) matches.push_back({path_id(entry.native()), identity.first, identity.second});
  }
  return matches;
}

}  // namespace clarn
