// Uninstalls one app with its data items from the home folder named by HOME
// and prints the report as JSON, so that the tests can run the uninstaller
// as an unprivileged user, for whom permissions hold.
#include <cstdio>
#include <string>
#include <vector>

#include "uninstall/app_items.h"
#include "uninstall/uninstall_apps.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: clarn-uninstall-probe APP_PATH [ITEM_PATH...]\n");
    return 2;
  }
  using namespace clarn;
  AppEntry entry;
  entry.app.id = "probe";
  entry.app.name = "Probe";
  entry.app.path = argv[1];
  UninstallItem app;
  app.id = uninstall_item_id("probe", argv[1]);
  app.path = argv[1];
  app.reason = ItemReason::App;
  app.size = 100;
  app.checked = app.app = true;
  entry.items.push_back(app);
  for (int i = 2; i < argc; ++i) {
    UninstallItem item;
    item.id = uninstall_item_id("probe", argv[i]);
    item.path = argv[i];
    item.place = "Caches";
    item.reason = ItemReason::BundleId;
    item.size = 10;
    item.checked = true;
    entry.items.push_back(item);
  }
  const SelectedAppsResult result = uninstall_selected_apps({entry}, {}, default_uninstall_places(),
                                                            [](const UninstallProgress&) {}, no_quit_hook,
                                                            default_removal_guard());
  json out = json::object();
  out["report"] = to_json(result.report);
  out["removed"] = result.removed_paths;
  json resolved = json::array();
  for (int i = 1; i < argc; ++i) {
    const SafetyResult r = resolve_checked_path(argv[i]);
    resolved.push_back(std::holds_alternative<Refusal>(r) ? std::string(refusal_text(std::get<Refusal>(r)))
                                                          : std::get<std::filesystem::path>(r).string());
  }
  out["resolved"] = resolved;
  std::printf("%s\n", dump_compact(out).c_str());
  return 0;
}
