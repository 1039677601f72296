#pragma once

namespace clarn {

// The process entry: the headless modes, or the window loaded from its
// module. Returns the exit status.
int real_main(int argc, char** argv);

}  // namespace clarn
