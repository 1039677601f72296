#pragma once

namespace clarn {

// The process entry: the headless scan or the window.
int real_main(int argc, char** argv);

}  // namespace clarn
