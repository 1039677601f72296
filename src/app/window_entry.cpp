// The window module's one exported function, looked up by the executable
// when the window starts. The module carries its own copy of the core, so
// that copy takes over here what the executable's start made and found:
// the environment, and the looks at mounts it left under way.
#include <exception>
#include <optional>
#include <string>

#include "analytics/crash.h"
#include "app/run_app.h"
#include "launch/start_folders.h"
#include "launch/window_module.h"

extern "C" __attribute__((visibility("default"))) void clarn_run_window(const clarn::WindowStart* start) {
  // Nothing may unwind out of the module into the executable: a fault
  // ends the window like any other uncaught fault.
  try {
    // The executable made every change to the environment before it loaded
    // the module (launch/start_environment.h): the module's copy of the
    // core reads the program's own frozen from here on, before analytics,
    // which start first in run_app, read it from a thread of their own.
    clarn::StartFolders folders = clarn::take_over_start(*start);
    clarn::run_app(start->scan_on_start != 0,
                   start->startup_id ? std::optional<std::string>(start->startup_id) : std::nullopt,
                   std::move(folders));
  } catch (const std::exception& e) {
    clarn::fatal_error(std::string("error while running Clarn: ") + e.what());
  } catch (...) {
    clarn::fatal_error("error while running Clarn: unknown failure");
  }
}
