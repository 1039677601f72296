#include "launch/entry.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <variant>
#include <vector>

#include "base/environment.h"
#include "cli/headless.h"
#include "launch/start_environment.h"
#include "launch/window_module.h"

namespace clarn {

int real_main(int argc, char** argv) {
  // A reader that goes away must show up as a write error, not kill us.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  try {
    if (has_arg(args, {"-h", "-V", "--help", "--version", "--scan-json"})) {
      // The headless scan changes nothing in the environment: it is
      // frozen as it came, before the scanners' threads read it.
      freeze_environment();
      return run_scan_json(args);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
  // Every change to the environment comes before the first thread, and
  // loading the window's libraries starts one (WebKit's allocator). A
  // failure here ends the start as a failure of the window's would.
  std::optional<std::string> startup_id;
  try {
    startup_id = prepare_window_environment();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error while running Clarn: %s\n", e.what());
    return 101;
  }
  // The window's libraries are loaded only now, so the headless runs above
  // start without them.
  const auto loaded = load_window_module(window_module_path());
  if (const auto* error = std::get_if<std::string>(&loaded)) {
    std::fprintf(stderr, "error: %s\n", error->c_str());
    return 1;
  }
  // Every other argument but --scan is ignored on the window's path.
  std::get<WindowEntry>(loaded)(has_arg(args, {"--scan"}) ? 1 : 0,
                                startup_id ? startup_id->c_str() : nullptr);
  return 0;  // not reached: the window ends the process
}

}  // namespace clarn
