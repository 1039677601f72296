#include "launch/rendering_path.h"

#include <cstdlib>

namespace clarn {

void choose_rendering_path() {
  // The third argument 0 keeps a value that is already set.
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
}

}  // namespace clarn
