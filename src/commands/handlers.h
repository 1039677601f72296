#pragma once
// The bodies the command table routes to, one per command.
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

// Cleaning.
Start plan_clean_command(const CommandCall& call);
Start clean_command(const CommandCall& call);

// The Trash.
Start trash_list_command(const CommandCall& call);
Start trash_restore_command(const CommandCall& call);
Start trash_delete_command(const CommandCall& call);
Start trash_empty_command(const CommandCall& call);

// Uninstalling.
Start uninstall_list_command(const CommandCall& call);
Start uninstall_sizes_command(const CommandCall& call);
Start uninstall_preview_command(const CommandCall& call);
Start uninstall_apps_command(const CommandCall& call);
Start uninstall_leftovers_command(const CommandCall& call);

// Health.
Start health_check_command(const CommandCall& call);
Start health_summary_command(const CommandCall& call);
Start quit_app_command(const CommandCall& call);

// Ports.
Start list_ports_command(const CommandCall& call);
Start stop_port_command(const CommandCall& call);

// Compression.
Start compress_list_command(const CommandCall& call);
Start compress_run_command(const CommandCall& call);

// Usage analytics.
Start analytics_state_command(const CommandCall& call);
Start analytics_set_command(const CommandCall& call);
Start analytics_track_command(const CommandCall& call);

}  // namespace clarn
