#pragma once
// The handlers the command table routes to: one per scan, desktop and
// information command, and one entry point per feature that picks the
// feature's command by its name.
#include "commands/command.h"

namespace clarn {

// Scanning.
Start scan_command(const CommandCall& call);
Start last_scan_command(const CommandCall& call);

// The desktop and information commands.
Start check_root_command(const CommandCall& call);
Start app_info_command(const CommandCall& call);
Start disk_info_command(const CommandCall& call);
Start reveal_command(const CommandCall& call);
Start open_settings_pane_command(const CommandCall& call);
Start open_activity_monitor_command(const CommandCall& call);

// One entry point per feature: plan_clean and clean.
Start clean_command(const CommandCall& call);
// trash_list, trash_restore, trash_delete, trash_empty.
Start trash_command(const CommandCall& call);
// health_check, health_summary, quit_app.
Start health_command(const CommandCall& call);
// list_ports, stop_port.
Start ports_command(const CommandCall& call);
// uninstall_list, uninstall_sizes, uninstall_preview, uninstall_apps,
// uninstall_leftovers.
Start uninstall_command(const CommandCall& call);
// compress_list, compress_run.
Start compress_command(const CommandCall& call);
// analytics_state, analytics_set, analytics_track.
Start analytics_command(const CommandCall& call);

}  // namespace clarn
