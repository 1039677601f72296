// The uninstall commands: the listing, app sizes, previews, and removing
// apps or leftovers. On this platform the listing holds no applications, so
// the others find nothing to act on; the engine behind them is complete.
#include <algorithm>

#include <tbb/parallel_for.h>

#include "commands/handlers.h"
#include "uninstall/app_items.h"
#include "uninstall/leftovers.h"
#include "uninstall/uninstall_apps.h"

namespace clarn {

namespace {

// Copies of the entries (apps or items) whose id is one of `ids`, in their
// stored order, each once however often its id is given.
template <typename T>
std::vector<T> chosen_by_id(const std::vector<T>& stored, const std::vector<std::string>& ids) {
  std::vector<T> chosen;
  for (const auto& entry : stored)
    if (std::find(ids.begin(), ids.end(), entry.id) != ids.end()) chosen.push_back(entry);
  return chosen;
}

}  // namespace

Start uninstall_list_command(const CommandCall& call) {
  return Job{[state = call.state->uninstall_listing]() -> InvokeAnswer {
    return answer_json(to_json(uninstall_list(*state)));
  }};
}

Start uninstall_sizes_command(const CommandCall& call) {
  return Job{[state = call.state->uninstall_listing, events = call.events]() -> InvokeAnswer {
    const auto [apps, full_access] = state->read([](const UninstallState& s) {
      return std::pair{s.listed_apps, s.full_access};
    });
    const auto index = cached_app_index(*state);
    const SizesEmitter send = [&events](const AppSizes& s) { send_event(events, "uninstall-size", to_json(s)); };
    std::vector<AppSizes> sizes(apps.size());
    tbb::parallel_for(size_t{0}, apps.size(),
                      [&](size_t i) { sizes[i] = measure_app(apps[i], full_access, *index, send); });
    // The listing may have been replaced meanwhile: results go to the apps
    // listed now, by id.
    state->update([&](UninstallState& s) {
      for (auto& app : s.listed_apps) {
        const auto it = std::find_if(sizes.begin(), sizes.end(), [&](const AppSizes& r) { return r.id == app.id; });
        if (it == sizes.end()) continue;
        app.app_size = it->app_size;
        app.data_size = it->data_size;
      }
    });
    return answer_json(to_json(sizes));
  }};
}

Start uninstall_preview_command(const CommandCall& call) {
  auto chosen = call.state->uninstall_listing->read(
      [&](const UninstallState& s) { return chosen_by_id(s.listed_apps, call.args.list("appIds")); });
  if (chosen.empty()) return InvokeAnswer::reject("list the apps first");
  return Job{[state = call.state->uninstall_listing, chosen = std::move(chosen)]() -> InvokeAnswer {
    const auto index = cached_app_index(*state);
    const auto entries = state->read([](const UninstallState& s) { return s.uninstaller_entries; });
    auto previews = preview_apps(chosen, *index, entries);
    state->update([&](UninstallState& s) {
      for (const auto& p : previews) s.previews[p.app_id] = p.items;
    });
    return answer_json(to_json(previews));
  }};
}

// The busy gate is already held here; a rejection frees it again.
Start uninstall_apps_command(const CommandCall& call) {
  auto request = call.state->uninstall_listing->read([&](const UninstallState& s) {
    return resolve_uninstall_request(s, call.args.list("appIds"), call.args.list("itemIds"));
  });
  if (request.apps.empty() && request.skipped.empty()) return InvokeAnswer::reject("nothing to uninstall");
  return Job{[request = std::move(request), state = call.state->uninstall_listing, scan = call.state->last_scan_report,
              progress = event_emitter<UninstallProgress>(call.events, "uninstall-progress")]() mutable -> InvokeAnswer {
    const UninstallOutcome outcome = uninstall_apps_worker(std::move(request), *state, *scan, progress,
                                                           default_uninstall_places(), default_removal_guard());
    return answer_json(to_json(outcome));
  }};
}

Start uninstall_leftovers_command(const CommandCall& call) {
  auto chosen = call.state->uninstall_listing->read(
      [&](const UninstallState& s) { return chosen_by_id(s.stored_leftovers, call.args.list("itemIds")); });
  if (chosen.empty()) return InvokeAnswer::reject("nothing to move");
  return Job{[chosen = std::move(chosen), state = call.state->uninstall_listing, scan = call.state->last_scan_report,
              progress = event_emitter<UninstallProgress>(call.events, "uninstall-progress")]() -> InvokeAnswer {
    const UninstallOutcome outcome = uninstall_leftovers_worker(chosen, *state, *scan, progress,
                                                                default_uninstall_places(), default_removal_guard());
    return answer_json(to_json(outcome));
  }};
}

}  // namespace clarn
