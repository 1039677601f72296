// The commands of usage analytics until that feature lands and replaces this file.
#include "commands/bodies.h"

namespace clarn {

Start analytics_command(const CommandCall&) { return not_available_yet(); }

}  // namespace clarn
