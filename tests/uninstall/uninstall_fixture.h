#pragma once
// Builders for the uninstall tests: app identities, Library entries, listed
// apps and items, and a fixture home with a Library and a Trash.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"
#include "trash/sys.h"
#include "uninstall/app_index.h"
#include "uninstall/app_items.h"
#include "uninstall/records.h"
#include "uninstall/removal.h"
#include "uninstall/uninstall_apps.h"

namespace clarn::test {

inline AppIdentity identity(std::string path, std::string bundle_id, std::vector<std::string> names,
                            std::vector<std::string> identifiers = {}, std::vector<std::string> groups = {}) {
  return {std::move(path), std::move(bundle_id), std::move(names), std::move(identifiers), std::move(groups)};
}

// An entry named `key` in `place` of the user's Library (or the system's).
inline LibraryEntry entry(std::string place, std::string key, bool system = false) {
  LibraryEntry e;
  e.path = (system ? "/Library/" : "/Users/u/Library/") + place + "/" + key;
  e.key = std::move(key);
  e.place = std::move(place);
  e.system = system;
  return e;
}

inline InstalledApp listed_app(std::string id, std::string name, std::string path) {
  InstalledApp app;
  app.id = std::move(id);
  app.name = std::move(name);
  app.path = std::move(path);
  return app;
}

// An item of app `app_id` at `path`, as a preview would hold it.
inline UninstallItem item_at(const std::string& app_id, const std::string& path, std::string place,
                             uint64_t size = 0) {
  UninstallItem item;
  item.id = uninstall_item_id(app_id, path);
  item.path = path;
  item.place = std::move(place);
  item.reason = ItemReason::BundleId;
  item.size = size;
  item.checked = true;
  return item;
}

inline UninstallItem app_item_at(const std::string& app_id, const std::string& path, uint64_t size = 0) {
  UninstallItem item = item_at(app_id, path, "Applications", size);
  item.reason = ItemReason::App;
  item.app = true;
  return item;
}

inline std::string str(const fs::path& p) { return p.string(); }

// One text field of each item, in order.
inline std::vector<std::string> texts_of(const std::vector<UninstallItem>& items, std::string UninstallItem::*field) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.*field);
  return out;
}

// A fixture home with the user Library places that the tests use, the
// common check of that home and a place for the Trash's files.
class UninstallHome {
 public:
  UninstallHome() {
    for (const char* place : {"Application Support", "Caches", "Containers", "Group Containers", "Logs"})
      fs::create_directories(library() / place);
  }
  const TempHome& home() const { return home_; }
  fs::path operator/(const fs::path& rel) const { return home_ / rel; }
  fs::path library() const { return home_ / "Library"; }
  fs::path trash_files() const { return home_ / ".local/share/Trash/files"; }
  UninstallPlaces places() const { return {home_.home(), library(), std::nullopt, trash_files()}; }
  RemovalGuard guard(const TrashSys* sys = nullptr) const {
    return {path_checker(build_protected_folders(home_.home())), sys};
  }
  // What lies in the Trash's files folder, by name.
  std::vector<std::string> trashed() const {
    std::vector<std::string> names;
    if (!fs::exists(trash_files())) return names;
    for (const auto& e : fs::directory_iterator(trash_files())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  TempHome home_;
};

// The real Trash calls, except that moving an entry named `name` fails
// with EACCES.
inline TrashSys failing_move_of(std::string name) {
  TrashSys sys = system_trash_sys();
  sys.renameat2 = [real = sys.renameat2, name = std::move(name)](int from_dir, const char* from, int to_dir,
                                                                  const char* to, unsigned flags) {
    if (name == from) {
      errno = EACCES;
      return -1;
    }
    return real(from_dir, from, to_dir, to, flags);
  };
  return sys;
}

// Records every progress report.
struct ProgressLog {
  std::vector<UninstallProgress> events;
  UninstallProgressCallback callback() {
    return [this](const UninstallProgress& p) { events.push_back(p); };
  }
};

}  // namespace clarn::test
