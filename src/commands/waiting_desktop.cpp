// The desktop and information commands wait for the process utilities, the
// sizes on disk and the scan driver they are built on.
#include "commands/bodies.h"

namespace clarn {

Start check_root_command(const CommandCall&) { return not_available_yet(); }
Start app_info_command(const CommandCall&) { return not_available_yet(); }
Start disk_info_command(const CommandCall&) { return not_available_yet(); }
Start reveal_command(const CommandCall&) { return not_available_yet(); }
Start open_activity_monitor_command(const CommandCall&) { return not_available_yet(); }

Start open_settings_pane_command(const CommandCall&) {
  // This desktop has no settings page of ours to open.
  return InvokeAnswer::reject("unknown settings page");
}

}  // namespace clarn
