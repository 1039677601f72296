// The JSON forms of the uninstall records. Every text that may have come
// from a path or another program is made valid UTF-8 before it is written.
#include "uninstall/records.h"

namespace clarn {

// Hashes "app|" + root + "\" + key with fnv1a_hex and compares the result to app_id exactly. For
// root "R" and key "K", the text hashed is "app|R\K".
bool uninstaller_entry_belongs_to(const UninstallerEntry& entry, std::string_view app_id) {
  return fnv1a_hex("app|" + entry.root + "\\" + entry.key) == app_id;
}

std::string_view item_reason_name(ItemReason reason) {
  // Each enumerator has its own case. The return after the switch is reached only for a value
  // outside the enumerators, which is then written as "app".
  switch (reason) {
    case ItemReason::App: return "app";
    case ItemReason::BundleId: return "bundleId";
    case ItemReason::Helper: return "helper";
    case ItemReason::Group: return "group";
    case ItemReason::DeclaredGroup: return "declaredGroup";
    case ItemReason::Container: return "container";
    case ItemReason::LaunchJob: return "launchJob";
    case ItemReason::Name: return "name";
    case ItemReason::InstallFolder: return "installFolder";
  }
  return "app";
}

// As with item reasons, a value outside the enumerators falls through to "notListed".
std::string_view skip_reason_name(SkipReason reason) {
  switch (reason) {
    case SkipReason::StillRunning: return "stillRunning";
    case SkipReason::QuitNotAllowed: return "quitNotAllowed";
    case SkipReason::QuitFailed: return "quitFailed";
    case SkipReason::AppNotMoved: return "appNotMoved";
    case SkipReason::NotListed: return "notListed";
    case SkipReason::StillInstalled: return "stillInstalled";
    case SkipReason::NotStarted: return "notStarted";
    case SkipReason::Symlinked: return "symlinked";
  }
  return "notListed";
}

SkippedApp not_listed(const std::string& id, const std::string& name) {
  // The detail text is fixed and the moved list is empty, since nothing of an unlisted app was
  // touched.
  return {id, name, SkipReason::NotListed, "not in the last listing", {}};
}

// Every text field goes through json_text or json_optional_text, including a path that may be
// empty. The size fields and link target are optional and stay absent when unknown.
json to_json(const InstalledApp& app) {
  json j = json::object();
  j["id"] = json_text(app.id);
  j["name"] = json_text(app.name);
  j["bundleId"] = json_optional_text(app.bundle_id);
  j["version"] = json_optional_text(app.version);
  j["path"] = json_text(app.path);
  j["lastUsed"] = json_float(app.last_used);
  j["running"] = app.running;
  j["forAllUsers"] = app.for_all_users;
  j["publisher"] = json_optional_text(app.publisher);
  j["appSize"] = json_optional_number(app.app_size);
  j["dataSize"] = json_optional_number(app.data_size);
  j["linkTarget"] = json_optional_text(app.link_target);
  return j;
}

json to_json(const AppListing& listing) {
  json j = json::object();
  j["supported"] = listing.supported;
  j["fullAccess"] = listing.full_access;
  j["apps"] = json_list(listing.apps);
  return j;
}

// The reason is written under its JSON name rather than its number. The shared_with names go
// through json_text_list so each is made valid UTF-8.
json to_json(const UninstallItem& item) {
  json j = json::object();
  j["id"] = json_text(item.id);
  j["path"] = json_text(item.path);
  j["place"] = json_text(item.place);
  j["reason"] = item_reason_name(item.reason);
  j["size"] = item.size;
  j["checked"] = item.checked;
  j["sharedWith"] = json_text_list(item.shared_with);
  j["system"] = item.system;
  j["admin"] = item.admin;
  j["background"] = item.background;
  j["app"] = item.app;
  return j;
}

// The command is the app's own uninstaller when one is known, otherwise an optional left empty.
json to_json(const AppPreview& preview) {
  json j = json::object();
  j["appId"] = json_text(preview.app_id);
  j["items"] = json_list(preview.items);
  j["command"] = json_optional_text(preview.command);
  return j;
}

json to_json(const std::vector<AppPreview>& previews) { return json_list(previews); }

// appSize is always written as a number, while dataSize stays optional because it is unknown when
// the listing lacked full access.
json to_json(const AppSizes& sizes) {
  json j = json::object();
  j["id"] = json_text(sizes.id);
  j["appSize"] = sizes.app_size;
  j["dataSize"] = json_optional_number(sizes.data_size);
  return j;
}

json to_json(const std::vector<AppSizes>& sizes) { return json_list(sizes); }

// done and total are counted across the whole removal, and title is empty in the final report.
// quitting and uninstalling are optional and set only while an app is being quit or uninstalled.
json to_json(const UninstallProgress& progress) {
  json j = json::object();
  j["done"] = progress.done;
  j["total"] = progress.total;
  j["title"] = json_text(progress.title);
  j["finder"] = progress.finder;
  j["quitting"] = json_optional_text(progress.quitting);
  j["uninstalling"] = json_optional_text(progress.uninstalling);
  return j;
}

json to_json(const RemovedApp& app) {
  json j = json::object();
  j["id"] = json_text(app.id);
  j["name"] = json_text(app.name);
  j["freed"] = app.freed;
  j["items"] = app.items;
  j["left"] = app.left;
  return j;
}

// reason is written by name, and moved lists the paths that did move, which applies only to
// appNotMoved.
json to_json(const SkippedApp& app) {
  json j = json::object();
  j["id"] = json_text(app.id);
  j["name"] = json_text(app.name);
  j["reason"] = skip_reason_name(app.reason);
  j["detail"] = json_text(app.detail);
  j["moved"] = json_text_list(app.moved);
  return j;
}

// Failures and skipped items use the cleaning records' own to_json overloads, while the app,
// trash-id and leftover lists go through json_list and json_text_list.
json to_json(const UninstallReport& report) {
  json j = json::object();
  j["removed"] = json_list(report.removed);
  j["freed"] = report.freed;
  j["failures"] = to_json(report.failures);
  j["skippedItems"] = to_json(report.skipped_items);
  j["skippedApps"] = json_list(report.skipped_apps);
  j["trashIds"] = json_text_list(report.trash_ids);
  j["background"] = report.background;
  j["trashHasContainers"] = report.trash_has_containers;
  j["leftovers"] = json_list(report.leftovers);
  return j;
}

}  // namespace clarn
