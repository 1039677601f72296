// The commands of the uninstaller until that feature lands and replaces this file.
#include "commands/bodies.h"

namespace clarn {

Start uninstall_command(const CommandCall&) { return not_available_yet(); }

}  // namespace clarn
