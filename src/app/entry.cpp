#include "app/entry.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app/run_app.h"
#include "base/login_path.h"
#include "cli/headless.h"

namespace clarn {

namespace {

bool any_of(const std::vector<std::string>& args, std::initializer_list<const char*> names) {
  for (const std::string& a : args)
    for (const char* n : names)
      if (a == n) return true;
  return false;
}

}  // namespace

int real_main(int argc, char** argv) {
  // A reader that goes away must show up as a write error, not kill us.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  try {
    if (any_of(args, {"-h", "-V", "--help", "--version", "--scan-json"})) return run_scan_json(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
  // Every other argument but --scan is ignored on the window's path.
  import_login_shell_path();
  run_app(any_of(args, {"--scan"}));
}

}  // namespace clarn
