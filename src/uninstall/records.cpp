// The JSON forms of the uninstall records. Every text that may have come
// from a path or another program is made valid UTF-8 before it is written.
#include "uninstall/records.h"

namespace clarn {

namespace {

json text(std::string_view s) { return lossy_utf8(s); }

json optional_text(const std::optional<std::string>& s) { return s ? text(*s) : json(nullptr); }

json optional_size(const std::optional<uint64_t>& n) { return n ? json(*n) : json(nullptr); }

json text_list(const std::vector<std::string>& list) {
  json a = json::array();
  for (const auto& s : list) a.push_back(text(s));
  return a;
}

template <typename T>
json array_of(const std::vector<T>& list) {
  json a = json::array();
  for (const auto& e : list) a.push_back(to_json(e));
  return a;
}

}  // namespace

bool uninstaller_entry_belongs_to(const UninstallerEntry& entry, std::string_view app_id) {
  return fnv1a_hex("app|" + entry.root + "\\" + entry.key) == app_id;
}

std::string_view item_reason_name(ItemReason reason) {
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
  return {id, name, SkipReason::NotListed, "not in the last listing", {}};
}

json to_json(const InstalledApp& app) {
  json j = json::object();
  j["id"] = text(app.id);
  j["name"] = text(app.name);
  j["bundleId"] = optional_text(app.bundle_id);
  j["version"] = optional_text(app.version);
  j["path"] = text(app.path);
  j["lastUsed"] = json_float(app.last_used);
  j["running"] = app.running;
  j["forAllUsers"] = app.for_all_users;
  j["publisher"] = optional_text(app.publisher);
  j["appSize"] = optional_size(app.app_size);
  j["dataSize"] = optional_size(app.data_size);
  j["linkTarget"] = optional_text(app.link_target);
  return j;
}

json to_json(const AppListing& listing) {
  json j = json::object();
  j["supported"] = listing.supported;
  j["fullAccess"] = listing.full_access;
  j["apps"] = array_of(listing.apps);
  return j;
}

json to_json(const UninstallItem& item) {
  json j = json::object();
  j["id"] = text(item.id);
  j["path"] = text(item.path);
  j["place"] = text(item.place);
  j["reason"] = item_reason_name(item.reason);
  j["size"] = item.size;
  j["checked"] = item.checked;
  j["sharedWith"] = text_list(item.shared_with);
  j["system"] = item.system;
  j["admin"] = item.admin;
  j["background"] = item.background;
  j["app"] = item.app;
  return j;
}

json to_json(const AppPreview& preview) {
  json j = json::object();
  j["appId"] = text(preview.app_id);
  j["items"] = array_of(preview.items);
  j["command"] = optional_text(preview.command);
  return j;
}

json to_json(const std::vector<AppPreview>& previews) { return array_of(previews); }

json to_json(const AppSizes& sizes) {
  json j = json::object();
  j["id"] = text(sizes.id);
  j["appSize"] = sizes.app_size;
  j["dataSize"] = optional_size(sizes.data_size);
  return j;
}

json to_json(const std::vector<AppSizes>& sizes) { return array_of(sizes); }

json to_json(const UninstallProgress& progress) {
  json j = json::object();
  j["done"] = progress.done;
  j["total"] = progress.total;
  j["title"] = text(progress.title);
  j["finder"] = progress.finder;
  j["quitting"] = optional_text(progress.quitting);
  j["uninstalling"] = optional_text(progress.uninstalling);
  return j;
}

json to_json(const RemovedApp& app) {
  json j = json::object();
  j["id"] = text(app.id);
  j["name"] = text(app.name);
  j["freed"] = app.freed;
  j["items"] = app.items;
  j["left"] = app.left;
  return j;
}

json to_json(const SkippedApp& app) {
  json j = json::object();
  j["id"] = text(app.id);
  j["name"] = text(app.name);
  j["reason"] = skip_reason_name(app.reason);
  j["detail"] = text(app.detail);
  j["moved"] = text_list(app.moved);
  return j;
}

json to_json(const UninstallReport& report) {
  json j = json::object();
  j["removed"] = array_of(report.removed);
  j["freed"] = report.freed;
  j["failures"] = to_json(report.failures);
  j["skippedItems"] = to_json(report.skipped_items);
  j["skippedApps"] = array_of(report.skipped_apps);
  j["trashIds"] = text_list(report.trash_ids);
  j["background"] = report.background;
  j["trashHasContainers"] = report.trash_has_containers;
  j["leftovers"] = array_of(report.leftovers);
  return j;
}

json to_json(const UninstallOutcome& outcome) {
  json j = json::object();
  j["report"] = to_json(outcome.report);
  j["listing"] = to_json(outcome.listing);
  j["scan"] = outcome.scan ? to_json(*outcome.scan) : json(nullptr);
  j["disk"] = to_json(outcome.disk);
  return j;
}

}  // namespace clarn
