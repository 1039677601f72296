// The information commands that wait for the rule file and the scan driver
// they are built on.
#include "commands/bodies.h"

namespace clarn {

Start check_root_command(const CommandCall&) { return not_available_yet(); }
Start app_info_command(const CommandCall&) { return not_available_yet(); }

}  // namespace clarn
