// The window module's one exported function, looked up by the executable
// when the window starts. The module carries its own copy of the core, so
// that copy's view of the environment is taken here.
#include <exception>
#include <optional>
#include <string>

#include "analytics/crash.h"
#include "app/run_app.h"
#include "base/environment.h"

extern "C" __attribute__((visibility("default"))) void clarn_run_window(int scan_on_start, const char* startup_id) {
  // Nothing may unwind out of the module into the executable: a fault
  // ends the window like any other uncaught fault.
  try {
    // The executable made every change to the environment before it loaded
    // the module (launch/start_environment.h): the module's copy of the
    // core reads it frozen from here on, before analytics, which start first
    // in run_app, read it from a thread of their own.
    clarn::freeze_environment();
    clarn::run_app(scan_on_start != 0, startup_id ? std::optional<std::string>(startup_id) : std::nullopt);
  } catch (const std::exception& e) {
    clarn::fatal_error(std::string("error while running Clarn: ") + e.what());
  } catch (...) {
    clarn::fatal_error("error while running Clarn: unknown failure");
  }
}
