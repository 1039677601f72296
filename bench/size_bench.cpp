// Measures one path with path_size and prints its byte count, so the bench
// script can time it against du and gdu. `--threads N` caps the pool.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <tbb/global_control.h>

#include "disk/size.h"

int main(int argc, char** argv) {
  std::unique_ptr<tbb::global_control> cap;
  int arg = 1;
  if (argc == 4 && std::strcmp(argv[1], "--threads") == 0) {
    const long threads = std::strtol(argv[2], nullptr, 10);
    if (threads > 0)
      cap = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                  static_cast<size_t>(threads));
    arg = 3;
  }
  if (argc != arg + 1) {
    std::fprintf(stderr, "usage: clarn-size-bench [--threads N] PATH\n");
    return 2;
  }
  std::printf("%llu\n", static_cast<unsigned long long>(clarn::path_size(argv[arg], clarn::never_cancelled())));
  return 0;
}
