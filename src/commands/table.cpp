// The command table: the 32 names the page may call, each with its
// arguments in order, how it runs, and its body.
#include <algorithm>
#include <cstdio>
#include <exception>

#include "commands/handlers.h"

namespace clarn {

namespace {

using enum CommandKind;
using enum ArgType;

// The three cancel commands: one store into one flag, answered at once.
// They never look whether anything is running.
CommandBody set_flag(SharedFlag AppState::*member) {
  // The member pointer is captured by value, so one helper serves all three flags, and the flag is
  // reached through each call's own state rather than through a state fixed when the table is
  // built.
  return [member](const CommandCall& call) -> Start {
    ((*call.state).*member)->store(true);
    return answer_null();
  };
}

// Each entry gives the name, how it runs, its arguments in order, its body, and, only for Busy
// entries, which busy kind it takes; no Sync or Async entry names one.
std::vector<CommandSpec> build_table() {
  return {
      {"scan", Busy, {{"options", Options}}, scan_command, BusyKind::Scan},
      {"cancel_scan", Sync, {}, set_flag(&AppState::scan_cancel_flag)},
      {"last_scan", Sync, {}, last_scan_command},
      {"plan_clean", Sync, {{"ids", List}}, plan_clean_command},
      {"clean", Busy, {{"ids", List}}, clean_command, BusyKind::Clean},
      {"trash_list", Async, {}, trash_list_command},
      {"trash_restore", Busy, {{"ids", List}}, trash_restore_command, BusyKind::Trash},
      {"trash_delete", Busy, {{"ids", List}}, trash_delete_command, BusyKind::Trash},
      {"trash_empty", Busy, {}, trash_empty_command, BusyKind::Trash},
      {"uninstall_list", Async, {}, uninstall_list_command},
      {"uninstall_sizes", Async, {}, uninstall_sizes_command},
      {"uninstall_preview", Async, {{"appIds", List}}, uninstall_preview_command},
      {"uninstall_apps", Busy, {{"appIds", List}, {"itemIds", List}}, uninstall_apps_command, BusyKind::Uninstall},
      {"uninstall_leftovers", Busy, {{"itemIds", List}}, uninstall_leftovers_command, BusyKind::Uninstall},
      {"uninstall_stop_waiting", Sync, {}, set_flag(&AppState::uninstall_stop_waiting_flag)},
      {"health_check", Async, {}, health_check_command},
      {"health_summary", Async, {{"lang", Text}, {"allowAi", Bool}}, health_summary_command},
      {"quit_app", Async, {{"bundleId", Text}}, quit_app_command},
      {"list_ports", Async, {}, list_ports_command},
      {"stop_port", Async, {{"id", Text}, {"force", Bool}}, stop_port_command},
      {"compress_list", Async, {{"level", Level}, {"forget", Params}}, compress_list_command},
      {"compress_run", Busy, {{"paths", List}, {"level", Level}}, compress_run_command, BusyKind::Compress},
      {"compress_cancel", Sync, {}, set_flag(&AppState::compress_cancel_flag)},
      {"check_root", Sync, {{"path", Text}}, check_root_command},
      {"app_info", Sync, {}, app_info_command},
      {"disk_info", Sync, {}, disk_info_command},
      {"reveal", Sync, {{"path", Text}}, reveal_command},
      {"open_settings_pane", Sync, {{"pane", Text}}, open_settings_pane_command},
      {"open_activity_monitor", Sync, {}, open_activity_monitor_command},
      {"analytics_state", Sync, {}, analytics_state_command},
      {"analytics_set", Sync, {{"enabled", Bool}}, analytics_set_command},
      {"analytics_track", Sync, {{"name", Text}, {"params", Params}}, analytics_track_command},
  };
}

}  // namespace

const std::vector<CommandSpec>& command_table() {
  // Built once, on the first call, under the language's guarantee for local statics; the vector
  // lives until the program ends, so the pointers find_command hands out never dangle.
  static const std::vector<CommandSpec> table = build_table();
  return table;
}

const CommandSpec* find_command(std::string_view name) {
  const auto& table = command_table();
  // A plain linear search with an exact, case-sensitive match; the first entry with the name wins,
  // so a second entry with a repeated name could never be found.
  const auto it = std::find_if(table.begin(), table.end(), [&](const CommandSpec& c) { return c.name == name; });
  // An unknown name gives null, which the caller must check before running anything.
  return it == table.end() ? nullptr : &*it;
}

void send_event(const EventSink& events, std::string_view name, const json& payload) {
  try {
    // Whatever the dump or the sink throws is caught, so a failed event is only reported and never
    // ends the command that sent it.
    events(name, dump_compact(payload));
  } catch (const std::exception& e) {
    // The name is a string_view and need not end in a NUL, so it is printed with an explicit
    // length.
    std::fprintf(stderr, "clarn: %.*s not sent: %s\n", static_cast<int>(name.size()), name.data(), e.what());
  }
}

InvokeAnswer answer_json(const json& value) { return InvokeAnswer::value(dump_compact(value)); }

// The JSON text null, written directly, so the page receives a null value.
InvokeAnswer answer_null() { return InvokeAnswer::value("null"); }


}  // namespace clarn
