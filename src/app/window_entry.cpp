// The window module's one exported function, looked up by the executable
// when the window starts. The module carries its own copy of the core, so
// everything the window needs, the login PATH included, is set up from here.
#include <exception>
#include <string>

#include "analytics/crash.h"
#include "app/rendering_path.h"
#include "app/run_app.h"
#include "base/login_path.h"

extern "C" __attribute__((visibility("default"))) void clarn_run_window(int scan_on_start) {
  // Nothing may unwind out of the module into the executable: a fault
  // ends the window like any other uncaught fault.
  try {
    // Both change the environment: before any thread of the window starts.
    clarn::choose_rendering_path();
    clarn::import_login_shell_path();
    clarn::run_app(scan_on_start != 0);
  } catch (const std::exception& e) {
    clarn::fatal_error(std::string("error while running Clarn: ") + e.what());
  } catch (...) {
    clarn::fatal_error("error while running Clarn: unknown failure");
  }
}
