#pragma once
// The uninstaller never moves a file itself: its items become findings of
// their own and go through the cleaning pipeline, with a path check that
// lets through only paths lying directly in a folder where applications
// keep their data (and that the common path safety check accepts too), and
// with progress reported as "uninstall-progress".
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "clean/execute.h"
#include "protect.h"
#include "uninstall/records.h"

namespace clarn {

struct TrashSys;

// The folders the uninstaller's path check reads; all hold resolved
// absolute paths, and their order carries no meaning.
struct LeftoverPlaces {
  // Folders in which applications keep their data; their direct children
  // may go.
  std::vector<std::filesystem::path> places;
  // Further folders treated like places (leftovers only).
  std::vector<std::filesystem::path> item_folders;
  // Paths accepted as they are, wherever they lie.
  std::vector<std::filesystem::path> exact_paths;
};

// One item to remove, with the name shown for it when it is the app itself.
struct RemovalEntry {
  UninstallItem item;
  std::string display_name;
};

// Sends one UninstallProgress; called on the removing thread.
using UninstallProgressCallback = std::function<void(const UninstallProgress&)>;

// What a removal reaches outside its arguments: the common path safety
// check that every path must also pass, and the Trash's system calls.
struct RemovalGuard {
  PathChecker safety;                   // the common check of the user's home
  const TrashSys* trash_sys = nullptr;  // the real calls when unset
};

// The common check of the user's home folder and the real Trash.
RemovalGuard default_removal_guard();

// The parent equals an entry of `places` or of `item_folders`.
bool parent_in_places(const std::filesystem::path& parent, const std::vector<std::filesystem::path>& places,
                      const std::vector<std::filesystem::path>& item_folders);

// The uninstaller's own check over `places`: an exact path, or a direct
// child of a place that is neither hidden nor the system's own data.
SafetyResult check_uninstall_path(const LeftoverPlaces& places, std::string_view path);

// The check every uninstall move passes: the uninstaller's own, then, for
// what that accepts, the common path safety check. Holds `places` by
// reference: they must outlive the checker.
PathChecker uninstall_path_checker(const LeftoverPlaces& places, PathChecker safety);

// The item's title in the clean report: the display name for the app
// itself, else the last name of its path.
std::string removal_title(const RemovalEntry& entry);

// Moves the entries' paths to the Trash through a clean plan of their own.
// Progress goes out as {done_before + done, total}. Never fails as a whole.
CleanReport remove_uninstall_items(const std::vector<RemovalEntry>& entries, const LeftoverPlaces& places,
                                   uint64_t done_before, uint64_t total, const UninstallProgressCallback& progress,
                                   const RemovalGuard& guard);

}  // namespace clarn
