// The commands of the ports view until that feature lands and replaces this file.
#include "commands/bodies.h"

namespace clarn {

Start ports_command(const CommandCall&) { return not_available_yet(); }

}  // namespace clarn
