// The commands of compression until that feature lands and replaces this file.
#include "commands/handlers.h"

namespace clarn {

Start compress_command(const CommandCall&) { return not_available_yet(); }

}  // namespace clarn
