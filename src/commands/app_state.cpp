#include "commands/app_state.h"

#include "trash/expunge.h"

namespace clarn {

namespace {

SharedFlag new_flag() { return std::make_shared<std::atomic<bool>>(false); }

}  // namespace

std::shared_ptr<AppState> make_app_state(bool scan_on_start) {
  auto state = std::make_shared<AppState>();
  state->last_scan_report = std::make_shared<Locked<std::optional<ScanReport>>>();
  state->last_scan_answer = std::make_shared<Locked<std::shared_ptr<const KeptAnswer>>>();
  state->scan_cancel_flag = new_flag();
  state->busy_flag = new_flag();
  state->last_health_report = std::make_shared<Locked<std::optional<HealthReport>>>();
  state->trash_listing = std::make_shared<Locked<std::optional<std::vector<ListedTrashEntry>>>>();
  state->uninstall_listing = std::make_shared<Locked<UninstallState>>();
  state->uninstall_stop_waiting_flag = new_flag();
  state->port_listing = std::make_shared<Locked<std::vector<PortEntry>>>();
  state->compress_listing = std::make_shared<Locked<std::vector<ListedMedia>>>();
  state->compress_cancel_flag = new_flag();
  state->compress_outputs = std::make_shared<Locked<std::unordered_set<std::string>>>();
  state->compress_recovery = std::make_shared<Locked<std::vector<WorkNote>>>();
  state->closing_flag = new_flag();
  state->scan_on_start = scan_on_start;
  return state;
}

void recover_cut_work(AppState& state) {
  finish_taken_out_items();
  recover_compress_work(*state.compress_recovery);
}

}  // namespace clarn
