#pragma once

namespace clarn {

// Starts the window application and runs it until its window is closed;
// the process ends then, with the jobs still running. `scan_on_start` is
// true when the command line asked for a scan at start ("--scan").
[[noreturn]] void run_app(bool scan_on_start);

}  // namespace clarn
