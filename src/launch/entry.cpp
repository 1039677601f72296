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
#include "launch/start_folders.h"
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
  StartFolders folders;
  try {
    startup_id = prepare_window_environment();
    // The last change: the toolkit's view of a user's folder that does not
    // answer points elsewhere, the program's own view kept as it was.
    folders = look_at_user_folders();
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
  WindowStart start;
  start.scan_on_start = has_arg(args, {"--scan"}) ? 1 : 0;
  start.startup_id = startup_id ? startup_id->c_str() : nullptr;
  std::vector<const char*> environment;
  for (const auto& entry : folders.environment) environment.push_back(entry.c_str());
  environment.push_back(nullptr);
  start.environment = environment.data();
  start.silent_folders = (folders.silent.home ? kSilentHome : 0) | (folders.silent.data ? kSilentData : 0) |
                         (folders.silent.config ? kSilentConfig : 0) | (folders.silent.cache ? kSilentCache : 0);
  start.stand_in = folders.stand_in.empty() ? nullptr : folders.stand_in.c_str();
  std::vector<const char*> stuck_points;
  std::vector<pid_t> stuck_pids;
  for (const auto& look : folders.stuck) {
    stuck_points.push_back(look.mount_point.c_str());
    stuck_pids.push_back(look.pid);
  }
  start.stuck_points = stuck_points.data();
  start.stuck_pids = stuck_pids.data();
  start.stuck_count = folders.stuck.size();
  std::get<WindowEntry>(loaded)(&start);
  return 0;  // not reached: the window ends the process
}

}  // namespace clarn
