#pragma once

namespace clarn {

// Starts the window application and runs it until its window is closed;
// the process ends then. Closing waits for the step in progress of work
// that changes files; a scan and the other jobs end with the process.
// `scan_on_start` is true when the command line asked for a scan at start
// ("--scan").
[[noreturn]] void run_app(bool scan_on_start);

}  // namespace clarn
