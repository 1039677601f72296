// The commands of the Trash view until that feature lands and replaces this file.
#include "commands/bodies.h"

namespace clarn {

Start trash_command(const CommandCall&) { return not_available_yet(); }

}  // namespace clarn
