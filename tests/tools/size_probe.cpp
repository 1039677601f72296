// Prints the measured size of its argument, so that tests can measure a
// tree as another (unprivileged) user.
#include <cstdio>

#include "disk/size.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: clarn-size-probe PATH\n");
    return 2;
  }
  std::printf("%llu\n", static_cast<unsigned long long>(clarn::path_size(argv[1], clarn::never_cancelled())));
  return 0;
}
