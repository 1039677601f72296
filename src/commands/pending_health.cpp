// The commands of the health check until that feature lands and replaces this file.
#include "commands/bodies.h"

namespace clarn {

Start health_command(const CommandCall&) { return not_available_yet(); }

}  // namespace clarn
