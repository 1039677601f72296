#pragma once
// What removing an application would take with it: the app itself and the
// leftovers the matcher attributes to it, in a fixed order of places, with
// stable ids; previews of chosen apps, and the sizes of every listed app.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "uninstall/app_index.h"
#include "uninstall/records.h"

namespace clarn {

// 16 hex digits of the hash of "uninstall|{app id}|{item path}".
std::string uninstall_item_id(std::string_view app_id, std::string_view item_path);

// 16 hex digits of the hash of the path's text (invalid UTF-8 replaced).
std::string path_id(std::string_view path);

// The app item first, then the app's leftovers, ordered by
// compare_leftovers. Never fails.
std::vector<UninstallItem> find_app_items(const AppIndex& index, const InstalledApp& app);

// Whether `a` goes before `b`: the app item, the user places in table
// order, other user items, the system places in table order, other system
// items; within one of those, by lower-cased path.
bool compare_leftovers(const UninstallItem& a, const UninstallItem& b);

// Sorts stably with compare_leftovers.
void sort_leftovers(std::vector<UninstallItem>& items);

// Fills in the on-disk size of every item with an absolute path, on the
// data-parallel pool. An app item that already has a size keeps it.
void measure_item_sizes(std::vector<UninstallItem>& items);

// Sends one AppSizes as "uninstall-size"; a failed send is ignored.
using SizesEmitter = std::function<void(const AppSizes&)>;

// The bytes of the app itself and, with full access, of its checked data
// items; sent through `emit` and answered. Called from several threads at
// once: it reads only its arguments and the file system.
AppSizes measure_app(const InstalledApp& app, bool full_access, const AppIndex& index, const SizesEmitter& emit);

// One preview per app, in the given order: its items measured, and the
// command of its own uninstaller when one of `entries` belongs to it.
std::vector<AppPreview> preview_apps(const std::vector<InstalledApp>& apps, const AppIndex& index,
                                     const std::vector<UninstallerEntry>& entries);

}  // namespace clarn
