#pragma once
// Before and after the removal passes of an uninstall: the Library places
// that exist and the application bundles that may go wherever they lie;
// the identity of every item just before it moves; and afterwards the Trash
// entries that carry one of those identities, since a move into the Trash
// on one file system keeps a file's identity.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "uninstall/removal.h"

namespace clarn {

// A file's identity: (device number, inode number).
using FileIdentity = std::pair<uint64_t, uint64_t>;

struct FileIdentityHash {
  size_t operator()(const FileIdentity& id) const noexcept {
    return std::hash<uint64_t>{}(id.second * 0x9E3779B97F4A7C15ull ^ id.first);
  }
};

using FileIdentitySet = std::unordered_set<FileIdentity, FileIdentityHash>;

// One Trash entry that carries an identity of a moved item.
struct TrashMatch {
  std::string id;  // path_id of the entry's full path
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const TrashMatch&) const = default;
};

// The existing Library places of the user (and of the system, when given),
// and the chosen apps' bundles as exact paths.
LeftoverPlaces collect_leftover_places(const std::filesystem::path& user_library,
                                       const std::optional<std::filesystem::path>& system_library,
                                       const std::vector<std::string>& app_paths);

// Appends each place of `names` under `base` that exists, resolved, unless
// an equal one is already there.
void add_existing_places(std::vector<std::filesystem::path>& places, const std::filesystem::path& base,
                         std::span<const std::string_view> names);

// The app paths that are application bundles ("*.app" in any letter case,
// not a symbolic link), each resolved, in order.
std::vector<std::filesystem::path> app_bundle_paths(const std::vector<std::string>& app_paths);

// Notes, for each entry, whether its path is already gone, or else its
// identity. A path that exists but cannot be examined gets neither.
void record_item_inodes(std::unordered_set<std::string>& gone_paths,
                        std::unordered_map<std::string, FileIdentity>& item_identities,
                        const std::vector<RemovalEntry>& entries);

// The entries of `trash_folder` (not hidden ones) whose identity is in
// `identities`, in folder order. A missing folder yields none.
std::vector<TrashMatch> find_trash_entries_by_inode(const std::filesystem::path& trash_folder,
                                                    const FileIdentitySet& identities);

}  // namespace clarn
