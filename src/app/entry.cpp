#include "app/entry.h"

#include <cstdio>

namespace clarn {

int real_main(int, char**) {
  std::fputs("clarn-desktop: the headless scan and the window are not built yet.\n", stderr);
  return 2;
}

}  // namespace clarn
