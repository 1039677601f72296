// The commands of cleaning until that feature lands and replaces this file.
#include "commands/bodies.h"

namespace clarn {

Start clean_command(const CommandCall&) { return not_available_yet(); }

}  // namespace clarn
