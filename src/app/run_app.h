#pragma once
#include <optional>
#include <string>

namespace clarn {

// Starts the window application and runs it until its window is closed;
// the process ends then. Closing waits for the step in progress of work
// that changes files; a scan and the other jobs end with the process.
// `scan_on_start` is true when the command line asked for a scan at start
// ("--scan"). `startup_id` is the desktop's startup notification id that
// the start-up took out of the environment (launch/start_environment.h);
// the window carries it. Call once the environment is frozen.
[[noreturn]] void run_app(bool scan_on_start, std::optional<std::string> startup_id);

}  // namespace clarn
