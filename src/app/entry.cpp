#include "app/entry.h"

#include <cstdio>
#include <string_view>

#include "app/run_app.h"

namespace clarn {

int real_main(int argc, char** argv) {
  bool scan_on_start = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--scan-json")) {
      std::fputs("clarn-desktop: the headless scan is not built yet.\n", stderr);
      return 2;
    }
    if (arg == "--scan") scan_on_start = true;
  }
  run_app(scan_on_start);
}

}  // namespace clarn
