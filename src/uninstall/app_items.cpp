// Item discovery, ordering, previews and app sizes.
#include "uninstall/app_items.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include <tbb/parallel_for.h>

#include "base/environment.h"
#include "base/unicode_lower.h"
#include "disk/path_compare.h"
#include "disk/size.h"
#include "uninstall/leftover_match.h"
#include "uninstall/path_parts.h"

namespace clarn {

namespace {

// The owner of the home folder, when it can be read.
std::optional<uid_t> home_owner() {
  // With no home folder known this falls back to "/"; lstat gives the owner of a symbolic link
  // itself, not of what it points to.
  const std::string home = home_dir().value_or("/").native();
  struct stat st;
  if (::lstat(home.c_str(), &st) != 0) return std::nullopt;
  return st.st_uid;
}

// A system item that belongs to someone else than the home folder's owner,
// or cannot be examined, needs administrator rights to move.
bool needs_admin(const LeftoverCandidate& c, const std::optional<uid_t>& owner) {
  // User items never need rights, and neither does anything when the home owner is unknown.
  if (!c.system || !owner) return false;
  struct stat st;
  // An item that lstat cannot examine is treated as needing administrator rights.
  if (::lstat(c.path.c_str(), &st) != 0) return true;
  return st.st_uid != *owner;
}

// The place is the name of the parent folder: "/Applications/Foo.app" gives "Applications". With
// no path the name stands in as the path; a size of 0 means unknown and is filled in later by
// measure_item_sizes.
UninstallItem app_item(const InstalledApp& app) {
  UninstallItem item;
  item.id = uninstall_item_id(app.id, app.path);
  item.path = app.path.empty() ? app.name : app.path;
  if (const auto parent = path_parent(app.path)) item.place = lossy_utf8(path_file_name(*parent).value_or(""));
  item.reason = ItemReason::App;
  item.size = app.app_size.value_or(0);
  item.checked = true;
  item.admin = app.for_all_users;
  item.app = true;
  return item;
}

// The id hashes the lossy UTF-8 path, so it matches the text shown in `path`.
UninstallItem candidate_item(const InstalledApp& app, LeftoverCandidate c, const std::optional<uid_t>& owner) {
  UninstallItem item;
  item.path = lossy_utf8(c.path);
  item.id = uninstall_item_id(app.id, item.path);
  item.place = std::move(c.place);
  item.reason = c.reason;
  item.checked = c.checked;
  item.shared_with = std::move(c.shared_with);
  item.system = c.system;
  item.admin = needs_admin(c, owner);
  item.background = c.background;
  return item;
}

// The app item gets 0; user place i gets 1+i and an unlisted user place 100; system place i gets
// 101+i and an unlisted system place 200. The second system place, for example, gives 102.
uint64_t order_key(const UninstallItem& item) {
  if (item.app) return 0;
  uint64_t key = 100;
  if (item.system) {
    const auto it = std::find(kSystemPlaces.begin(), kSystemPlaces.end(), item.place);
    if (it != kSystemPlaces.end()) key = 1 + static_cast<uint64_t>(it - kSystemPlaces.begin());
  } else {
    const auto it = std::find(kUserPlaces.begin(), kUserPlaces.end(), item.place);
    if (it != kUserPlaces.end()) key = 1 + static_cast<uint64_t>(it - kUserPlaces.begin());
  }
  return item.system ? key + 100 : key;
}

// Only paths that start with '/' are measured, so an app item whose path fell back to its name
// keeps its recorded size.
bool absolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

}  // namespace

std::string uninstall_item_id(std::string_view app_id, std::string_view item_path) {
  // The fixed prefix and the "|" separators keep ids of different apps and paths apart.
  return fnv1a_hex("uninstall|" + std::string(app_id) + "|" + std::string(item_path));
}

std::string path_id(std::string_view path) { return fnv1a_hex(lossy_utf8(path)); }

std::vector<UninstallItem> find_app_items(const AppIndex& index, const InstalledApp& app) {
  const auto owner = home_owner();
  std::vector<UninstallItem> items{app_item(app)};
  const auto& ids = index.identities;
  const auto identity =
      std::find_if(ids.begin(), ids.end(), [&](const AppIdentity& a) { return same_path(a.path, app.path); });
  if (identity == ids.end()) return items;
  for (auto& c : match_leftover_candidates(index, static_cast<size_t>(identity - ids.begin())))
    items.push_back(candidate_item(app, std::move(c), owner));
  // The app item is sorted along with the rest; its key of 0 keeps it first.
  sort_leftovers(items);
  return items;
}

bool compare_leftovers(const UninstallItem& a, const UninstallItem& b) {
  const uint64_t ka = order_key(a), kb = order_key(b);
  if (ka != kb) return ka < kb;
  return unicode_lower(a.path) < unicode_lower(b.path);
}

void sort_leftovers(std::vector<UninstallItem>& items) {
  // The keys are worked out once per item rather than once per comparison.
  struct Keyed {
    uint64_t order;
    std::string lower;
    UninstallItem item;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(items.size());
  // The order key and the lower-cased path are worked out once per item; the items are moved out
  // and moved back after sorting.
  for (auto& item : items) keyed.push_back({order_key(item), unicode_lower(item.path), std::move(item)});
  // A stable sort keeps items whose keys and lower-cased paths are equal in their original order.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    return a.order != b.order ? a.order < b.order : a.lower < b.lower;
  });
  items.clear();
  for (auto& k : keyed) items.push_back(std::move(k.item));
}

void measure_item_sizes(std::vector<UninstallItem>& items) {
  // Each iteration writes only its own element, so the threads never write to the same item.
  tbb::parallel_for(size_t{0}, items.size(), [&](size_t i) {
    UninstallItem& item = items[i];
    // An app item with a known size is skipped; any other item with a relative path keeps the size
    // it had.
    if (item.app && item.size != 0) return;
    if (absolute(item.path)) item.size = path_size(item.path, never_cancelled());
  });
}

AppSizes measure_app(const InstalledApp& app, bool full_access, const AppIndex& index, const SizesEmitter& emit) {
  AppSizes sizes{app.id, app.app_size.value_or(0), std::nullopt};
  if (absolute(app.path)) {
    // A measured size of 0 does not replace the recorded size.
    if (const uint64_t s = path_size(app.path, never_cancelled()); s != 0) sizes.app_size = s;
  }
  if (full_access) {
    uint64_t data = 0;
    for (const auto& item : find_app_items(index, app)) {
      // Only checked leftovers count, so data_size covers what removal would take by default.
      if (item.checked && !item.app) data += path_size(item.path, never_cancelled());
    }
    sizes.data_size = data;
  }
  // The result is sent before it is returned; data_size stays empty without full access.
  emit(sizes);
  return sizes;
}

std::vector<AppPreview> preview_apps(const std::vector<InstalledApp>& apps, const AppIndex& index,
                                     const std::vector<UninstallerEntry>& entries) {
  std::vector<AppPreview> previews;
  for (const auto& app : apps) {
    AppPreview preview{app.id, find_app_items(index, app), std::nullopt};
    measure_item_sizes(preview.items);
    // The first entry that belongs to the app wins.
    const auto entry = std::find_if(entries.begin(), entries.end(),
                                    [&](const UninstallerEntry& e) { return uninstaller_entry_belongs_to(e, app.id); });
    if (entry != entries.end()) preview.command = entry->command;
    previews.push_back(std::move(preview));
  }
  return previews;
}

}  // namespace clarn
